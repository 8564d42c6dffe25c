// Recordings of the synthesizer read back by the whole program at 22.05 kHz,
// the lowest rate that carries the bits: a 0 lasts 5.005 samples and a 1
// 6.99, so some of each are rounded to 6 samples, the middle length, and
// are decided by their crest level alone. Every program must come back
// byte for byte, with both kinds of those bits among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using encode::EncodeSettings;
using encode::TapeProgram;

using recordings::PrgBytes;
const auto Program = recordings::RandomProgramAt;

TEST(EncodeThroughDecoder, TwentyTwoKilohertzRecordingsLoadExactly)
{
    struct Case {
        const char* what;
        int bits, channels;
        double noise;
        double amplitude;
        int minStep;
    };
    const Case cases[] = {
        {"8-bit mono", 8, 1, 0, 100, 2},
        {"8-bit stereo", 8, 2, 0, 100, 2},
        {"16-bit mono", 16, 1, 0, 100, 2},
        {"16-bit stereo", 16, 2, 0, 100, 2},
        {"8-bit mono, noise 3", 8, 1, 3, 100, 2},
        {"16-bit stereo, noise 3", 16, 2, 3, 100, 2},
        // A small swing in big steps raises the peaks and lowers some
        // troughs; the crests must still follow the bits.
        {"8-bit mono, small swing", 8, 1, 0, 8, 8},
    };
    const std::vector<TapeProgram> programs = {
        Program("HELLO", 17, 0x0801, 1),
        Program("BIG ONE", 2048, 0x1000, 2),
        Program("THIRD", 300, 0xC000, 3),
    };
    const char* files[] = {"HELLO.PRG", "BIG_ONE.PRG", "THIRD.PRG"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        EncodeSettings s;
        s.sampleRate = 22050;
        s.bitsPerSample = c.bits;
        s.channels = c.channels;
        s.noise = c.noise;
        s.noiseSeed = uint64_t(c.bits * 10 + c.channels);
        s.amplitude = c.amplitude;
        s.minStep = c.minStep;
        s.pilotBytes = 64;
        s.leadMs = 20;
        s.gapMs = 50;
        ASSERT_EQ("", encode::CheckSettings(s));
        std::vector<uint8_t> wav = encode::EncodeRecording(programs, nullptr, s);
        WriteFileBytes("TAPE.WAV", std::vector<unsigned char>(wav.begin(), wav.end()));

        ProgramRun run = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, "END. 3 file(s) extracted or found. Press enter."))
            << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(HasLine(run.lines, "WARNING: Dodgy bit, decided 0 on volume."));
        EXPECT_TRUE(HasLine(run.lines, "WARNING: Dodgy bit, decided 1 on volume."));
        for (size_t i = 0; i < programs.size(); i++)
            EXPECT_EQ(PrgBytes(programs[i]), ReadFileBytes(files[i])) << files[i];
    }
}

}  // namespace
