// tests/platform/host_render_test.cpp
// The terminal renderer, checked through a small model of a terminal that
// plays the escape sequences back: whatever sequence of frames, the model's
// screen must show the grid (or its view on a small terminal).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"

namespace {

// Colours as the terminal model keeps them: 0..15 for the ANSI colours,
// 0x1000000 | RGB for true colour, -1 before any SGR.
struct Pen {
    int foreground = -1;
    int background = -1;
    bool blink = false;
    bool operator==(const Pen&) const = default;
};

// A cell starts with the pen colours at -1, which ExpectedPen never returns. A cell the renderer
// has not drawn therefore fails the comparison even where the grid holds a blank.
struct ModelCell {
    uint32_t code = ' ';
    Pen pen;
};

// Understands what the renderer sends: UTF-8 text, CUP, SGR, DECSTBM, LF,
// CR, the cursor's visibility; autowrap is off, as the host sets it.
struct TerminalModel {
    int columns, lines;
    std::vector<std::vector<ModelCell>> cells;
    // Positions and margins count from 1 as in the escape sequences, while cells is indexed from
    // 0. The bottom margin starts at the last line.
    int line = 1, column = 1, top = 1, bottom;
    bool cursorVisible = true;
    Pen pen;
    std::string unknown;             // sequences the model did not understand

    TerminalModel(int c, int l) : columns(c), lines(l), cells(l, std::vector<ModelCell>(c)), bottom(l) {}

    // At the bottom margin the region scrolls instead of the cursor moving. With margins 2 and 50,
    // index 1 is erased and a blank row goes in at index 49; lines outside the margins keep their
    // place. The new row has unset colours, so the renderer must draw it before it can match.
    void LineFeed()
    {
        if (line == bottom) {
            cells.erase(cells.begin() + (top - 1));
            cells.insert(cells.begin() + (bottom - 1), std::vector<ModelCell>(columns));
        } else if (line < lines) {
            line++;
        }
    }

    // Applies the parameters from left to right, so a leading 0 clears the blink and colours left
    // by earlier text before the new ones are set.
    void Sgr(const std::vector<int>& p)
    {
        for (size_t i = 0; i < p.size(); i++) {
            int v = p[i];
            if (v == 0) pen = Pen{};
            else if (v == 5) pen.blink = true;
            else if (v >= 30 && v <= 37) pen.foreground = v - 30;
            else if (v >= 90 && v <= 97) pen.foreground = v - 90 + 8;
            else if (v >= 40 && v <= 47) pen.background = v - 40;
            else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
                // 38;2;r;g;b sets the foreground and 48;2;r;g;b the background. The marker bit
                // above the 24 colour bits keeps true-colour black apart from ANSI colour 0.
                int rgb = 0x1000000 | p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
                (v == 38 ? pen.foreground : pen.background) = rgb;
                // Skips the mode and the three components, which would otherwise be read as
                // attributes of their own.
                i += 4;
            } else unknown += "SGR" + std::to_string(v) + " ";
        }
    }

    // Carries cursor, pen and margins over from one call to the next, so each frame is played on
    // top of what the earlier ones left. Anything it cannot interpret is noted in unknown rather
    // than skipped silently.
    void Play(const std::string& bytes)
    {
        size_t i = 0;
        while (i < bytes.size()) {
            uint8_t b = uint8_t(bytes[i]);
            if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                bool privateMode = j < bytes.size() && bytes[j] == '?';
                if (privateMode) j++;
                std::vector<int> p;
                std::string number;
                while (j < bytes.size() && (isdigit(uint8_t(bytes[j])) || bytes[j] == ';')) {
                    if (bytes[j] == ';') { p.push_back(number.empty() ? 0 : std::stoi(number)); number.clear(); }
                    else number += bytes[j];
                    j++;
                }
                // Adds the last number, which no semicolon follows. "5;10" gives {5, 10}, "5;"
                // gives {5, 0}, and no parameters at all give an empty list, so that the defaults
                // below apply.
                if (!number.empty() || !p.empty()) p.push_back(number.empty() ? 0 : std::stoi(number));
                char final = j < bytes.size() ? bytes[j] : '?';
                // Private mode 25 is the only one accepted. Setting the margins also homes the
                // cursor, so the renderer has to position it again afterwards.
                if (privateMode && p.size() == 1 && p[0] == 25) cursorVisible = final == 'h';
                else if (privateMode) unknown += "?mode ";
                else if (final == 'H') { line = p.size() > 0 ? p[0] : 1; column = p.size() > 1 ? p[1] : 1; }
                else if (final == 'm') Sgr(p.empty() ? std::vector<int>{0} : p);
                else if (final == 'r') { top = p.size() > 0 ? p[0] : 1; bottom = p.size() > 1 ? p[1] : lines; line = column = 1; }
                else unknown += std::string("CSI") + final + " ";
                i = j + 1;
                continue;
            }
            // A line feed keeps the column; only a carriage return goes back to column 1.
            if (b == '\n') { LineFeed(); i++; continue; }
            if (b == '\r') { column = 1; i++; continue; }
            if (b < 0x20 || b == 0x7f) { unknown += "C0 "; i++; continue; }
            uint32_t code = b;
            size_t size = 1;
            // The lead byte gives the length and the first bits. E2 96 91 starts as 2, becomes
            // 0x96 after the second byte and 0x2591 after the third.
            if (b >= 0xE0) { code = b & 0x0F; size = 3; }
            else if (b >= 0xC0) { code = b & 0x1F; size = 2; }
            for (size_t k = 1; k < size; k++) code = code << 6 | (uint8_t(bytes[i + k]) & 0x3F);
            cells[line - 1][column - 1] = ModelCell{code, pen};
            // Without autowrap the cursor stays in the last column, and a further character would
            // overwrite that cell.
            if (column < columns) column++;
            i += size;
        }
    }
};

// The PC and ANSI orders swap the red and blue bits: PC blue 1 is ANSI 4, PC red 4 is ANSI 1, and
// green 2 stays 2.
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Gives the palette entry of each text colour. Entries are three bytes long, so colour 15 uses
// entry 63, at bytes 189 to 191.
constexpr int entryOfColour[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Works out the pen independently of the renderer. Bits 0 to 3 are the foreground, 4 to 6 the
// background and 7 the blink. For 0x1E without a palette, foreground 14 becomes 8 + 3 = 11, which
// the model stores for SGR 93, and background 1 becomes 4, from SGR 44.
Pen ExpectedPen(uint8_t attribute, const ConsoleGrid& g)
{
    int fg = attribute & 15, bg = attribute >> 4 & 7;
    Pen pen;
    pen.blink = attribute & 0x80;
    if (g.paletteActive) {
        auto rgb = [&](int colour) {
            const uint8_t* p = g.palette + 3 * entryOfColour[colour];
            // Scales six bits to eight with rounding: 63 gives 255, and 32 gives (8160 + 31) / 63
            // = 130.
            auto eight = [](int v) { return ((v & 63) * 255 + 31) / 63; };
            return 0x1000000 | eight(p[0]) << 16 | eight(p[1]) << 8 | eight(p[2]);
        };
        pen.foreground = rgb(fg);
        pen.background = rgb(bg);
    } else {
        pen.foreground = fg < 8 ? ansiOfPc[fg] : 8 + ansiOfPc[fg - 8];
        pen.background = ansiOfPc[bg];
    }
    return pen;
}

class HostRenderTest : public ::testing::Test {
protected:
    // The grid is a global that outlives each test, so it is reset to keep one test's cells,
    // cursor and palette out of the next.
    void SetUp() override { g = ConsoleGrid{}; }

    // Resets the renderer's record of the terminal together with the model. If only one were
    // fresh, the renderer would leave out cells the model has never received.
    void Start(int columns, int lines)
    {
        ResetTerminalScreen(screen, columns, lines);
        screen.windowStart = 2;
        model = std::make_unique<TerminalModel>(columns, lines);
    }

    // Each rendered frame must be played exactly once and in order, because the next one holds
    // only the differences from it.
    std::string Frame()
    {
        std::string out;
        RenderFrame(screen, g, out);
        model->Play(out);
        return out;
    }

    // The model shows on each line the grid row of the view, every cell with
    // its glyph and colours, and the cursor where the grid has it.
    void ExpectModelShowsGrid()
    {
        // Comes first because a sequence the model did not understand makes the cell comparison
        // meaningless. An ASSERT here leaves only this helper, so a caller's loop must check for
        // the failure itself.
        ASSERT_EQ("", model->unknown);
        // Limits the check to the part both have: 80 by 50 cells on a 100 by 60 terminal, 60 by 20
        // on a 60 by 20 one.
        int lines = std::min(model->lines, screenRows), columns = std::min(model->columns, screenColumns);
        for (int line = 1; line <= lines; line++) {
            int row = GridRowOfLine(screen, line);
            for (int column = 1; column <= columns; column++) {
                const Cell& cell = g.cells[row - 1][column - 1];
                const ModelCell& shown = model->cells[line - 1][column - 1];
                ASSERT_EQ(cp437Unicode[cell.character], shown.code) << "line " << line << " column " << column;
                ASSERT_TRUE(ExpectedPen(cell.attribute, g) == shown.pen) << "line " << line << " column " << column;
            }
        }
        ASSERT_EQ(g.cursorVisible, model->cursorVisible);
        if (g.cursorVisible) {
            int line = g.cursorRow == 1 ? 1 : g.cursorRow - screen.windowStart + 2;
            EXPECT_EQ(line, model->line);
            EXPECT_EQ(std::min(g.cursorColumn, columns), model->column);
        }
    }

    ConsoleGrid& g = grid;
    TerminalScreen screen;
    std::unique_ptr<TerminalModel> model;
};

TEST(Cp437Table, MapsGlyphsToUnicode)
{
    struct Case { uint8_t character; uint32_t code; const char* utf8; };
    const Case cases[] = {
        {0x00, 0x0020, " "},  {0x01, 0x263A, "\u263A"}, {0x0D, 0x266A, "\u266A"},
        {0x1F, 0x25BC, "\u25BC"}, {'A', 'A', "A"},  {0x7F, 0x2302, "\u2302"},
        {0x80, 0x00C7, "\u00C7"}, {0x9E, 0x20A7, "\u20A7"}, {0xB0, 0x2591, "\u2591"},
        {0xC9, 0x2554, "\u2554"}, {0xDB, 0x2588, "\u2588"}, {0xE1, 0x00DF, "\u00DF"},
        {0xFE, 0x25A0, "\u25A0"}, {0xFF, 0x0020, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.character));
        EXPECT_EQ(c.code, cp437Unicode[c.character]);
        std::string out;
        AppendCp437(out, c.character);
        EXPECT_EQ(c.utf8, out);
    }
    // Typed characters map back to the same codes.
    for (int character = 32; character < 255; character++) {
        if (character == 127)
            continue;                               // the house glyph is not typed
        // The loop stops before 255 because that code shares U+0020 with 32, and a typed space
        // must come back as 32.
        EXPECT_EQ(character, Cp437OfUnicode(cp437Unicode[character])) << character;
    }
    EXPECT_EQ(-1, Cp437OfUnicode(0x20AC));          // the euro sign has no place in the table
}

TEST(WindowStartRule, KeepsRowOneAndTheCursorRowInSight)
{
    struct Case { const char* what; int previous, cursorRow, lines, start; };
    // A cursor below row 1 goes on the bottom line, so the start is row - lines + 2, but at least
    // 2: row 25 on 24 lines gives 3. This holds even if the old window already showed the row, as
    // with 28 and row 30 giving 8. On row 1 the previous start is kept, up to 50 - 24 + 2 = 28 for
    // 24 lines.
    const Case cases[] = {
        {"full terminal shows every row", 30, 50, 50, 2},
        {"taller terminal too", 2, 40, 60, 2},
        {"cursor near the top: the window starts at row 2", 20, 24, 24, 2},
        {"cursor further down: it is the bottom line", 2, 25, 24, 3},
        {"cursor at the last row", 2, 50, 24, 28},
        {"cursor on row 1 keeps the window", 20, 1, 24, 20},
        {"cursor moved up: the window follows", 28, 30, 24, 8},
        {"a start out of range is clamped", 45, 1, 24, 28},
        {"one line: row 1 only", 7, 30, 1, 2},
        {"two lines: the window is the cursor row", 2, 30, 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.start, WindowStart(c.previous, c.cursorRow, c.lines));
    }
}

TEST_F(HostRenderTest, EveryFrameLeavesTheTerminalShowingTheGrid)
{
    struct Size { int columns, lines; };
    for (Size size : {Size{80, 50}, Size{80, 24}, Size{60, 20}, Size{100, 60}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.lines));
        g = ConsoleGrid{};
        Start(size.columns, size.lines);
        // The fixed seed gives the same random numbers on every run and for every size.
        std::mt19937 random(7);
        for (auto& row : g.cells)
            for (Cell& cell : row)
                cell = Cell{uint8_t(random()), uint8_t(random())};
        Frame();
        ExpectModelShowsGrid();
        // Status lines, scrolling, the progress bar, attribute changes and
        // the cursor, in a mix as a run produces them.
        for (int step = 0; step < 300; step++) {
            switch (random() % 6) {
            case 0: MoveCursor(1, 1 + int(random() % 50)); WriteText("Seeking for program start..."); LineEnd(); break;
            case 1: ScrollUp(); break;
            case 2: MoveCursor(49, 1); WriteText("Start \xB0\xB0\xB1\xB0 End"); break;
            case 3: SetTextAttribute(uint8_t(random())); WriteText("x\x01\xDB"); break;
            case 4: ShowCursor(random() % 2); break;
            case 5: PutCell(1 + int(random() % 80), 1 + int(random() % 50), uint8_t(random()), uint8_t(random())); break;
            }
            // Rendering after each single change shows at which step the model first departs from
            // the grid.
            Frame();
            ExpectModelShowsGrid();
            // Stops at the first mismatch; otherwise the remaining steps and sizes would repeat
            // the same failure.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(HostRenderTest, SendsOnlyWhatChanged)
{
    Start(80, 50);
    std::string first = Frame();
    // 80 by 50 is 4000 cells of at least one byte each, and the positions and colours add more.
    EXPECT_GT(first.size(), size_t(4000));          // the first frame draws every cell

    EXPECT_EQ("", Frame());                         // nothing changed: nothing sent

    PutCell(10, 5, 'Q', 0x07);
    std::string one = Frame();
    // The escape sequence names the row first, while PutCell takes the column first.
    EXPECT_NE(std::string::npos, one.find("\x1b[5;10HQ")) << one;
    // The limit is below the 80 glyphs of a line, so redrawing the whole row would fail.
    EXPECT_LT(one.size(), size_t(40)) << one;
    ExpectModelShowsGrid();

    // A moved cursor alone is one position.
    MoveCursor(3, 4);
    EXPECT_EQ("\x1b[4;3H", Frame());
}

TEST_F(HostRenderTest, ScrollingScrollsTheTerminal)
{
    for (int size : {50, 24}) {
        SCOPED_TRACE(size);
        g = ConsoleGrid{};
        Start(80, size);
        for (int row = 1; row <= 50; row++) {
            MoveCursor(1, row);
            WriteText("Line " + std::to_string(row) + " of a screen full of status text");
        }
        // On 24 lines this places the window at rows 28 to 50, so the scroll happens inside a
        // partial view.
        MoveCursor(1, 50);
        Frame();
        ScrollUp();
        std::string out = Frame();
        // Sending the 22 moved lines of the small terminal again, at 39 characters each, would
        // already take 858 bytes.
        EXPECT_LT(out.size(), size_t(400)) << out;
        ExpectModelShowsGrid();
    }
}

TEST_F(HostRenderTest, ColoursAndBlink)
{
    Start(80, 50);
    PutCell(1, 1, 'a', 0x1E);                       // yellow on blue
    PutCell(2, 1, 'b', 0x84);                       // blinking red on black
    PutCell(3, 1, 'c', 0x70);                       // black on light grey
    std::string out = Frame();
    EXPECT_NE(std::string::npos, out.find("\x1b[0;93;44ma")) << out;
    EXPECT_NE(std::string::npos, out.find("\x1b[0;5;31;40mb")) << out;
    EXPECT_NE(std::string::npos, out.find("\x1b[0;30;47mc")) << out;
    ExpectModelShowsGrid();
}

TEST_F(HostRenderTest, PaletteColoursComeInTrueColour)
{
    Start(80, 50);
    // Both attributes have background colour 1, but only the first ten cells use colour 15, which
    // the count of ten below depends on.
    for (int column = 1; column <= 80; column++)
        PutCell(column, 3, 'T', column <= 10 ? 0x1F : 0x12);
    g.paletteActive = true;
    g.palette[63 * 3] = 63;                         // colour 15: white
    g.palette[63 * 3 + 1] = 63;
    g.palette[63 * 3 + 2] = 63;
    g.palette[1 * 3 + 2] = 32;                      // colour 1: dark blue
    std::string out = Frame();
    EXPECT_NE(std::string::npos, out.find("\x1b[0;38;2;255;255;255;48;2;0;0;130mT")) << out.substr(0, 200);
    ExpectModelShowsGrid();

    // One colour changes: exactly the cells that use it are drawn again.
    g.palette[63 * 3] = 10;
    out = Frame();
    // Counting T works because only row 3 holds that letter and no sequence the model accepts
    // contains it.
    size_t drawn = 0;
    for (char c : out)
        drawn += c == 'T';
    EXPECT_EQ(10u, drawn) << out;
    ExpectModelShowsGrid();

    // Back to the text colours: everything again, in the 16 colours.
    g.paletteActive = false;
    out = Frame();
    EXPECT_EQ(std::string::npos, out.find("38;2")) << out.substr(0, 200);
    ExpectModelShowsGrid();
}

TEST_F(HostRenderTest, CursorVisibilityAndPlace)
{
    Start(80, 24);
    g.cursorVisible = false;
    std::string out = Frame();
    EXPECT_NE(std::string::npos, out.find("\x1b[?25l"));
    EXPECT_EQ(std::string::npos, out.find("\x1b[?25h"));

    g.cursorVisible = true;
    MoveCursor(12, 40);                             // below a 24-line terminal's first window
    out = Frame();
    EXPECT_NE(std::string::npos, out.find("\x1b[?25h"));
    EXPECT_EQ(40 - 24 + 2, screen.windowStart);
    ExpectModelShowsGrid();
    EXPECT_EQ(24, model->line);

    // The progress bar's cursor on row 1 leaves the window where it was.
    MoveCursor(79, 1);
    Frame();
    // Row 40 gave 18, and a cursor on row 1 keeps that start because it lies within the range of 2
    // to 28.
    EXPECT_EQ(18, screen.windowStart);
    ExpectModelShowsGrid();
}

} // namespace
