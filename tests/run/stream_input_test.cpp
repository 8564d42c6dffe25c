// A sound stream that cannot seek as input: standard input as "-",
// /dev/stdin, a named pipe and a process substitution, kept in a temporary
// file while the run goes back in it (a repair, the reports' plots).
#include <gtest/gtest.h>

#include <algorithm>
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

// Raw samples of the layout that --raw-rate, --raw-bits and --raw-channels
// give decode as the WAV file of the same samples does, from a file or a
// pipe; without the options a raw file stays 8-bit mono without a rate.
TEST(StreamInputTest, RawSamplesOfAGivenLayout)
{
    TempDirectory dir;
    encode::TapeProgram game = RandomProgram("GAME", 300, 5);
    struct Case { int bits; int channels; int rate; std::string options; std::string channelLine; };
    const Case cases[] = {
        {16, 2, 44100, "--raw-rate=44100 --raw-bits=16 --raw-channels=2", "Channels:2 (Stereo)"},
        {8, 1, 48000, "--raw-rate=48000", "Channels:1 (Mono)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        encode::EncodeSettings settings;
        settings.bitsPerSample = c.bits;
        settings.channels = c.channels;
        settings.sampleRate = c.rate;
        recordings::WriteRecording("tape.wav", {game}, settings);
        std::vector<unsigned char> wav = ReadFileBytes("tape.wav");
        ASSERT_EQ("data", std::string(wav.begin() + 36, wav.begin() + 40));
        WriteFileBytes("tape.raw", std::vector<unsigned char>(wav.begin() + 44, wav.end()));
        const double seconds = double(wav.size() - 44) / (c.bits / 8 * c.channels) / c.rate;
        const std::string commands[] = {
            "$O -A -Cl --report=r.json tape.wav",
            "$O -A -Cl --report=r.json " + c.options + " tape.raw",
            "cat tape.raw | $O -A -Cl --report=r.json " + c.options + " -",
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            const bool raw = command.find("raw") != std::string::npos;
            fs::remove("GAME.PRG");
            BinaryRun run = Shell(command);
            EXPECT_EQ(0, run.exitCode) << run.output << run.errors;
            EXPECT_EQ(recordings::PrgBytes(game), ReadFileBytes("GAME.PRG"));
            const std::vector<std::string> format = {raw ? "Format:RAW" : "Format:PCM", "Bits:" + std::to_string(c.bits),
                                                     "Rate:" + std::to_string(c.rate), c.channelLine};
            auto at = std::search(run.lines.begin(), run.lines.end(), format.begin(), format.end());
            EXPECT_NE(run.lines.end(), at) << run.output;
            nlohmann::json input = nlohmann::json::parse(std::ifstream("r.json"), nullptr, false)["input"];
            EXPECT_EQ(raw ? "RAW" : "WAV", input["format"]);
            EXPECT_EQ(c.rate, input["rate"]);
            EXPECT_EQ(c.bits, input["bits"]);
            EXPECT_EQ(c.channels, input["channels"]);
            EXPECT_DOUBLE_EQ(seconds, input["seconds"].get<double>());
        }
    }
    BinaryRun run = Shell("$O -A --report=r.json tape.raw");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(recordings::PrgBytes(game), ReadFileBytes("GAME.PRG"));
    EXPECT_FALSE(HasLine(run.lines, "Format:RAW"));
    nlohmann::json input = nlohmann::json::parse(std::ifstream("r.json"), nullptr, false)["input"];
    EXPECT_TRUE(input["rate"].is_null());
    EXPECT_TRUE(input["seconds"].is_null());
}

} // namespace
