// tests/support/noisy_recording.h
// A program's recording at 44.1 kHz as floats, buried in Gaussian white
// noise of a given level below the pilot's, for the detection tests.
#pragma once
#include <cstdint>
#include <vector>

#include "encode/encode.h"

namespace recordings {

// `size` random bytes (from `seed`) named NOISY.
encode::TapeProgram NoisyProgram(size_t size, uint32_t seed);
// The recording `speed` times as fast as written, the noise `snr` dB below
// the pilot's level (drawn from `seed`).
std::vector<float> NoisyRecording(const encode::TapeProgram& program, double snr, uint32_t seed, double speed = 1);

} // namespace recordings
