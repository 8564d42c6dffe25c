// platform/code_page.cpp
#include "platform/code_page.h"

#include <cstdint>

#include "platform/host.h"

// Converts text between code page 437 and UTF-8, one character at a time. Decoding takes the
// sequence length from the lead byte, checks the continuation bytes and only then assembles the
// code point. The conversion to code page 437 relies on that length to tell ASCII, whole sequences
// and broken ones apart.
size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

size_t DecodeUtf8(const uint8_t* bytes, size_t length, uint32_t& code)
{
    if (length == 0)
        return 0;
    size_t size = Utf8SequenceLength(bytes[0]);
    if (size == 0)
        return 0;
    // Checks only the bytes that are there, so a cut-off sequence with a wrong byte gives 0, not
    // the length it needs.
    size_t present = size < length ? size : length;
    for (size_t i = 1; i < present; i++)
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
    if (size > length)
        return size;
    // The mask keeps the lead byte's payload bits: for C3 A9, C3 & 1F is 3, and 3 << 6 | 29 gives
    // E9.
    uint32_t value = size == 1 ? bytes[0] : bytes[0] & (0x7F >> size);
    for (size_t i = 1; i < size; i++)
        value = value << 6 | (bytes[i] & 0x3F);
    code = value;
    return size;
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (at < text.size()) {
        uint32_t code = 0;
        size_t size = DecodeUtf8(bytes + at, text.size() - at, code);
        if (size == 1) {
            out.push_back(char(bytes[at]));
            at++;
            continue;
        }
        // Skipping a single byte lets a valid character right after a broken sequence still be
        // converted.
        if (size == 0 || at + size > text.size()) {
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
