// core/text.cpp
#include "core/text.h"

#include <string>

ShortString UpperCaseText(const ShortString& text)
{
    ShortString result = text;
    for (size_t i = 0; i < result.size(); i++)
        result[i] = char(UpperCaseLetter(uint8_t(result[i])));
    return result;
}

PathParts SplitPath(const ShortString& path)
{
    std::string_view text = path;
    // '/' separates directories on this system just as '\' does.
    size_t nameStart = text.find_last_of("\\:/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    // The search starts at the name, so a dot in a directory is passed over. The first dot counts:
    // "a.b/x.tar.gz" gives name "x" and extension ".tar".
    size_t dot = text.find('.', nameStart);
    // Without a dot the name runs to the end, and substr at text.size() gives an empty extension.
    if (dot == std::string_view::npos)
        dot = text.size();
    PathParts parts;
    parts.directory = text.substr(0, nameStart).substr(0, 67);
    parts.name = text.substr(nameStart, dot - nameStart).substr(0, 8);
    parts.extension = text.substr(dot).substr(0, 4);
    return parts;
}

bool NameEndsInWav(const ShortString& name)
{
    size_t length = name.size();
    // A name under three characters is compared whole, as the unsigned length - 3 would wrap
    // around.
    ShortString tail = length >= 3 ? ShortString(name.text.substr(length - 3)) : name;
    return UpperCaseText(tail) == "WAV";
}

ShortString NumberText(int64_t value) { return ShortString(std::to_string(value)); }

ShortString HeaderNameText(const uint8_t (&headerBlock)[32])
{
    constexpr int nameFirst = 6;
    constexpr int nameLast = 21;
    ShortString name;
    for (int i = nameFirst; i <= nameLast; i++) {
        uint8_t c = headerBlock[i];
        name += c >= 32 && c <= 95 ? char(c) : '~';
    }
    size_t length = name.size();
    // Testing the length first lets a name of sixteen spaces end as an empty text, with no read
    // before its start.
    while (length > 0 && name[length - 1] == ' ')
        length--;
    return name.Left(length);
}
