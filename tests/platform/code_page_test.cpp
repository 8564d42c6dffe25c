// Text between code page 437 inside and UTF-8 on the host.
#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace {

TEST(CodePage, ConvertsBothWays)
{
    struct Case { std::string cp437, utf8; };
    const Case cases[] = {
        {"TAPE.WAV", "TAPE.WAV"},
        {"caf\x82", "caf\xC3\xA9"},                      // é
        {"T\xA0PE", "T\xC3\xA1PE"},                      // á
        {"\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},        // shades, a full block
        {"a\xFF" "b", "a\xC2\xA0" "b"},                  // the no-break space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(c.utf8, Utf8OfCp437(c.cp437));
        EXPECT_EQ(c.cp437, Cp437OfUtf8(c.utf8));
    }
}

TEST(CodePage, WhatCodePage437LacksBecomesAQuestionMark)
{
    EXPECT_EQ("?.WAV", Cp437OfUtf8("\xE6\x97\xA5.WAV"));  // a character it does not have
    EXPECT_EQ("caf?", Cp437OfUtf8("caf\xE9"));             // a Latin-1 byte
    EXPECT_EQ("ab?", Cp437OfUtf8("ab\xC3"));               // a sequence cut short
}

} // namespace
