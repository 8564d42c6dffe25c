// The robust decoding's cut of a long stretch into pieces at its gaps: a
// tape image, whose producer tells where its long pulses hold one level,
// is cut exactly as the same samples read from a raw file are.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/session.h"
#include "decoder/robust_stretch.h"
#include "input/sample_source.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

TEST(RobustStretchTest, ATapeImageIsCutAtItsLongPulsesAsItsSamplesAre)
{
    TempDirectory directory;
    // Runs of short pulses (loud) between long pulses of many lengths, some
    // of them in a row: more than the longest stretch read whole.
    std::mt19937 rng(5);
    std::vector<uint8_t> data;
    for (int piece = 0; piece < 12; piece++) {
        for (uint32_t i = 2000 + rng() % 3000; i > 0; i--)
            data.push_back(uint8_t(rng() % 4 == 0 ? 39 : 28));
        for (int k = piece % 3; k >= 0; k--) {
            uint32_t cycles = piece == 4 ? 0xFFFFFF : 600000 + rng() % 9000000;
            data.insert(data.end(), {0, uint8_t(cycles), uint8_t(cycles >> 8), uint8_t(cycles >> 16)});
        }
    }
    const TapeImageSamples made = MakeTapeImage(data);
    UseFakeConsole();
    RobustLayout layout;
    layout.sampleRate = made.sampleRate;
    layout.frames = int64_t(made.samples.size());
    OpenSoundFile("T.RAW", made.samples);
    const std::vector<std::pair<int64_t, int64_t>> fromSamples = Pieces(layout, 0, layout.frames);
    CloseFile(session.sound.soundFile);
    ASSERT_TRUE(OpenTapeImage(made.image));
    const std::vector<std::pair<int64_t, int64_t>> fromImage = Pieces(layout, 0, layout.frames);
    EXPECT_EQ(fromSamples, fromImage);
    // The long pulses are gaps: the image is cut, not read whole.
    EXPECT_GE(fromImage.size(), 2u);
}
