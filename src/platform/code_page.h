// platform/code_page.h
// Text crosses between the program and the host here: inside, every text is
// in code page 437; the host's names, arguments and output are UTF-8. ASCII
// is the same in both and passes unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 form of code page 437 text.
std::string Utf8OfCp437(std::string_view text);
// The code page 437 form of UTF-8 text; a character that code page 437 does
// not have, or a byte that is not UTF-8, becomes '?'.
std::string Cp437OfUtf8(std::string_view text);
// The length of the UTF-8 sequence that begins with the byte: 1 for ASCII,
// 2 to 4 for a lead byte, 0 for a byte that cannot begin one.
size_t Utf8SequenceLength(unsigned char lead);
// The UTF-8 sequence at the start of `bytes` (of `length`): its length,
// with its code point in `code`. 0 for a byte that cannot begin a sequence
// or a sequence broken by a byte that cannot continue it. A sequence cut
// short by the end of the bytes gives the length it needs, more than
// `length`, and leaves `code` alone.
size_t DecodeUtf8(const uint8_t* bytes, size_t length, uint32_t& code);
