// The robust decoding of a long recording with its pieces shared out among
// workers: the very log and files of the decoding in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/wav_writer.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

TEST(RobustWorkersTest, PiecesDecodedByWorkersGiveTheLogAndFilesOfOneProcess)
{
    TempDirectory directory;
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    const encode::TapeProgram first = recordings::RandomProgram("FIRST", 700, 21),
                              second = recordings::RandomProgram("SECOND", 900, 22);
    // Two programs clipped to both rails (which the classic decoding cannot
    // read), more than a minute and a half of silence apart: the recording
    // is cut into pieces there, one for each worker.
    std::vector<int16_t> samples = encode::RenderSignal(encode::RecordingCycles({first}, settings), settings);
    samples.resize(samples.size() + size_t(100 * settings.sampleRate), 0);
    const std::vector<int16_t> after = encode::RenderSignal(encode::RecordingCycles({second}, settings), settings);
    samples.insert(samples.end(), after.begin(), after.end());
    for (int16_t& v : samples)
        v = int16_t(std::clamp(int32_t(v) * 40, -32768, 32767));
    WriteFileBytes("T.WAV", encode::WavBytes(encode::StandardLayout(settings.sampleRate, 1, 16),
                                             encode::PcmBytes({samples}, 16)));

    const std::string alone = RunLogOf({"-R", "-j", "1"});
    const std::vector<unsigned char> firstAlone = ReadFileBytes("FIRST.PRG"), secondAlone = ReadFileBytes("SECOND.PRG");
    EXPECT_EQ(firstAlone, recordings::PrgBytes(first));
    EXPECT_EQ(secondAlone, recordings::PrgBytes(second));
    ASSERT_EQ(std::remove("FIRST.PRG"), 0);
    ASSERT_EQ(std::remove("SECOND.PRG"), 0);

    const std::string shared = RunLogOf({"-R", "-j", "2"});
    EXPECT_EQ(shared, alone);
    EXPECT_EQ(ReadFileBytes("FIRST.PRG"), firstAlone);
    EXPECT_EQ(ReadFileBytes("SECOND.PRG"), secondAlone);
}

} // namespace
