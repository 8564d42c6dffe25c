// Wave cycles to bits: length decisions, the dodgy band and its crest
// decision, cycle-length errors, the dodgy-bit list and the slope rules.
#include <gtest/gtest.h>

#include "assessment/assessment.h"
#include "decoder/bits.h"
#include "run/driver.h"
#include "core/session.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

class BitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        fakeConsole.plain = true;      // collects what ReportLine prints
        session.options.autoMode = true;       // detail lines reach the screen and the plain lines
        session.console.automatic = session.options.autoMode;
        UseTestCalibration();
    }
    TempDirectory dir;
};

// A lead-in cycle of 40 samples (measured as 41) puts the decoder on a
// trough, so the cycles after it are measured exactly.
constexpr int leadIn = 40;
constexpr int leadInMeasured = 41;

void OpenAfterLeadIn(std::vector<TestCycle> cycles, int padding = 8)
{
    cycles.insert(cycles.begin(), TestCycle{leadIn, 0, 20});
    OpenSamples(CycleSamples(cycles, padding));
    ResetDecoder();
    ReadBit();
}

TEST_F(BitsTest, DecidesEachCycleByLengthOrByItsCrest)
{
    struct Case {
        const char* what;
        int zero, one;
        TestCycle cycle;
        int bit;
        const char* line;   // the first of the two report lines, or nullptr
    };
    const Case cases[] = {
        {"11 is a 0", 10, 14, {11, 0, 0}, 0, nullptr},
        {"13 is a 1", 10, 14, {13, 0, 0}, 1, nullptr},
        {"12 above the crest mean", 10, 14, {12, 176, 0}, 1, "WARNING: Dodgy bit, decided 1 on volume."},
        {"12 on the crest mean", 10, 14, {12, 175, 0}, 0, "WARNING: Dodgy bit, decided 0 on volume."},
        {"16 is below 16.8", 10, 14, {16, 0, 0}, 1, nullptr},
        {"17 is too long", 10, 14, {17, 0, 0}, 1, "ERROR: Too long bit sequence:17"},
        {"8 is not below 8.0", 10, 14, {8, 0, 0}, 0, nullptr},
        {"7 is too short", 10, 14, {7, 0, 0}, 0, "ERROR: Too short bit sequence:7"},
        {"exactly 1.2 x 15", 10, 15, {18, 0, 0}, 1, nullptr},
        {"above 1.2 x 15", 10, 15, {19, 0, 0}, 1, "ERROR: Too long bit sequence:19"},
        {"exactly the band below the middle", 10, 27, {16, 240, 10}, 0, nullptr},
        {"exactly the band above the middle", 10, 27, {21, 100, 10}, 1, nullptr},
        {"inside a wider band", 10, 27, {17, 240, 10}, 1, "WARNING: Dodgy bit, decided 1 on volume."},
        {"the middle with no band", 12, 12, {12, 240, 0}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseFakeConsole();
        fakeConsole.plain = true;
        session.options.autoMode = true;
        session.console.automatic = session.options.autoMode;
        UseTestCalibration();
        session.calibration.zeroLength = uint8_t(c.zero);
        session.calibration.oneLength = uint8_t(c.one);
        DeriveThresholds(session.calibration);
        OpenAfterLeadIn({c.cycle});
        session.program.blockSynced = true;
        session.program.byteIndex = 5;
        session.decoder.bitNumber = 3;

        EXPECT_EQ(c.bit, ReadBit());
        EXPECT_EQ(c.cycle.length, session.decoder.cycleStart);
        std::vector<std::string> expected;
        if (c.line) {
            expected.push_back(c.line);
            expected.push_back("  " + std::to_string(leadInMeasured + c.cycle.length) + "/Prog.pos:5 bit:3");
        }
        EXPECT_EQ(expected, fakeConsole.plainLines);
        bool error = c.line && c.line[0] == 'E';
        EXPECT_EQ(error, session.program.bitErrorSeen);
        EXPECT_EQ(c.line && !error ? 1 : 0, session.program.dodgyCount);
    }
}

TEST_F(BitsTest, NothingIsReportedOrListedWhileNotSynced)
{
    OpenAfterLeadIn({{7, 0, 0}, {12, 190, 0}, {17, 0, 0}});
    session.program.blockSynced = false;
    EXPECT_EQ(0, ReadBit());
    EXPECT_EQ(1, ReadBit());   // the crest still decides
    EXPECT_EQ(1, ReadBit());
    EXPECT_TRUE(fakeConsole.plainLines.empty());
    EXPECT_EQ(0, session.program.dodgyCount);
    EXPECT_FALSE(session.program.bitErrorSeen);
}

TEST_F(BitsTest, TheListHoldsThirtyTwoDodgyBitsAndTheNextIsAnError)
{
    std::vector<TestCycle> cycles;
    for (int i = 0; i < 33; i++)
        cycles.push_back({12, i % 3 == 0 ? 190 : 160, 0});
    OpenAfterLeadIn(cycles);
    session.program.blockSynced = true;
    for (int i = 0; i < 33; i++) {
        session.program.byteIndex = i / 8;
        session.decoder.bitNumber = uint8_t(i % 8);
        EXPECT_EQ(i % 3 == 0 ? 1 : 0, ReadBit()) << i;
        EXPECT_EQ(i == 32, session.program.bitErrorSeen) << i;
    }
    EXPECT_EQ(32, session.program.dodgyCount);
    for (int i = 0; i < 32; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i / 8, session.program.dodgyBits[i].byteIndex);
        EXPECT_EQ(i % 8, session.program.dodgyBits[i].bitNumber);
        EXPECT_EQ(i % 3 == 0 ? 1 : 0, session.program.dodgyBits[i].decidedValue);
    }
    // The 33rd is reported like the others although it is not listed.
    ASSERT_EQ(66u, fakeConsole.plainLines.size());
    EXPECT_EQ("WARNING: Dodgy bit, decided 0 on volume.", fakeConsole.plainLines[64]);
    EXPECT_EQ("  " + std::to_string(leadInMeasured + 33 * 12) + "/Prog.pos:4 bit:0", fakeConsole.plainLines[65]);
}

TEST_F(BitsTest, SlopeTurnsTooCloseToTheCycleStartOrWithoutACrestDoNotEndIt)
{
    // After the lead-in's closing sample (96): a crest within halfGap (2)
    // samples of the start, or a crest whose first falling sample is 0, is
    // no crest, so the trough after it does not end the cycle.
    struct Case {
        const char* what;
        std::vector<uint8_t> cycle;
        int length;
    };
    const Case cases[] = {
        {"wiggle at the start", {150, 140, 200, 250, 160, 100, 60, 20, 96}, 9},
        {"crest level 0", {150, 250, 0, 20, 150, 250, 160, 80, 20, 96}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseFakeConsole();
        UseTestCalibration();
        std::vector<uint8_t> samples = CycleSamples({{leadIn, 0, 20}}, 0);
        samples.insert(samples.end(), c.cycle.begin(), c.cycle.end());
        samples.push_back(96);
        OpenSamples(samples);
        ResetDecoder();
        ReadBit();
        ReadBit();
        EXPECT_EQ(c.length, session.decoder.cycleStart);
    }
}

TEST_F(BitsTest, StepsUpToTheThresholdKeepTheSlope)
{
    // With threshold 5, the falls of 5 after the top do not turn the slope,
    // so the crest is the fall of 6 and the cycle is measured from there.
    session.calibration.volumeThreshold = 5;
    std::vector<uint8_t> samples = CycleSamples({{leadIn, 0, 20}}, 0);
    for (uint8_t level : {150, 250, 245, 240, 234, 150, 60, 20, 96})
        samples.push_back(level);
    samples.push_back(96);
    OpenSamples(samples);
    ResetDecoder();
    ReadBit();
    ReadBit();
    EXPECT_EQ(234, session.decoder.cyclePeak);
    EXPECT_EQ(9, session.decoder.cycleStart);
}

TEST_F(BitsTest, EndOfInputInsideACycleGivesZero)
{
    std::vector<uint8_t> samples = CycleSamples({{leadIn, 0, 20}}, 0);
    for (uint8_t level : {100, 250, 200, 100})
        samples.push_back(level);
    OpenSamples(samples);
    ResetDecoder();
    ReadBit();
    EXPECT_EQ(0, ReadBit());
    EXPECT_TRUE(session.stop.endOfInput);
    EXPECT_EQ(int64_t(samples.size()), session.counters.samplePos);
}

TEST_F(BitsTest, LowerCaseQStopsTheRun)
{
    OpenAfterLeadIn({{10, 0, 0}, {14, 0, 0}});
    TypeKeys("q");
    session.console.keyPollCounter = 0;
    int64_t before = session.counters.samplePos;
    EXPECT_EQ(0, ReadBit());
    EXPECT_TRUE(session.stop.quitRequested);
    EXPECT_EQ(before, session.counters.samplePos);
}

} // namespace
