// encode/wav_writer.h
// WAV container bytes, written field by field in little-endian order, with
// the header variants that readers meet in the wild; and atomic file output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace encode {

struct WavChunk {
    std::string id;                // four characters
    std::vector<uint8_t> body;     // an odd body gets a pad byte on disk
};

// The header fields are written as given, whatever the sample bytes are,
// so that a file can claim a format it does not have.
struct WavLayout {
    uint16_t formatTag = 1;        // 1 = PCM
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 8;
    bool fmt18 = false;            // 18-byte fmt chunk (with a zero extension size)
    std::vector<WavChunk> beforeFmt;   // between "WAVE" and "fmt ", e.g. a LIST chunk
    std::vector<WavChunk> afterFmt;    // between "fmt " and "data"
    std::optional<size_t> truncateTo;  // cut the finished file to this many bytes
};

// The standard 44-byte layout for the given sample format.
WavLayout StandardLayout(int sampleRate, int channels, int bitsPerSample);

// The file: RIFF header, chunks, fmt, chunks, data (= `samples`, already
// interleaved and encoded). The RIFF size counts everything after it.
std::vector<uint8_t> WavBytes(const WavLayout& layout, const std::vector<uint8_t>& samples);

// Interleaves channel signals into PCM bytes: 8-bit unsigned (the reader's
// level) or 16-bit signed little-endian. All channels must be equally long.
std::vector<uint8_t> PcmBytes(const std::vector<std::vector<int16_t>>& channels, int bitsPerSample);

// Writes `bytes` to a temporary file beside `path` and renames it into
// place, so `path` never holds a partial file. On failure the temporary file
// is removed, `path` is untouched and `error` says why.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace encode
