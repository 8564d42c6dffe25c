// Repair of saved programs: single flips, every combination, keys, the
// write-back and the files that cannot be repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/repair.h"
#include "support/fake_console.h"
#include "support/run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

// Every status line as it appears on the screen, progress lines included,
// and a keyboard whose key turns up only after a number of looks.
Lines shown;
// Counts down by one per look: with 49, the first 49 looks find no key and the 50th finds it. At 0
// a queued key is seen at once.
int looksBeforeKey = 0;

// Uses up one look while the countdown runs and says no even if keys are queued, so a test can
// pick the combination during which the key arrives.
bool RecordingKeyWaiting()
{
    if (looksBeforeKey > 0) {
        looksBeforeKey--;
        return false;
    }
    return !fakeConsole.keys.empty();
}

// Takes keys in the order queued, without regard to the countdown. Once a look has succeeded, a
// two-value key such as 0, 83 can therefore be read in two calls in a row. An empty queue gives
// -1.
int RecordingReadKey()
{
    if (fakeConsole.keys.empty())
        return -1;
    int key = fakeConsole.keys.front();
    fakeConsole.keys.pop_front();
    return key;
}

// Time stands still, so the lines recorded cannot depend on how fast the machine runs.
uint32_t StillClock() { return 0; }

// Called right after a line was written; the status row has moved past it.
void RecordLine() { shown.push_back(ScreenRow(session.console.statusRow - 1)); }

// RecordLine is the hook that fills shown. It reads the line back from the fake screen, so the
// tests compare what stands on the row and not the text that was passed in.
const ConsoleDevice recordingDevice = {RecordingKeyWaiting, RecordingReadKey, StillClock, RecordLine, nullptr,
                                       nullptr, nullptr};

// A listed bit: its place, its value on tape and whether the decoder got it wrong.
struct Bit {
    // Counts from the first data byte, behind the load address, so index i lies at file offset i +
    // 2. An index equal to the data size means the checksum byte, which is not in the file.
    uint16_t byteIndex;
    // Counted from the most significant bit: 0 is worth 128 and 7 is worth 1.
    uint8_t bitNumber;
    uint8_t trueValue;
    // The default lets a three-value entry such as {2, 0, 1} stand for a bit that was decided
    // correctly.
    bool wrong = false;
};

// A wrong bit that the decoder did not list.
struct Place {
    // Must lie inside the data: Save inverts the bit here without a range check, unlike the listed
    // bits.
    uint16_t byteIndex;
    uint8_t bitNumber;
};

// Bit 0 gives 128, bit 3 gives 16 and bit 7 gives 1. The number must be 0 to 7.
uint8_t Mask(uint8_t bitNumber) { return uint8_t(128 >> bitNumber); }

// The same size and seed give the same bytes on each run, because the output of std::mt19937 is
// fixed by the C++ standard. A failing case can so be repeated exactly.
Bytes Data(size_t n, unsigned seed = 7)
{
    std::mt19937 random(seed);
    Bytes data(n);
    for (unsigned char& byte : data)
        byte = (unsigned char)(random() & 0xFF);
    return data;
}

// Puts the two load address bytes in front of the data, so 40 data bytes make a file of 42.
Bytes Prg(const Bytes& data)
{
    Bytes file(data.size() + 2);
    file[0] = 0x01;   // load address 2049, low byte first
    file[1] = 0x08;
    std::copy(data.begin(), data.end(), file.begin() + 2);
    return file;
}

// Inverting one data bit inverts the same bit of the result. Two wrong bits with the same bit
// number in different bytes would therefore cancel out and go unseen. No data gives 0.
uint8_t Xor(const Bytes& data)
{
    uint8_t x = 0;
    for (unsigned char byte : data)
        x ^= byte;
    return x;
}

// Clears the bit and then sets it again for a nonzero value, leaving the other seven as they are.
// The index must lie inside data, so callers leave out entries for the checksum byte.
void Put(Bytes& data, const Bit& bit, uint8_t value)
{
    data[bit.byteIndex] = (unsigned char)((data[bit.byteIndex] & ~Mask(bit.bitNumber)) | (value ? Mask(bit.bitNumber) : 0));
}

// Builds the line expected for one attempt, starting from the value the decoder chose. {7, 3, 1,
// true} was decided 0, so it gives "Trying to flip byte 7 bit 3 from 0 to 1".
std::string Flip(const Bit& bit)
{
    int decided = bit.wrong ? 1 - bit.trueValue : bit.trueValue;
    return "Trying to flip byte " + std::to_string(bit.byteIndex) + " bit " + std::to_string(bit.bitNumber) +
           " from " + std::to_string(decided) + " to " + std::to_string(1 - decided);
}

// Closes the log before reading it, so call this after the last line has been logged.
std::vector<std::string> LogLines()
{
    CloseFile(session.console.logFile);
    Bytes bytes = ReadFileBytes("RUN.LOG");
    std::string text(bytes.begin(), bytes.end());
    Lines lines;
    size_t start = 0;
    // start ends up just behind the last CR LF. It equals the text size only if no unfinished line
    // follows, which the check after the loop relies on.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every log line ends in CR LF";
    return lines;
}

// Lists the current directory, so a temporary file left behind by a repair shows up as an extra
// name. The names are sorted because directory_iterator gives them in no fixed order.
Lines Directory()
{
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes an extended POSIX regular expression that matches the text literally.
std::string Literally(const std::string& text)
{
    std::string pattern;
    // A backslash goes before each character with a special meaning: "(GONE.PRG)" becomes
    // "\(GONE\.PRG\)". Without it the parentheses would form a group and the expected message
    // would not match.
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// In a child that ends the process, shows the line written last on stderr.
void ShowLastLineOnExit(int) { fprintf(stderr, "[%s]\n", shown.empty() ? "" : shown.back().c_str()); }

// The session and the recorded lines are globals shared by the tests. Tests that loop over cases
// call SetUp again at the start of each case, so that lines and settings of the case before do not
// leak into the next.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        // Set after UseFakeConsole, so that the recording device is in force whatever that call
        // has set.
        consoleDevice = &recordingDevice;
        shown.clear();
        looksBeforeKey = 0;
        // The console keeps its own copy of the mode. A test that switches to interactive mode has
        // to change both, as the two must agree.
        session.options.autoMode = true;
        session.console.automatic = session.options.autoMode;
    }

    void OpenLog()
    {
        // A failed ASSERT leaves only this helper, not the test that called it. logEnabled then
        // stays as it was and the test goes on.
        ASSERT_EQ(fileOk, CreateFile(session.console.logFile, "RUN.LOG"));
        session.console.logEnabled = true;
    }

    // Saves the program with its wrong bits inverted, listed or not, and lists
    // the listed bits with the values the decoder chose. Returns the true file.
    Bytes Save(Bytes data, const std::vector<Bit>& listed, const std::vector<Place>& unlisted = {},
               const char* name = "P.PRG")
    {
        // Entries at data.size() belong to the checksum byte and have no place in data, so they
        // are passed over here and again when the errors are put in. They still enter the list
        // below.
        for (const Bit& bit : listed)
            if (bit.byteIndex < data.size())
                Put(data, bit, bit.trueValue);
        // Taken from the true data before any error goes in, so the saved file fails the checksum
        // and the repaired one meets it.
        session.program.tapeChecksum = Xor(data);
        Bytes saved = data;
        for (const Bit& bit : listed)
            if (bit.wrong && bit.byteIndex < data.size())
                Put(saved, bit, uint8_t(1 - bit.trueValue));
        // Inverts the bit whatever its value, so the place is wrong in the file while the list
        // says nothing of it.
        for (const Place& place : unlisted)
            saved[place.byteIndex] ^= Mask(place.bitNumber);
        WriteFileBytes(name, Prg(saved));
        session.program.dodgyCount = uint8_t(listed.size());
        for (size_t j = 0; j < listed.size(); j++) {
            const Bit& bit = listed[j];
            // The listed value is the one the saved file holds at that place, not the true one: a
            // bit with true value 1 that is wrong is listed as 0.
            session.program.dodgyBits[j] = {bit.byteIndex, bit.bitNumber, uint8_t(bit.wrong ? 1 - bit.trueValue : bit.trueValue)};
        }
        return Prg(data);
    }

    // Shared by the cases of one test: SetUp does not renew it, and the next Save writes over the
    // P.PRG of the case before.
    TempDirectory dir;
};

// Easy recovery inverts one listed bit at a time, in list order, and ends at the first that makes
// the checksum agree. The number of flip lines is thus the position of the wrong bit in the list.
TEST_F(RecoveryTest, EasyRecoveryRewritesTheFileWithTheOneWrongBitInverted)
{
    struct Case {
        const char* what;
        std::vector<Bit> listed;
        size_t flips;        // attempts made before the wrong bit is found
    };
    // In the last case the data has bytes 0 to 39, so {40, 2, 1} is a bit of the checksum byte and
    // {39, 7, 0, true} the lowest bit of the last data byte. The first attempt must not pass, the
    // second must, hence 2 flips.
    const Case cases[] = {
        {"one listed bit, decided 0", {{7, 3, 1, true}}, 1},
        {"one listed bit, decided 1", {{0, 0, 0, true}}, 1},
        {"three listed bits, the second wrong", {{2, 0, 1}, {9, 5, 0, true}, {20, 7, 1}}, 2},
        {"the checksum byte listed first", {{40, 2, 1}, {39, 7, 0, true}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Bytes repaired = Save(Data(40), c.listed);
        Bytes saved = ReadFileBytes("P.PRG");
        RecoverProgram(session, "P.PRG", session.program.dodgyCount);

        Lines expected;
        for (size_t i = 0; i < c.flips; i++)
            expected.push_back(Flip(c.listed[i]));
        expected.push_back("  Easy recovery was successful - Program is probably OK.");
        EXPECT_EQ(expected, shown);
        EXPECT_EQ(repaired, ReadFileBytes("P.PRG"));
        // Makes sure the case really began with a damaged file; otherwise the comparison above
        // would prove nothing.
        EXPECT_NE(saved, repaired);
        EXPECT_EQ((Lines{"P.PRG"}), Directory());
        EXPECT_FALSE(session.stop.quitRequested);
    }
}

// Two wrong bits defeat the single flips, so all combinations are tried. Bit j of the combination
// number, counted from 0, is the value given to entry j, so the true values tell which combination
// passes and how many progress lines come before it.
TEST_F(RecoveryTest, HardRecoveryFindsTwoWrongBitsAndWarnsFromFiveEntriesOn)
{
    struct Case {
        const char* what;
        std::vector<Bit> listed;
        Lines progress;
        Lines winners;
        bool warning;
    };
    // For the five entries the true values are 0, 1, 0, 1, 0, which is combination 2 + 8 = 10 and
    // so the 11th tried: 11 of 32 is 34%, rounded down. Within a list the bit numbers differ, so
    // no other combination gives the right checksum. The winners name just the entries whose value
    // changed.
    const Case cases[] = {
        {"two entries, both wrong",
         {{3, 1, 1, true}, {10, 6, 0, true}},
         {"  Attempting hard recovery (1) 25%", "  Attempting hard recovery (2) 50%"},
         {"byte 3 bit 1 flipped from 0 to 1", "byte 10 bit 6 flipped from 1 to 0"},
         false},
        {"four entries, the first and third wrong",
         {{1, 0, 1, true}, {4, 2, 1}, {8, 3, 0, true}, {15, 4, 0}},
         {"  Attempting hard recovery (1) 6%", "  Attempting hard recovery (2) 12%",
          "  Attempting hard recovery (3) 18%", "  Attempting hard recovery (4) 25%"},
         {"byte 1 bit 0 flipped from 0 to 1", "byte 8 bit 3 flipped from 1 to 0"},
         false},
        {"five entries, two wrong",
         {{1, 0, 0}, {4, 2, 1, true}, {8, 3, 0}, {15, 4, 1, true}, {30, 5, 0}},
         {"  Attempting hard recovery (1) 3%", "  Attempting hard recovery (2) 6%",
          "  Attempting hard recovery (3) 9%", "  Attempting hard recovery (4) 12%",
          "  Attempting hard recovery (5) 15%", "  Attempting hard recovery (6) 18%",
          "  Attempting hard recovery (7) 21%", "  Attempting hard recovery (8) 25%",
          "  Attempting hard recovery (9) 28%", "  Attempting hard recovery (10) 31%",
          "  Attempting hard recovery (11) 34%"},
         {"byte 4 bit 2 flipped from 0 to 1", "byte 15 bit 4 flipped from 0 to 1"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Bytes repaired = Save(Data(40), c.listed);
        RecoverProgram(session, "P.PRG", session.program.dodgyCount);

        Lines expected;
        // No single flip mends two errors, so a line is expected for every entry before easy
        // recovery gives up.
        for (const Bit& bit : c.listed)
            expected.push_back(Flip(bit));
        expected.push_back("  Easy recovery was unsuccessful");
        expected.push_back("  Attempting hard recovery, " + std::to_string(1 << c.listed.size()) +
                           " permutations to do...");
        expected.push_back("");
        expected.insert(expected.end(), c.progress.begin(), c.progress.end());
        expected.push_back("The winning combination:");
        expected.insert(expected.end(), c.winners.begin(), c.winners.end());
        // The closing line takes the row of the last line of the report.
        expected.push_back("  Attempting hard recovery 100%");
        expected.push_back("  Hard recovery was successful");
        if (c.warning)
            expected.push_back("  BUT Program is probably corrupted.");
        EXPECT_EQ(expected, shown);
        EXPECT_EQ(repaired, ReadFileBytes("P.PRG"));
        EXPECT_EQ((Lines{"P.PRG"}), Directory());
    }
}

// With no passing combination the search runs to its end, and the file must stay byte for byte as
// it was saved.
TEST_F(RecoveryTest, AWrongBitThatIsNotListedLeavesTheFileAsSaved)
{
    // The unlisted bit 7 is worth 1 in the checksum, the listed bits 1 and 4 are worth 64 and 8.
    // No choice of the listed values can make up for it.
    Save(Data(30), {{2, 1, 0}, {6, 4, 1}}, {{12, 7}});
    Bytes saved = ReadFileBytes("P.PRG");
    RecoverProgram(session, "P.PRG", 2);
    Lines expected = {
        "Trying to flip byte 2 bit 1 from 0 to 1",
        "Trying to flip byte 6 bit 4 from 1 to 0",
        "  Easy recovery was unsuccessful",
        "  Attempting hard recovery, 4 permutations to do...",
        "",
        "  Attempting hard recovery (1) 25%",
        "  Attempting hard recovery (2) 50%",
        "  Attempting hard recovery (3) 75%",
        "  Attempting hard recovery (4) 100%",
        "  Attempting hard recovery 100%",
        "  Hard recovery was unsuccessful",
    };
    EXPECT_EQ(expected, shown);
    // Screen rows count from 1 here. Two flips, the easy result and the announcement fill rows 1
    // to 4, and the progress lines are written over one another on row 5, where the empty line
    // stood.
    EXPECT_EQ("  Attempting hard recovery 100%", ScreenRow(5));   // over the last progress line
    EXPECT_EQ("  Hard recovery was unsuccessful", ScreenRow(6));
    EXPECT_EQ(saved, ReadFileBytes("P.PRG"));
    // The search leaves the last combination, all ones, in the list.
    EXPECT_EQ(1, session.program.dodgyBits[0].decidedValue);
    EXPECT_EQ(1, session.program.dodgyBits[1].decidedValue);
}

// The smallest lists: no entry still makes 2^0 = 1 combination, which is the file as it is, and
// one entry makes 2. Neither can mend the unlisted error, as it lies on another bit number.
TEST_F(RecoveryTest, NoneOrOneListedBitGivesNoProgressLines)
{
    struct Case {
        const char* what;
        std::vector<Bit> listed;
        Lines expected;
    };
    const Case cases[] = {
        {"count 0",
         {},
         {"  Easy recovery was unsuccessful", "  Attempting hard recovery, 1 permutations to do...", "",
          "  Attempting hard recovery 100%", "  Hard recovery was unsuccessful"}},
        {"count 1",
         {{5, 2, 1}},
         {"Trying to flip byte 5 bit 2 from 1 to 0", "  Easy recovery was unsuccessful",
          "  Attempting hard recovery, 2 permutations to do...", "", "  Attempting hard recovery 100%",
          "  Hard recovery was unsuccessful"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Save(Data(20), c.listed, {{11, 6}});
        Bytes saved = ReadFileBytes("P.PRG");
        RecoverProgram(session, "P.PRG", session.program.dodgyCount);
        EXPECT_EQ(c.expected, shown);
        // The closing line stands on the row of the empty line.
        int rows = int(c.expected.size());
        Lines screen;
        for (int row = 1; row < rows; row++)
            screen.push_back(ScreenRow(row));
        Lines expectedScreen = c.expected;
        // The third line from the end is the empty one. The closing line was written over it, so
        // it was shown once but is no longer on the screen.
        expectedScreen.erase(expectedScreen.end() - 3);
        EXPECT_EQ(expectedScreen, screen);
        EXPECT_EQ(saved, ReadFileBytes("P.PRG"));
    }
}

TEST_F(RecoveryTest, KeysDuringHardRecovery)
{
    // Seven entries and no passing combination: 128 combinations, one
    // progress line each. The key turns up on the 50th look.
    struct Case {
        const char* what;
        // The values read one after the other. Delete and Page Down come as 0 and a second value,
        // 83 or 81, which are also the character codes of S and Q, so they are expected to act
        // like those letters.
        std::vector<int> keys;
        bool interrupted;
        bool quit;
    };
    const Case cases[] = {
        {"S", {'S'}, true, false},
        {"s", {'s'}, true, false},
        {"Delete, seen as S", {0, 83}, true, false},
        {"Q", {'Q'}, true, true},
        {"q", {'q'}, true, true},
        {"Esc", {27}, true, true},
        {"Page Down, seen as Q", {0, 81}, true, true},
        {"another key", {'X'}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        OpenLog();
        // The entries cover bit numbers 0 to 6 and the unlisted error is on bit 7, so none of the
        // 128 combinations passes and only a key can end the search early.
        Save(Data(30), {{1, 0, 0}, {2, 1, 1}, {3, 2, 0}, {4, 3, 1}, {5, 4, 0}, {6, 5, 1}, {7, 6, 0}}, {{20, 7}});
        Bytes saved = ReadFileBytes("P.PRG");
        fakeConsole.keys.assign(c.keys.begin(), c.keys.end());
        // One look is made per combination, so the key is found during the 50th, and 50 of 128
        // gives the 39% expected below.
        looksBeforeKey = 49;
        RecoverProgram(session, "P.PRG", session.program.dodgyCount);

        Lines tail(shown.end() - 3, shown.end());
        if (c.interrupted)
            EXPECT_EQ((Lines{"  Attempting hard recovery (50) 39%", "  Hard recovery interrupted.",
                             "  Hard recovery was unsuccessful"}),
                      tail);
        else
            EXPECT_EQ((Lines{"  Attempting hard recovery (128) 100%", "  Attempting hard recovery 100%",
                             "  Hard recovery was unsuccessful"}),
                      tail);
        EXPECT_EQ(c.quit, session.stop.quitRequested);
        EXPECT_EQ(saved, ReadFileBytes("P.PRG"));
        Lines log = LogLines();
        // The log holds the line with its trailing blanks, which wipe out the longer progress line
        // on the screen. In shown the same line appears without them.
        EXPECT_EQ(c.interrupted, std::count(log.begin(), log.end(), "  Hard recovery interrupted.          ") == 1);
        EXPECT_EQ("  Hard recovery was unsuccessful", log.back());
    }
}

// A key and a passing combination in the same step must both count: the repair is written and the
// run still stops.
TEST_F(RecoveryTest, KeyInTheIterationThatPassesStillStopsTheRun)
{
    // The true values 1 and 0 make combination 1, the second one tried.
    Bytes repaired = Save(Data(40), {{3, 1, 1, true}, {10, 6, 0, true}});
    fakeConsole.keys = {'Q'};
    looksBeforeKey = 1;   // read while the passing second combination is tried
    RecoverProgram(session, "P.PRG", 2);
    // The interruption line comes after the winners and takes the place of the closing 100% line.
    Lines tail(shown.end() - 6, shown.end());
    EXPECT_EQ((Lines{"  Attempting hard recovery (2) 50%", "The winning combination:",
                     "byte 3 bit 1 flipped from 0 to 1", "byte 10 bit 6 flipped from 1 to 0",
                     "  Hard recovery interrupted.",
                     "  Hard recovery was successful"}),
              tail);
    EXPECT_TRUE(session.stop.quitRequested);
    EXPECT_EQ(repaired, ReadFileBytes("P.PRG"));
}

// Flips and winners go to the log alone in this mode, while progress lines go to the screen alone.
// The results and the announcement appear in both.
TEST_F(RecoveryTest, InteractiveModeKeepsTheDetailsInTheLog)
{
    // SetUp has chosen automatic mode, so both copies of the setting are changed before anything
    // is shown.
    session.options.autoMode = false;
    session.console.automatic = session.options.autoMode;
    OpenLog();
    Save(Data(40), {{3, 1, 1, true}, {10, 6, 0, true}});
    RecoverProgram(session, "P.PRG", 2);
    EXPECT_EQ((Lines{"  Easy recovery was unsuccessful", "  Attempting hard recovery, 4 permutations to do...", "",
                     "  Attempting hard recovery (1) 25%", "  Attempting hard recovery (2) 50%",
                     "  Attempting hard recovery 100%", "  Hard recovery was successful"}),
              shown);
    EXPECT_EQ("  Attempting hard recovery 100%", ScreenRow(3));   // over the last progress line
    EXPECT_EQ((Lines{"Trying to flip byte 3 bit 1 from 0 to 1", "Trying to flip byte 10 bit 6 from 1 to 0",
                     "  Easy recovery was unsuccessful", "  Attempting hard recovery, 4 permutations to do...", "",
                     "The winning combination:", "byte 3 bit 1 flipped from 0 to 1",
                     "byte 10 bit 6 flipped from 1 to 0", "  Hard recovery was successful"}),
              LogLines());
}

TEST_F(RecoveryTest, LargestProgramsAreRepairedWhole)
{
    // At 65535 data bytes the checksum byte has index 65535, the largest a 16-bit byteIndex can
    // hold. A size or index kept too narrow would wrap here and damage the start of the file.
    for (size_t n : {size_t(65534), size_t(65535)}) {
        SCOPED_TRACE(n);
        SetUp();
        // The wrong bit is in the last data byte, so the repair succeeds only if the whole program
        // is read and checked.
        uint16_t last = uint16_t(n - 1);
        // The checksum byte's own uncertain bit lies at offset n.
        Bytes repaired = Save(Data(n, unsigned(n)), {{uint16_t(n), 0, 1}, {last, 7, 0, true}});
        RecoverProgram(session, "P.PRG", 2);
        EXPECT_EQ("  Easy recovery was successful - Program is probably OK.", shown.back());
        Bytes now = ReadFileBytes("P.PRG");
        // Two more than the data for the load address, up to 65537 bytes. This count no longer
        // fits 16 bits.
        ASSERT_EQ(n + 2, now.size());
        EXPECT_TRUE(now == repaired);
    }
}

TEST_F(RecoveryTest, FilesThatHoldNoProgramAreLeftAlone)
{
    struct Case {
        const char* what;
        size_t size;
        const char* line;
    };
    // The largest file that is accepted has 65535 data bytes and a load address, 65537 in all, so
    // 65538 is the first size that is too long.
    const Case cases[] = {
        {"empty", 0, "  Recovery skipped - the file is shorter than a load address."},
        {"one byte", 1, "  Recovery skipped - the file is shorter than a load address."},
        {"longer than any program", 65538, "  Recovery skipped - the file is longer than any program."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Bytes file = Data(c.size);
        WriteFileBytes("P.PRG", file);
        // The session still lists a bit to try, so it is the size of the file that has to stop the
        // recovery, before any flip line is shown.
        session.program.tapeChecksum = 1;
        session.program.dodgyCount = 1;
        session.program.dodgyBits[0] = {0, 0, 0};
        RecoverProgram(session, "P.PRG", 1);
        EXPECT_EQ((Lines{c.line}), shown);
        EXPECT_EQ(file, ReadFileBytes("P.PRG"));
        EXPECT_EQ((Lines{"P.PRG"}), Directory());
    }
}

TEST_F(RecoveryTest, LongNamesAreReadAndRewrittenThroughTheShortPath)
{
    session.options.longNames = true;
    Bytes repaired = Save(Data(40), {{7, 3, 1, true}}, {}, "Long Program Name.prg");
    // The name is passed in capitals while the file was saved in mixed case. The file must be
    // found all the same and keep its long name after the rewrite.
    RecoverProgram(session, "LONG PROGRAM NAME.PRG", 1);
    EXPECT_EQ("  Easy recovery was successful - Program is probably OK.", shown.back());
    EXPECT_EQ(repaired, ReadFileBytes("Long Program Name.prg"));
    // The repaired file took the saved one's place: no temporary file is left.
    EXPECT_EQ((Lines{"Long Program Name.prg"}), Directory());
}

TEST_F(RecoveryTest, MissingFilesEndTheRun)
{
    struct Case {
        const char* what;
        bool longNames;
        const char* name;     // as passed; the saved file is P.PRG
        const char* line;
    };
    const Case cases[] = {
        {"file missing", false, "GONE.PRG", "Error: File (GONE.PRG) to be recovered not found"},
        {"no short path", true, "GONE.PRG", "Error: File (*error*) to be recovered not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Set before the recovery because the way the name is looked up depends on it: with long
        // names a missing file has no short path, and the message shows *error* in place of the
        // name.
        session.options.longNames = c.longNames;
        Save(Data(20), {{4, 2, 0, true}});
        Bytes saved = ReadFileBytes("P.PRG");
        // The statement runs in a child process, so its recorded lines are lost to this one. The
        // exit hook prints the last of them on stderr, where the pattern is matched. The hook is
        // set in the child and does not affect later tests.
        EXPECT_EXIT(
            {
                exitHook = ShowLastLineOnExit;
                RecoverProgram(session, c.name, 1);
            },
            ::testing::ExitedWithCode(0), Literally(std::string("[") + c.line + "]"));
        EXPECT_EQ(saved, ReadFileBytes("P.PRG"));
    }
}

TEST_F(RecoveryTest, ARepairThatCannotBeWrittenKeepsTheSavedFileAndTheRunGoesOn)
{
    // Files may grow to 10 bytes: the saved file is there already, its
    // repaired successor of 22 bytes cannot be written.
    for (bool longNames : {false, true}) {
        SCOPED_TRACE(longNames ? "long names" : "short names");
        SetUp();
        session.options.longNames = longNames;
        // Cleared for each pass, so that the check below cannot be met by the failure of the pass
        // before.
        session.counters.writeFailed = false;
        // Comes before the limit is lowered, since this file has 22 bytes too and could not be
        // written under it.
        Save(Data(20), {{4, 2, 0, true}});
        Bytes saved = ReadFileBytes("P.PRG");
        struct rlimit before;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
        struct rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        small.rlim_cur = 10;
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with an error that the program can report. It has to be in place before
        // the limit is.
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        bool repaired = RecoverProgram(session, "P.PRG", 1);
        // The limit is lifted before the checks, as it holds for every file this process writes,
        // and before the old signal handling returns.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(repaired);
        EXPECT_EQ("Error: Could not write recovered file.", shown.back());
        EXPECT_TRUE(session.counters.writeFailed);
        EXPECT_EQ(saved, ReadFileBytes("P.PRG"));
        EXPECT_EQ((Lines{"P.PRG"}), Directory());
    }
}

TEST_F(RecoveryTest, ThirtyOneAndThirtyTwoEntriesAreCountedInFull)
{
    // Every entry but two lies on the checksum byte, so only entries 21 and
    // 22 change the checksum: the search passes at combination 2^20 + 2^21.
    struct Case {
        int count;
        const char* announced;
        // The distance between two progress lines: the number of permutations divided by 10000,
        // rounded down. 2147483648 gives 214748 and 4294967296 gives 429496.
        uint64_t step;
    };
    const Case cases[] = {{31, "2147483648", 214748}, {32, "4294967296", 429496}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SetUp();
        session.options.autoMode = false;
        session.console.automatic = session.options.autoMode;
        std::vector<Bit> listed;
        for (int j = 0; j < c.count; j++)
            listed.push_back({10, 0, 0});
        // Index 20 is the 21st entry. Both special entries must be 1 for the checksum to agree,
        // and the smallest number with bits 20 and 21 set is 3145728, so no earlier combination
        // passes.
        listed[20] = {3, 2, 1, true};
        listed[21] = {6, 5, 1, true};
        Bytes repaired = Save(Data(10), listed);
        RecoverProgram(session, "P.PRG", uint8_t(c.count));

        // The extra one is there because combinations count from 0: number 3145728 is the
        // 3145729th tried.
        uint64_t tried = (uint64_t(1) << 20) + (uint64_t(1) << 21) + 1;
        Lines expected = {"  Easy recovery was unsuccessful",
                          std::string("  Attempting hard recovery, ") + c.announced + " permutations to do...", ""};
        // Gives 14 lines for 31 entries and 7 for 32, both ending at 3006472. The share stays
        // below one percent, hence 0% throughout. With seven digits that last line is 39 columns
        // wide, one more than the closing line covers.
        for (uint64_t t = c.step; t <= tried; t += c.step)
            expected.push_back("  Attempting hard recovery (" + std::to_string(t) + ") 0%");
        // The closing line covers 38 columns; a longer progress line shows behind it.
        expected.push_back("  Attempting hard recovery 100%       %");
        expected.push_back("  Hard recovery was successful");
        expected.push_back("  BUT Program is probably corrupted.");
        EXPECT_EQ(expected, shown);
        EXPECT_EQ(repaired, ReadFileBytes("P.PRG"));
    }
}

// The search as written out plainly: every combination written bit by bit
// into the buffer and checked with a full pass.
bool PlainHardSearch(uint8_t* buffer, DodgyBit* list, int count, uint32_t n, uint8_t target)
{
    // Shifted in 64 bits, as 1 << 32 would not fit a 32-bit int.
    uint64_t combinations = uint64_t(1) << count;
    for (uint64_t c = 0; c < combinations; c++) {
        for (int j = 0; j < count; j++)
            list[j].decidedValue = uint8_t((c >> j) & 1);
        // Entries are written in list order, so if a bit is listed twice the later entry decides
        // its value. The real search has to agree with this.
        for (int j = 0; j < count; j++) {
            uint8_t mask = Mask(list[j].bitNumber);
            uint8_t& byte = buffer[list[j].byteIndex];
            byte = uint8_t((byte & ~mask) | (list[j].decidedValue ? mask : 0));
        }
        // Leaving here keeps the passing combination in both buffer and list. If none passes, the
        // last one, all ones, stays in them.
        if (XorChecksum(buffer, n) == target)
            break;
    }
    return XorChecksum(buffer, n) == target;
}

TEST_F(RecoveryTest, HardRecoveryEndsAsThePlainSearchWould)
{
    // Random lists, repeated bits and bits of the checksum byte included,
    // against random targets that some combination may or may not meet.
    std::mt19937 random(11);
    // The seed is fixed, so a failing round, named by the trace, comes up again with the same
    // data.
    for (int round = 0; round < 300; round++) {
        SetUp();
        session.options.autoMode = false;
        session.console.automatic = session.options.autoMode;
        // With n = 0 there is no data and all entries fall on the checksum byte. The sizes take
        // turns by round.
        uint32_t n = std::vector<uint32_t>{0, 1, 3, 200}[round % 4];
        // 0 to 10 entries, at most 1024 combinations, which keeps the plain search quick enough
        // for 300 rounds.
        int count = int(random() % 11);
        std::vector<uint8_t> buffer(recoveryBufferSize), expected(recoveryBufferSize);
        // Runs up to and including n, because the checksum byte's place at index n can be listed
        // and is written by the search.
        for (uint32_t k = 0; k <= n; k++)
            buffer[k] = uint8_t(random());
        DodgyBit list[dodgyListSize];
        for (int j = 0; j < count; j++) {
            // About one entry in four repeats an earlier one. Its value is drawn anew below, so
            // the two may contradict each other.
            if (j > 0 && random() % 4 == 0)
                list[j] = list[random() % j];
            else
                list[j] = {uint16_t(random() % (n + 1)), uint8_t(random() % 8), 0};
            list[j].decidedValue = uint8_t(random() % 2);
            session.program.dodgyBits[j] = list[j];
        }
        session.program.tapeChecksum = uint8_t(random());
        // Copied before either search runs, so both start from the same bytes.
        expected = buffer;
        bool plain = PlainHardSearch(expected.data(), list, count, n, session.program.tapeChecksum);

        SCOPED_TRACE(round);
        EXPECT_EQ(plain, HardRecovery(session.console, session.program, session.stop, buffer.data(), uint16_t(count), n));
        // Compares the whole buffer, which also catches a write outside the program or a checksum
        // byte left in another state.
        EXPECT_TRUE(expected == buffer);
        // The values left in the list must match as well, whether the search passed or ran through
        // to its last combination.
        for (int j = 0; j < count; j++)
            EXPECT_EQ(list[j].decidedValue, session.program.dodgyBits[j].decidedValue);
    }
}

} // namespace
