// platform/console.cpp
// The grid operations, shared by every console device.
#include "platform/console.h"

#include <cstring>

// Holds the one screen image in memory and passes keyboard, clock and display calls to the
// installed device. Writing changes only the grid; the device is asked to show it in Present(),
// which SetTextMode and each pass of ReadLine call themselves. WriteText indexes cells straight
// from the cursor, so it relies on MoveCursor and LineEnd keeping that inside the grid. Without a
// device, writes still land and ReadKey reports ended input.
ConsoleGrid grid;
const ConsoleDevice* consoleDevice = nullptr;

void SetTextMode()
{
    // Dropping bit 7 keeps the colours but ends blinking: 0x9F becomes 0x1F, for the cleared cells
    // and for later text.
    uint8_t attribute = grid.textAttribute & 0x7F;
    for (auto& row : grid.cells)
        for (Cell& cell : row)
            cell = Cell{' ', attribute};
    grid.cursorColumn = 1;
    grid.cursorRow = 1;
    grid.textAttribute = attribute;
    grid.paletteActive = false;
    Present();
}

void MoveCursor(int column, int row)
{
    if (column < 1) column = 1;
    if (column > screenColumns) column = screenColumns;
    if (row < 1) row = 1;
    if (row > screenRows) row = screenRows;
    grid.cursorColumn = column;
    grid.cursorRow = row;
}

void ScrollUp()
{
    // The ranges overlap, hence memmove; the cursor stays where it is.
    memmove(&grid.cells[0], &grid.cells[1], sizeof(grid.cells[0]) * (screenRows - 1));
    for (Cell& cell : grid.cells[screenRows - 1])
        cell = Cell{' ', uint8_t(grid.textAttribute & 0x7F)};
}

void LineEnd()
{
    grid.cursorColumn = 1;
    if (grid.cursorRow >= screenRows)
        ScrollUp();
    else
        grid.cursorRow++;
}

void WriteText(const char* text, size_t length)
{
    // Row by row: the characters from the cursor to the row's end go in one
    // pass; one written in the last column wraps to the next row.
    size_t i = 0;
    while (i < length) {
        Cell* row = grid.cells[grid.cursorRow - 1];
        const int column = grid.cursorColumn;
        const uint8_t attribute = grid.textAttribute;
        // At least 1, as the column is at most 80. From column 78 there is room for 3: a text of 5
        // puts 3 here and 2 on the next row.
        const size_t room = size_t(screenColumns - column + 1);
        const size_t count = length - i < room ? length - i : room;
        Cell* const at = row + (column - 1);
        for (size_t k = 0; k < count; k++)
            at[k] = Cell{uint8_t(text[i + k]), attribute};
        i += count;
        if (count < room)
            grid.cursorColumn = column + int(count);
        else
            LineEnd();                            // wrap to the next row
    }
}

void WriteText(const std::string& text) { WriteText(text.data(), text.size()); }

void SetTextAttribute(uint8_t attribute) { grid.textAttribute = attribute; }
uint8_t TextAttribute() { return grid.textAttribute; }
void ShowCursor(bool visible) { grid.cursorVisible = visible; }

void PutCell(int column, int row, uint8_t character, uint8_t attribute)
{
    // Positions off the grid are dropped, not clamped as in MoveCursor.
    if (column >= 1 && column <= screenColumns && row >= 1 && row <= screenRows)
        grid.cells[row - 1][column - 1] = Cell{character, attribute};
}

bool KeyWaiting() { return consoleDevice && consoleDevice->keyWaiting(); }
bool KeysCanArrive() { return !consoleDevice || !consoleDevice->keysCanArrive || consoleDevice->keysCanArrive(); }
int ReadKey() { return consoleDevice ? consoleDevice->readKey() : -1; }

bool ReadLine(std::string& line, int limit)
{
    // Keys are echoed at the cursor until Enter; Backspace takes one back.
    line.clear();
    for (;;) {
        Present();
        int key = ReadKey();
        // Text typed before the input ended still counts as a line; Enter alone gives true with an
        // empty one.
        if (key < 0)
            return !line.empty();
        if (key == 13 || key == 10)
            return true;
        if (key == 0) {                           // an extended key: drop its scan code
            ReadKey();
            continue;
        }
        if (key == 8 || key == 127) {
            if (!line.empty()) {
                line.pop_back();
                if (grid.cursorColumn > 1)
                    grid.cursorColumn--;
                PutCell(grid.cursorColumn, grid.cursorRow, ' ', grid.textAttribute);
            }
            continue;
        }
        // Tested after Enter and Backspace, so both still work on a full line.
        if (key < 32 || int(line.size()) >= limit)
            continue;
        line.push_back(char(key));
        char c = char(key);
        WriteText(&c, 1);
    }
}

int ReadAnswer()
{
    if (KeysCanArrive())
        return ReadKey();
    // The whole line is consumed, so its rest cannot answer the next question: "yes" gives 'y'. A
    // last line without a line end still gives its first character.
    int first = -1;
    for (;;) {
        int key = ReadKey();
        if (key < 0)
            return first;
        if (key == 13 || key == 10)
            return first < 0 ? 13 : first;
        if (first < 0 && key != 0)
            first = key;
    }
}

uint32_t ClockTicks() { return consoleDevice ? consoleDevice->clockTicks() : 0; }

void Present()
{
    // This hook may be null, as may waitRetrace; keyWaiting, readKey and clockTicks are called
    // unchecked, so a device must supply them.
    if (consoleDevice && consoleDevice->present)
        consoleDevice->present();
}

void WaitRetrace()
{
    if (consoleDevice && consoleDevice->waitRetrace)
        consoleDevice->waitRetrace();
}

bool PlainOutput() { return consoleDevice && consoleDevice->plainLine; }

void PlainLine(const char* text)
{
    if (PlainOutput())
        consoleDevice->plainLine(text);
}

std::string RowText(int row)
{
    std::string text;
    // The row is not checked and must be 1 to 50.
    for (const Cell& cell : grid.cells[row - 1])
        text.push_back(char(cell.character));
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}
