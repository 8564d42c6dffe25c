// Whole runs on a recording buried in white noise as loud as half the
// tone: the classic decoding and the zero-crossing readings of -R lose the
// program, the sequence detector brings it back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "encode/wav_writer.h"
#include "support/noisy_recording.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

void WriteNoisyWav(const std::vector<float>& x)
{
    std::vector<int16_t> samples(x.size());
    for (size_t i = 0; i < x.size(); i++)
        samples[i] = int16_t(std::clamp(std::lround(double(x[i]) * 32768.0), -32768l, 32767l));
    WriteFileBytes("T.WAV", encode::WavBytes(encode::StandardLayout(44100, 1, 16), encode::PcmBytes({samples}, 16)));
}

} // namespace

TEST(RobustDetectRunTest, AProgramUnderWhiteNoiseIsReadBySequenceDetection)
{
    TempDirectory directory;
    const encode::TapeProgram program = recordings::NoisyProgram(120, 1);
    WriteNoisyWav(recordings::NoisyRecording(program, 6.0, 1));
    std::string classic = RunLogOf({});
    EXPECT_EQ(classic.find("NOISY - Loading ready - Checksum OK"), std::string::npos) << classic;
    std::string robust = RunLogOf({"-R"});
    EXPECT_NE(robust.find("Robust: read from the channel, sequence detection."), std::string::npos) << robust;
    EXPECT_NE(robust.find("NOISY - Loading ready - Checksum OK"), std::string::npos) << robust;
    EXPECT_EQ(ReadFileBytes("NOISY.PRG"), recordings::PrgBytes(program));
}
