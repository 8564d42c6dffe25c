// core/short_string.h
// Texts of at most 255 characters in code page 437. Every assignment and
// concatenation cuts a longer result at 255 characters, as all texts of the
// program are bounded that way (names, messages, log lines).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct ShortString {
    static constexpr size_t limit = 255;
    std::string text;

    ShortString() = default;
    ShortString(const char* value) : text(Cut(value)) {}
    ShortString(std::string_view value) : text(Cut(value)) {}
    ShortString(const std::string& value) : text(Cut(value)) {}

    size_t size() const { return text.size(); }
    bool empty() const { return text.empty(); }
    const char* c_str() const { return text.c_str(); }
    char operator[](size_t i) const { return text[i]; }
    char& operator[](size_t i) { return text[i]; }
    operator std::string_view() const { return text; }

    ShortString& operator+=(std::string_view more)
    {
        text.append(more.substr(0, limit - text.size()));
        return *this;
    }
    ShortString& operator+=(char c)
    {
        if (text.size() < limit)
            text.push_back(c);
        return *this;
    }
    bool operator==(const ShortString& other) const { return text == other.text; }
    bool operator==(const char* other) const { return text == other; }

    // The first `count` characters, or the whole text when it is shorter.
    ShortString Left(size_t count) const { return ShortString(std::string_view(text).substr(0, count)); }

private:
    static std::string Cut(std::string_view value) { return std::string(value.substr(0, limit)); }
};

inline ShortString operator+(ShortString left, std::string_view right)
{
    left += right;
    return left;
}
inline ShortString operator+(ShortString left, const ShortString& right)
{
    left += std::string_view(right.text);
    return left;
}
inline ShortString operator+(ShortString left, const char* right)
{
    left += std::string_view(right);
    return left;
}
inline ShortString operator+(const char* left, const ShortString& right)
{
    return ShortString(left) + right;
}
