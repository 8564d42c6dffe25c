// input/tap_image.h
// Tape images: a 20-byte header ("C64-TAPE-RAW" or "C16-TAPE-RAW", the
// version at 12, the machine at 13, the video standard at 14 (0 PAL, 1
// NTSC), a spare byte, the data length at 16, low byte first) and one byte
// per pulse: its length in clock cycles divided by 8. A 0 byte is a pulse
// too long for a byte: in version 0 of unknown length, in versions 1 and 2
// followed by its length in cycles as 3 bytes, low byte first. Version 2
// stores half waves, two of them to a pulse.
//
// Everything here works on the image's bytes in memory: checking the
// header, walking the pulses, and turning them into the 8-bit samples of a
// recording that the usual assessment and decoder read (see TapSamples).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/short_string.h"

constexpr size_t tapHeaderSize = 20;
constexpr double tapPalClock = 985248;     // clock cycles per second
constexpr double tapNtscClock = 1022730;
// A version-0 pulse of unknown length is taken as the shortest it can be.
constexpr uint32_t tapUnknownLength = 256 * 8;

struct TapImage {
    uint8_t version = 0;
    bool ntsc = false;
    const uint8_t* data = nullptr;   // the pulse bytes, inside the caller's buffer
    size_t dataSize = 0;             // the bytes used: the announced length or what there is
    bool cutShort = false;           // fewer bytes than announced, or a last pulse cut off
};

inline double TapClock(const TapImage& image) { return image.ntsc ? tapNtscClock : tapPalClock; }

// Whether the first 12 bytes name a tape image.
bool HasTapSignature(const uint8_t* bytes, size_t count);

// Checks the header of the image in `bytes` and finds its pulse data; false
// with `error` set (one line for the user) when the image cannot be read.
// Bytes after the announced data length are not part of the image.
bool ReadTapImage(const uint8_t* bytes, size_t count, TapImage& image, ShortString& error);

// The pulse at data offset `at`, in clock cycles, and the offset after it;
// false at the end of the data or for a pulse cut off there.
bool NextTapPulse(const TapImage& image, size_t& at, uint32_t& cycles);

// Writing an image: the header of a version-1 image of `dataLength` bytes,
// and one pulse of `cycles` clock cycles appended to the data (a byte of
// units, or for a long pulse a 0 and 3 bytes of cycles, as many as it takes).
std::vector<uint8_t> TapHeaderBytes(uint8_t version, bool ntsc, uint32_t dataLength);
void AppendTapPulse(std::vector<uint8_t>& data, double cycles);

// The image as a recording of 8-bit mono samples: every pulse becomes one
// wave cycle from trough to trough, its length in samples the pulse's
// length rounded on its own. The scale is the image's own: the most common
// length of a 0 bit's pulse (150 to 300 us) becomes tapZeroSamples samples,
// so that the bit lengths the assessment finds are whole numbers that pass
// its checks whatever the speed of the tape, and a pulse that jitters by a
// unit or two still rounds to the length of its bit. The cycle's crest level rises with
// the pulse's exact length (tapCrestLevel), so a cycle that the decoder
// finds too close to the boundary between 0 and 1 is decided on the finer
// length by its volume, and a flat trough never comes between two pulses.
// Checkpoints every tapCheckpointSpacing pulses let any sample be reached
// without walking the whole image.
constexpr double tapZeroSamples = 13;
constexpr double tapFallbackRate = 57270;  // for an image without 0 bits: 227 us in 13 samples
constexpr uint32_t tapCheckpointSpacing = 1024;
constexpr uint8_t tapTroughLevel = 40;
constexpr uint32_t tapShortestCycle = 3;   // trough, peak, crest sample

struct TapCheckpoint {
    size_t dataOffset = 0;       // the pulse's first byte
    int64_t firstSample = 0;     // the pulse's first sample
};

struct TapSamples {
    TapImage image;
    double samplesPerCycle = 0;  // the scale: samples per clock cycle
    double sampleRate = 0;       // samples per second at that scale
    std::vector<TapCheckpoint> checkpoints;   // pulse k * tapCheckpointSpacing
    int64_t pulseCount = 0;
    int64_t sampleCount = 0;
    // Every pulse long enough for its climb and fall to take their full
    // lengths at the highest crest level (a pause on the tape, the long
    // pulses of a damaged image) has the same climb and fall: made once
    // here, copied into the samples of each such pulse.
    std::vector<uint8_t> fullClimb;   // samples 0 .. rise - 1 of such a cycle
    std::vector<uint8_t> fullFall;    // its samples after the held peak
};

// The number of samples of a pulse of `cycles` clock cycles.
uint32_t TapCycleSamples(const TapSamples& tap, uint32_t cycles);
// The crest level of a pulse of `cycles` clock cycles.
uint8_t TapCrestLevel(const TapSamples& tap, uint32_t cycles);

// Walks the image once for its checkpoints and totals.
void IndexTapSamples(const TapImage& image, TapSamples& tap);
// `count` samples from sample `first` on; past the last sample, nothing is
// written. Returns the samples written.
size_t FillTapSamples(const TapSamples& tap, int64_t first, uint8_t* into, size_t count);
// Where a reader that fills block after block left off: the pulse that
// holds the last sample written. A fill from there on starts at that pulse
// instead of at the checkpoint before it, so that a block inside a long
// pulse costs no walk over the pulses before.
struct TapCursor {
    size_t dataOffset = 0;
    int64_t firstSample = -1;    // the pulse's first sample; -1: none yet
};
// `firstPulse`, when given, is set to the pulse that holds sample `first`.
size_t FillTapSamples(const TapSamples& tap, TapCursor& cursor, int64_t first, uint8_t* into, size_t count,
                      TapCursor* firstPulse = nullptr);
// The samples `from` to `to` - 1 of the cursor's pulse that hold its peak
// level (most of a long pulse), and that level; false without a cursor.
bool TapHeldLevel(const TapSamples& tap, const TapCursor& cursor, int64_t& from, int64_t& to, uint8_t& level);
// The first held level of at least tapLongHeld samples, [from, to), that
// ends after sample `first` and begins before sample `limit`, found from the
// cursor's pulse on when it lies at or before `first`; false without one.
constexpr int64_t tapLongHeld = 256;
bool TapLongHeldAhead(const TapSamples& tap, const TapCursor& cursor, int64_t first, int64_t limit, int64_t& from,
                      int64_t& to);
// The number of whole pulses before the pulse that holds sample `sample`
// (0 for a sample before the first): the position a line shows after the
// decoder has taken sample + 1 samples.
int64_t TapPulsesBefore(const TapSamples& tap, int64_t sample);
