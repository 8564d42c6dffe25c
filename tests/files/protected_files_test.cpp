// The recording being decoded and the open log are never replaced by a file
// that the run creates, whatever the names given or found on tape.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

} // namespace

// The log's name differs from the recording's only in case and must still be recognised as the
// same file. The run ends with code 73 and this one message, and the recording keeps its bytes.
TEST(ProtectedFilesTest, LogNamedLikeTheSoundFileIsRefused)
{
    TempDirectory dir;
    recordings::WriteRecording("TAPE.WAV", {recordings::RandomProgram("GAME", 40, 1)});
    Bytes before = ReadFileBytes("TAPE.WAV");
    ProgramRun run = RunProgram({"-A", "-L:tape.wav", "TAPE.WAV"}, "", true);
    EXPECT_EQ(73, run.exitCode);
    EXPECT_EQ(std::vector<std::string>{"Error: Could not create log file"}, run.lines);
    EXPECT_EQ(before, ReadFileBytes("TAPE.WAV"));
}

TEST(ProtectedFilesTest, ProgramNamedLikeTheSoundFileOrTheLogTakesTheNextNumberedName)
{
    struct Case { const char* what; std::vector<std::string> arguments; const char* keep; const char* saved; };
    // In the first case the recording itself is called GAME.PRG, the name that its program GAME
    // would be saved under. The other two reach the taken name through "-S:", and the number goes
    // before the extension: TAPE.WAV gives TAPE2.WAV.
    const Case cases[] = {
        {"raw recording under the program's file name", {"-A", "GAME.PRG"}, "GAME.PRG", "GAME2.PRG"},
        {"save-as name of the recording", {"-A", "-S:TAPE.WAV", "TAPE.WAV"}, "TAPE.WAV", "TAPE2.WAV"},
        {"save-as name of the log", {"-A", "-L:RUN.LOG", "-S:RUN.LOG", "TAPE.WAV"}, nullptr, "RUN2.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        encode::TapeProgram program = recordings::RandomProgram("GAME", 40, 2);
        recordings::WriteRecording("TAPE.WAV", {program});
        if (std::string(c.arguments.back()) == "GAME.PRG")
            WriteFileBytes("GAME.PRG", ReadFileBytes("TAPE.WAV"));
        // The log does not exist before the run, so its case has no earlier contents to compare
        // and gives no name to keep.
        Bytes before = c.keep ? ReadFileBytes(c.keep) : Bytes{};
        ProgramRun run = RunProgram(c.arguments, "", true);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, "GAME - Loading ready - Checksum OK"));
        EXPECT_EQ(recordings::PrgBytes(program), ReadFileBytes(c.saved));
        if (c.keep) {
            EXPECT_EQ(before, ReadFileBytes(c.keep));
        }
    }
}
