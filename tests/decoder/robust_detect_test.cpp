// Sequence detection on recordings made with the encoder and buried in
// Gaussian white noise: it reads what the zero-crossing readings cannot,
// holds on an off-speed copy, claims nothing where the noise has taken the
// program, and reads a loud recording right too without claiming more.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/robust_blocks.h"
#include "decoder/robust_detect.h"
#include "decoder/robust_signal.h"
#include "support/noisy_recording.h"

namespace {

using recordings::NoisyRecording;
using recordings::NoisyProgram;

constexpr double zeroFrames = 44100 / 4405.0;

// The data blocks (checksum dropped) whose repair may be taken.
std::vector<std::vector<uint8_t>> TrustedBlocks(const std::vector<RobustProgram>& programs)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (const RobustProgram& p : programs) {
        if (!p.hasData)
            continue;
        RobustBlock block = p.data;
        if (!RepairTrusted(RepairDataBlock(block)))
            continue;
        block.bytes.pop_back();
        blocks.push_back(block.bytes);
    }
    return blocks;
}

std::vector<std::vector<uint8_t>> Detected(const std::vector<float>& x)
{
    DetectRequest request;
    request.end = x.size();
    request.zeroLength = zeroFrames;
    SignalReport report;
    return TrustedBlocks(DetectPrograms(x, request, report));
}

} // namespace

TEST(RobustDetectTest, ReadsUnderStrongWhiteNoiseWhatTheZeroCrossingReadingsMiss)
{
    const encode::TapeProgram program = NoisyProgram(120, 1);
    const std::vector<float> x = NoisyRecording(program, 6.0, 1);
    // Every way the zero-crossing reading has, both polarities: no block to take.
    for (double width : {1.6, 2.5})
        for (double hysteresis : {0.3, 0.15}) {
            std::vector<RobustBit> normal, inverted;
            SignalReport normalReport, invertedReport;
            DecodeSignal(x, 0, zeroFrames, Reading{width, hysteresis}, normal, normalReport, inverted, invertedReport);
            for (const auto& bits : {normal, inverted})
                for (const std::vector<uint8_t>& block : TrustedBlocks(FindPrograms(bits)))
                    EXPECT_NE(block, program.data);
        }
    const std::vector<std::vector<uint8_t>> detected = Detected(x);
    ASSERT_EQ(detected.size(), 1u);
    EXPECT_EQ(detected[0], program.data);
}

TEST(RobustDetectTest, FollowsTheSpeedOfAnOffSpeedCopy)
{
    const encode::TapeProgram program = NoisyProgram(300, 11);
    const std::vector<std::vector<uint8_t>> detected = Detected(NoisyRecording(program, 7.0, 11, 1.1));
    ASSERT_EQ(detected.size(), 1u);
    EXPECT_EQ(detected[0], program.data);
}

TEST(RobustDetectTest, ClaimsNothingWhereTheNoiseHasTakenTheProgram)
{
    // Noise as loud as the tone: the blocks come out with errors or with
    // bits too unsure for a repair to be taken, and none may be claimed
    // unless it is the program.
    size_t found = 0, refused = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        const encode::TapeProgram program = NoisyProgram(120, seed);
        const std::vector<float> x = NoisyRecording(program, 2.0, seed);
        DetectRequest request;
        request.end = x.size();
        request.zeroLength = zeroFrames;
        SignalReport report;
        const std::vector<RobustProgram> programs = DetectPrograms(x, request, report);
        const std::vector<std::vector<uint8_t>> trusted = TrustedBlocks(programs);
        for (const std::vector<uint8_t>& block : trusted)
            EXPECT_EQ(block, program.data);
        for (const RobustProgram& p : programs)
            found += p.hasData && p.data.complete;
        refused += programs.size() - trusted.size();
    }
    EXPECT_GT(found, 4u);
    EXPECT_GT(refused, 4u);
}

TEST(RobustDetectTest, ReadsALoudRecordingToo)
{
    // A program the zero-crossing readings failed on a loud copy (a lossy
    // codec's smeared cycles) is read again: a clean tone comes out right as
    // read, and no block other than the program's is claimed.
    const encode::TapeProgram program = NoisyProgram(120, 1);
    const std::vector<float> x = NoisyRecording(program, 40.0, 1);
    DetectRequest request;
    request.end = x.size();
    request.zeroLength = zeroFrames;
    SignalReport report;
    const std::vector<RobustProgram> programs = DetectPrograms(x, request, report);
    std::vector<uint8_t> block = program.data;
    uint8_t checksum = 0;
    for (uint8_t b : program.data)
        checksum ^= b;
    block.push_back(checksum);
    size_t right = 0;
    for (const RobustProgram& p : programs)
        right += p.hasData && p.data.bytes == block;
    EXPECT_GT(right, 0u);
    for (const std::vector<uint8_t>& trusted : TrustedBlocks(programs))
        EXPECT_EQ(trusted, program.data);
    EXPECT_GT(DetectBits(x, request).signalToNoise, 0.0);
}
