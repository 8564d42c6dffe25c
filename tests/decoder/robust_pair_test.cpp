// Two readings of one program taken together bit by bit: the zero-crossing
// reading of a lossy copy turns single bits it was unsure of, the detector
// swaps a pair elsewhere; neither alone is safe to take, together they are.
// Where both misread the same bit, the two together must not be taken wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/robust_programs.h"

namespace {

constexpr int32_t programBytes = 300;
constexpr float sure = 20.0f;

std::vector<uint8_t> TrueData()
{
    std::vector<uint8_t> data;
    uint32_t x = 12345;
    for (int32_t i = 0; i < programBytes; i++) {
        x = x * 1103515245u + 12345u;
        data.push_back(uint8_t(x >> 16));
    }
    return data;
}

int BitOf(const std::vector<uint8_t>& bytes, size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

struct Misread {
    size_t bit;
    bool wrong;        // read the other way
    float confidence;
};

// The program read with every bit sure but the ones listed.
FoundProgram ReadingOfBits(const std::vector<Misread>& misread, const char* how)
{
    RobustProgram rp;
    rp.header.bytes.assign(robustHeaderBytes, 0x20);
    rp.header.bytes[0] = 0x01;
    rp.header.bytes[1] = 0x08;
    rp.header.bytes[2] = uint8_t((0x0801 + programBytes) & 0xff);
    rp.header.bytes[3] = uint8_t((0x0801 + programBytes) >> 8);
    rp.header.confidence.assign(8 * robustHeaderBytes, sure);
    rp.header.complete = true;
    rp.hasData = true;
    rp.data.bytes = TrueData();
    uint8_t checksum = 0;
    for (uint8_t b : rp.data.bytes)
        checksum ^= b;
    rp.data.bytes.push_back(checksum);
    rp.data.confidence.assign(8 * rp.data.bytes.size(), sure);
    for (const Misread& m : misread) {
        EXPECT_LT(m.bit, 8 * size_t(programBytes + 1));
        if (m.wrong)
            rp.data.bytes[m.bit / 8] ^= uint8_t(0x80 >> (m.bit % 8));
        rp.data.confidence[m.bit] = m.confidence;
    }
    rp.data.complete = true;
    rp.data.trailerSeen = true;
    return FromRobust(rp, how, SignalReport{});
}

// The swap of bits k and k + 1 (of other values) as the detector reads it.
std::vector<Misread> Swap(size_t k, float confidence)
{
    return {{k, true, confidence}, {k + 1, true, confidence}};
}

// A bit where the values of its neighbour differ, for a swap.
size_t SwappableBit(size_t from)
{
    const std::vector<uint8_t> data = TrueData();
    while (BitOf(data, from) == BitOf(data, from + 1))
        from++;
    return from;
}

FoundProgram Together(const FoundProgram& a, const FoundProgram& b)
{
    std::vector<FoundProgram> pair = {a, b};
    CombineReadings(pair, 0, 2, 1);
    return pair[1];
}

} // namespace

TEST(RobustPairTest, TwoReadingsThatMisreadDifferentBitsAreTakenTogether)
{
    const size_t swapped = SwappableBit(1203);
    // Flips at two bit positions, so that the checksum cannot settle them
    // from the confidences alone among the other unsure bits.
    std::vector<Misread> crossings = {{97, true, 0.5f}, {1810, true, 1.0f}, {2001, false, 1.2f}, {626, false, 0.8f}};
    std::vector<Misread> detector = Swap(swapped, 1.2f);
    detector.push_back({2300, false, 1.5f});
    const FoundProgram a = ReadingOfBits(crossings, "zero crossings"), b = ReadingOfBits(detector, "detector");
    ASSERT_FALSE(a.trusted);
    ASSERT_FALSE(b.trusted);
    const FoundProgram both = Together(a, b);
    EXPECT_TRUE(both.trusted);
    EXPECT_EQ(both.repaired, TrueData());
}

TEST(RobustPairTest, TwoReadingsThatMisreadTheSameBitAreNotTakenWrong)
{
    // A smeared cycle both read the other way, sure of it, with unsure bits
    // of the same bit position around.
    std::vector<Misread> crossings = {{1205, true, 6.0f}, {1805, false, 0.6f}, {2205, false, 0.9f}};
    std::vector<Misread> detector = {{1205, true, 7.0f}, {1805, false, 1.0f}, {605, false, 0.7f}};
    const FoundProgram both = Together(ReadingOfBits(crossings, "zero crossings"), ReadingOfBits(detector, "detector"));
    EXPECT_TRUE(!both.trusted || both.repaired == TrueData());
    EXPECT_FALSE(both.trusted);
}
