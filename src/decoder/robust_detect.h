// decoder/robust_detect.h
// A second way to read a stretch of the recording, for programs that the
// zero-crossing readings could not bring back: a sequence detector. The
// band-passed signal is laid on a grid of fractions of a frame that follows
// the recording's speed; every cycle that could start at a grid point is
// scored by its correlation with one period of a cosine of each allowed
// length, and a Viterbi search over the cycle boundaries finds the sequence
// of 0 and 1 cycles that fits best. A first pass follows the speed window
// by window from the pilot on; a second one reads again along the speed,
// gain and noise level that the first pass's cycles show, and gives every
// bit the max-log likelihood ratio between the best sequence and the best
// one with the other value there. The bits are those of the robust
// decoding, for its block search, repair and acceptance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/robust_blocks.h"
#include "decoder/robust_signal.h"

struct DetectRequest {
    int64_t firstFrame = 0;   // frame of the sound file at signal[0]
    size_t begin = 0;         // the part of the signal to read: [begin, end)
    size_t end = 0;
    double zeroLength = 0;    // the expected 0 cycle in frames (from the pilot or the rate)
    // The band the signal is read in, in multiples of the 0 cycle's frequency
    // (the band pass stops short of half the rate in any case): the cycles
    // keep more of their shape in a wide band, closer to the cosines they are
    // scored against, and that is worth more than the noise the band lets in.
    double width = 4.0;
};

struct DetectedBits {
    std::vector<RobustBit> bits;
    SignalReport report;      // the 0 and 1 lengths found in the pilot
    bool inverted = false;    // cycles from crest to crest
    double signalToNoise = 0; // power of the cycles' amplitude over the noise's, of the louder ones
};

// The cycles of signal[begin, end) as bits; empty when the part is too
// short to hold a block.
DetectedBits DetectBits(const std::vector<float>& signal, const DetectRequest& request);

// The programs that the detected bits hold (FindPrograms on them); where
// none of them is to be trusted though one came out in step, those of a
// second reading in a narrower band follow.
std::vector<RobustProgram> DetectPrograms(const std::vector<float>& signal, const DetectRequest& request,
                                          SignalReport& report);
