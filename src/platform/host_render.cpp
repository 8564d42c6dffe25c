// platform/host_render.cpp
// Draws the grid on a terminal with escape sequences: code page 437 as
// UTF-8, the 16 text colours (or the program-set palette in true colour),
// blink, the cursor. Each frame sends only the cells that differ from what
// the terminal already shows, so a status line costs a few dozen bytes.
#include <algorithm>
#include <cstring>

#include "platform/host.h"

const uint16_t cp437Unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,
};

void AppendCp437(std::string& out, uint8_t character)
{
    uint32_t code = cp437Unicode[character];
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | code >> 6));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xE0 | code >> 12));
        out.push_back(char(0x80 | (code >> 6 & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

int Cp437OfUnicode(uint32_t codePoint)
{
    if (codePoint >= 32 && codePoint < 127)
        return int(codePoint);
    if (codePoint == 0x00A0)
        return 255;                               // no-break space
    for (int character = 128; character < 255; character++)
        if (cp437Unicode[character] == codePoint)
            return character;
    return -1;
}

namespace {

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The palette entry that shows each text colour.
constexpr int paletteEntryOfColour[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

uint32_t CellKey(const Cell& cell, bool paletteActive)
{
    return uint32_t(cell.character) | uint32_t(cell.attribute) << 8 | uint32_t(paletteActive) << 16;
}

bool SameFrame(const ConsoleGrid& a, const ConsoleGrid& b)
{
    if (a.cursorColumn != b.cursorColumn || a.cursorRow != b.cursorRow ||
        a.cursorVisible != b.cursorVisible || a.paletteActive != b.paletteActive)
        return false;
    if (b.paletteActive && memcmp(a.palette, b.palette, sizeof a.palette) != 0)
        return false;
    return memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendPosition(std::string& out, int line, int column)
{
    out += "\x1b[";
    AppendNumber(out, line);
    out.push_back(';');
    AppendNumber(out, column);
    out.push_back('H');
}

void AppendRgb(std::string& out, const uint8_t* palette, int colour)
{
    const uint8_t* rgb = palette + 3 * paletteEntryOfColour[colour];
    for (int i = 0; i < 3; i++) {
        int value = rgb[i] & 0x3F;                // 6-bit DAC value to 8 bits, rounded
        out.push_back(';');
        AppendNumber(out, (value * 255 + 31) / 63);
    }
}

// The SGR sequence that writes with the attribute.
void AppendPen(std::string& out, uint8_t attribute, const ConsoleGrid& grid)
{
    int foreground = attribute & 0x0F;
    int background = attribute >> 4 & 0x07;
    out += "\x1b[0";
    if (attribute & 0x80)
        out += ";5";
    if (grid.paletteActive) {
        out += ";38;2";
        AppendRgb(out, grid.palette, foreground);
        out += ";48;2";
        AppendRgb(out, grid.palette, background);
    } else {
        out.push_back(';');
        AppendNumber(out, foreground < 8 ? 30 + ansiOfPc[foreground] : 90 + ansiOfPc[foreground - 8]);
        out.push_back(';');
        AppendNumber(out, 40 + ansiOfPc[background]);
    }
    out.push_back('m');
}

struct FrameContext {
    TerminalScreen& screen;
    const ConsoleGrid& grid;
    int lines;
    int columns;
    bool colourChanged[16];
    bool anyColourChanged;
};

bool CellStale(const FrameContext& f, int line, int column)
{
    const Cell& cell = f.grid.cells[GridRowOfLine(f.screen, line) - 1][column - 1];
    if (f.screen.shown[line - 1][column - 1] != CellKey(cell, f.grid.paletteActive))
        return true;
    return f.colourChanged[cell.attribute & 0x0F] || f.colourChanged[cell.attribute >> 4 & 0x07];
}

// True when terminal line `shownLine` already shows what line `line` should.
bool LineShows(const FrameContext& f, int line, int shownLine)
{
    const Cell* cells = f.grid.cells[GridRowOfLine(f.screen, line) - 1];
    for (int column = 1; column <= f.columns; column++)
        if (f.screen.shown[shownLine - 1][column - 1] != CellKey(cells[column - 1], f.grid.paletteActive))
            return false;
    return true;
}

// When the grid (or the window) has moved up by one row, one scroll of the
// terminal's lines top..last saves redrawing nearly all of them.
void ScrollWhenItPays(FrameContext& f, std::string& out)
{
    if (f.anyColourChanged)
        return;
    for (int top = 1; top <= 2; top++) {
        if (f.lines - top + 1 < 3)
            continue;
        int stale = 0, staleAfterScroll = 1;      // the line scrolled in is drawn anew
        for (int line = top; line <= f.lines; line++) {
            stale += !LineShows(f, line, line);
            if (line < f.lines)
                staleAfterScroll += !LineShows(f, line, line + 1);
        }
        if (staleAfterScroll + 2 >= stale)
            continue;
        out += "\x1b[0m\x1b[";
        AppendNumber(out, top);
        out.push_back(';');
        AppendNumber(out, f.lines);
        out.push_back('r');
        AppendPosition(out, f.lines, 1);
        out += "\n\x1b[r";
        TerminalScreen& s = f.screen;
        memmove(&s.shown[top - 1], &s.shown[top], sizeof s.shown[0] * (f.lines - top));
        std::fill(std::begin(s.shown[f.lines - 1]), std::end(s.shown[f.lines - 1]), unknownCell);
        s.pen = -1;
        s.cursorLine = 0;
        return;
    }
}

// Writes the stale cells of one terminal line; close runs are joined, since
// a few unchanged cells cost less than a new cursor position.
void DrawLine(FrameContext& f, int line, std::string& out)
{
    TerminalScreen& s = f.screen;
    const Cell* cells = f.grid.cells[GridRowOfLine(s, line) - 1];
    int column = 1;
    while (column <= f.columns) {
        if (!CellStale(f, line, column)) {
            column++;
            continue;
        }
        int end = column;                         // last stale cell of the run
        for (int next = column + 1; next <= f.columns && next <= end + 4; next++)
            if (CellStale(f, line, next))
                end = next;
        if (s.cursorLine != line || s.cursorColumn != column)
            AppendPosition(out, line, column);
        for (int c = column; c <= end; c++) {
            const Cell& cell = cells[c - 1];
            if (s.pen != cell.attribute) {
                AppendPen(out, cell.attribute, f.grid);
                s.pen = cell.attribute;
            }
            AppendCp437(out, cell.character);
            s.shown[line - 1][c - 1] = CellKey(cell, f.grid.paletteActive);
        }
        // Writing the last column leaves the cursor there (autowrap is off)
        // on some terminals and pending on others: its place is not known.
        s.cursorLine = end < f.columns ? line : 0;
        s.cursorColumn = end + 1;
        column = end + 1;
    }
}

} // namespace

void ResetTerminalScreen(TerminalScreen& screen, int columns, int lines)
{
    screen.columns = std::max(columns, 0);
    screen.lines = std::max(lines, 0);
    for (auto& line : screen.shown)
        std::fill(std::begin(line), std::end(line), unknownCell);
    screen.drawnValid = false;
    screen.pen = -1;
    screen.cursorLine = 0;
    screen.cursorColumn = 0;
    screen.cursorShown = -1;
}

int WindowStart(int previous, int cursorRow, int terminalLines)
{
    int height = std::min(terminalLines, screenRows) - 1;     // lines below line 1
    if (height < 1)
        return 2;
    // The cursor row is the bottom line, so that the lines printed before it
    // stay in sight, unless the window then reaches up to row 2. The
    // progress bar leaves the cursor on row 1: the window stays.
    if (cursorRow >= 2)
        return std::max(2, cursorRow - height + 1);
    return std::clamp(previous, 2, screenRows + 1 - height);
}

int GridRowOfLine(const TerminalScreen& screen, int line)
{
    return line == 1 ? 1 : screen.windowStart + line - 2;
}

void RenderFrame(TerminalScreen& screen, const ConsoleGrid& grid, std::string& out)
{
    TerminalScreen& s = screen;
    if (s.drawnValid && SameFrame(s.drawn, grid))
        return;
    FrameContext f{s, grid, std::min(s.lines, screenRows), std::min(s.columns, screenColumns), {}, false};
    if (f.lines < 1 || f.columns < 1)
        return;
    s.windowStart = WindowStart(s.windowStart, grid.cursorRow, s.lines);

    // Colours whose look changed: every cell that uses one is drawn again.
    for (int colour = 0; colour < 16; colour++) {
        bool changed;
        if (!s.drawnValid || s.drawn.paletteActive != grid.paletteActive)
            changed = true;
        else if (grid.paletteActive)
            changed = memcmp(s.drawn.palette + 3 * paletteEntryOfColour[colour],
                             grid.palette + 3 * paletteEntryOfColour[colour], 3) != 0;
        else
            changed = false;
        f.colourChanged[colour] = changed;
        f.anyColourChanged |= changed;
    }
    if (f.anyColourChanged)
        s.pen = -1;

    size_t frameStart = out.size();
    ScrollWhenItPays(f, out);
    for (int line = 1; line <= f.lines; line++)
        DrawLine(f, line, out);
    bool drewCells = out.size() != frameStart;

    int cursorLine = 0;
    if (grid.cursorRow == 1)
        cursorLine = 1;
    else if (grid.cursorRow >= s.windowStart && grid.cursorRow - s.windowStart + 2 <= f.lines)
        cursorLine = grid.cursorRow - s.windowStart + 2;
    int cursorColumn = std::min(grid.cursorColumn, f.columns);
    int visible = grid.cursorVisible && cursorLine > 0;
    if (visible) {
        if (s.cursorLine != cursorLine || s.cursorColumn != cursorColumn)
            AppendPosition(out, cursorLine, cursorColumn);
        s.cursorLine = cursorLine;
        s.cursorColumn = cursorColumn;
        // A cursor that stays on is hidden while the cells are drawn, so it
        // does not flicker across the screen.
        if (drewCells && s.cursorShown == 1)
            out.insert(frameStart, "\x1b[?25l");
        if (drewCells || s.cursorShown != 1)
            out += "\x1b[?25h";
    } else if (s.cursorShown != 0) {
        out += "\x1b[?25l";
    }
    s.cursorShown = visible;
    s.drawn = grid;
    s.drawnValid = true;
}
