// tests/support/test_recordings.cpp
#include "support/test_recordings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace recordings {

// Makes tape programs with known contents, the recordings that hold them and the file bytes
// expected back. An uncertain bit has its true value in the data and an override cycle whose crest
// suggests the decided value; PrgBytes later puts the decided values over the same data. A given
// seed yields the same bytes on each run, and each byteIndex must lie below the size.
encode::TapeProgram RandomProgram(const std::string& name, size_t size, uint32_t seed,
                                  const std::vector<UncertainBit>& uncertain)
{
    encode::TapeProgram program;
    program.name = encode::PetsciiName(name);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i++)
        program.data.push_back(uint8_t(random()));
    for (const UncertainBit& u : uncertain) {
        uint8_t mask = uint8_t(128 >> u.bit);
        uint8_t& byte = program.data[u.byteIndex];
        byte = uint8_t(u.trueValue ? byte | mask : byte & ~mask);
        // A cycle of the middle length: the crest decides, high for 1, low for 0.
        program.overrides.push_back({u.byteIndex, u.bit, encode::Cycle{12.0, u.decided ? 254 : 150, false}});
    }
    return program;
}

encode::TapeProgram RandomProgramAt(const std::string& name, size_t size, uint16_t load, uint32_t seed)
{
    encode::TapeProgram program = RandomProgram(name, size, seed);
    program.loadAddress = load;
    return program;
}

void BreakChecksum(encode::TapeProgram& program)
{
    uint8_t x = 0;
    for (uint8_t byte : program.data)
        x ^= byte;
    // Data 12 and 34 (hex) give an XOR of 26, so 27 is stored.
    program.checksum = uint8_t(x ^ 0x01);
}

Bytes PrgBytes(const encode::TapeProgram& program, const std::vector<UncertainBit>& decided)
{
    Bytes bytes(program.data.size() + 2);
    // The load address goes low byte first: 0801 hex becomes 01, 08. These two bytes shift the
    // data, hence the 2 added to byteIndex below.
    bytes[0] = uint8_t(program.loadAddress);
    bytes[1] = uint8_t(program.loadAddress >> 8);
    std::copy(program.data.begin(), program.data.end(), bytes.begin() + 2);
    for (const UncertainBit& d : decided) {
        uint8_t mask = uint8_t(128 >> d.bit);
        unsigned char& byte = bytes[2 + d.byteIndex];
        byte = uint8_t(d.decided ? byte | mask : byte & ~mask);
    }
    return bytes;
}

std::vector<UncertainBit> RightlyDecided(int count, size_t firstByte, size_t spacing)
{
    std::vector<UncertainBit> bits;
    // The remainder keeps the position off bit 7, the one that could meet a checksum from
    // BreakChecksum. With the default spacing, j = 8 gives byte 59, bit 1, value 0. A spacing of 0
    // would put all bits into one byte.
    for (int j = 0; j < count; j++)
        bits.push_back({firstByte + spacing * size_t(j), j % 7, j & 1, j & 1});
    return bits;
}

void WriteRecording(const std::string& file, const std::vector<encode::TapeProgram>& programs)
{
    encode::EncodeSettings settings;
    settings.pilotBytes = 64;
    settings.leadMs = 20;
    settings.gapMs = 1000;
    WriteRecording(file, programs, settings);
}

void WriteRecording(const std::string& file, const std::vector<encode::TapeProgram>& programs,
                    const encode::EncodeSettings& settings)
{
    std::vector<uint8_t> bytes = encode::EncodeRecording(programs, nullptr, settings);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace recordings

std::vector<RomPulse> PulsesOf(const std::vector<encode::Cycle>& cycles)
{
    std::vector<RomPulse> pulses;
    double position = 0;
    for (const encode::Cycle& c : cycles) {
        // Rounding the running position instead of each length keeps errors from adding up: three
        // cycles of 10.4 end at 10, 21 and 31, so they last 10, 11 and 10 samples.
        int64_t start = std::llround(position);
        position += c.length;
        int64_t end = std::llround(position);
        // Silence has already moved the position on, so later pulses keep their true place
        // although it logs no pulse itself.
        if (!c.silence)
            pulses.push_back(RomPulse{end, uint32_t(end - start)});
    }
    return pulses;
}
