// tests/info/info_screen_test.cpp
#include "info/info_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "support/fake_console.h"
#include "support/run_program.h"

namespace {

// The screen row of every text line, in the order of infoTextLines.
const int layoutRows[infoTextLineCount] = {3,  6,  9,  10, 11, 12, 13, 14, 18, 19, 20, 21, 22,
                                           23, 24, 28, 29, 33, 34, 35, 36, 37, 39, 41, 42, 46};

// Packs a text-mode attribute, background in the high four bits and foreground in the low four: w
// = 63 has background 7 and foreground 15, which gives 7 * 16 + 15 = 7Fh.
uint8_t BarAttribute(uint8_t w) { return uint8_t(barBackground[w] * 16 + barForeground[w]); }

// Takes columns and rows counted from 1, as on the screen, and turns them into array indexes with
// the row first: CellAt(33, 3) is cells[2][32].
const Cell& CellAt(int column, int row) { return grid.cells[row - 1][column - 1]; }

// The text as WriteCentredLine stores it: spaces become FFh.
std::string Stored(const std::string& text)
{
    // The replacement matters to the bars: painting a bar row overwrites 20h but leaves FFh alone,
    // so a gap between words survives the animation.
    std::string stored = text;
    for (char& c : stored)
        if (c == ' ')
            c = char(0xFF);
    return stored;
}

// Gives each test a fresh infoScreen and a clock that advances by one on every read, so that waits
// for a tick end. The console is a copy of the fake device owned by the fixture, which lets a test
// swap single hooks without changing the fake itself.
class InfoScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        infoScreen = InfoScreen{};
        fakeConsole.ticksPerRead = 1;
        // The fake prints plain lines; the animated screen needs a device that shows the grid.
        fakeDevice = consoleDevice;
        // The copy has to follow UseFakeConsole, which selects the device being copied. Clearing
        // plainLine in the copy is what selects the animated screen; the remaining hooks still
        // lead to the fake.
        screenDevice = *consoleDevice;
        screenDevice.plainLine = nullptr;
        consoleDevice = &screenDevice;
    }
    // Without this, consoleDevice would keep pointing at a member of the destroyed fixture.
    void TearDown() override { consoleDevice = fakeDevice; }

    const ConsoleDevice* fakeDevice = nullptr;
    ConsoleDevice screenDevice{};
};

TEST_F(InfoScreenTest, BarTablesFollowTheirBands)
{
    struct Case { uint8_t w, foreground, background, character; };
    // The rows sit at the band edges. At 6 a full block hides the background. At 7 the background
    // steps from 0 to 1 while the character thins out, reaching a blank at 10; at 11 the
    // foreground steps from 8 to 9 and fills up again until 14. Neither colour changes while it is
    // fully visible. The last value, 63, stays a full block.
    const Case cases[] = {
        {0, 8, 0, 0x20},  {2, 8, 0, 0x20},  {3, 8, 0, 0xB0},  {6, 8, 0, 0xDB},  {7, 8, 1, 0xB2},
        {10, 8, 1, 0x20}, {11, 9, 1, 0xB0}, {14, 9, 1, 0xDB}, {15, 9, 2, 0xB2}, {18, 9, 2, 0x20},
        {19, 10, 2, 0xB0}, {26, 10, 3, 0x20}, {27, 11, 3, 0xB0}, {34, 11, 4, 0x20}, {35, 12, 4, 0xB0},
        {42, 12, 5, 0x20}, {43, 13, 5, 0xB0}, {50, 13, 6, 0x20}, {51, 14, 6, 0xB0}, {54, 14, 6, 0xDB},
        {55, 14, 7, 0xB2}, {58, 14, 7, 0x20}, {59, 15, 7, 0xB0}, {62, 15, 7, 0xDB}, {63, 15, 7, 0xDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.w));
        EXPECT_EQ(c.foreground, barForeground[c.w]);
        EXPECT_EQ(c.background, barBackground[c.w]);
        EXPECT_EQ(c.character, barCharacter[c.w]);
    }
}

TEST_F(InfoScreenTest, FrameLaysOutCentredTextOverTheBars)
{
    for (int i = 0; i < 50; i++)
        infoScreen.waveTable[i] = uint8_t(i);   // row r shows wave value r - 1
    DrawInfoFrame();

    // The title has 12 characters and starts at column (80 - 12) / 2 = 34, so column 33 must still
    // be bar. Row 3 shows wave value 2.
    EXPECT_EQ(barCharacter[2], CellAt(33, 3).character);
    EXPECT_EQ(Stored("Orvenda V1.3"), ScreenRow(3).substr(33, 12));
    EXPECT_EQ(Stored("Press any key to exit."), ScreenRow(46).substr(28, 22));   // columns 29 to 50
    EXPECT_EQ(barCharacter[45], CellAt(28, 46).character);
    EXPECT_EQ(barCharacter[45], CellAt(51, 46).character);

    // Has 51 entries so that it can be indexed by screen rows 1 to 50 directly.
    bool textRow[51] = {};
    for (int i = 0; i < infoTextLineCount; i++) {
        std::string text = infoTextLines[i].text;
        int row = layoutRows[i];
        textRow[row] = true;
        SCOPED_TRACE(text);
        EXPECT_LT(text.size(), 79u);
        int column = (80 - int(text.size())) / 2;
        EXPECT_EQ(Stored(text), ScreenRow(row).substr(column - 1, text.size()));
        // Background of the bar row below, foreground colour 15.
        uint8_t attribute = BarAttribute(uint8_t(row)) | 0x0F;
        // Row r + 1 shows wave value r, which is why the attribute is built from the row number
        // itself and not from row - 1.
        for (size_t k = 0; k < text.size(); k++)
            EXPECT_EQ(attribute, CellAt(column + int(k), row).attribute);
    }
    // Rows without text must be bar across all 80 columns, which also catches a line written to
    // the wrong row.
    for (int row = 1; row <= 50; row++) {
        if (textRow[row])
            continue;
        SCOPED_TRACE(row);
        uint8_t w = uint8_t(row - 1);
        for (int column = 1; column <= 80; column++) {
            EXPECT_EQ(barCharacter[w], CellAt(column, row).character);
            EXPECT_EQ(BarAttribute(w), CellAt(column, row).attribute);
        }
    }
}

TEST_F(InfoScreenTest, BarsRepaintOnlyBarCellsAndLeaveTextAlone)
{
    // A flat wave of zeros makes the repaint with value 40 below visible, since both the character
    // and the attribute of the two values differ.
    FillWave(6);
    DrawInfoFrame();
    Cell textCells[80];
    memcpy(textCells, grid.cells[45], sizeof textCells);   // row 46

    PaintBarRow(46, 40);
    for (int column = 1; column <= 80; column++) {
        SCOPED_TRACE(column);
        const Cell& before = textCells[column - 1];
        if (column >= 29 && column <= 50) {
            EXPECT_EQ(before.character, CellAt(column, 46).character);
            EXPECT_EQ(before.attribute, CellAt(column, 46).attribute);
        } else {
            EXPECT_EQ(barCharacter[40], CellAt(column, 46).character);
            EXPECT_EQ(BarAttribute(40), CellAt(column, 46).attribute);
        }
    }
    EXPECT_EQ(uint8_t(0xFF), CellAt(34, 46).character);   // the space after "Press"

    // A cell counts as bar by its character alone. The five shades that bars are made of are
    // repainted; another character keeps its own attribute, here the marker 4Eh.
    struct Case { uint8_t character; bool painted; };
    const Case cases[] = {{0x20, true}, {0xB0, true}, {0xB1, true}, {0xB2, true}, {0xDB, true},
                          {0xFF, false}, {'A', false}, {0xDC, false}, {0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.character));
        PutCell(5, 1, c.character, 0x4E);
        PaintBarRow(1, 63);
        EXPECT_EQ(c.painted ? uint8_t(0xDB) : c.character, CellAt(5, 1).character);
        EXPECT_EQ(c.painted ? BarAttribute(63) : uint8_t(0x4E), CellAt(5, 1).attribute);
    }
}

TEST_F(InfoScreenTest, CentredLineStartsAtHalfTheRoomAndStaysOnTheScreen)
{
    // The infoRow member is the value before the call. The line goes to the row after it, capped
    // at 49: 2 leads to 3, 48 to 49, and both 49 and 60 end at 49.
    struct Case { int16_t infoRow; std::string text; int row, column; };
    const Case cases[] = {
        {2, "abc", 3, 38},                              // odd length: (80 - 3) div 2
        {5, "abcd", 6, 38},
        {48, "last", 49, 38},
        {49, "again", 49, 37},                          // the row stops at 49
        {60, "xy", 49, 39},
        {10, std::string(90, 'L'), 11, 1},              // too long: cut at column 80
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        grid = ConsoleGrid{};
        // The text takes its background from the row beneath it, so that row must be painted
        // before the line is written.
        PaintBarRow(c.row + 1, 47);
        infoScreen.infoRow = c.infoRow;
        WriteCentredLine(c.text.c_str());
        EXPECT_EQ(c.row, infoScreen.infoRow);
        std::string row = ScreenRow(c.row);
        // From column c there is room for 81 - c characters: the 90 letters starting at column 1
        // are cut to 80.
        size_t shown = std::min(c.text.size(), size_t(81 - c.column));
        EXPECT_EQ(std::string(c.column - 1, ' ') + c.text.substr(0, shown), row);
        EXPECT_EQ(uint8_t(BarAttribute(47) | 0x0F), CellAt(c.column, c.row).attribute);
    }
}

TEST_F(InfoScreenTest, WaveTableFillsShiftsAndTakesNewValues)
{
    FillWave(0);
    const std::vector<uint8_t> densest(infoScreen.waveTable, infoScreen.waveTable + 10);
    // The values fit 50 * |sin(k / 2)|, truncated: k = 1 gives 23.97 and so 23, k = 3 gives 49.87
    // and so 49. The absolute value keeps the table from going negative past pi.
    EXPECT_EQ((std::vector<uint8_t>{0, 23, 42, 49, 45, 29, 7, 17, 37, 48}), densest);
    EXPECT_EQ(29, infoScreen.waveTable[49]);
    FillWave(5);
    EXPECT_EQ(49, infoScreen.waveTable[23]);
    EXPECT_EQ(10, infoScreen.waveTable[49]);
    FillWave(6);
    for (uint8_t value : infoScreen.waveTable)
        EXPECT_EQ(0, value);

    for (int i = 0; i < 50; i++)
        infoScreen.waveTable[i] = uint8_t(i);
    // Shifting moves entries 1 to 49 down by one and leaves the last in place, so 49 appears twice
    // until NextWaveValue overwrites entry 49.
    ShiftWave();
    EXPECT_EQ(1, infoScreen.waveTable[0]);
    EXPECT_EQ(49, infoScreen.waveTable[48]);
    EXPECT_EQ(49, infoScreen.waveTable[49]);

    // The phase is advanced before the sine is taken: from 0 it goes to 0.5, and 59 * sin(0.5) =
    // 28.29 is stored as 28. The result is false here and true for the value 0 below.
    EXPECT_FALSE(NextWaveValue(59, 0.5));
    EXPECT_EQ(28, infoScreen.waveTable[49]);
    EXPECT_DOUBLE_EQ(0.5, infoScreen.wavePhase);
    infoScreen.wavePhase = M_PI - 0.1;
    EXPECT_TRUE(NextWaveValue(59, 0.1));   // sin(pi) is 0
    EXPECT_EQ(0, infoScreen.waveTable[49]);
}

TEST_F(InfoScreenTest, WaveSpeedChangesNearZeroAndTurnsAtItsLimits)
{
    struct Case { const char* what; double phase, speed, step; int value; double newSpeed, newStep; };
    // The wave moves at the old speed first. A value below 2 then adds the step to the speed, and
    // last the new speed is held against the limits 0.05 and 0.5. In the first row 0 + 0.04 = 0.04
    // is still under 0.05, so the step turns negative within the same frame; the second row turns
    // it back before it can be added.
    const Case cases[] = {
        {"first frame: 0 is below 2, and 0.04 turns the step", 0, 0, 0.04, 0, 0.04, -0.04},
        {"second frame: no change, still below 0.05", 0, 0.04, -0.04, 2, 0.04, 0.04},
        {"above 0.5 turns the step", 0, 0.52, 0.04, 29, 0.52, -0.04},
        {"zero crossing between the limits", M_PI - 0.3, 0.3, 0.04, 0, 0.34, 0.04},
        {"no crossing between the limits", 1.0, 0.3, -0.04, 56, 0.3, -0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        infoScreen.wavePhase = c.phase;
        infoScreen.waveSpeed = c.speed;
        infoScreen.waveSpeedStep = c.step;
        // A marker: finding 33 in entry 48 afterwards proves that the table is shifted before the
        // new value is stored in entry 49.
        infoScreen.waveTable[49] = 33;
        EXPECT_FALSE(RunInfoFrame());
        EXPECT_EQ(33, infoScreen.waveTable[48]);
        EXPECT_EQ(c.value, infoScreen.waveTable[49]);
        EXPECT_DOUBLE_EQ(c.newSpeed, infoScreen.waveSpeed);
        EXPECT_DOUBLE_EQ(c.newStep, infoScreen.waveSpeedStep);
    }
}

TEST_F(InfoScreenTest, OpeningSetsThePaletteAndRunsThirtyNineFrames)
{
    OpenInfoScreen();
    EXPECT_FALSE(grid.cursorVisible);
    EXPECT_TRUE(grid.paletteActive);
    // Holds 256 entries of red, green and blue. The loop sets just the blue part of the 15 slots,
    // from 2 up to 2 + 3 * 14 = 44; entry 63, at offset 189, is white, and the rest must be black.
    uint8_t expected[768] = {};
    for (int i = 0; i < 15; i++)
        expected[colourSlots[i] * 3 + 2] = uint8_t(2 + 3 * i);
    expected[189] = expected[190] = expected[191] = 63;
    EXPECT_EQ(0, memcmp(expected, grid.palette, 768));
    EXPECT_EQ(44, grid.palette[7 * 3 + 2]);
    // Each tick wait reads the clock twice when it moves on every read.
    EXPECT_EQ(2u * 39, fakeConsole.ticks);
    for (uint8_t value : infoScreen.waveTable)   // the last opening frame is flat
        EXPECT_EQ(0, value);
    EXPECT_EQ(Stored("Orvenda V1.3"), ScreenRow(3).substr(33));
    EXPECT_EQ(uint8_t(0x8 | 0x0F), CellAt(34, 3).attribute);
}

TEST_F(InfoScreenTest, TextColourFifteenGlows)
{
    OpenInfoScreen();
    struct Case { uint8_t red, green, blue; };
    // Equal levels in the first frame show that the colour is set before its three phases advance.
    // They advance at different rates, so in the second frame green has moved by 7, blue by 1 and
    // red not yet by a whole step.
    const Case frames[] = {{10, 10, 10}, {10, 17, 11}};
    for (const Case& c : frames) {
        RunInfoFrame();
        EXPECT_EQ(c.red, grid.palette[189]);
        EXPECT_EQ(c.green, grid.palette[190]);
        EXPECT_EQ(c.blue, grid.palette[191]);
    }
    EXPECT_DOUBLE_EQ(0.02, infoScreen.glowPhases[0]);
    EXPECT_DOUBLE_EQ(0.30, infoScreen.glowPhases[1]);
    EXPECT_DOUBLE_EQ(0.06, infoScreen.glowPhases[2]);
}

TEST_F(InfoScreenTest, FadeMovesThePictureDownAndDimsTheTextColours)
{
    // Each cell carries its row as character and its column as attribute, so that its origin can
    // be read after the picture has moved.
    for (int row = 1; row <= 50; row++)
        for (int column = 1; column <= 80; column++)
            PutCell(column, row, uint8_t(row), uint8_t(column));
    // Three colour slots and entry 6, which is none.
    const uint8_t entries[4] = {0, 56, 63, 6};
    const uint8_t start[12] = {63, 51, 50, 1, 0, 25, 7, 44, 2, 40, 40, 40};
    for (int n = 0; n < 12; n++)
        infoScreen.paletteBuffer[entries[n / 3] * 3 + n % 3] = start[n];

    // Row 1 is copied down and also stays, so after one frame rows 1 and 2 both show 1 and the old
    // row 50 is gone. Fifty frames leave row 1 everywhere.
    FadeInfoFrame();
    EXPECT_EQ(std::string(80, char(1)), ScreenRow(1));
    EXPECT_EQ(std::string(80, char(1)), ScreenRow(2));
    EXPECT_EQ(std::string(80, char(2)), ScreenRow(3));
    EXPECT_EQ(std::string(80, char(49)), ScreenRow(50));
    // v - v / 50, truncated: 1 less for 1..50, 2 less above 50, 0 stays 0.
    const uint8_t afterOne[12] = {61, 49, 49, 0, 0, 24, 6, 43, 1, 40, 40, 40};
    for (int n = 0; n < 12; n++)
        EXPECT_EQ(afterOne[n], infoScreen.paletteBuffer[entries[n / 3] * 3 + n % 3]) << n;

    for (int frame = 1; frame < 50; frame++)
        FadeInfoFrame();
    for (int row = 1; row <= 50; row++) {
        SCOPED_TRACE(row);
        EXPECT_EQ(std::string(80, char(1)), ScreenRow(row));
        EXPECT_EQ(uint8_t(80), CellAt(80, row).attribute);
    }
    // 63 loses 2 a frame while above 50, reaching 49 after 7 frames, and then 1 a frame for the
    // remaining 43, which leaves 6. 51 drops to 49 at once and ends at 0. Entry 6 is no colour
    // slot and keeps its 40s.
    const uint8_t afterFifty[12] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 40, 40, 40};
    for (int n = 0; n < 12; n++) {
        EXPECT_EQ(afterFifty[n], infoScreen.paletteBuffer[entries[n / 3] * 3 + n % 3]) << n;
        EXPECT_EQ(afterFifty[n], grid.palette[entries[n / 3] * 3 + n % 3]) << n;
    }
}

TEST_F(InfoScreenTest, WholeScreenEndsOnAWaitingKeyAndRestoresTheTextMode)
{
    // The keys wait from the start, yet the tick count below still includes all 39 opening frames:
    // a key ends the main loop, not the opening.
    TypeKeys("xyz");
    ShowInfoScreen();

    // The key that ends it and those typed while it fades are taken, so
    // that none is left for the shell.
    EXPECT_TRUE(fakeConsole.keys.empty());
    // 39 opening frames, one main-loop frame, 50 fade frames: two clock reads each.
    EXPECT_EQ(2u * (39 + 1 + 50), fakeConsole.ticks);
    EXPECT_DOUBLE_EQ(0.04, infoScreen.waveSpeed);
    EXPECT_TRUE(grid.cursorVisible);
    EXPECT_FALSE(grid.paletteActive);
    for (int row = 1; row <= 50; row++)
        EXPECT_EQ("", ScreenRow(row)) << row;
    // The buffer keeps the full bytes of the table, while the palette is compared after masking
    // them to 6 bits.
    for (const PaletteRecord& record : textPaletteTable) {
        SCOPED_TRACE(int(record.entry));
        const uint8_t* entry = &infoScreen.paletteBuffer[record.entry * 3];
        EXPECT_EQ(record.red, entry[0]);
        EXPECT_EQ(record.green, entry[1]);
        EXPECT_EQ(record.blue, entry[2]);
        const uint8_t* shown = &grid.palette[record.entry * 3];   // the palette keeps 6 bits
        EXPECT_EQ(record.red & 63, shown[0]);
        EXPECT_EQ(record.green & 63, shown[1]);
        EXPECT_EQ(record.blue & 63, shown[2]);
    }
    // Two fixed numbers check the table's own contents, which the loop above cannot do because it
    // takes its expectations from that table.
    EXPECT_EQ(60, grid.palette[63 * 3]);
    EXPECT_EQ(44, grid.palette[7 * 3]);
}

TEST_F(InfoScreenTest, WithoutAnyPossibleKeyTheScreenEndsByItself)
{
    // This changes the fixture's copy, which consoleDevice points to. With no key possible the
    // main loop must stop by its own frame count, or the test would never return.
    screenDevice.keysCanArrive = [] { return false; };
    ShowInfoScreen();
    // 39 opening frames, 183 main-loop frames (about ten seconds), 50 fade frames.
    EXPECT_EQ(2u * (39 + 183 + 50), fakeConsole.ticks);
    EXPECT_FALSE(grid.paletteActive);
}

TEST_F(InfoScreenTest, TickWaitEndsOnALowWordChangeOrGivesUpOnAStillClock)
{
    struct Case { const char* what; uint32_t start, perRead; bool waited; };
    // Just the low 16 bits are compared. FFFFh + 1 changes them to 0 and counts as a tick, whereas
    // steps of 10000h leave them equal and look like a still clock, which has to end the wait by
    // another way.
    const Case cases[] = {
        {"moving clock", 5, 1, false},
        {"low word wraps", 0xFFFF, 1, false},
        {"only the high word moves", 0x1234, 0x10000, true},
        {"still clock", 7, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeConsole.ticks = c.start;
        fakeConsole.ticksPerRead = c.perRead;
        fakeConsole.retraceWaits = 0;
        WaitTick();
        EXPECT_EQ(c.waited, fakeConsole.retraceWaits > 1);
    }
}

TEST_F(InfoScreenTest, TheLastLineStaysInSightOnASmallTerminal)
{
    DrawInfoFrame();
    // A terminal shows row 1 and a window of rows that ends at the cursor row.
    for (int lines : {24, 25, 30, 50}) {
        SCOPED_TRACE(lines);
        int first = WindowStart(2, grid.cursorRow, lines);
        // One line of the terminal is taken by row 1, so the window has lines - 1 rows: with 24
        // lines it runs from first to first + 22.
        int last = first + std::min(lines, screenRows) - 2;
        EXPECT_LE(first, 46);
        EXPECT_GE(last, 46);                 // "Press any key to exit."
        EXPECT_LE(last, screenRows);
    }
}

// What the text sends the reader to find in README.md is there: each section
// it names in quotes, and the way of reaching the developers, which the
// section on reporting a tape that fails gives.
TEST_F(InfoScreenTest, WhatTheTextPromisesOfTheReadmeIsInIt)
{
    std::vector<unsigned char> bytes = ReadFileBytes(ORVENDA_TESTS_DIR "/../README.md");
    std::string readme(bytes.begin(), bytes.end());
    ASSERT_FALSE(readme.empty());
    std::string text;
    // Lines are joined with a space so that a section name broken across two lines is still found
    // as one piece.
    for (const InfoTextLine& line : infoTextLines)
        text += std::string(line.text) + ' ';

    const std::string suffix = "\" in README.md";
    int sections = 0;
    for (size_t end = text.find(suffix); end != std::string::npos; end = text.find(suffix, end + 1)) {
        // Searching back from end - 1 skips the closing quote at end and finds the opening one.
        size_t start = text.rfind('"', end - 1);
        ASSERT_NE(std::string::npos, start);
        std::string section = text.substr(start + 1, end - start - 1);
        EXPECT_NE(std::string::npos, readme.find("\n## " + section + "\n")) << section;
        sections++;
    }
    // Guards against passing without a check: if the wording of the text changed, the loop above
    // would find nothing to compare.
    EXPECT_GT(sections, 0);

    // The rest of the line that begins "can be reached through": the way.
    const std::string lead = "can be reached through ";
    std::string way;
    for (const InfoTextLine& line : infoTextLines)
        if (std::string(line.text).rfind(lead, 0) == 0)
            way = std::string(line.text).substr(lead.size());
    ASSERT_FALSE(way.empty());
    size_t section = readme.find("\n## Reporting a tape that fails\n");
    ASSERT_NE(std::string::npos, section);
    // If this is the last section, find returns npos and the resulting huge count is cut by substr
    // to the end of the text.
    std::string reporting = readme.substr(section, readme.find("\n## ", section + 1) - section);
    EXPECT_NE(std::string::npos, reporting.find(way)) << way;
}

TEST_F(InfoScreenTest, PlainOutputPrintsTheLinesOnceInTheirRowLayout)
{
    consoleDevice = fakeDevice;
    fakeConsole.plain = true;
    ShowInfoScreen();

    // Rows 3 to 46 make 44 lines, with row r at index r - 3. Rows without text stay empty strings,
    // so the blank lines between paragraphs are checked too.
    std::vector<std::string> expected(44);   // rows 3 to 46
    for (int i = 0; i < infoTextLineCount; i++)
        expected[layoutRows[i] - 3] = infoTextLines[i].text;
    EXPECT_EQ(expected, fakeConsole.plainLines);
    EXPECT_EQ("Orvenda V1.3", fakeConsole.plainLines.front());
    EXPECT_EQ("Press any key to exit.", fakeConsole.plainLines.back());
    EXPECT_FALSE(grid.paletteActive);
    // No retrace wait and an empty grid row show that plain output bypasses the animation
    // altogether.
    EXPECT_EQ(0, fakeConsole.retraceWaits);
    EXPECT_EQ("", ScreenRow(3));
}

TEST_F(InfoScreenTest, InfoOptionPrintsPlainlyAndEndsWithCodeZero)
{
    TempDirectory directory;
    ProgramRun run = RunProgram({"-info"}, "", true);
    EXPECT_EQ(0, run.exitCode);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ("Orvenda V1.3", run.lines.front());
    EXPECT_EQ("Press any key to exit.", run.lines.back());
}

} // namespace
