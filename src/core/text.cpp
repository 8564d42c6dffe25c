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
    size_t dot = text.find('.', nameStart);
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
    ShortString tail = length >= 3 ? ShortString(name.text.substr(length - 3)) : name;
    return UpperCaseText(tail) == "WAV";
}

ShortString NumberText(int64_t value) { return ShortString(std::to_string(value)); }
