// info/info_screen.cpp
#include "info/info_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

InfoScreen infoScreen;

namespace {

constexpr std::array<uint8_t, 64> MakeForeground()
{
    // 8 for 0..10, then one colour more for every 8 values, up to 15.
    std::array<uint8_t, 64> table{};
    for (int w = 0; w < 64; w++)
        table[w] = uint8_t(w <= 10 ? 8 : std::min(15, 9 + (w - 11) / 8));
    return table;
}

constexpr std::array<uint8_t, 64> MakeBackground()
{
    // 0 for 0..6, then one colour more for every 8 values, up to 7.
    std::array<uint8_t, 64> table{};
    for (int w = 0; w < 64; w++)
        table[w] = uint8_t(w <= 6 ? 0 : std::min(7, 1 + (w - 7) / 8));
    return table;
}

constexpr std::array<uint8_t, 64> MakeCharacters()
{
    // Shades rising to a full block and falling again, repeated with the value.
    constexpr uint8_t cycle[8] = {0xB0, 0xB1, 0xB2, 0xDB, 0xB2, 0xB1, 0xB0, 0x20};
    std::array<uint8_t, 64> table{};
    for (int w = 0; w < 64; w++)
        table[w] = w <= 2 ? 0x20 : w == 63 ? 0xDB : cycle[(w - 3) % 8];
    return table;
}

constexpr int paletteEntryText15 = 63;
constexpr int fadeFrames = 50;
constexpr int openingRounds = 3;
constexpr int openingSteps[13] = {6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// A clock that never moves must not hold the screen for ever: after this
// many retraces without a tick the wait ends anyway (about a second).
constexpr int tickWaitRetraces = 70;

bool IsBarCharacter(uint8_t character)
{
    return character == 0x20 || character == 0xB0 || character == 0xB1 || character == 0xB2 ||
           character == 0xDB;
}

int Trunc(double value) { return int(std::trunc(value)); }

} // namespace

const uint8_t colourSlots[16] = {0, 56, 1, 57, 2, 58, 3, 59, 4, 60, 5, 61, 20, 62, 7, 63};
const double waveSteps[7] = {0.5, 0.317, 0.255, 0.19, 0.125, 0.06, 0.0};

const std::array<uint8_t, 64> barForeground = MakeForeground();
const std::array<uint8_t, 64> barBackground = MakeBackground();
const std::array<uint8_t, 64> barCharacter = MakeCharacters();

// The bytes go to the palette as they are; the palette keeps the low 6 bits.
const PaletteRecord textPaletteTable[16] = {
    {0, 0, 0, 0},        {1, 0, 0, 252},      {2, 36, 252, 36},    {3, 0, 252, 252},
    {4, 252, 20, 20},    {5, 176, 0, 252},    {20, 112, 72, 0},    {7, 236, 236, 236},
    {56, 52, 52, 52},    {57, 0, 0, 112},     {58, 0, 112, 0},     {59, 0, 112, 112},
    {60, 112, 0, 0},     {61, 112, 0, 112},   {62, 252, 252, 36},  {63, 252, 252, 252},
};

// The lines in screen order; the first lands on row 3, the last on row 46.
const InfoTextLine infoTextLines[infoTextLineCount] = {
    {0, "Orvenda V1.3"},
    {2, "Copyright (C) 2026 The Orvenda developers"},
    {2, "Orvenda is free software. You may use it for any purpose, copy it"},
    {0, "and pass it on to others, with or without charge, provided that"},
    {0, "every copy includes this notice and the README file unchanged,"},
    {0, "changed versions are marked as such and not passed off as the original,"},
    {0, "and the developers' names are not used to promote derived works."},
    {0, "Using the program means accepting these conditions."},
    {3, "The developers reserve the right to change these conditions for later"},
    {0, "versions. The program is provided \"as is\", without warranty of any kind,"},
    {0, "express or implied, including but not limited to the warranties of"},
    {0, "merchantability and fitness for a particular purpose. In no event shall"},
    {0, "the developers be liable for any damage arising from the use of, or the"},
    {0, "inability to use, the program, including loss of data, programs or tapes."},
    {0, "The whole risk as to its results and performance lies with you."},
    {3, "If Orvenda fails to recover a program that should be there, please keep"},
    {0, "the recording: it is the best help for making the next version better."},
    {3, "The Orvenda developers"},
    {0, "can be reached through the project's issue tracker"},
    {0, "on the page the program came from; the file README.md,"},
    {0, "which comes with every copy of the program"},
    {0, "and with its source code, says what to send."},
    {1, "Finally"},
    {1, "Comments, suggestions and reports of tapes that fail are welcome:"},
    {0, "please see \"Reporting a tape that fails\" in README.md."},
    {3, "Press any key to exit."},
};

void UploadPalette(const uint8_t* palette)
{
    WaitRetrace();
    for (int i = 0; i < 768; i++)
        grid.palette[i] = palette[i] & 0x3F;
    grid.paletteActive = true;
    Present();
}

void SetupInfoPalette()
{
    InfoScreen& info = infoScreen;
    memset(info.paletteBuffer, 0, sizeof info.paletteBuffer);
    for (int i = 0; i < 15; i++)
        info.paletteBuffer[colourSlots[i] * 3 + 2] = uint8_t(2 + 3 * i);   // dark to light blue
    uint8_t* white = &info.paletteBuffer[colourSlots[15] * 3];
    white[0] = white[1] = white[2] = 63;
    UploadPalette(info.paletteBuffer);
}

void RestoreTextPalette()
{
    for (const PaletteRecord& record : textPaletteTable) {
        uint8_t* entry = &infoScreen.paletteBuffer[record.entry * 3];
        entry[0] = record.red;
        entry[1] = record.green;
        entry[2] = record.blue;
    }
    UploadPalette(infoScreen.paletteBuffer);
}

void WaitTick()
{
    // The wait passes one retrace at a time, so it sleeps instead of spinning.
    uint16_t start = uint16_t(ClockTicks());
    for (int waits = 0; waits < tickWaitRetraces; waits++) {
        if (uint16_t(ClockTicks()) != start)
            return;
        WaitRetrace();
    }
}

void FillWave(int k)
{
    if (k < 0 || k > 6)
        k = 6;
    double x = 0;
    for (uint8_t& value : infoScreen.waveTable) {
        value = uint8_t(std::abs(Trunc(50 * std::sin(x))));
        x += waveSteps[k];
    }
}

void ShiftWave()
{
    memmove(&infoScreen.waveTable[0], &infoScreen.waveTable[1], sizeof infoScreen.waveTable - 1);
}

bool NextWaveValue(uint8_t amplitude, double speed)
{
    InfoScreen& info = infoScreen;
    info.wavePhase += speed;
    uint8_t value = uint8_t(std::abs(Trunc(amplitude * std::sin(info.wavePhase))));
    info.waveTable[49] = value;
    return value < 2;
}

void PaintBarRow(int row, uint8_t waveValue)
{
    if (row < 1 || row > screenRows)
        return;
    if (waveValue > 63)
        waveValue = 63;
    uint8_t attribute = uint8_t(barBackground[waveValue] * 16 + barForeground[waveValue]);
    for (Cell& cell : grid.cells[row - 1]) {
        if (IsBarCharacter(cell.character)) {
            cell.attribute = attribute;
            cell.character = barCharacter[waveValue];
        }
    }
}

void WriteCentredLine(const char* text)
{
    InfoScreen& info = infoScreen;
    info.infoRow++;
    if (info.infoRow > 49)
        info.infoRow = 49;
    if (info.infoRow < 1)
        info.infoRow = 1;
    int row = info.infoRow;
    // The text takes the background of the bar row below, in colour 15.
    uint8_t attribute = grid.cells[row][0].attribute | 0x0F;
    int length = int(strlen(text));
    int column = (screenColumns - length) / 2;
    if (column < 1)
        column = 1;
    for (int i = 0; i < length && column <= screenColumns; i++, column++) {
        // A space is stored as FFh, which the bars leave alone.
        uint8_t character = text[i] == ' ' ? 0xFF : uint8_t(text[i]);
        grid.cells[row - 1][column - 1] = Cell{character, attribute};
    }
}

void DrawInfoFrame()
{
    InfoScreen& info = infoScreen;
    for (int row = 1; row <= screenRows; row++)
        PaintBarRow(row, info.waveTable[row - 1]);
    info.infoRow = 2;
    for (const InfoTextLine& line : infoTextLines) {
        info.infoRow = int16_t(info.infoRow + line.rowsSkipped);
        WriteCentredLine(line.text);
    }
    // The hidden cursor stands one row below the last line of text: a
    // terminal with fewer lines than the screen shows the rows up to it, so
    // that "Press any key to exit." stays in sight.
    MoveCursor(1, info.infoRow + 1);
    Present();
}

void OpenInfoScreen()
{
    SetTextMode();
    ShowCursor(false);
    Present();
    SetupInfoPalette();
    infoScreen.waveSpeed = 0;
    infoScreen.waveSpeedStep = 0.04;
    // The bars swell from flat to the densest wave and back, three times.
    for (int round = 0; round < openingRounds; round++) {
        for (int k : openingSteps) {
            FillWave(k);
            DrawInfoFrame();
            WaitTick();
        }
    }
}

bool RunInfoFrame()
{
    InfoScreen& info = infoScreen;
    ShiftWave();
    if (NextWaveValue(59, info.waveSpeed))
        info.waveSpeed += info.waveSpeedStep;
    if (info.waveSpeed > 0.5 || info.waveSpeed < 0.05)
        info.waveSpeedStep = -info.waveSpeedStep;
    DrawInfoFrame();
    WaitTick();
    // Text colour 15 glows: each of R, G, B runs 10..60 at its own pace.
    uint8_t* glow = &info.paletteBuffer[paletteEntryText15 * 3];
    for (int i = 0; i < 3; i++)
        glow[i] = uint8_t(Trunc(std::fabs(50 * std::sin(info.glowPhases[i]))) + 10);
    info.glowPhases[0] += 0.01;
    info.glowPhases[1] += 0.15;
    info.glowPhases[2] += 0.03;
    UploadPalette(info.paletteBuffer);
    return KeyWaiting();
}

namespace {

// Keys pressed while the screen closes are taken and dropped: none is left
// behind for whatever reads the keyboard next (the shell).
void DropWaitingKeys()
{
    while (KeyWaiting())
        if (ReadKey() < 0)
            break;
}

} // namespace

void FadeInfoFrame()
{
    DropWaitingKeys();
    // The picture slides down one row; row 1 stays and repeats downwards.
    memmove(&grid.cells[1], &grid.cells[0], sizeof(grid.cells[0]) * (screenRows - 1));
    for (uint8_t slot : colourSlots) {
        for (int i = 0; i < 3; i++) {
            uint8_t& value = infoScreen.paletteBuffer[slot * 3 + i];
            value = uint8_t(Trunc(value - value / 50.0));
        }
    }
    UploadPalette(infoScreen.paletteBuffer);
    WaitTick();
}

void CloseInfoScreen()
{
    RestoreTextPalette();
    ShowCursor(true);
    Present();
    SetTextMode();
}

void PrintInfoLines()
{
    // Rows above the title are left out; blank rows between groups are kept.
    for (const InfoTextLine& line : infoTextLines) {
        for (int i = 0; i < line.rowsSkipped; i++)
            PlainLine("");
        PlainLine(line.text);
    }
}

constexpr int framesWithoutKeys = 182;

void ShowInfoScreen()
{
    if (PlainOutput()) {
        PrintInfoLines();
        return;
    }
    OpenInfoScreen();
    // When no key can ever come (standard input is not a terminal), the
    // screen shows for about ten seconds instead of waiting for ever.
    bool keys = KeysCanArrive();
    for (int frame = 0; !RunInfoFrame(); frame++)
        if (!keys && frame >= framesWithoutKeys)
            break;
    for (int frame = 0; frame < fadeFrames; frame++)
        FadeInfoFrame();
    DropWaitingKeys();
    CloseInfoScreen();
}
