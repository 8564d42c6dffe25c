// encode/tap_writer.h
// Tape images: the length of every pulse of a recording, without the sound.
// A 20-byte header ("C64-TAPE-RAW", version, machine, video standard, a
// spare byte, the data length) and then the pulses, one byte each in units
// of 8 clock cycles. Pulses too long for a byte: version 0 writes a 0 (the
// length is lost), version 1 a 0 and the length in cycles as 3 bytes, low
// byte first. Version 2 writes every pulse as its two half waves, each
// coded like a version-1 pulse.
// This writer stays apart from the decoder's own (input/tap_image) on
// purpose: the tests compare the decoder's images and readings against
// images made here, so the two must not share their code.
#pragma once
#include <cstdint>
#include <vector>

#include "encode/encode.h"

namespace encode {

constexpr double palClock = 985248;     // clock cycles per second
constexpr double ntscClock = 1022730;

struct TapSettings {
    int version = 1;                    // 0, 1 or 2
    bool ntsc = false;
};

inline double TapClock(const TapSettings& settings) { return settings.ntsc ? ntscClock : palClock; }

// The image of pulses given in clock cycles. A pulse shorter than one unit
// is written as one unit; a long pulse beyond 3 bytes is split into several.
std::vector<uint8_t> TapBytes(const std::vector<double>& pulseCycles, const TapSettings& settings);

// The pulses, in clock cycles, of a stream of cycles measured in samples at
// `sampleRate`: each cycle one pulse, each silence one long pulse.
std::vector<double> PulseCycles(const std::vector<Cycle>& cycles, int sampleRate, const TapSettings& settings);

// The image of a whole recording: the tape EncodeRecording would write as
// sound, with the left channel's programs.
std::vector<uint8_t> EncodeTapImage(const std::vector<TapeProgram>& programs, const EncodeSettings& settings,
                                    const TapSettings& tap);

}  // namespace encode
