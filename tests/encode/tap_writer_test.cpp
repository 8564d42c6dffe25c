// The encoder's tape images: the header, pulses of a byte, long pulses in
// each version, half waves, and the tool writing an image for a .tap name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encode/tap_writer.h"
#include "support/run_program.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Data(const Bytes& image) { return Bytes(image.begin() + 20, image.end()); }

TEST(TapWriter, HeaderAndPulsesOfEachVersion)
{
    // 10000 cycles = 0x002710; 20 000 000 cycles is more than 3 bytes hold
    // (16 777 215): two long pulses.
    struct Case {
        const char* what;
        int version;
        bool ntsc;
        std::vector<double> pulses;
        Bytes data;
    };
    const Case cases[] = {
        {"version 1: units, a long pulse", 1, false, {224, 10000, 313, 3}, {28, 0, 0x10, 0x27, 0, 39, 1}},
        {"version 1: beyond 3 bytes", 1, false, {20000000}, {0, 0xFF, 0xFF, 0xFF, 0, 0x01, 0x2D, 0x31}},
        {"version 0: a long pulse is a 0", 0, true, {224, 10000, 312}, {28, 0, 39}},
        {"version 2: half waves", 2, false, {224, 312, 10000}, {14, 14, 19, 20, 0, 0x88, 0x13, 0, 0, 0x88, 0x13, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = encode::TapBytes(c.pulses, encode::TapSettings{c.version, c.ntsc});
        ASSERT_GE(image.size(), 20u);
        EXPECT_EQ(0, std::memcmp(image.data(), "C64-TAPE-RAW", 12));
        EXPECT_EQ(c.version, image[12]);
        EXPECT_EQ(0, image[13]);
        EXPECT_EQ(c.ntsc ? 1 : 0, image[14]);
        uint32_t length = uint32_t(image[16] | image[17] << 8 | image[18] << 16 | image[19] << 24);
        EXPECT_EQ(image.size() - 20, length);
        EXPECT_EQ(c.data, Data(image));
    }
}

TEST(TapWriter, ToolWritesAnImageForATapName)
{
    TempDirectory dir;
    WriteFileBytes("P.PRG", {0x01, 0x08, 0xA9, 0x00, 0x60});
    BinaryRun run = RunBinary(ORVENDA_ENCODE_BINARY, {"--ntsc", "--tap-version", "0", "Tape.TaP", "P.PRG"});
    ASSERT_EQ(0, run.exitCode);
    std::vector<unsigned char> image = ReadFileBytes("Tape.TaP");
    ASSERT_GT(image.size(), 20u);
    EXPECT_EQ(0, std::memcmp(image.data(), "C64-TAPE-RAW", 12));
    EXPECT_EQ(0, image[12]);
    EXPECT_EQ(1, image[14]);
    // The lead silence, then the pilot's 0 bits (227 us: 29 units at the NTSC clock).
    EXPECT_EQ(0, image[20]);
    EXPECT_EQ(29, image[21]);
}

}  // namespace
