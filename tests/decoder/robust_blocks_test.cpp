// The repair of a robust data block from the confidences of its bits, and
// when its result may be taken: the chance of a wrong pass against the limit,
// with bits that would cancel in the XOR checksum counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/robust_blocks.h"

namespace {

// A bit of the block: byte index and bit number (0 = the first on tape).
struct BitAt {
    size_t byte;
    int bit;
};

struct UnsureBit {
    BitAt at;
    float confidence;
    bool wrong;   // read the other way than it was recorded
};

// 200 data bytes and their checksum, every bit read at a high confidence but
// the unsure ones listed, in step with the trailer behind it.
RobustBlock BlockWith(const std::vector<UnsureBit>& unsure)
{
    RobustBlock block;
    block.complete = true;
    block.trailerSeen = true;
    uint8_t x = 0;
    for (size_t i = 0; i < 200; i++) {
        block.bytes.push_back(uint8_t(i * 37 + 11));
        x ^= block.bytes.back();
    }
    block.bytes.push_back(x);
    block.confidence.assign(8 * block.bytes.size(), 30.0f);
    for (const UnsureBit& u : unsure) {
        block.confidence[8 * u.at.byte + size_t(u.at.bit)] = u.confidence;
        if (u.wrong)
            block.bytes[u.at.byte] ^= uint8_t(0x80 >> u.at.bit);
    }
    return block;
}

TEST(RobustBlocksTest, ARepairIsTakenOnlyWhereAChancePassIsUnlikelyEnough)
{
    // One wrong bit at confidence 1; a second bit in its bit position is the
    // other way the checksum could be met. How much surer that one is decides
    // the chance that the repair changed the wrong bit: about e^(-0.6 d) for
    // a difference d, against a limit of 1 in 1000. The cases just below and
    // just above it lie within a factor of two of it, so a limit three
    // times looser or stricter than it fails one of them.
    struct Case {
        const char* name;
        std::vector<UnsureBit> unsure;
        bool passed;
        bool trusted;
        size_t changes;
    };
    const Case cases[] = {
        {"a rival bit far surer: just inside the limit", {{{50, 2}, 1.0f, true}, {{120, 2}, 13.3f, false}}, true, true, 1},
        {"a rival bit a little less sure: just outside", {{{50, 2}, 1.0f, true}, {{120, 2}, 11.5f, false}}, true, false, 1},
        {"no rival in the bit position", {{{50, 2}, 1.0f, true}}, true, true, 1},
        {"two wrong bits in two positions", {{{50, 2}, 1.0f, true}, {{90, 6}, 2.0f, true}}, true, true, 2},
        // As read the checksum holds, but two unsure bits in one position
        // could both be wrong: they cancel in the XOR.
        {"two unsure bits cancelling in one position", {{{50, 2}, 3.0f, false}, {{120, 2}, 3.0f, false}}, true, false,
         0},
        {"two unsure bits in two positions", {{{50, 2}, 3.0f, false}, {{120, 5}, 3.0f, false}}, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobustBlock block = BlockWith(c.unsure);
        RobustBlock truth = BlockWith({});
        RepairResult result = RepairDataBlock(block);
        EXPECT_EQ(result.passed, c.passed);
        EXPECT_EQ(RepairTrusted(result), c.trusted) << "chance of a wrong pass " << result.chanceWrong;
        EXPECT_EQ(result.changes.size(), c.changes);
        if (c.trusted) {
            EXPECT_EQ(block.bytes, truth.bytes);
        }
    }
}

TEST(RobustBlocksTest, ABlockOutOfStepWithItsTrailerIsNotTrusted)
{
    // The same repair as one that is trusted in step, but the pilot's bytes
    // behind the block come a bit early: its bits slipped, and a checksum
    // met by chance is likely.
    RobustBlock inStep = BlockWith({{{50, 2}, 1.0f, true}});
    RobustBlock askew = inStep;
    askew.trailerSeen = false;
    askew.trailerAskew = true;
    EXPECT_TRUE(RepairTrusted(RepairDataBlock(inStep)));
    EXPECT_FALSE(RepairTrusted(RepairDataBlock(askew)));
}

TEST(RobustBlocksTest, AnIncompleteBlockIsNotRepaired)
{
    RobustBlock block = BlockWith({{{50, 2}, 1.0f, true}});
    block.complete = false;
    RepairResult result = RepairDataBlock(block);
    EXPECT_FALSE(result.passed);
    EXPECT_FALSE(RepairTrusted(result));
}

TEST(RobustBlocksTest, TwoNeighboursReadTheOtherWayRoundAreOneEvent)
{
    // Byte 50 starts with the bits 01, bytes 60 and 80 with 10. A lossy copy
    // smears the boundary between two such cycles: both bits come out wrong
    // at one confidence, the cost of the one misplaced boundary. Flipped one
    // by one they would cost twice that, and surer bits elsewhere in their
    // bit positions would then be as likely a repair.
    struct Case {
        const char* name;
        std::vector<UnsureBit> unsure;
        bool cyclesInOrder;
        bool trusted;
        size_t changes;
    };
    const Case cases[] = {
        {"a swap against surer single bits: repaired",
         {{{50, 0}, 6.0f, true}, {{50, 1}, 6.0f, true}, {{120, 0}, 15.0f, false}, {{130, 1}, 15.0f, false}}, true,
         true, 2},
        {"the same bits where neighbours are no cycles side by side: each bit alone, not sure enough",
         {{{50, 0}, 6.0f, true}, {{50, 1}, 6.0f, true}, {{120, 0}, 15.0f, false}, {{130, 1}, 15.0f, false}}, false,
         false, 2},
        {"another swap on the same bit pair about as likely: refused",
         {{{50, 0}, 6.0f, true}, {{50, 1}, 6.0f, true}, {{60, 0}, 6.2f, false}, {{60, 1}, 6.2f, false}}, true, false,
         2},
        // As read the checksum holds, but both pairs read the other way round
        // would hold it too: the two swaps cancel in the XOR.
        {"two unsure swaps on one bit pair cancelling: refused",
         {{{60, 0}, 3.0f, false}, {{60, 1}, 3.0f, false}, {{80, 0}, 3.0f, false}, {{80, 1}, 3.0f, false}}, true,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobustBlock block = BlockWith(c.unsure);
        block.cyclesInOrder = c.cyclesInOrder;
        RepairResult result = RepairDataBlock(block);
        EXPECT_TRUE(result.passed);
        EXPECT_EQ(RepairTrusted(result), c.trusted) << "chance of a wrong pass " << result.chanceWrong;
        ASSERT_EQ(result.changes.size(), c.changes);
        if (c.trusted) {
            EXPECT_EQ(block.bytes, BlockWith({}).bytes);
            for (const RepairResult::Change& change : result.changes) {
                EXPECT_EQ(change.byteIndex, 50u);
                EXPECT_TRUE(change.swapped);
            }
        }
    }
}

TEST(RobustBlocksTest, AnErasedBitTakesTheValueTheChecksumGives)
{
    // An erased bit costs nothing to set: alone in its bit position it is
    // whatever the checksum needs; two in one position leave it open.
    RobustBlock one = BlockWith({{{70, 3}, 0.0f, true}});
    RepairResult result = RepairDataBlock(one);
    EXPECT_TRUE(RepairTrusted(result)) << "chance of a wrong pass " << result.chanceWrong;
    EXPECT_EQ(one.bytes, BlockWith({}).bytes);

    RobustBlock two = BlockWith({{{70, 3}, 0.0f, true}, {{140, 3}, 0.0f, false}});
    EXPECT_FALSE(RepairTrusted(RepairDataBlock(two)));
}

} // namespace
