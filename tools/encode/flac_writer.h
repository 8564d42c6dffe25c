// encode/flac_writer.h
// FLAC file bytes of a recording, made through libsndfile from the same PCM
// samples that a WAV file of the recording holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace encode {

// FLAC bytes of `pcm`: interleaved frames of 8-bit unsigned or 16-bit signed
// little-endian samples, as PcmBytes gives them. A decoder reads back exactly
// these samples (8-bit ones as the top byte of 16-bit ones). Empty when the
// library refuses the format; `error` then says why.
std::vector<uint8_t> FlacBytes(const std::vector<uint8_t>& pcm, int sampleRate, int channels,
                               int bitsPerSample, std::string& error);

}  // namespace encode
