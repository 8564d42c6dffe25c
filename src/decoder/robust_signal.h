// decoder/robust_signal.h
// The robust decoding's bit stream from a stretch of the sound file: one
// channel (or both averaged) at full sample precision, band-limited around
// the bit rate with a zero-phase filter, cut at its zero crossings with a
// hysteresis relative to the signal's own level, each crossing timed to a
// fraction of a sample. Every cycle becomes one bit with a log-likelihood
// ratio, decided against 0 and 1 lengths that follow the recording's speed.
// Where the signal drops out, the bits it held are erasures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The 0 and 1 bits' cycle frequencies as recorded at the right speed (Hz).
constexpr double zeroCycleHz = 4405.0;
constexpr double oneCycleHz = 3150.0;

struct RobustBit {
    int64_t frame = 0;        // frame of the sound file where the bit's cycle starts
    float confidence = 0;     // |log-likelihood ratio| of the decision; 0 = no idea
    uint8_t value = 0;
    bool erased = false;      // lost in a dropout: value unknown
    bool odd = false;         // a cycle far from both lengths: bit sync may be lost here
    bool breakBefore = false; // silence or a long dropout before it: no block runs across
};

// The samples of one stretch of the sound file, as floats in -1..1.
struct SoundStretch {
    int64_t firstFrame = 0;
    std::vector<float> left;   // the only channel of a mono file
    std::vector<float> right;  // empty for a mono file
};

// Reads frames [first, first + count) of the session's sound file (frame 0
// at byte 0, the way the classic decoding counts samples), clipped to the file.
bool ReadSoundStretch(int64_t first, int64_t count, SoundStretch& out);
// Frames in the session's sound file.
int64_t SoundFileFrames();
// The frames [first, first + count) of the sound file as its bytes (clipped
// to the file), and frames of such bytes as values in -1..1, frame 0 of them
// being frame `first` of the file.
bool ReadSoundBytes(int64_t first, int64_t count, std::vector<uint8_t>& out);
void SoundValues(const uint8_t* bytes, int64_t first, size_t frames, SoundStretch& out);

struct SignalReport {
    double zeroLength = 0;    // the 0 and 1 cycle lengths found at the start, in frames
    double oneLength = 0;
    int oddCycles = 0;
};

// How a signal is read. `width`: the low-pass cut-off in multiples of the
// 0 bit's frequency (a narrow band keeps out more noise, a wide one keeps
// the shape that a lossy copy left); `hysteresis`: the share of the
// signal's level a crossing must go past (a low one still sees the cycles
// that a lossy copy made faint).
struct Reading {
    double width = 1.6;
    double hysteresis = 0.3;
};

// A signal to read, taken in runs of samples as the reading goes: a vector
// in memory, or a channel of the sound file read a stretch at a time, so
// that the samples of a long stretch are never all held at once.
struct SignalFeed {
    size_t size = 0;   // samples
    // Copies samples [at, at + count) (all within size) to out.
    void (*read)(const void* context, size_t at, size_t count, float* out) = nullptr;
    const void* context = nullptr;
    size_t runLength = size_t(1) << 18;   // samples band-passed at a time (8192 at least)
};
SignalFeed FeedOf(const std::vector<float>& signal);

// The noise floor of the feed band-passed at the reading's width (as the
// reading of its bits measures it), to hand to DecodeFeed.
double FeedNoiseFloor(const SignalFeed& feed, double zeroGuess, double width);

// A zero crossing of the band-passed signal. The crossings alternate in
// direction at every step from their finding on (a crossing counts only on
// the side the last one did not; the ones dropped go in pairs, or leave the
// ones on both sides of a quiet run opposite), so that every other one
// starts a cycle of one polarity.
struct Crossing {
    double t = 0;         // frame offset in the stretch, interpolated
    bool up = false;
    // The largest level of the half cycle that ends here; once the crests
    // are read, the recorded sample right after the extreme of the inner
    // half that starts here.
    float peakBefore = 0;
};

// The lists a reading keeps from one way to the next, so that their memory
// is used again rather than asked for anew; what they hold between the
// readings means nothing.
struct DecodeBuffers {
    std::vector<Crossing> crossings;
    std::vector<float> extremes;
    std::vector<RobustBit> bits[2];
};

// DecodeSignal over a feed whose noise floor at the reading's width is
// `floor`: the feed is band-passed and cut into crossings a run at a time,
// and read once more for the crests; what is held at once is the crossings
// and the bits, not the samples. The bits of each polarity are handed to
// `take` as soon as they are decided (polarity 0 from trough to trough first, then 1 from crest to
// crest), which may take them away. `twoCores`: the second polarity is
// decided on a second core meanwhile (its bits held the while).
using PolarityBits = std::function<void(int polarity, std::vector<RobustBit>& bits, const SignalReport& report)>;
void DecodeFeed(const SignalFeed& feed, int64_t firstFrame, double zeroGuess, const Reading& reading, double floor,
                bool twoCores, DecodeBuffers& buffers, const PolarityBits& take);

// The bits of one signal for both polarities, each with its report:
// `normal` takes the cycle from trough to trough, `inverted` from crest to
// crest. `zeroGuess` is the expected 0-bit length in frames (one from the
// rate).
void DecodeSignal(const std::vector<float>& signal, int64_t firstFrame, double zeroGuess, const Reading& reading,
                  std::vector<RobustBit>& normal, SignalReport& normalReport, std::vector<RobustBit>& inverted,
                  SignalReport& invertedReport);

// The zero-phase band-pass of DecodeSignal, for a 0-bit length of
// zeroLength frames.
std::vector<float> ConditionSignal(const std::vector<float>& signal, double zeroLength, double width);

// DecodeSignal on `y`, the signal already band-passed by ConditionSignal
// with the reading's width; `signal` is the one it was made from. The same
// bits and reports, so one band-pass held in memory serves every hysteresis.
void DecodeConditioned(const std::vector<float>& y, const std::vector<float>& signal, int64_t firstFrame,
                       double zeroGuess, double hysteresis, std::vector<RobustBit>& normal, SignalReport& normalReport,
                       std::vector<RobustBit>& inverted, SignalReport& invertedReport);
