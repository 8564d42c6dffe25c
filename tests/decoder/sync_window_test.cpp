// The sync search's 80-bit window against a plain model of it: a list of
// the last 80 bits, zeros at the start, compared with the pattern bit by bit.
#include <gtest/gtest.h>

#include <random>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

class SyncWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        UseTestCalibration();
    }
    TempDirectory dir;
};

std::vector<int> BitsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<int> bits;
    for (uint8_t byte : bytes)
        for (int b = 7; b >= 0; b--)
            bits.push_back(byte >> b & 1);
    return bits;
}

// The number of bits read when the model's window first holds the pattern;
// 0 when it never does.
size_t ModelMatch(const std::vector<int>& bits, uint8_t blockType)
{
    std::vector<int> pattern = BitsOf(SyncBytes(blockType));
    std::vector<int> window(pattern.size(), 0);
    for (size_t i = 0; i < bits.size(); i++) {
        window.erase(window.begin());
        window.push_back(bits[i]);
        if (window == pattern)
            return i + 1;
    }
    return 0;
}

TEST_F(SyncWindowTest, NearMissesAreSkippedAndTheFirstMatchEndsTheSearch)
{
    // Before the true sequence: random bits, then the sequence with each one
    // of its 80 bits flipped in turn, and the sequence of the other block type.
    for (uint8_t blockType : {0, 1}) {
        SCOPED_TRACE(int(blockType));
        std::mt19937 rng(blockType + 3);
        std::vector<int> bits;
        for (int i = 0; i < 37; i++)
            bits.push_back(int(rng() % 2));
        std::vector<int> sync = BitsOf(SyncBytes(blockType));
        for (size_t flip = 0; flip < sync.size(); flip++) {
            std::vector<int> nearMiss = sync;
            nearMiss[flip] ^= 1;
            bits.insert(bits.end(), nearMiss.begin(), nearMiss.end());
            bits.push_back(int(rng() % 2));
        }
        std::vector<int> other = BitsOf(SyncBytes(uint8_t(1 - blockType)));
        bits.insert(bits.end(), other.begin(), other.end());
        bits.insert(bits.end(), sync.begin(), sync.end());
        std::vector<int> tail = BitsOf({0xA5});
        bits.insert(bits.end(), tail.begin(), tail.end());

        size_t match = ModelMatch(bits, blockType);
        ASSERT_GT(match, 0u);
        std::vector<TestCycle> cycles = BitCycles(bits);
        int64_t matchEnd = 1;   // the first cycle is measured one sample longer
        for (size_t i = 0; i < match; i++)
            matchEnd += cycles[i].length;

        UseFakeConsole();
        UseTestCalibration();
        OpenSamples(CycleSamples(cycles));
        EXPECT_TRUE(FindSync(session, blockType));
        EXPECT_EQ(matchEnd, session.counters.samplePos);
        if (match + 8 <= bits.size()) {
            std::vector<int> next(bits.begin() + match, bits.begin() + match + 8);
            uint8_t expected = 0;
            for (int bit : next)
                expected = uint8_t(expected << 1 | bit);
            EXPECT_EQ(expected, ReadTapeByte());
        }
    }
}

} // namespace
