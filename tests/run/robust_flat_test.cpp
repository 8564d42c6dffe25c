// -R on a long recording without a fast-save program: where the recording
// is flat but for a program in the C64's own format, that program still
// loads (its pulses are measured, not let go as those of a silence), and
// a recording flat throughout gives the classic run's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/encode.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

// The lines of a run but for those that only -R prints or only the
// classic run does.
std::vector<std::string> SharedLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.rfind("Robust: ", 0) != 0 && line.find("decoding may find what this one missed") == std::string::npos)
            kept.push_back(line);
    return kept;
}

TEST(RobustFlatRecording, AProgramInASilenceStillLoadsAndASilenceGivesTheClassicLines)
{
    TempDirectory dir;
    // Long enough that -R measures its levels before it decodes it: over
    // a minute and a half of exact silence after the program.
    encode::EncodeSettings settings;
    settings.romHeaderLeader = 1500;
    settings.romDataLeader = 500;
    settings.tailMs = 100000;
    encode::TapeProgram rom = recordings::RandomProgramAt("P0", 300, 0x0801, 40);
    rom.format = encode::TapeFormat::rom;
    recordings::WriteRecording("T.WAV", {rom}, settings);
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-R", "-A", "T.WAV"});
    EXPECT_TRUE(HasLine(run.lines, "P0 - Loading ready - Checksum OK")) << run.output;
    EXPECT_EQ(ReadFileBytes("P0.PRG"), recordings::PrgBytes(rom));

    // The same length of silence alone.
    settings.leadMs = 100000;
    settings.tailMs = 0;
    recordings::WriteRecording("S.WAV", {}, settings);
    BinaryRun classic = RunBinary(ORVENDA_BINARY, {"-A", "S.WAV"});
    BinaryRun robust = RunBinary(ORVENDA_BINARY, {"-R", "-A", "S.WAV"});
    EXPECT_EQ(SharedLines(classic.lines), SharedLines(robust.lines)) << robust.output;
}

} // namespace
