// A sound stream that cannot seek as input: standard input as "-",
// /dev/stdin, a named pipe and a process substitution, kept in a temporary
// file while the run goes back in it (a repair, the reports' plots).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support/run_program.h"
#include "support/test_recordings.h"

namespace fs = std::filesystem;

namespace {

using recordings::RandomProgram;

// Runs a shell command line with the built program as $O.
BinaryRun Shell(const std::string& command)
{
    return RunBinary("/bin/bash", {"-c", "O='" + std::string(ORVENDA_BINARY) + "'; " + command});
}

bool TemporaryFileLeft()
{
    for (const fs::directory_entry& e : fs::directory_iterator("."))
        if (e.path().filename().string().rfind("orvenda-stream-", 0) == 0)
            return true;
    return false;
}

TEST(StreamInputTest, APipedRecordingWithARepair)
{
    TempDirectory dir;
    // One wrong uncertain bit: the repair goes back in the stream's file.
    encode::TapeProgram game = RandomProgram("GAME", 40, 3, {{5, 3, 1, 0}});
    encode::TapeProgram next = RandomProgram("NEXT", 30, 4);
    recordings::WriteRecording("tape.wav", {game, next});
    ASSERT_EQ(0, mkfifo("fifo", 0644));
    const char* const commands[] = {
        "cat tape.wav | $O -A --report=r.json -",
        "cat tape.wav | $O -A --report=r.json /dev/stdin",
        "$O -A --report=r.json <(cat tape.wav)",
        "cat tape.wav > fifo & $O -A --report=r.json fifo",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        fs::remove("GAME.PRG");
        fs::remove("NEXT.PRG");
        BinaryRun run = Shell(command);
        EXPECT_EQ(0, run.exitCode) << run.output << run.errors;
        EXPECT_TRUE(HasLine(run.lines, "  Easy recovery was successful - Program is probably OK.")) << run.output;
        EXPECT_TRUE(HasLine(run.lines, "  Status: repaired"));
        EXPECT_EQ(recordings::PrgBytes(game), ReadFileBytes("GAME.PRG"));
        EXPECT_EQ(recordings::PrgBytes(next), ReadFileBytes("NEXT.PRG"));
        nlohmann::json report = nlohmann::json::parse(std::ifstream("r.json"), nullptr, false);
        EXPECT_EQ("repaired", report["programs"][0]["status"]);
        EXPECT_FALSE(TemporaryFileLeft());
    }
}

TEST(StreamInputTest, AStreamThatEndsEarlyKeepsWhatCame)
{
    TempDirectory dir;
    recordings::WriteRecording("tape.wav", {RandomProgram("GAME", 2000, 1)});
    size_t size = fs::file_size("tape.wav");
    BinaryRun run = Shell("head -c " + std::to_string(size * 3 / 4) + " tape.wav | $O -A -");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(HasLine(run.lines, "GAME - ?Load error: User interrupt or unexpected end of file")) << run.output;
    EXPECT_TRUE(HasLine(run.lines, "  Status: incomplete"));
    EXPECT_LT(1000u, ReadFileBytes("GAME.PRG").size());
    EXPECT_FALSE(TemporaryFileLeft());

    // Ctrl-C while the stream comes ends the stream, not the run. (A
    // background job of a shell starts with SIGINT ignored; the reader
    // takes it all the same.)
    fs::remove("GAME.PRG");
    ASSERT_EQ(0, mkfifo("fifo", 0644));
    run = Shell("(head -c " + std::to_string(size * 3 / 4) +
                " tape.wav; exec sleep 20) > fifo 2>/dev/null & writer=$!; $O -A - < fifo > out.txt & pid=$!; "
                "sleep 1; kill -INT $pid; wait $pid; echo EXIT=$?; kill $writer; cat out.txt");
    EXPECT_TRUE(HasLine(run.lines, "EXIT=1")) << run.output;
    EXPECT_TRUE(HasLine(run.lines, "  Status: incomplete"));
    EXPECT_LT(1000u, ReadFileBytes("GAME.PRG").size());
    EXPECT_FALSE(TemporaryFileLeft());

    // Nothing at all is an empty input.
    run = Shell("$O -A - < /dev/null");
    EXPECT_EQ(66, run.exitCode);
    EXPECT_FALSE(TemporaryFileLeft());
}

} // namespace
