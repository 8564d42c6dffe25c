// tests/support/sound_files.h
// Small sound files for the input and assessment tests: a WAV header built
// field by field, waveforms made of cycles whose levels are exactly what a
// slope-following reader records, and opening such a file as the sound file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The usual 44-byte header (RIFF, WAVE, a 16-byte "fmt " chunk, a "data"
// chunk header) in front of `samples`.
std::vector<uint8_t> WavFile(uint16_t formatTag, uint16_t channels, int32_t sampleRate,
                             uint16_t bitsPerSample, const std::vector<uint8_t>& samples);

// Appends one cycle of `length` samples (at least 4) of 8-bit levels. A
// reader records `trough` as the level of the trough sample (the first
// after the lowest) and `crest` as that of the crest sample (the first
// after the highest); consecutive trough samples are `length` apart. The
// crest is at least the trough, or 0 for a cycle that drops to 0 after its
// highest sample.
void AppendCycle(std::vector<uint8_t>& samples, int length, int crest, int trough);
// Appends `count` equal cycles.
void AppendCycles(std::vector<uint8_t>& samples, int count, int length, int crest, int trough);

// Writes the bytes under `name` in the current directory and opens the file
// as the sound file: soundFileName, soundFile through OpenSource, and
// soundFileSize, as the driver does before the format check.
void OpenSoundFile(const std::string& name, const std::vector<uint8_t>& bytes);
// The sound file is opened for reading only; this gives its descriptor the
// right to write too, for tests that grow, cut or change the file under it.
void MakeSoundFileWritable();

// A version-1 PAL tape image of the pulse bytes `data`, and every sample
// its producer serves, as a raw 8-bit file of the same samples would hold.
struct TapeImageSamples {
    std::vector<uint8_t> image;
    std::vector<uint8_t> samples;
    double sampleRate = 0;
};
TapeImageSamples MakeTapeImage(const std::vector<uint8_t>& data);
// Writes the image as T.TAP and opens it as the sound file through its own
// producer; false when it does not open.
bool OpenTapeImage(const std::vector<uint8_t>& image);
