// The outcome of a run: each program's status on its status line and in the
// report, the hint that names -R, the closing count and the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::RandomProgram;
using Lines = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// The case table below points at these two texts, so a hint reworded in the program has to be
// reworded here too.
const char* const failedHint = "Some programs failed to load: the -R (--robust) decoding may get them back.";
const char* const nothingHint = "No program was found: the -R (--robust) decoding may find what this one missed.";

// Runs the program once per status on a recording built to earn it, then looks for that status in
// the screen lines, in the JSON report and in the exit code.
TEST(OutcomeTest, EachStatusOnItsLineInTheReportAndInTheExitCode)
{
    struct Case {
        const char* status;                   // also the name of the case
        // A function, so that a case's recording is made only when its turn comes in the loop.
        std::function<std::vector<encode::TapeProgram>()> programs;
        // Keys also make the loop create GAME.PRG beforehand and leave out -A.
        const char* keys;                     // typed at the questions, without -A
        int exitCode;
        const char* hint;                     // nullptr: none
        // Damaged programs count too: failed and incomplete expect 1, while skipped expects 0.
        int found;                            // the END line's count
    };
    const Case cases[] = {
        {"ok", [] { return std::vector{RandomProgram("GAME", 40, 1)}; }, nullptr, 0, nullptr, 1},
        {"repaired", [] { return std::vector{RandomProgram("GAME", 40, 3, {{5, 3, 1, 0}})}; }, nullptr, 0, nullptr, 1},
        // Five uncertain bits, two decided wrongly: a hard repair that is
        // probably corrupted.
        {"doubtful",
         [] {
             // Each entry gives byte, bit, value on tape and value decided: {4, 2, 1, 0} is a 1 in
             // byte 4 bit 2 that is read as 0. That entry and the one for byte 15 are the wrong
             // decisions.
             return std::vector{
                 RandomProgram("GAME", 40, 3, {{1, 0, 0, 0}, {4, 2, 1, 0}, {8, 3, 0, 0}, {15, 4, 1, 0}, {30, 5, 0, 0}})};
         },
         nullptr, 1, failedHint, 1},
        {"failed",
         [] {
             // Both uncertain bits are decided as they are on tape, so the failure comes from the
             // broken checksum and not from a misread bit.
             encode::TapeProgram p = RandomProgram("GAME", 40, 3, {{2, 1, 0, 0}, {6, 4, 1, 1}});
             recordings::BreakChecksum(p);
             return std::vector{p};
         },
         nullptr, 1, failedHint, 1},
        {"incomplete",
         [] {
             encode::TapeProgram p = RandomProgram("GAME", 100, 1);
             p.cutAfter = 40;
             return std::vector{p};
         },
         nullptr, 1, failedHint, 1},
        // GAME.PRG exists and the user answers s.
        {"skipped", [] { return std::vector{RandomProgram("GAME", 40, 1)}; }, "s\n", 0, nullptr, 0},
        {"none", [] { return std::vector<encode::TapeProgram>{}; }, nullptr, 1, nothingHint, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new directory for each case, so that a GAME.PRG left by one case is not taken for the
        // output of the next.
        TempDirectory dir;
        recordings::WriteRecording("TAPE.WAV", c.programs());
        Lines arguments = {"--report=run.json", "TAPE.WAV"};
        if (c.keys)
            WriteFileBytes("GAME.PRG", {'O', 'L', 'D'});
        else
            arguments.insert(arguments.begin(), "-A");
        BinaryRun run = RunBinary(ORVENDA_BINARY, arguments, c.keys ? c.keys : "");
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.hint != nullptr, c.hint && HasLine(run.lines, c.hint)) << run.output;
        // Stops the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ("END. " + std::to_string(c.found) + " file(s) extracted or found. Press enter.",
                  run.lines.back());
        // With exceptions turned off, text that is not JSON parses to a discarded value instead of
        // throwing.
        nlohmann::json report = nlohmann::json::parse(std::ifstream("run.json"), nullptr, false);
        // With no program on the tape there is no status line and no entry under programs, so the
        // zero count is all that is left to compare.
        if (std::string(c.status) == "none") {
            EXPECT_EQ(0, report["summary"]["found"]);
            continue;
        }
        EXPECT_TRUE(HasLine(run.lines, std::string("  Status: ") + c.status)) << run.output;
        ASSERT_EQ(1u, report["programs"].size());
        EXPECT_EQ(c.status, report["programs"][0]["status"]);
        // The summary counts programs under the status names, so the status serves as the key.
        EXPECT_EQ(1, report["summary"][c.status]);
        // A program cut off keeps its file under its own name.
        if (std::string(c.status) == "incomplete") {
            // Two bytes of load address and the 40 data bytes before the cut, out of 100: 42 in
            // all.
            EXPECT_EQ(2u + 40u, ReadFileBytes("GAME.PRG").size());
        }
    }
}

// In this table 66 goes with a sound file that cannot be used and 73 with an output that cannot be
// written. All cases share one directory.
TEST(OutcomeTest, ExitCodesOfInputsAndOutputsThatCannotBeUsed)
{
    TempDirectory dir;
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("GAME", 40, 1)});
    WriteFileBytes("EMPTY.RAW", {});
    WriteFileBytes("EMPTY.WAV", {});
    WriteFileBytes("NOISE.WAV", {'R', 'I', 'F', 'F', 1, 2, 3});
    // A directory under a sound file's name serves both as an unusable input and as an output
    // target that cannot be opened for writing.
    std::filesystem::create_directory("FOLDER.WAV");
    // The error is the text standard error must begin with; an empty one means standard error must
    // stay empty.
    struct Case { Lines arguments; int exitCode; const char* error; };
    const Case cases[] = {
        {{"-A", "MISSING.WAV"}, 66, "Error: sound file not found."},
        {{"-A", "FOLDER.WAV"}, 66, "Error: sound file not found."},
        {{"-A", "EMPTY.RAW"}, 66, ""},
        {{"-A", "EMPTY.WAV"}, 66, "ERROR: file not found."},
        {{"-A", "NOISE.WAV"}, 66, "ERROR: file not found."},
        {{"-A", "-L:FOLDER.WAV", "TAPE.WAV"}, 73, "Error: Could not create log file"},
        {{"-A", "--report=FOLDER.WAV/no/r.json", "TAPE.WAV"}, 73, "Error: Could not write report"},
        {{"-A", "--tap=FOLDER.WAV", "TAPE.WAV"}, 73, "Error: Could not write TAP image"},
        {{"-A", "TAPE.WAV"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The directory is shared, so a program saved by an earlier case is removed first;
        // removing a missing file is no error.
        std::filesystem::remove("GAME.PRG");
        BinaryRun run = RunBinary(ORVENDA_BINARY, c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode);
        // Error lines of plain output also go to standard error.
        if (*c.error) {
            // Position 0 means the output starts with the text; details such as a reason may
            // follow it.
            EXPECT_EQ(0u, run.errors.find(c.error)) << run.errors;
        } else {
            EXPECT_EQ("", run.errors);
        }
    }
}

// Compares the complete list of screen lines, so one line too many fails as surely as one missing.
// The -R hint is not among them, although a program failed.
TEST(OutcomeTest, QuietKeepsTheStatusLinesTheErrorsAndTheEnd)
{
    TempDirectory dir;
    encode::TapeProgram broken = RandomProgram("BROKEN", 40, 3, {{2, 1, 0, 0}});
    recordings::BreakChecksum(broken);
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("GAME", 40, 1), broken});
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "-q", "-L:RUN.LOG", "--report=missing/r.json", "TAPE.WAV"});
    // The failed program alone would give 1; the report that cannot be written takes precedence.
    EXPECT_EQ(73, run.exitCode);
    EXPECT_EQ((Lines{"GAME - Loading ready - Checksum OK", "  Status: ok", "BROKEN - ?Load error: Failed checksum",
                     "  Status: failed",
                     "Error: Could not write report missing/r.json (No such file or directory).",
                     "END. 2 file(s) extracted or found. Press enter."}),
              run.lines);
    // The log stays whole.
    Bytes log = ReadFileBytes("RUN.LOG");
    std::string text(log.begin(), log.end());
    // The log's lines end in CR LF, and it holds the search and header lines that -q keeps off the
    // screen.
    EXPECT_NE(std::string::npos, text.find("\r\nSeeking...\r\nHeader found at "));
    EXPECT_NE(std::string::npos, text.find("\r\n  Program name: BROKEN\r\n"));
}

} // namespace
