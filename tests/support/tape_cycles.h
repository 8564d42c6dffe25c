// tests/support/tape_cycles.h
// Small hand-made recordings for the decoder's tests: wave cycles of exact
// lengths and crest levels as raw 8-bit samples, opened as the sound file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One wave cycle from trough to trough. The levels rise strictly to 250 and
// fall strictly back to 20; `crest` is the level of the first falling
// sample, the one the decoder records, `rise` samples after the cycle
// start. 0 picks 150 for lengths up to 12 and
// 200 above, so that the test calibration decides them as 0 and 1.
struct TestCycle {
    int length = 10;
    int crest = 0;
    int rise = 0;     // samples up to and including the top; 0 = half the length
};

// The samples of the cycles, then one rising sample that closes the last
// cycle and `padding` flat samples. The decoder measures the first cycle
// one sample longer than the others (it starts from a level of 0).
std::vector<uint8_t> CycleSamples(const std::vector<TestCycle>& cycles, int padding = 8);

// Bits as cycles of 10 (0) and 14 (1) samples; bytes most significant bit first.
std::vector<TestCycle> BitCycles(const std::vector<int>& bits);
std::vector<TestCycle> ByteCycles(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> SyncBytes(uint8_t blockType);          // 9, 8, ... 1, type
void Append(std::vector<TestCycle>& to, const std::vector<TestCycle>& more);

// Writes the samples to T.RAW in the current directory and opens it as the
// session's raw sound file at offset 0.
void OpenSamples(const std::vector<uint8_t>& samples);

// zeroLength 10, oneLength 14, crest levels 150 and 200, thresholds derived.
void UseTestCalibration();

// Records the text of every status line as it is written (a screen line
// replaced in place shows up once per version). Call after UseFakeConsole().
void RecordStatusLines(std::vector<std::string>& into);
