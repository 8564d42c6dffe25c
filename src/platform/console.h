// platform/console.h
// The text console: an 80x50 grid of code-page-437 cells with a cursor and a
// text attribute, a 256-entry palette of 6-bit colours, the keyboard and the
// clock. Every screen write lands in the grid; a ConsoleDevice shows the grid
// somewhere (a real terminal, or nowhere in tests) and supplies keys and time.
#pragma once
#include <cstdint>
#include <string>

constexpr int screenColumns = 80;
constexpr int screenRows = 50;

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;    // bits 0-3 foreground, 4-6 background, 7 blink
};

struct ConsoleGrid {
    Cell cells[screenRows][screenColumns];   // [row - 1][column - 1]
    int cursorColumn = 1;                      // 1-based
    int cursorRow = 1;
    uint8_t textAttribute = 0x07;
    bool cursorVisible = true;
    uint8_t palette[768] = {};                 // R, G, B of each entry, 0..63
    bool paletteActive = false;                // true while a program-set palette is shown
};
extern ConsoleGrid grid;

// What the console runs on. Tests fill their own table; main() uses the host's.
struct ConsoleDevice {
    bool (*keyWaiting)();                       // non-blocking
    int (*readKey)();                           // a code 0..255, blocking; -1 when input has ended
    uint32_t (*clockTicks)();                  // about 18.2 per second
    void (*present)();                          // show the grid's changes
    void (*waitRetrace)();                      // frame pace of the info screen, about 70 Hz
    void (*plainLine)(const char* text);        // a line for plain output; null when the grid is shown
    bool (*keysCanArrive)();                    // false when no key can ever be waiting; null: they can
};
extern const ConsoleDevice* consoleDevice;

void SetTextMode();                             // 80x50, cleared, cursor at (1, 1)
void MoveCursor(int column, int row);
void WriteText(const char* text, size_t length); // wraps at column 80, scrolls past row 50
void WriteText(const std::string& text);
void LineEnd();                                 // column 1 of the next row; scrolls on row 50
void ScrollUp();
void SetTextAttribute(uint8_t attribute);
uint8_t TextAttribute();
void ShowCursor(bool visible);
void PutCell(int column, int row, uint8_t character, uint8_t attribute);

// Keyboard and clock, through the device.
bool KeyWaiting();
bool KeysCanArrive();                           // false: KeyWaiting() will never be true
int ReadKey();                                  // -1 once input has ended
bool ReadLine(std::string& line, int limit);    // echoes at the cursor
// The answer to a question of one key: the key itself from a terminal; from
// a pipe or a file, where answers come a line at a time, the first
// character of the next line (13 for a blank line). -1 once input has ended.
int ReadAnswer();
uint32_t ClockTicks();
void Present();
void WaitRetrace();

// Plain output: true when lines are printed one per line instead of drawing the grid.
bool PlainOutput();
void PlainLine(const char* text);

// Text of one grid row without trailing spaces, characters as stored.
std::string RowText(int row);
