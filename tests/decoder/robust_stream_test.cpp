// The robust decoding a run of samples at a time, and the programs it hands
// back from a worker: a long signal read in runs gives the very bits of it
// read whole, and the programs come back from their bytes as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/robust_signal.h"
#include "support/noisy_recording.h"

namespace {

using recordings::NoisyProgram;
using recordings::NoisyRecording;

// About 10.01 samples, the length of a 0 bit's cycle at 44.1 kHz; the noise floor and the decoding
// share it.
constexpr double zeroFrames = 44100 / 4405.0;

struct Decoded {
    std::vector<RobustBit> bits[2];
    SignalReport reports[2];
};

// Decodes the signal through a feed whose run length is set before the noise floor is measured, so
// the floor comes from the same feed as the bits. A floor that varied with the run length would
// show up as differing bits.
Decoded DecodeInRuns(const std::vector<float>& signal, size_t runLength, const Reading& reading)
{
    SignalFeed feed = FeedOf(signal);
    feed.runLength = runLength;
    Decoded d;
    DecodeBuffers buffers;
    DecodeFeed(feed, 1000, zeroFrames, reading, FeedNoiseFloor(feed, zeroFrames, reading.width), false, buffers,
               [&](int polarity, std::vector<RobustBit>& bits, const SignalReport& report) {
                   // Copied out, because the vector belongs to the decoder and the result must
                   // outlast the call and its buffers.
                   d.bits[polarity] = bits;
                   d.reports[polarity] = report;
               });
    return d;
}

TEST(RobustStreamTest, ALongSignalReadInRunsGivesTheBitsOfItReadWhole)
{
    // A program of some 300000 samples in noise, with a dropout (a quiet
    // stretch that the crossings across it must survive) near a run's end.
    std::vector<float> signal = NoisyRecording(NoisyProgram(2400, 7), 14.0, 11);
    ASSERT_GT(signal.size(), size_t(250000));
    // Counted from sample 0, 16 runs of 8192 end at 131072 and 2 runs of 65553 at 131106, both
    // inside these 400 samples. Scaling by 0.001 instead of clearing them keeps each sample's
    // sign, so there are still crossings to find.
    for (size_t i = 131000; i < 131400; i++)
        signal[i] *= 0.001f;
    for (const Reading& reading : {Reading{1.6, 0.3}, Reading{2.5, 0.15}}) {
        // A run as long as the signal gives the reference, made anew for each setting because the
        // bits may differ between settings.
        const Decoded whole = DecodeInRuns(signal, signal.size(), reading);
        // Without this, two decodings that found next to nothing would agree and pass.
        ASSERT_GT(whole.bits[0].size(), size_t(10000));
        // With more than 250000 samples these make at least 31 and 4 runs. The odd 17 moves each
        // further run's end off the multiples of 65536.
        for (size_t runLength : {size_t(8192), size_t(65536) + 17}) {
            SCOPED_TRACE(runLength);
            const Decoded runs = DecodeInRuns(signal, runLength, reading);
            for (int polarity = 0; polarity < 2; polarity++) {
                const std::vector<RobustBit>& a = whole.bits[polarity];
                const std::vector<RobustBit>& b = runs.bits[polarity];
                // Must hold before the loop, which indexes both lists by the first one's size.
                ASSERT_EQ(a.size(), b.size());
                for (size_t k = 0; k < a.size(); k++) {
                    ASSERT_EQ(a[k].frame, b[k].frame) << k;
                    ASSERT_EQ(a[k].value, b[k].value) << k;
                    // Compared exactly, not within a tolerance: a sum begun afresh at a run's edge
                    // could change the last digits and nothing else.
                    ASSERT_EQ(a[k].confidence, b[k].confidence) << k;
                    ASSERT_EQ(a[k].erased, b[k].erased) << k;
                    ASSERT_EQ(a[k].odd, b[k].odd) << k;
                    ASSERT_EQ(a[k].breakBefore, b[k].breakBefore) << k;
                }
                EXPECT_EQ(whole.reports[polarity].zeroLength, runs.reports[polarity].zeroLength);
                EXPECT_EQ(whole.reports[polarity].oddCycles, runs.reports[polarity].oddCycles);
            }
        }
    }
}

// Gives the fields values that can be told apart after the round trip. The number k shifts the
// frames, header, last data byte, header doubt and odd cycles, so two programs mixed up would
// show. A field added to FoundProgram needs a value here and a check in ExpectSame.
FoundProgram EveryFieldSet(int k)
{
    FoundProgram p;
    p.headerFrame = 1000 + k;
    p.dataFrame = 5000 + k;
    p.dataEndFrame = 90000 + k;
    p.header.assign(31, uint8_t(0x41 + k));
    p.headerConfidence.assign(248, 3.25f);
    p.hasData = true;
    p.data = {1, 2, 3, uint8_t(k)};
    p.repaired = {1, 2, 3};
    // Four values for four data bytes, not eight per byte: the lists' lengths are independent, so
    // each has to come back by its own count.
    p.confidence = {0.5f, 40.0f, 0.0f, 7.125f};
    p.beyond = {-1.5f, 2.0f};
    p.inStep = p.lostBits = p.fromClassic = p.classicRepair = p.confirmed = p.trusted = true;
    p.headerDoubt = 1e-7 * (k + 1);
    p.nameDoubt = 3e-8;
    p.verdict = RobustVerdict::dataGoodNameDoubtful;
    p.repair.passed = true;
    // One third has no finite decimal or binary form, so rounding it to fewer digits on the way
    // would fail the exact comparison.
    p.repair.chanceWrong = 1.0 / 3.0;
    p.repair.changes.push_back({3, 5, 1});
    p.how = "the left channel, cycles from trough to trough";
    p.signal = {10.25, 13.75, 17 + k};
    p.takesNote = " from 2 takes";
    p.takesConflict = "two takes pass with other bytes";
    p.takeUse.push_back({2, 41, true, false});
    return p;
}

// Compares field by field and exactly, floating-point values included. A failed ASSERT leaves this
// function but not the test that called it.
void ExpectSame(const FoundProgram& a, const FoundProgram& b)
{
    EXPECT_EQ(a.headerFrame, b.headerFrame);
    EXPECT_EQ(a.dataFrame, b.dataFrame);
    EXPECT_EQ(a.dataEndFrame, b.dataEndFrame);
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.headerConfidence, b.headerConfidence);
    EXPECT_EQ(a.hasData, b.hasData);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.repaired, b.repaired);
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.beyond, b.beyond);
    EXPECT_EQ(a.inStep, b.inStep);
    EXPECT_EQ(a.lostBits, b.lostBits);
    EXPECT_EQ(a.fromClassic, b.fromClassic);
    EXPECT_EQ(a.classicRepair, b.classicRepair);
    EXPECT_EQ(a.confirmed, b.confirmed);
    EXPECT_EQ(a.trusted, b.trusted);
    EXPECT_EQ(a.headerDoubt, b.headerDoubt);
    EXPECT_EQ(a.nameDoubt, b.nameDoubt);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.repair.passed, b.repair.passed);
    EXPECT_EQ(a.repair.chanceWrong, b.repair.chanceWrong);
    // Equal sizes are needed before the loop indexes the second list; the take uses below are
    // guarded the same way.
    ASSERT_EQ(a.repair.changes.size(), b.repair.changes.size());
    for (size_t k = 0; k < a.repair.changes.size(); k++) {
        EXPECT_EQ(a.repair.changes[k].byteIndex, b.repair.changes[k].byteIndex);
        EXPECT_EQ(a.repair.changes[k].bitNumber, b.repair.changes[k].bitNumber);
        EXPECT_EQ(a.repair.changes[k].from, b.repair.changes[k].from);
    }
    EXPECT_EQ(a.how, b.how);
    EXPECT_EQ(a.signal.zeroLength, b.signal.zeroLength);
    EXPECT_EQ(a.signal.oneLength, b.signal.oneLength);
    EXPECT_EQ(a.signal.oddCycles, b.signal.oddCycles);
    EXPECT_EQ(a.takesNote, b.takesNote);
    EXPECT_EQ(a.takesConflict, b.takesConflict);
    ASSERT_EQ(a.takeUse.size(), b.takeUse.size());
    for (size_t k = 0; k < a.takeUse.size(); k++) {
        EXPECT_EQ(a.takeUse[k].take, b.takeUse[k].take);
        EXPECT_EQ(a.takeUse[k].decided, b.takeUse[k].decided);
        EXPECT_EQ(a.takeUse[k].passed, b.takeUse[k].passed);
        EXPECT_EQ(a.takeUse[k].conflicting, b.takeUse[k].conflicting);
    }
}

TEST(RobustStreamTest, ProgramsComeBackFromTheirBytesAsTheyWere)
{
    // Two pieces' lists one after the other, the second empty, the third
    // of two programs; then the bytes cut short anywhere are refused.
    const std::vector<FoundProgram> first = {EveryFieldSet(0)}, third = {EveryFieldSet(1), FoundProgram{}};
    std::string bytes;
    AppendEncodedPrograms(bytes, first);
    AppendEncodedPrograms(bytes, {});
    AppendEncodedPrograms(bytes, third);
    // One position runs through all three calls: each list starts where the last one ended, with
    // no separator or length kept outside the bytes.
    size_t at = 0;
    std::vector<FoundProgram> back[3];
    for (std::vector<FoundProgram>& list : back)
        ASSERT_TRUE(DecodeProgramsAt(bytes, at, list));
    // Nothing may be left over, or the next list appended would be read from the wrong place.
    EXPECT_EQ(at, bytes.size());
    ASSERT_EQ(back[0].size(), 1u);
    ExpectSame(first[0], back[0][0]);
    EXPECT_TRUE(back[1].empty());
    ASSERT_EQ(back[2].size(), 2u);
    ExpectSame(third[0], back[2][0]);
    ExpectSame(third[1], back[2][1]);

    std::string one;
    AppendEncodedPrograms(one, first);
    // Cuts at 0, 7, 14 and so on, stopping short of the full length, which would decode. Even no
    // bytes at all are refused, so an empty list must still write something to be accepted above.
    for (size_t cut = 0; cut < one.size(); cut += 7) {
        size_t from = 0;
        std::vector<FoundProgram> list;
        EXPECT_FALSE(DecodeProgramsAt(one.substr(0, cut), from, list)) << cut;
    }
}

} // namespace
