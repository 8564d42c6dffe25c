// Tape images written by the encoder, read back by the whole program: every
// version and clock, pulses all too short or too long, pulses that jitter,
// and an image whose pulses near the boundary between 0 and 1 are left to
// the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/tap_writer.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using encode::EncodeSettings;
using encode::TapeProgram;
using encode::TapSettings;
using recordings::PrgBytes;

EncodeSettings ShortTape()
{
    EncodeSettings s;
    s.pilotBytes = 64;
    s.leadMs = 20;
    s.gapMs = 200;
    return s;
}

const std::vector<TapeProgram>& Programs()
{
    static const std::vector<TapeProgram> programs = {
        recordings::RandomProgramAt("FIRST", 700, 0x0801, 11),
        recordings::RandomProgramAt("SECOND ONE", 3000, 0xC000, 12),
    };
    return programs;
}
const char* const programFiles[] = {"FIRST.PRG", "SECOND_O.PRG"};

void ExpectProgramsBack(const std::vector<unsigned char>& image, const char* name,
                        const std::vector<std::string>& options = {})
{
    TempDirectory dir;
    WriteFileBytes(name, image);
    std::vector<std::string> arguments = options;
    arguments.push_back("-A");
    arguments.push_back(name);
    ProgramRun run = RunProgram(arguments, "\n", true);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(HasLine(run.lines, "END. 2 file(s) extracted or found. Press enter."))
        << ::testing::PrintToString(run.lines);
    EXPECT_FALSE(HasLine(run.lines, "Warning: Possible difficulties discovered in differentiating between"));
    for (size_t i = 0; i < Programs().size(); i++)
        EXPECT_EQ(PrgBytes(Programs()[i]), ReadFileBytes(programFiles[i])) << programFiles[i];
    // Positions count pulses: the lead silence, 64 pilot bytes and the sync.
    EXPECT_TRUE(HasLine(run.lines, "Header found at " + std::to_string(1 + 64 * 8 + 10 * 8) + "."));
}

TEST(TapRoundTrip, EveryVersionAndClockGivesTheProgramsBack)
{
    struct Case { const char* what; int version; bool ntsc; const char* name; std::vector<std::string> options; };
    const Case cases[] = {
        {"version 0, PAL", 0, false, "TAPE.TAP", {}},
        {"version 1, PAL", 1, false, "tape.tap", {}},
        {"version 2, PAL", 2, false, "TAPE.WAV", {}},   // the bytes decide, not the name
        {"version 0, NTSC", 0, true, "TAPE", {}},
        {"version 1, NTSC", 1, true, "TAPE.TAP", {}},
        {"version 2, NTSC", 2, true, "TAPE.TAP", {}},
        {"version 1, PAL, robust decoding", 1, false, "TAPE.TAP", {"-R"}},
        {"version 2, NTSC, robust decoding", 2, true, "TAPE.TAP", {"-R"}},
        // Pulses have no polarity or channel; a threshold below the steps changes nothing.
        {"version 1, PAL, -I -CL -T10", 1, false, "TAPE.TAP", {"-I", "-CL", "-T10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapSettings tap{c.version, c.ntsc};
        std::vector<uint8_t> bytes = encode::EncodeTapImage(Programs(), ShortTape(), tap);
        ExpectProgramsBack(bytes, c.name, c.options);
    }
}

TEST(TapRoundTrip, PulsesOffTheirLengthStillDecode)
{
    struct Case { const char* what; double scale; int jitterUnits; bool ntsc; };
    const Case cases[] = {
        {"every pulse 6 % short", 0.94, 0, false},
        {"every pulse 7 % long", 1.07, 0, false},
        {"jitter of up to 2 units", 1.0, 2, false},
        {"NTSC, 6 % short with jitter", 0.94, 2, true},
        {"NTSC, 7 % long with jitter", 1.07, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapSettings tap{1, c.ntsc};
        EncodeSettings s = ShortTape();
        std::vector<double> pulses =
            encode::PulseCycles(encode::RecordingCycles(Programs(), s), s.sampleRate, tap);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> jitter(-c.jitterUnits, c.jitterUnits);
        for (double& p : pulses)
            p = std::round(p * c.scale / 8.0 + (p < 2000 ? jitter(random) : 0)) * 8.0;
        ExpectProgramsBack(encode::TapBytes(pulses, tap), "TAPE.TAP");
    }
}

// A 0 bit stretched to 35 units lies in the uncertain band and its crest,
// which follows the pulse's exact length, decides it wrongly as a 1: the
// checksum fails and the repair flips it back. A 0 bit of 33 units is
// uncertain too but decided rightly. The lines count pulses.
TEST(TapRoundTrip, PulsesNearTheBoundaryAreLeftToTheRepair)
{
    TempDirectory dir;
    EncodeSettings s = ShortTape();
    TapSettings tap;
    TapeProgram program = recordings::RandomProgramAt("EDGE", 400, 0x0801, 5);
    const int marker = 77;   // marks the overridden cycles in the stream
    for (size_t byte : {5, 9})
        program.data[byte] &= 0x7F;
    program.overrides.push_back({5, 0, encode::Cycle{10.0, marker, false}});
    program.overrides.push_back({9, 0, encode::Cycle{10.0, marker + 1, false}});
    std::vector<encode::Cycle> cycles = encode::RecordingCycles({program}, s);
    std::vector<double> pulses = encode::PulseCycles(cycles, s.sampleRate, tap);
    size_t wrong = 0;
    for (size_t i = 0; i < cycles.size(); i++) {
        if (cycles[i].crestLevel == marker) {
            pulses[i] = 35 * 8;
            wrong = i;
        } else if (cycles[i].crestLevel == marker + 1) {
            pulses[i] = 33 * 8;
        }
    }
    WriteFileBytes("EDGE.TAP", encode::TapBytes(pulses, tap));
    ProgramRun run = RunProgram({"-A", "EDGE.TAP"}, "\n", true);
    EXPECT_TRUE(HasLine(run.lines, "WARNING: Dodgy bit, decided 1 on volume.")) << ::testing::PrintToString(run.lines);
    EXPECT_TRUE(HasLine(run.lines, "  " + std::to_string(wrong + 1) + "/Prog.pos:5 bit:0"));
    EXPECT_TRUE(HasLine(run.lines, "WARNING: Dodgy bit, decided 0 on volume."));
    EXPECT_TRUE(HasLine(run.lines, "  Easy recovery was successful - Program is probably OK."));
    EXPECT_EQ(PrgBytes(program), ReadFileBytes("EDGE.PRG"));
}

TEST(TapRoundTrip, DamagedImagesGiveOneClearLine)
{
    std::vector<uint8_t> whole = encode::EncodeTapImage(Programs(), ShortTape(), TapSettings{});
    struct Case {
        const char* what;
        size_t keep;            // bytes kept
        int version;            // written over the version byte, or -1
        const char* line;
        int programs;           // found, or -1 when the run ends after the line
    };
    const Case cases[] = {
        {"version 5", whole.size(), 5, "ERROR: Unknown TAP version:5", -1},
        {"a header cut short", 16, -1, "ERROR: TAP header is cut short.", -1},
        {"cut inside the second program", whole.size() - 2000, -1,
         "Warning: TAP image is cut short; its last pulse or pulses are missing.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        std::vector<unsigned char> image(whole.begin(), whole.begin() + long(c.keep));
        if (c.version >= 0)
            image[12] = uint8_t(c.version);
        WriteFileBytes("TAPE.TAP", image);
        ProgramRun run = RunProgram({"-A", "TAPE.TAP"}, "\n", true);
        EXPECT_EQ(c.programs < 0 ? 66 : 1, run.exitCode);   // an unusable image; a program cut off
        ASSERT_TRUE(HasLine(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        if (c.programs < 0) {
            EXPECT_EQ(c.line, run.lines.back());
            EXPECT_TRUE(ReadFileBytes(programFiles[0]).empty());
        } else {
            EXPECT_EQ(PrgBytes(Programs()[0]), ReadFileBytes(programFiles[0]));
            EXPECT_TRUE(HasLine(run.lines, "END. " + std::to_string(c.programs) +
                                               " file(s) extracted or found. Press enter."));
        }
    }
}

}  // namespace
