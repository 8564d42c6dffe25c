// tests/support/test_recordings.h
// Programs and recordings for whole-run tests: random program bytes, bits
// whose cycle lies in the uncertain band so that the crest level decides
// them (rightly or wrongly), and the .PRG bytes a run should leave behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/bit_decoder_state.h"
#include "encode/encode.h"

namespace recordings {

using Bytes = std::vector<unsigned char>;

// An uncertain bit: its true value on tape and the value its crest decides.
struct UncertainBit {
    size_t byteIndex;
    int bit;                 // 0 = most significant
    int trueValue;
    int decided;
};

encode::TapeProgram RandomProgram(const std::string& name, size_t size, uint32_t seed,
                                  const std::vector<UncertainBit>& uncertain = {});
// The same with the given load address.
encode::TapeProgram RandomProgramAt(const std::string& name, size_t size, uint16_t load, uint32_t seed);
// A checksum byte one off in its lowest bit: no combination of uncertain
// bits meets it unless one of them is a bit 7.
void BreakChecksum(encode::TapeProgram& program);
// The file a run writes for the program: load address, then the data with
// the listed bits as decided.
Bytes PrgBytes(const encode::TapeProgram& program, const std::vector<UncertainBit>& decided = {});
// `count` uncertain bits in distinct bytes, each decided as it stands on
// tape, on bit positions 0..6 only.
std::vector<UncertainBit> RightlyDecided(int count, size_t firstByte = 3, size_t spacing = 7);

// An 8-bit mono WAV at 44.1 kHz (0 bits 10 samples, 1 bits 14, the middle
// length 12 uncertain). The gap between programs is longer than the sample
// reader's buffer, so the samples skipped after a recovery are silence.
void WriteRecording(const std::string& file, const std::vector<encode::TapeProgram>& programs);
// The recording of the programs with the settings given.
void WriteRecording(const std::string& file, const std::vector<encode::TapeProgram>& programs,
                    const encode::EncodeSettings& settings);

} // namespace recordings

// The encoder's cycles as the decoder logs them for the C64's own format:
// whole samples, each pulse ending where the next begins.
std::vector<RomPulse> PulsesOf(const std::vector<encode::Cycle>& cycles);
