// platform/host.h
// The console device of a real run: the grid drawn on the terminal when
// standard output is one, plain lines otherwise; keys from the terminal in
// raw mode, or bytes of standard input when it is not a terminal. The
// terminal is put back as it was on every way out of the process.
//
// The drawing and the key decoding are pure functions over plain records, so
// that tests can render into a string and decode byte sequences directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"

void StartHostConsole();
void RestoreHostConsole();                  // safe to call more than once, and from a signal handler

// Code page 437 as Unicode: the glyphs of the whole table, 1..31 and 127
// included; 0 and 255 show as a space.
extern const uint16_t cp437Unicode[256];
// Appends the UTF-8 form of a code page 437 character.
void AppendCp437(std::string& out, uint8_t character);
// The code page 437 character of a Unicode code point, or -1 when it has none.
int Cp437OfUnicode(uint32_t codePoint);

// What the terminal shows, as last drawn. A terminal with fewer than 50 lines
// shows a view: line 1 is always grid row 1 (the progress bar), lines 2.. a
// window of consecutive grid rows that follows the cursor row.
constexpr uint32_t unknownCell = 0xFFFFFFFF;   // a cell whose look on the terminal is not known
struct TerminalScreen {
    int columns = screenColumns;                // terminal size
    int lines = screenRows;
    int windowStart = 2;                        // grid row shown on line 2
    uint32_t shown[screenRows][screenColumns];  // character | attribute << 8 | palette flag << 16
    ConsoleGrid drawn;                          // the grid as of the last frame
    bool drawnValid = false;
    int pen = -1;                               // the attribute the terminal writes with; -1 unknown
    int cursorLine = 0;                         // where the terminal cursor stands, 0 unknown
    int cursorColumn = 0;
    int cursorShown = -1;                       // -1 unknown
};

// Forgets what is shown (after a clear, a resize or a resume) for a terminal
// of the given size.
void ResetTerminalScreen(TerminalScreen& screen, int columns, int lines);
// The window start for the terminal's line count: the cursor row as the
// bottom line (or the window from row 2 when the cursor is higher up);
// with the cursor on row 1, `previous` is kept.
int WindowStart(int previous, int cursorRow, int terminalLines);
// The grid row that a terminal line shows (lines from 1).
int GridRowOfLine(const TerminalScreen& screen, int line);
// Appends to `out` what brings the terminal from what it shows to the grid:
// only changed cells, the cursor, nothing at all when nothing changed.
void RenderFrame(TerminalScreen& screen, const ConsoleGrid& grid, std::string& out);

// Terminal input: decodes the key at the front of `bytes` into one code, or
// 0 and a PC scan code for an extended key. Returns the bytes used; 0 when
// they may be the start of a longer sequence and more may follow (`final`
// false). With `final` true a lone Esc is the Esc key. Unknown sequences are
// used up without a key (`keyCount` 0).
size_t DecodeKey(const uint8_t* bytes, size_t length, bool final, int keys[2], int& keyCount);
