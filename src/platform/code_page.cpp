// platform/code_page.cpp
#include "platform/code_page.h"

#include <cstdint>

#include "platform/host.h"

size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::string Utf8OfCp437(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        uint8_t character = uint8_t(c);
        if (character < 0x80)
            out.push_back(c);
        else if (character == 255)
            out += "\xC2\xA0";                     // the no-break space, not the space it is drawn as
        else
            AppendCp437(out, character);
    }
    return out;
}

std::string Cp437OfUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        uint8_t lead = uint8_t(text[at]);
        size_t size = Utf8SequenceLength(lead);
        if (size == 1) {
            out.push_back(char(lead));
            at++;
            continue;
        }
        bool whole = size != 0 && at + size <= text.size();
        uint32_t code = lead & (0x7F >> size);
        for (size_t i = 1; whole && i < size; i++) {
            uint8_t next = uint8_t(text[at + i]);
            whole = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!whole) {
            out.push_back('?');
            at++;
            continue;
        }
        int character = Cp437OfUnicode(code);
        out.push_back(character < 0 ? '?' : char(character));
        at += size;
    }
    return out;
}
