// Recovery inside whole runs: recordings whose uncertain bits are decided
// wrongly, the repaired files, and the run going on (or not) afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "run/driver.h"
#include "core/session.h"
#include "encode/encode.h"
#include "input/sample_source.h"
#include "input/wav_reader.h"
#include "platform/console.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using encode::TapeProgram;

using Dodgy = recordings::UncertainBit;
using recordings::PrgBytes;
using recordings::RandomProgram;

// 8-bit mono; the gap is longer than the reader's buffer, so the samples
// skipped when decoding resumes after a recovery are silence.
void WriteRecording(const std::vector<TapeProgram>& programs) { recordings::WriteRecording("TAPE.WAV", programs); }

std::string Flip(const Dodgy& d)
{
    return "Trying to flip byte " + std::to_string(d.byteIndex) + " bit " + std::to_string(d.bit) + " from " +
           std::to_string(d.decided) + " to " + std::to_string(1 - d.decided);
}

// The lines from the failed load of GAME to the separator behind it.
Lines RecoveryBlock(const Lines& lines)
{
    auto from = std::find(lines.begin(), lines.end(), "GAME - ?Load error: Failed checksum");
    auto to = std::find(from, lines.end(), "-----------");
    return Lines(from, to == lines.end() ? to : to + 1);
}

TEST(RecoveryRunTest, RepairedFilesAndTheNextProgram)
{
    struct Case {
        const char* what;
        std::vector<Dodgy> dodgy;
        bool checksumWrong;      // a wrong bit that no cycle shows as uncertain
        size_t flips;            // "Trying to flip" lines before easy recovery ends
        Lines hard;              // from the announcement on; empty when easy recovery succeeds
        const char* status;      // GAME's: repaired, doubtful (probably corrupted) or failed
    };
    const Case cases[] = {
        {"one wrong bit", {{5, 3, 1, 0}}, false, 1, {}, "repaired"},
        {"three bits, the second wrong", {{2, 0, 0, 0}, {9, 5, 1, 0}, {20, 7, 1, 1}}, false, 2, {}, "repaired"},
        {"two bits, both wrong",
         {{3, 1, 1, 0}, {10, 6, 0, 1}},
         false,
         2,
         {"  Attempting hard recovery, 4 permutations to do...", "", "The winning combination:",
          "byte 3 bit 1 flipped from 0 to 1", "byte 10 bit 6 flipped from 1 to 0", "  Hard recovery was successful"},
         "repaired"},
        {"five bits, two wrong",
         {{1, 0, 0, 0}, {4, 2, 1, 0}, {8, 3, 0, 0}, {15, 4, 1, 0}, {30, 5, 0, 0}},
         false,
         5,
         {"  Attempting hard recovery, 32 permutations to do...", "", "The winning combination:",
          "byte 4 bit 2 flipped from 0 to 1", "byte 15 bit 4 flipped from 0 to 1", "  Hard recovery was successful",
          "  BUT Program is probably corrupted."},
         "doubtful"},
        {"the wrong bit not listed",
         {{2, 1, 0, 0}, {6, 4, 1, 1}},
         true,
         2,
         {"  Attempting hard recovery, 4 permutations to do...", "", "  Hard recovery was unsuccessful"},
         "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        TapeProgram game = RandomProgram("GAME", 40, 3, c.dodgy);
        if (c.checksumWrong)
            recordings::BreakChecksum(game);
        TapeProgram next = RandomProgram("NEXT", 30, 4);
        WriteRecording({game, next});

        ProgramRun run = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
        bool repaired = std::string(c.status) == "repaired";
        EXPECT_EQ(repaired ? 0 : 1, run.exitCode);
        Lines expected = {"GAME - ?Load error: Failed checksum", "Attempting to recover...GAME.PRG press S to skip."};
        for (size_t i = 0; i < c.flips; i++)
            expected.push_back(Flip(c.dodgy[i]));
        if (c.hard.empty()) {
            expected.push_back("  Easy recovery was successful - Program is probably OK.");
        } else {
            expected.push_back("  Easy recovery was unsuccessful");
            expected.insert(expected.end(), c.hard.begin(), c.hard.end());
        }
        expected.push_back(std::string("  Status: ") + c.status);
        expected.push_back("-----------");
        EXPECT_EQ(expected, RecoveryBlock(run.lines)) << ::testing::PrintToString(run.lines);

        // A repaired file holds the program as saved on tape; an unrepaired
        // one the bits as decided.
        EXPECT_EQ(c.checksumWrong ? PrgBytes(game, c.dodgy) : PrgBytes(game), ReadFileBytes("GAME.PRG"));
        EXPECT_TRUE(HasLine(run.lines, "NEXT - Loading ready - Checksum OK"));
        EXPECT_EQ(PrgBytes(next), ReadFileBytes("NEXT.PRG"));
        EXPECT_EQ("END. 2 file(s) extracted or found. Press enter.", run.lines.back());
    }
}

// A keyboard whose one key turns up once hard recovery has announced itself;
// ReportLine's plain lines are collected.
std::deque<int> pendingKeys;
Lines plainLines;

bool KeyOnceAnnounced()
{
    bool announced = std::any_of(plainLines.begin(), plainLines.end(), [](const std::string& line) {
        return line.rfind("  Attempting hard recovery, ", 0) == 0;
    });
    return announced && !pendingKeys.empty();
}

int TakeKey()
{
    if (pendingKeys.empty())
        return -1;
    int key = pendingKeys.front();
    pendingKeys.pop_front();
    return key;
}

uint32_t ticks = 0;
uint32_t Ticks() { return ticks++; }
void CollectLine(const char* text) { plainLines.push_back(text); }

const ConsoleDevice keyDevice = {KeyOnceAnnounced, TakeKey, Ticks, nullptr, nullptr, CollectLine, nullptr};

TEST(RecoveryRunTest, SkipOrQuitDuringHardRecovery)
{
    // Seven uncertain bits decided right and a wrong checksum: no combination
    // passes, and the key ends the search after the first one.
    struct Case {
        int key;
        bool quit;
    };
    const Case cases[] = {{'S', false}, {'s', false}, {'Q', true}, {27, true}};
    std::vector<Dodgy> dodgy;
    for (int j = 0; j < 7; j++)
        dodgy.push_back({size_t(3 + 4 * j), j, j & 1, j & 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TempDirectory dir;
        TapeProgram game = RandomProgram("GAME", 40, 3, dodgy);
        recordings::BreakChecksum(game);
        TapeProgram next = RandomProgram("NEXT", 30, 4);
        WriteRecording({game, next});

        UseFakeConsole();
        consoleDevice = &keyDevice;
        plainLines.clear();
        pendingKeys = {c.key};
        Session& s = session;
        s.options.autoMode = true;
        s.console.automatic = s.options.autoMode;
        s.sound.soundFileName = "TAPE.WAV";
        ASSERT_TRUE(OpenSource(s.sound.soundFile, s.sound.soundFileName));
        ASSERT_NE(0, ReportWavFormat(session));
        PrepareDecoding(session);
        while (!s.stop.quitRequested && !s.stop.endOfInput)
            SearchPass(session);
        CloseFile(s.sound.soundFile);

        Lines block = RecoveryBlock(plainLines);
        ASSERT_LE(size_t(6), block.size()) << ::testing::PrintToString(plainLines);
        EXPECT_EQ((Lines{"  Attempting hard recovery, 128 permutations to do...", "", "  Hard recovery interrupted.          ",
                         "  Hard recovery was unsuccessful", "  Status: failed", "-----------"}),
                  Lines(block.end() - 6, block.end()));
        EXPECT_EQ(c.quit, s.stop.quitRequested);
        EXPECT_EQ(PrgBytes(game, dodgy), ReadFileBytes("GAME.PRG"));
        bool nextFound = std::find(plainLines.begin(), plainLines.end(), "NEXT - Loading ready - Checksum OK") !=
                         plainLines.end();
        EXPECT_EQ(!c.quit, nextFound);
        EXPECT_EQ(c.quit ? 1 : 2, s.counters.filesFound);
    }
}

} // namespace
