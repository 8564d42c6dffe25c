// The tape image's pulses of a sound file metered on several processors are
// the very bytes of the one pass over the stream: for a WAV file (its
// samples after the header) and a raw one, each channel on its own, both
// mixed, inverted.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/session.h"
#include "input/parallel_stream.h"
#include "input/stream_meter.h"
#include "platform/process.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

// Cycles of changing length and loudness with silences between, a
// different tape on each channel, a little more than two chunks of the
// parallel pass.
std::vector<uint8_t> StereoSamples(size_t frames)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * 4);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> hiss(-300, 300);
    double phase[2] = {0, 0};
    for (size_t f = 0; f < frames; f++) {
        for (int c = 0; c < 2; c++) {
            const size_t part = (f + size_t(c) * 70001) / 150000;
            const bool silence = part % 4 == 3;
            const double length = 9 + double((f / (c ? 37 : 53)) % 7) * 2.3;
            const double amplitude = part % 3 == 1 ? 6000 : 20000;
            phase[c] += 1 / length;
            double v = silence ? hiss(random) : -amplitude * std::cos(2 * std::numbers::pi * phase[c]);
            int16_t s = int16_t(std::lround(v));
            bytes.push_back(uint8_t(s));
            bytes.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    return bytes;
}

class ParallelStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        if (ProcessorCount() < 2)
            GTEST_SKIP() << "one processor: the parallel pass is not taken";
    }
    void TearDown() override
    {
        CloseFile(session.sound.soundFile);
        session.options.channel = 'B';
        session.options.invertMask = 0;
    }
    TempDirectory dir;
};

TEST_F(ParallelStreamTest, GivesTheBytesOfTheOnePass)
{
    const size_t frames = (size_t(1) << 21) + 12345;
    const std::vector<uint8_t> samples = StereoSamples(frames);
    struct Case {
        const char* name;
        bool wav;
        char channel;
        uint8_t invert;
    };
    const Case cases[] = {
        {"TAPE.WAV", true, 'B', 0},
        {"TAPE.WAV", true, 'L', 0},
        {"TAPE.WAV", true, 'R', 0xFF},
        {"TAPE.RAW", false, 'R', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " -C" << c.channel << (c.invert ? " -I" : ""));
        CloseFile(session.sound.soundFile);
        OpenSoundFile(c.name, c.wav ? WavFile(1, 2, 44100, 16, samples) : samples);
        session.sound.sixteenBit = true;
        session.sound.stereo = true;
        session.options.channel = c.channel;
        session.options.invertMask = c.invert;
        const double cyclesPerSample = 985248.0 / 44100;
        std::vector<uint8_t> parallel, one;
        int64_t pulses = 0;
        ASSERT_TRUE(MeasureStreamInParallel(cyclesPerSample, parallel, pulses));
        const int64_t onePulses = MeasureStream(cyclesPerSample, one);
        EXPECT_GT(onePulses, 100000);
        EXPECT_EQ(onePulses, pulses);
        EXPECT_TRUE(one == parallel);
    }
}

} // namespace
