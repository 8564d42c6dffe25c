// Whole runs with further takes of one tape (--take=FILE): recordings made
// with the encoder, each take damaged elsewhere, so that a program no take
// holds whole comes out exact from them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/wav_writer.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

encode::EncodeSettings Settings(int rate = 44100)
{
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.sampleRate = rate;
    return settings;
}

using Damage = std::function<void(std::vector<int16_t>& samples)>;

void WriteTake(const std::string& file, const std::vector<encode::TapeProgram>& programs,
               const encode::EncodeSettings& settings, const Damage& damage, double speed = 1.0)
{
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    for (encode::Cycle& c : cycles)
        c.length *= speed;
    std::vector<int16_t> samples = encode::RenderSignal(cycles, settings);
    damage(samples);
    WriteFileBytes(file, encode::WavBytes(encode::StandardLayout(settings.sampleRate, 1, 16),
                                          encode::PcmBytes({samples}, 16)));
}

void Clean(std::vector<int16_t>&) {}

// Silence over a share of the recording (0..1 of its samples).
Damage MuteAt(double from, double to)
{
    return [from, to](std::vector<int16_t>& samples) {
        size_t a = size_t(from * double(samples.size())), b = size_t(to * double(samples.size()));
        std::fill(samples.begin() + long(a), samples.begin() + long(b), int16_t(0));
    };
}

std::string LogOf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = {"-A", "-L:LOG.TXT"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunBinary(ORVENDA_BINARY, all);
    Bytes log = ReadFileBytes("LOG.TXT");
    return std::string(log.begin(), log.end());
}

bool Recovered(const encode::TapeProgram& program, const std::string& file)
{
    return ReadFileBytes(file) == recordings::PrgBytes(program);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::vector<encode::TapeProgram> TwoPrograms()
{
    return {recordings::RandomProgram("FIRST", 900, 21), recordings::RandomProgram("SECOND", 700, 22)};
}

TEST(TakesRunTest, DropoutsAtOtherPlacesOnEachTakeComeOutExactTogether)
{
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    TempDirectory directory;
    // Each take loses a stretch inside both programs' data blocks, each
    // take elsewhere.
    WriteTake("A.WAV", programs, Settings(), [](std::vector<int16_t>& s) {
        MuteAt(0.20, 0.22)(s);
        MuteAt(0.74, 0.76)(s);
    });
    WriteTake("B.WAV", programs, Settings(), [](std::vector<int16_t>& s) {
        MuteAt(0.30, 0.32)(s);
        MuteAt(0.84, 0.86)(s);
    });
    for (const char* alone : {"A.WAV", "B.WAV"}) {
        SCOPED_TRACE(alone);
        std::string log = LogOf({"-R", alone});
        EXPECT_FALSE(Recovered(programs[0], "FIRST.PRG") && Recovered(programs[1], "SECOND.PRG")) << log;
    }
    std::string log = LogOf({"-R", "A.WAV", "--take=B.WAV"});
    EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << log;
    EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG")) << log;
    EXPECT_EQ(Count(log, "Takes: FIRST from 2 takes; take 2 decided "), 1u) << log;
    EXPECT_EQ(Count(log, "Header found at "), 2u) << log;
}

} // namespace
