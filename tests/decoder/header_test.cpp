// The header step: its report, the program name, the output name, the name
// and overwrite questions, and the output file with its load address.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/present.h"
#include "core/session.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every test gets a fresh fixture, but fakeConsole and session are globals shared by the whole
// program, so isolation rests on Reset and not on the fixture object.
class HeaderTest : public ::testing::Test {
protected:
    // SetUp runs once per test. Tests that loop over a table call Reset again for each row, or the
    // lines, keys and names of one row would reach the next.
    void SetUp() override { Reset(); }
    // The keyboard holds only prompt answers: the poll in the bit decoder
    // does not see them.
    static void Reset()
    {
        // The two flags come after the fake console is installed. With plain set, the tests read
        // the printed report from plainLines.
        UseFakeConsole();
        fakeConsole.plain = true;
        fakeConsole.keysWaiting = false;
        UseTestCalibration();
    }
    TempDirectory dir;
};

// The 31 header bytes after the block type: addresses, a spare byte, the
// 16 name bytes (padded with spaces) and 10 more.
void OpenHeader(int begin, int end, const std::string& name)
{
    // Addresses go low byte first: 2049 is 0x0801 and gives 0x01, 0x08, the casts dropping the
    // higher bits. With the spare byte these are 5 bytes, and 5 + 16 + 10 makes the 31.
    std::vector<uint8_t> bytes = {uint8_t(begin), uint8_t(begin >> 8), uint8_t(end), uint8_t(end >> 8), 0x55};
    // Adding 16 spaces before cutting to 16 pads and cuts in one step: "HELLO" gets 11 spaces, and
    // an empty name becomes 16 spaces, which is the nameless case.
    std::string padded = (name + std::string(16, ' ')).substr(0, 16);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.insert(bytes.end(), 10, 0xEE);
    OpenSamples(CycleSamples(ByteCycles(bytes)));
}

Bytes FileAfterClose(const char* name)
{
    CloseFile(session.output.outputFile);
    return ReadFileBytes(name);
}

TEST_F(HeaderTest, ReportsTheHeaderAndCreatesTheFileWithItsLoadAddress)
{
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic" : "interactive");
        Reset();
        session.options.autoMode = automatic;
        session.console.automatic = session.options.autoMode;
        OpenHeader(2049, 2073, "HELLO");
        EXPECT_TRUE(ReadHeader(session));
        std::vector<std::string> expected = {"FOUND:            ", "  Program name: HELLO"};
        if (automatic) {
            expected.push_back("  Program begin address: 2049");
            expected.push_back("  Program end address: 2073");
        }
        expected.push_back("  Program size: 24");
        if (automatic) {
            expected.push_back("  Program load address: basic start");
            expected.push_back("  HELLO.PRG assigned as MS-DOS name.");
        }
        expected.push_back("Seeking for program start...");
        EXPECT_EQ(expected, fakeConsole.plainLines);
        EXPECT_EQ(24, session.program.programSize);
        EXPECT_TRUE(session.output.outputOpen);
        EXPECT_EQ((Bytes{0x01, 0x08}), FileAfterClose("HELLO.PRG"));
        std::filesystem::remove("HELLO.PRG");
    }
}

TEST_F(HeaderTest, NamesFromTheHeaderInAutomaticMode)
{
    struct Case {
        const char* what;
        std::string name;
        bool longNames;
        uint16_t filesFound;
        const char* programName;
        const char* outputName;
    };
    const Case cases[] = {
        {"16 spaces", "", false, 0, "NO_NAME0", "NO_NAME0.PRG"},
        {"NO NAME is nameless", "NO NAME", false, 3, "NO_NAME3", "NO_NAME3.PRG"},
        {"bytes outside 32..95", std::string("AB\x1F") + "c\xC1", false, 0, "AB~~~", "AB~~~.PRG"},
        {"a full stop", "MY.GAME", false, 0, "MY_GAME", "MY_GAME.PRG"},
        {"inner and leading spaces", " LEAD  X", false, 0, "_LEAD__X", "_LEAD__X.PRG"},
        {"short names cut to 8", "SUPERGAME12", false, 0, "SUPERGAME12", "SUPERGAM.PRG"},
        {"long names", "SUPERGAME12", true, 0, "SUPERGAME12", "SUPERGAME12.PRG"},
        {"all 16 characters", "ABCDEFGHIJKLMNOP", true, 0, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP.PRG"},
        // The number of a nameless program stays whole in a short name, so
        // the tenth does not replace NO_NAME1.PRG.
        {"nameless number 10", "", false, 10, "NO_NAME10", "NO_NAM10.PRG"},
        {"nameless number 100", "", false, 100, "NO_NAME100", "NO_NA100.PRG"},
        {"nameless number 10, long names", "", true, 10, "NO_NAME10", "NO_NAME10.PRG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        session.options.autoMode = true;
        session.console.automatic = session.options.autoMode;
        session.options.longNames = c.longNames;
        session.counters.filesFound = c.filesFound;
        OpenHeader(4096, 4100, c.name);
        EXPECT_TRUE(ReadHeader(session));
        EXPECT_EQ(c.programName, session.program.programName);
        EXPECT_EQ(c.outputName, session.output.outputName);
        EXPECT_EQ((Bytes{0x00, 0x10}), FileAfterClose(c.outputName));
    }
}

TEST_F(HeaderTest, ANamelessProgramIsReportedAsSuch)
{
    session.options.autoMode = true;
    session.console.automatic = session.options.autoMode;
    OpenHeader(4096, 4100, "");
    EXPECT_TRUE(ReadHeader(session));
    const std::vector<std::string>& lines = fakeConsole.plainLines;
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ("  Program name: NO_NAME", lines[1]);
    EXPECT_EQ("  File was saved without a name.", lines[5]);
    EXPECT_EQ("", lines[6]);
    EXPECT_EQ("  Program load address: basic start", lines[7]);
}

TEST_F(HeaderTest, ASaveAsNameIsUsedUnchanged)
{
    session.options.autoMode = true;
    session.console.automatic = session.options.autoMode;
    session.output.outputName = "PACMAN.PRG";
    OpenHeader(2049, 2050, "SOMETHING");
    EXPECT_TRUE(ReadHeader(session));
    EXPECT_EQ("PACMAN.PRG", session.output.outputName);
    EXPECT_EQ((Bytes{0x01, 0x08}), FileAfterClose("PACMAN.PRG"));
}

TEST_F(HeaderTest, SizeZeroIsAcceptedAndEndBelowBeginIsNot)
{
    OpenHeader(2049, 2049, "EMPTY");
    EXPECT_TRUE(ReadHeader(session));
    EXPECT_EQ(0, session.program.programSize);
    EXPECT_EQ((Bytes{0x01, 0x08}), FileAfterClose("EMPTY.PRG"));

    Reset();
    session.options.autoMode = true;
    session.console.automatic = session.options.autoMode;
    OpenHeader(4096, 2048, "BACKWARDS");
    EXPECT_FALSE(ReadHeader(session));
    EXPECT_EQ("Error whilst reading header", session.counters.lastError);
    EXPECT_EQ(-2048, session.program.programSize);
    EXPECT_FALSE(session.output.outputOpen);
    EXPECT_FALSE(std::filesystem::exists("BACKWARDS.PRG"));
    EXPECT_EQ("  Program size: -2048", fakeConsole.plainLines.back());
}

TEST_F(HeaderTest, AHeaderCutShortIsLeftAlone)
{
    std::vector<uint8_t> bytes = {0x01, 0x08, 0x10, 0x08, 0, 'A', 'B'};
    OpenSamples(CycleSamples(ByteCycles(bytes), 0));
    EXPECT_TRUE(ReadHeader(session));
    EXPECT_EQ("user interrupt", session.counters.lastError);
    EXPECT_TRUE(fakeConsole.plainLines.empty());
    EXPECT_FALSE(session.output.outputOpen);
}

TEST_F(HeaderTest, ANamelessProgramGetsTheTypedName)
{
    struct Case {
        const char* what;
        int end;
        std::string keys;
        bool result;
        const char* programName;
        const char* outputName;
    };
    const Case cases[] = {
        {"upper-cased, extension cut", 4100, "game.prg\n", true, "GAME", "GAME.PRG"},
        {"not cleaned", 4100, "my game\n", true, "MY GAME", "MY GAME.PRG"},
        // No name typed: the numbered name of automatic mode.
        {"input ended", 4100, "", true, "NO_NAME0", "NO_NAME0.PRG"},
        {"an empty line", 4100, "\n", true, "NO_NAME0", "NO_NAME0.PRG"},
        {"an extension alone", 4100, ".prg\n", true, "NO_NAME0", "NO_NAME0.PRG"},
        {"asked before the addresses are checked", 2048, "x\n", false, "X", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::filesystem::remove(c.outputName);
        OpenHeader(4096, c.end, "");
        TypeKeys(c.keys);
        EXPECT_EQ(c.result, ReadHeader(session));
        EXPECT_EQ(c.programName, session.program.programName);
        EXPECT_EQ(c.outputName, session.output.outputName);
        // The answer is echoed right behind the prompt, on the prompt's row.
        std::string row = "  Please enter new file name: " + (c.keys.empty() ? "" : c.keys.substr(0, c.keys.size() - 1));
        EXPECT_TRUE(ScreenHasLine(row.substr(0, row.find_last_not_of(' ') + 1)));
        EXPECT_FALSE(grid.cursorVisible);
        if (c.result)
            FileAfterClose(c.outputName);
    }
}

TEST_F(HeaderTest, TheOverwriteQuestion)
{
    struct Case {
        const char* what;
        bool automatic;
        std::vector<int> keys;
        bool result;
        const char* lastError;   // checked when the result is false
        int prompts;
        Bytes game;              // GAME.PRG afterwards
        bool newFile;            // new.prg was written
    };
    const Bytes old = {'O', 'L', 'D'};
    const Bytes loaded = {0x01, 0x08};
    auto keys = [](const std::string& text) { return std::vector<int>(text.begin(), text.end()); };
    const Case cases[] = {
        {"y replaces", false, keys("y"), true, "", 1, loaded, false},
        {"automatic mode replaces", true, {}, true, "", 0, loaded, false},
        {"n and a new name", false, keys("Nnew.prg\r"), true, "", 1, old, true},
        {"n and another existing name", false, keys("nOTHER.PRG\r"), false, "Could not create MS-DOS file.", 1, old, false},
        {"s skips", false, keys("s"), false, "File skipped", 1, old, false},
        {"q quits", false, keys("q"), false, "User interrupt", 1, old, false},
        {"other keys repeat the question", false, {27, 0, 59, 'x', 'Y'}, true, "", 4, loaded, false},
        {"input ended: skipped", false, {}, false, "File skipped", 1, old, false},
        {"n and an empty name asks again", false, keys("n\rnew.prg\r"), true, "", 1, old, true},
        {"n, then input ended: skipped", false, keys("n\r"), false, "File skipped", 1, old, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::filesystem::remove("new.prg");
        WriteFileBytes("GAME.PRG", old);
        WriteFileBytes("OTHER.PRG", {'K', 'E', 'E', 'P'});
        session.options.autoMode = c.automatic;
        session.console.automatic = session.options.autoMode;
        OpenHeader(2049, 2060, "GAME");
        fakeConsole.keys.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(c.result, ReadHeader(session));
        if (!c.result) {
            EXPECT_EQ(c.lastError, session.counters.lastError);
        }
        EXPECT_EQ(c.result, session.output.outputOpen);
        EXPECT_EQ(c.lastError == std::string("User interrupt"), session.stop.quitRequested);
        int prompts = 0;
        for (const std::string& line : fakeConsole.plainLines)
            prompts += line == "  File GAME.PRG exists. Overwrite (y/n/s/q)? ";
        EXPECT_EQ(c.prompts, prompts);
        CloseFile(session.output.outputFile);
        EXPECT_EQ(c.game, ReadFileBytes("GAME.PRG"));
        EXPECT_EQ((Bytes{'K', 'E', 'E', 'P'}), ReadFileBytes("OTHER.PRG"));
        EXPECT_EQ(c.newFile, std::filesystem::exists("new.prg"));
        if (c.newFile) {
            EXPECT_EQ(loaded, ReadFileBytes("new.prg"));
        }
    }
}

} // namespace
