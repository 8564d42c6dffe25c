// tests/platform/host_keys_test.cpp
// Terminal bytes to PC key codes, and the program's plain behaviour when
// neither standard input nor standard output is a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "support/run_program.h"

namespace {

// Checks how raw terminal bytes become key codes, and what the whole program prints when it has no
// terminal. Decode passes a byte string to DecodeKey and gathers the number of bytes used and the
// keys produced into one value. Using 0 bytes means that more input is needed, while using some
// and giving no key means that they were dropped. The final flag says that the wait for more bytes
// is over.
struct Decoded {
    size_t used;
    std::vector<int> keys;
};

Decoded Decode(const std::string& bytes, bool final)
{
    int keys[2] = {-1, -1};
    // DecodeKey has to set the count even when it gives no key, because the key list is built from
    // it; -1 would make an invalid range. There is room for two codes, the most a key needs here.
    int count = -1;
    size_t used = DecodeKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final, keys, count);
    return {used, std::vector<int>(keys, keys + count)};
}

TEST(HostKeys, EscapeSequencesBecomeScanCodes)
{
    struct Case { const char* bytes; int scan; };
    // Several terminals' sequences share one scan code: Home arrives in four forms, and all give
    // 71.
    const Case cases[] = {
        {"\x1b[A", 72}, {"\x1b[B", 80}, {"\x1b[D", 75}, {"\x1b[C", 77},
        {"\x1bOA", 72}, {"\x1bOD", 75},                         // application cursor keys
        {"\x1b[H", 71}, {"\x1b[F", 79}, {"\x1bOH", 71}, {"\x1bOF", 79},
        {"\x1b[1~", 71}, {"\x1b[7~", 71}, {"\x1b[4~", 79}, {"\x1b[8~", 79},
        {"\x1b[5~", 73}, {"\x1b[6~", 81}, {"\x1b[2~", 82}, {"\x1b[3~", 83},
        {"\x1bOP", 59}, {"\x1bOQ", 60}, {"\x1bOR", 61}, {"\x1bOS", 62},
        {"\x1b[11~", 59}, {"\x1b[14~", 62}, {"\x1b[15~", 63}, {"\x1b[17~", 64},
        {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68},
        {"\x1b[[A", 59}, {"\x1b[[E", 63},                        // the Linux console's F1, F5
        {"\x1b[1;5A", 72}, {"\x1b[3;2~", 83}, {"\x1b[6;5~", 81}, // modifiers are ignored
        {"\x1b[Z", 15},                                          // Shift-Tab
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        // The escape byte is left out so that a failure message does not send a control sequence
        // to the terminal.
        SCOPED_TRACE(bytes.substr(1));
        Decoded d = Decode(bytes + "x", false);                  // a following key stays unread
        EXPECT_EQ(bytes.size(), d.used);
        // A key without a character is reported as two codes, 0 and then its scan code, as on the
        // PC.
        EXPECT_EQ((std::vector<int>{0, c.scan}), d.keys);
    }
}

TEST(HostKeys, PlainBytesAndIncompleteSequences)
{
    // The bytes are a std::string because the Ctrl-Space row holds a zero byte, which would end a
    // C string.
    struct Case { const char* what; std::string bytes; bool final; size_t used; std::vector<int> keys; };
    // Esc is settled at once when the next byte cannot continue a sequence: "\x1bq" uses 1 byte
    // and leaves the q for the next call. When the wait ends on "\x1b[", again only the Esc is
    // used and the bracket remains.
    const Case cases[] = {
        {"Enter", "\r", false, 1, {13}},
        {"Ctrl-J", "\n", false, 1, {13}},
        {"Backspace", "\x7f", false, 1, {8}},
        {"Ctrl-H", "\b", false, 1, {8}},
        {"a letter", "q", false, 1, {'q'}},
        {"Ctrl-Space is dropped", std::string(1, '\0'), false, 1, {}},
        {"Esc may start a sequence", "\x1b", false, 0, {}},
        {"a lone Esc after the wait", "\x1b", true, 1, {27}},
        {"half a sequence waits", "\x1b[1;5", false, 0, {}},
        {"half a sequence after the wait is Esc", "\x1b[", true, 1, {27}},
        {"Esc then a letter", "\x1bq", false, 1, {27}},
        {"Esc Esc", "\x1b\x1b", false, 1, {27}},
        {"an unknown sequence is dropped whole", "\x1b[200~", false, 6, {}},
        {"UTF-8 e acute", "\xc3\xa9", false, 2, {0x82}},
        {"UTF-8 light shade", "\xe2\x96\x91", false, 3, {0xB0}},
        {"half a UTF-8 character waits", "\xe2\x96", false, 0, {}},
        {"a character outside the code page", "\xe2\x82\xac", false, 3, {}},
        {"a stray continuation byte", "\x80z", false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = Decode(c.bytes, c.final);
        EXPECT_EQ(c.used, d.used);
        EXPECT_EQ(c.keys, d.keys);
    }
}

// Output and input that are not terminals: plain lines, no escape codes, and
// an ended input never holds the program up.
TEST(HostPlainMode, PrintsReportLinesAndEndsOnClosedInput)
{
    TempDirectory directory;
    // Closed input and either kind of line end must lead to the same output.
    for (const char* input : {"", "\r\n", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(input));
        BinaryRun run = RunBinary(ORVENDA_BINARY, {"NOFILE.WAV"}, input);
        EXPECT_EQ(66, run.exitCode);
        // The whole output is compared, so a stray escape code or an echoed key would fail here.
        EXPECT_EQ("Loading was unsuccessful.\n"
                  "Error: sound file not found.\n"
                  "END. 0 file(s) extracted or found. Press enter.\n",
                  run.output);
    }
}

} // namespace
