// info/info_screen.h
// The animated information screen: centred text over moving colour bars,
// until a key is pressed; then a fade-out and back to the text screen. It
// draws straight into the console grid and sets the grid's palette; the key
// that ends it stays unread. With plain output the text lines are printed once.
#pragma once
#include <array>
#include <cstdint>

struct InfoScreen {
    uint8_t paletteBuffer[768] = {};   // 256 entries of R, G, B as sent to the palette
    uint8_t waveTable[50] = {};        // entry r - 1: wave value 0..63 of screen row r
    int16_t infoRow = 0;               // row counter of WriteCentredLine
    double wavePhase = 0;              // sine angle of the newest wave value
    double waveSpeed = 0;              // added to wavePhase every frame
    double waveSpeedStep = 0.04;       // added to waveSpeed near zero crossings
    double glowPhases[3] = {};         // angles behind the red, green and blue of text colour 15
};
extern InfoScreen infoScreen;          // the one instance

struct PaletteRecord {
    uint8_t entry, red, green, blue;
};

struct InfoTextLine {
    int16_t rowsSkipped;               // added to infoRow before the line is written
    const char* text;
};

constexpr int infoTextLineCount = 26;

extern const uint8_t colourSlots[16];         // palette entries of text colours 0, 8, 1, 9, ..., 7, 15
extern const double waveSteps[7];             // radians per row, densest first
extern const std::array<uint8_t, 64> barForeground;   // by wave value
extern const std::array<uint8_t, 64> barBackground;
extern const std::array<uint8_t, 64> barCharacter;
extern const PaletteRecord textPaletteTable[16];
extern const InfoTextLine infoTextLines[infoTextLineCount];

void ShowInfoScreen();

// The operations of the screen.
void UploadPalette(const uint8_t* palette);   // 768 bytes; sent at the start of a retrace
void SetupInfoPalette();
void RestoreTextPalette();
void WaitTick();                              // until the clock's low word changes
void FillWave(int k);                         // k: 0..6, an index into waveSteps
void ShiftWave();
bool NextWaveValue(uint8_t amplitude, double speed);   // true when the new value is below 2
void PaintBarRow(int row, uint8_t waveValue);
void WriteCentredLine(const char* text);
void DrawInfoFrame();

// The stages of ShowInfoScreen, for callers that drive it frame by frame.
void OpenInfoScreen();      // text mode, hidden cursor, the info palette, the 39 opening frames
bool RunInfoFrame();        // one main-loop frame; true when a key is waiting afterwards
void FadeInfoFrame();       // one of the 50 fade-out frames
void CloseInfoScreen();     // text palette, cursor shown, text mode
void PrintInfoLines();      // the text lines as plain lines, blank rows kept
