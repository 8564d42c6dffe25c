// core/text.h
// Text helpers shared by the command line, the header step and the
// assessment: ASCII upper-casing and the DOS split of a path into its parts.
#pragma once
#include <cstdint>

#include "core/short_string.h"

struct PathParts {
    ShortString directory;   // up to and including the last '\' or ':', at most 67 characters
    ShortString name;        // up to the first '.' after it, at most 8 characters
    ShortString extension;   // the rest from that '.', at most 4 characters
};

// a..z to A..Z; every other code as it is.
inline uint8_t UpperCaseLetter(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }
// Esc, Q or q: the keys that stop a run.
inline bool IsQuitKey(uint8_t key) { return key == 27 || (key | 0x20) == 'q'; }
ShortString UpperCaseText(const ShortString& text);   // a..z only
PathParts SplitPath(const ShortString& path);
bool NameEndsInWav(const ShortString& name);          // the last three characters, in any case
ShortString NumberText(int64_t value);                // decimal, no padding
// The name in a header block (bytes 6..21) as the screen shows it: codes
// 32..95 as they are, anything else '~'; trailing spaces dropped.
ShortString HeaderNameText(const uint8_t (&headerBlock)[32]);
