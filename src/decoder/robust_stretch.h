// decoder/robust_stretch.h
// The robust decoding of one stretch of the recording: the stretch read from
// the sound file a run of samples at a time, each channel (or both averaged)
// band-passed and cut into bits in up to four ways and both polarities, each
// program found kept from the reading that read it best (or from the surest
// bits of several). A long stretch is first cut into pieces in the middle of
// its gaps, so that what is held at once (the crossings and bits of a
// reading, the programs its readings found) stays that of a few programs;
// the caller may have the pieces decoded side by side.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "decoder/robust_programs.h"
#include "input/stream_meter.h"

// Readings of one program by several channels, ways or pieces lie within
// this many 0-bit cycles of each other.
constexpr double sameProgramZeroCycles = 300;

// What the robust decoding needs to know of the recording.
struct RobustLayout {
    double sampleRate = 44100;   // frames per second
    int64_t frames = 0;          // in the recording
    bool stereo = false;
    char channel = 'B';          // the channel asked for: L, R or B (both)
    // A tape image: its cycles are made from exact pulse lengths, with no
    // noise for the sequence detection to see through, so it is not tried.
    bool exactPulses = false;
    // The decoding may keep a second core busy beside its own (not in a
    // worker that decodes beside others on every core).
    bool twoCores = true;
    // Every read of the sound file costs a decoding (a compressed file read
    // through a library): a piece's bytes are read once and held (a
    // quarter of what its samples would take as values, at 16 bits).
    bool costlyReads = false;
};

using FrameSpan = std::pair<int64_t, int64_t>;

// Decodes pieces of a stretch beside the caller where it can (in workers):
// for each piece it decoded, decoded[k] as DecodeStretch gives it and
// done[k] true; what it leaves undone is decoded by the caller in turn.
using PiecesDecoder = void (*)(const RobustLayout& layout, const std::vector<FrameSpan>& pieces, bool lookEverywhere,
                               std::vector<std::vector<FoundProgram>>& decoded, std::vector<bool>& done);

// What the robust decoding tells its caller while it works, and asks it
// (the first two are called: neither may be left empty).
struct RobustEvents {
    void (*reached)(int64_t frame) = nullptr;   // the decoding has come to this frame
    bool (*quitAsked)() = nullptr;              // between long steps: true stops it
    PiecesDecoder decodePieces = nullptr;       // none: every piece is decoded here
};

// The expected length of a 0 bit in frames at the layout's rate.
inline double ZeroGuess(const RobustLayout& layout) { return layout.sampleRate / zeroCycleHz; }

// The spread of the samples that a stretch's levels were measured from,
// counted from frame `from` on; `frames`: how many went into it.
struct StretchSpread {
    int64_t from = 0;
    int64_t frames = 0;
    SampleSpread samples;
};

// The pieces [first, second) of the stretch [from, to) to decode one at a time.
// The levels of a long stretch are measured as it is read: `events` hear
// how far it has come and may stop it (then there are none). `spread`, if
// given, takes the samples read for them (none for a stretch short enough
// to be read whole, or in the held runs of a tape image).
std::vector<FrameSpan> Pieces(const RobustLayout& layout, const RobustEvents& events, int64_t from, int64_t to,
                              StretchSpread* spread = nullptr);
std::vector<FrameSpan> Pieces(const RobustLayout& layout, int64_t from, int64_t to);

// Decodes frames [from, to): the programs whose headers lie in it, each from
// the reading that read it best. `lookEverywhere`: every way is tried, not
// only until all that was found is trusted.
std::vector<FoundProgram> DecodeStretch(const RobustLayout& layout, const RobustEvents& events, int64_t from,
                                        int64_t to, bool lookEverywhere);
