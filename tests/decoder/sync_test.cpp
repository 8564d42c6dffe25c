// The sync search with its 80-bit window, and bytes assembled after it.
#include <gtest/gtest.h>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

// The tests work on the one global session, so the console and calibration are set up again before
// each of them.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        UseTestCalibration();
    }
    TempDirectory dir;
};

// The sample position expected after these cycles have been read.
int64_t SamplesOf(const std::vector<TestCycle>& cycles)
{
    int64_t total = 1;   // the first cycle is measured one sample longer
    for (const TestCycle& c : cycles)
        total += c.length;
    return total;
}

TEST_F(SyncTest, TheWindowCanMatchAfterSeventySixBits)
{
    // The pattern without its first four 0 bits: the zeroed window supplies them.
    std::vector<TestCycle> sync = ByteCycles(SyncBytes(1));
    std::vector<TestCycle> cycles(sync.begin() + 4, sync.end());
    ASSERT_EQ(76u, cycles.size());
    // Taken before the data byte is appended, so it marks the end of the sync itself.
    int64_t syncEnd = SamplesOf(cycles);
    Append(cycles, ByteCycles({0xA5}));
    OpenSamples(CycleSamples(cycles));
    // A leftover value, planted to show that the search clears the header block.
    session.program.headerBlock[5] = 7;

    EXPECT_TRUE(FindSync(session, 1));
    EXPECT_TRUE(session.program.blockSynced);
    EXPECT_EQ(syncEnd, session.counters.samplePos);
    EXPECT_EQ(0, session.program.headerBlock[5]);
    EXPECT_EQ(0xA5, ReadTapeByte());
    // Eight bits read make a full byte; a byte cut short leaves the smaller count.
    EXPECT_EQ(8, session.decoder.bitNumber);
}

// Each search goes on from where the last read stopped. The first skips the type 0 block with its
// 0x11 and 0x22, the second the type 1 block with its 0x33.
TEST_F(SyncTest, EachSearchPassesOverTheOtherBlockType)
{
    // Three stray bits put the blocks off any byte boundary.
    std::vector<TestCycle> cycles = BitCycles({1, 0, 1});
    Append(cycles, ByteCycles(SyncBytes(0)));
    Append(cycles, ByteCycles({0x11, 0x22}));
    Append(cycles, ByteCycles(SyncBytes(1)));
    Append(cycles, ByteCycles({0xA5}));
    Append(cycles, ByteCycles(SyncBytes(1)));
    Append(cycles, ByteCycles({0x33}));
    Append(cycles, ByteCycles(SyncBytes(0)));
    Append(cycles, ByteCycles({0x5A, 0x00}));
    OpenSamples(CycleSamples(cycles));

    EXPECT_TRUE(FindSync(session, 1));
    EXPECT_EQ(0xA5, ReadTapeByte());
    EXPECT_TRUE(FindSync(session, 0));
    EXPECT_EQ(0x5A, ReadTapeByte());
}

// The pattern is matched, so blockSynced is set, yet the search returns false because no input is
// left. A caller has to go by the result, not by the flag.
TEST_F(SyncTest, ASyncEndingWithTheInputIsNoSuccess)
{
    OpenSamples(CycleSamples(ByteCycles(SyncBytes(1)), 0));
    EXPECT_FALSE(FindSync(session, 1));
    EXPECT_TRUE(session.program.blockSynced);
    EXPECT_TRUE(session.stop.endOfInput);
    EXPECT_EQ("End of file", session.counters.lastError);
}

// The recording holds a full sync, but the quit ends the search before it is matched. Unlike the
// end of the input, which writes its own text, a quit leaves lastError alone.
TEST_F(SyncTest, AQuitKeepsTheLastErrorText)
{
    OpenSamples(CycleSamples(ByteCycles(SyncBytes(0))));
    session.counters.lastError = "user interrupt";
    TypeKeys("Q");
    EXPECT_FALSE(FindSync(session, 0));
    EXPECT_TRUE(session.stop.quitRequested);
    EXPECT_FALSE(session.program.blockSynced);
    EXPECT_EQ("user interrupt", session.counters.lastError);
}

// Bits fill the byte from the top: 1, 1, 0 give 1100 0000, which is 0xC0, not 0x06. The bit number
// stays at 3, telling how many of them were read.
TEST_F(SyncTest, AByteCutByTheEndKeepsItsFirstBits)
{
    OpenSamples(CycleSamples(BitCycles({1, 1, 0}), 0));
    EXPECT_EQ(0xC0, ReadTapeByte());
    EXPECT_EQ(3, session.decoder.bitNumber);
    EXPECT_TRUE(session.stop.endOfInput);
}

} // namespace
