// Status lines, scrolling, the log mirror, the key poll and the progress bar.
#include <gtest/gtest.h>

#include "console/lines.h"
#include "core/session.h"
#include "platform/console.h"
#include "support/fake_console.h"
#include "support/run_program.h"

// Writes through the line functions and reads the result back from the fake screen, whose rows
// count from 1, or from the log file. The functions share the console state in the global session,
// above all statusRow, the row the next line goes to. Tests set that state directly to reach an
// edge, such as a key poll about to wrap or a row to be written twice.
class LinesTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeConsole(); }
};

TEST_F(LinesTest, FillsRowsThenScrollsAtOnce)
{
    struct Case { int lines; int lastRowWithText; const char* newest; };
    const Case cases[] = {{49, 48, "line 49"}, {50, 48, "line 50"}, {51, 48, "line 51"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Puts the next line back on row 1 for every case.
        UseFakeConsole();
        for (int i = 1; i <= c.lines; i++)
            ReportLine(session.console, "line " + NumberText(i));
        EXPECT_EQ(c.newest, ScreenRow(c.lastRowWithText));
        EXPECT_EQ("", ScreenRow(c.lastRowWithText + 1));
        EXPECT_EQ("", ScreenRow(50));
        EXPECT_EQ(49, session.console.statusRow);
        EXPECT_EQ("line " + std::to_string(c.lines - 47), ScreenRow(1));
    }
}

TEST_F(LinesTest, ShorterLineLeavesTailAndLongLineWraps)
{
    ReportLine(session.console, "Seeking...");
    // Steps back onto the row just written, so the shorter text goes over the longer one and
    // leaves its "ing..." standing.
    session.console.statusRow--;
    ScreenLine(session.console, "Seek");
    EXPECT_EQ("Seeking...", ScreenRow(1));
    EXPECT_EQ(2, session.console.statusRow);

    std::string longLine(80, 'x');
    longLine += 'y';
    ReportLine(session.console, longLine);
    EXPECT_EQ(std::string(80, 'x'), ScreenRow(2));
    EXPECT_EQ("y", ScreenRow(3));
    // 81 characters take two rows, but the status row moves on by one, so the next line overwrites
    // the "y".
    EXPECT_EQ(3, session.console.statusRow);
    ReportLine(session.console, "next");
    EXPECT_EQ("next", ScreenRow(3));
}

TEST_F(LinesTest, LogGetsBytesWithCrLf)
{
    TempDirectory dir;
    ASSERT_EQ(0, CreateFile(session.console.logFile, "LOG.TXT"));
    session.console.logEnabled = true;
    ReportLine(session.console, "one");
    ScreenLine(session.console, "screen only");
    DetailLine(session.console, "detail");
    ReportLine(session.console, "");
    ReportLine(session.console, std::string("\xB0\xDB"));
    // Closed before it is read back, so that nothing is still to be written.
    CloseFile(session.console.logFile);
    std::vector<unsigned char> expected;
    // The two bytes above 127 must arrive in the log unchanged, and an empty line as a bare line
    // end.
    for (char c : std::string("one\r\ndetail\r\n\r\n\xB0\xDB\r\n"))
        expected.push_back((unsigned char)c);
    EXPECT_EQ(expected, ReadFileBytes("LOG.TXT"));
    EXPECT_EQ("one", ScreenRow(1));
    EXPECT_EQ("screen only", ScreenRow(2));
    EXPECT_EQ("", ScreenRow(3));   // the detail line did not reach the screen
}

TEST_F(LinesTest, DetailLineShowsOnlyInAutomaticModeAndClearsTransient)
{
    // The mark is cleared even when the line itself is not shown, and the status row then stays
    // where it was.
    session.console.transientLine = true;
    DetailLine(session.console, "hidden");
    EXPECT_FALSE(session.console.transientLine);
    EXPECT_EQ(1, session.console.statusRow);
    session.options.autoMode = true;
    session.console.automatic = session.options.autoMode;
    DetailLine(session.console, "shown");
    EXPECT_EQ("shown", ScreenRow(1));
}

TEST_F(LinesTest, PollKeyLooksOnceIn256CallsAndKeepsScanCodes)
{
    // The keyboard is looked at by a call that finds the counter at 0. From 1, 254 calls bring it
    // to 255, the next wraps it, and the one after that gets the key.
    session.console.keyPollCounter = 1;
    fakeConsole.keys = {'q'};
    uint8_t key = 0;
    for (int i = 0; i < 254; i++)
        PollKey(session.console, key);
    EXPECT_EQ(0, key);
    EXPECT_EQ(255, session.console.keyPollCounter);
    PollKey(session.console, key);                         // the counter wraps to 0 here
    EXPECT_EQ(0, key);
    PollKey(session.console, key);
    EXPECT_EQ('q', key);

    // An extended key arrives as a 0 and then its scan code; one poll takes both and gives the
    // code.
    fakeConsole.keys = {0, 81};           // Page Down
    session.console.keyPollCounter = 0;
    PollKey(session.console, key);
    EXPECT_EQ(81, key);
    PollKey(session.console, key);                         // no key: the last one stays
    EXPECT_EQ(81, key);
}

TEST_F(LinesTest, NumberAndPositionTexts)
{
    // The smallest 32-bit number has no positive counterpart in 32 bits, so turning the sign
    // before writing the digits would overflow.
    EXPECT_EQ("-2147483648", NumberText(INT32_MIN).text);
    EXPECT_EQ("0", NumberText(0).text);
    EXPECT_EQ("987/Prog.pos:17 bit:3", PositionText(987, 17, 3).text);
}

TEST_F(LinesTest, ProgressMarkerFollowsTheFileAndDrawsOncePerTick)
{
    session.sound.soundFileSize = 1000;
    struct Case { int64_t consumed; int cell; };
    // Half the file lies in cell 11, the first of the second ten; at the full size the marker
    // stays in cell 20, the last one.
    const Case cases[] = {{0, 1}, {500, 11}, {1000, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consumed);
        session.sound.bytesConsumed = c.consumed;
        // A new tick is needed for every drawing, as the bar is drawn once per tick.
        fakeConsole.ticks++;
        ShowProgress(session.console, session.sound);
        std::string row = ScreenRow(1);
        ASSERT_EQ(78u, row.size());
        EXPECT_EQ("Start ", row.substr(48, 6));
        EXPECT_EQ(" End", row.substr(74, 4));
        for (int cell = 1; cell <= 20; cell++) {
            // "Start " takes index 48 to 53, so cell 1 is at 54 and cell 20 at 73, just before "
            // End".
            unsigned char shown = (unsigned char)row[53 + cell];
            if (cell == c.cell)
                EXPECT_EQ(progressMarks[session.console.progressPhase], shown);
            else
                EXPECT_EQ(0xB0, shown);
        }
    }
    uint8_t phase = session.console.progressPhase;
    ShowProgress(session.console, session.sound);                       // same tick: nothing drawn
    EXPECT_EQ(phase, session.console.progressPhase);

    ShowProgressEnd();
    std::string row = ScreenRow(1);
    EXPECT_EQ(0xDB, (unsigned char)row[73]);
    EXPECT_EQ(0xB0, (unsigned char)row[72]);
}
