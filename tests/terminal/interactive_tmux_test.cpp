// tests/terminal/interactive_tmux_test.cpp
// Every question and key of an interactive run, answered on a real terminal:
// tmux runs the built program in a pane, the test types what a user would
// and reads what the pane shows, and after the program has ended the
// terminal is back in the shell's modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_recordings.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using recordings::Bytes;
using recordings::PrgBytes;
using recordings::RandomProgram;

const char* const overwriteQuestion = "  File GAME.PRG exists. Overwrite (y/n/s/q)?";
const std::string namePrompt = "  Please enter new file name: ";
// The pane as captured has no trailing spaces.
const std::string namePromptShown = "  Please enter new file name:";

class InteractiveTmuxTest : public TmuxProgramTest {
protected:
    // Answers the final question and checks the ending and the terminal.
    void PressEnterAndExpectEnd(TmuxPane& pane, const std::string& summary, int exitCode = 0)
    {
        ASSERT_TRUE(pane.WaitFor(summary)) << pane.Screen();
        EXPECT_EQ(std::string::npos, pane.Screen().find("EXIT=")) << pane.Screen();  // still waiting
        pane.Keys("Enter");
        ASSERT_TRUE(pane.WaitFor("EXIT=" + std::to_string(exitCode))) << pane.Screen();
        pane.ExpectTerminalRestored();
    }
};

TEST_F(InteractiveTmuxTest, OverwriteQuestionAnswered)
{
    encode::TapeProgram game = RandomProgram("GAME", 300, 1);
    encode::TapeProgram next = RandomProgram("NEXT", 30, 2);
    recordings::WriteRecording("TAPE.WAV", {game, next});
    const Bytes old = {1, 8, 'O', 'L', 'D'};
    struct Case {
        const char* keys;         // the answer; for n the typed name follows
        const char* typedName;
        const char* result;       // the line that follows the answer
        const char* summary;
        const char* newFile;      // created besides NEXT.PRG, or ""
    };
    const Case cases[] = {
        {"y", "", "GAME - Loading ready - Checksum OK", "END. 2 file(s) extracted or found. Press enter.", "GAME.PRG"},
        {"n", "other.prg", "GAME - Loading ready - Checksum OK", "END. 2 file(s) extracted or found. Press enter.",
         "other.prg"},
        {"s", "", "File skipped", "END. 1 file(s) extracted or found. Press enter.", ""},
        {"q", "", "User interrupt", "END. 0 file(s) extracted or found. Press enter.", ""},
    };
    for (int lines : {50, 24}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(lines) + " lines, answer " + c.keys);
            for (const char* name : {"GAME.PRG", "NEXT.PRG", "other.prg"})
                fs::remove(name);
            WriteFileBytes("GAME.PRG", old);
            TmuxPane pane(80, lines, Run("TAPE.WAV"));
            ASSERT_TRUE(pane.WaitFor(overwriteQuestion)) << pane.Screen();
            pane.Keys("x");           // any other key asks again
            ASSERT_TRUE(pane.WaitFor(std::string(overwriteQuestion) + "\n" + overwriteQuestion)) << pane.Screen();
            pane.Keys(c.keys);
            if (*c.typedName) {
                ASSERT_TRUE(pane.WaitFor(namePromptShown)) << pane.Screen();
                pane.Type(c.typedName);
                ASSERT_TRUE(pane.WaitFor(namePrompt + c.typedName)) << pane.Screen();   // echoed
                pane.Keys("Enter");
            }
            ASSERT_TRUE(pane.WaitFor(c.result)) << pane.Screen();
            PressEnterAndExpectEnd(pane, c.summary);
            std::string newFile = c.newFile;
            EXPECT_EQ(newFile == "GAME.PRG" ? PrgBytes(game) : old, ReadFileBytes("GAME.PRG"));
            if (newFile == "other.prg") {
                EXPECT_EQ(PrgBytes(game), ReadFileBytes("other.prg"));
            }
            EXPECT_EQ(std::string(c.keys) != "q", fs::exists("NEXT.PRG"));
        }
    }
}

TEST_F(InteractiveTmuxTest, NamelessProgramNamedAtThePrompt)
{
    encode::TapeProgram game = RandomProgram("", 200, 3);
    recordings::WriteRecording("TAPE.WAV", {game});
    TmuxPane pane(80, 24, Run("TAPE.WAV"));
    ASSERT_TRUE(pane.WaitFor("  File was saved without a name.\n" + namePromptShown))
        << pane.Screen();
    EXPECT_EQ("1", pane.Format("#{cursor_flag}"));     // shown while a name is typed
    pane.Type("game.prg");
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor("GAME - Loading ready - Checksum OK")) << pane.Screen();
    EXPECT_NE(std::string::npos, pane.Screen().find(namePrompt + "game.prg\n")) << pane.Screen();
    EXPECT_EQ("0", pane.Format("#{cursor_flag}"));
    PressEnterAndExpectEnd(pane, "END. 1 file(s) extracted or found. Press enter.");
    EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
}

TEST_F(InteractiveTmuxTest, PipedAnswersAndOutputToAFile)
{
    encode::TapeProgram game = RandomProgram("GAME", 200, 3);
    encode::TapeProgram next = RandomProgram("NEXT", 30, 4);
    recordings::WriteRecording("TAPE.WAV", {game, next});
    const Bytes old = {1, 8, 'O', 'L', 'D'};
    {
        // The screen on the terminal, the answers a line at a time from a pipe.
        WriteFileBytes("GAME.PRG", old);
        WriteFileBytes("NEXT.PRG", old);
        TmuxPane pane(80, 24, "printf 'n\\nNEWNAME\\ny\\n' | (" + Run("TAPE.WAV") + ")");
        ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
        EXPECT_EQ(PrgBytes(game), ReadFileBytes("NEWNAME"));
        EXPECT_EQ(old, ReadFileBytes("GAME.PRG"));
        EXPECT_EQ(PrgBytes(next), ReadFileBytes("NEXT.PRG"));
        pane.ExpectTerminalRestored();
    }
    {
        // Output to a file: nothing on the terminal waits for an Enter.
        TmuxPane pane(80, 24, Run("-A TAPE.WAV > out.txt"));
        ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
        Bytes out = ReadFileBytes("out.txt");
        EXPECT_NE(std::string::npos,
                  std::string(out.begin(), out.end()).find("END. 2 file(s) extracted or found. Press enter.\n"));
        EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
        pane.ExpectTerminalRestored();
    }
}

TEST_F(InteractiveTmuxTest, AQuestionWithTheOutputInAFileIsAskedOnTheTerminal)
{
    // The lines go to a file, the keys come from the terminal: the question
    // and the answer typed appear on the terminal (standard error), and the
    // file holds the lines as before.
    encode::TapeProgram game = RandomProgram("GAME", 200, 3);
    recordings::WriteRecording("TAPE.WAV", {game});
    WriteFileBytes("GAME.PRG", {1, 8, 'O', 'L', 'D'});
    TmuxPane pane(80, 24, Run("TAPE.WAV > out.txt"));
    ASSERT_TRUE(pane.WaitFor(overwriteQuestion)) << pane.Screen();
    pane.Keys("x");
    ASSERT_TRUE(pane.WaitFor(std::string(overwriteQuestion) + " x\n" + overwriteQuestion)) << pane.Screen();
    pane.Keys("n");
    ASSERT_TRUE(pane.WaitFor(namePromptShown)) << pane.Screen();
    pane.Type("mine.prx");
    pane.Keys("BSpace");
    pane.Type("g");
    ASSERT_TRUE(pane.WaitFor(namePrompt + "mine.prg")) << pane.Screen();
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
    EXPECT_EQ(PrgBytes(game), ReadFileBytes("mine.prg"));
    Bytes out = ReadFileBytes("out.txt");
    EXPECT_NE(std::string::npos, std::string(out.begin(), out.end()).find(std::string(overwriteQuestion) + " \n" +
                                                                          overwriteQuestion + " \n" + namePrompt + "\n"));
    pane.ExpectTerminalRestored();
}

TEST_F(InteractiveTmuxTest, Utf8NamesAsShownAndTyped)
{
    encode::TapeProgram game = RandomProgram("", 200, 3);
    recordings::WriteRecording("t\u00e1pe.wav", {game});
    TmuxPane pane(80, 24, Run("t\u00e1pe.wav"));
    ASSERT_TRUE(pane.WaitFor("T\u00e1PE.WAV\n")) << pane.Screen();
    ASSERT_TRUE(pane.WaitFor(namePromptShown)) << pane.Screen();
    pane.Type("caf\u00e9");
    ASSERT_TRUE(pane.WaitFor(namePrompt + "caf\u00e9")) << pane.Screen();   // echoed as typed
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor("CAF\u00e9 - Loading ready - Checksum OK")) << pane.Screen();
    PressEnterAndExpectEnd(pane, "END. 1 file(s) extracted or found. Press enter.");
    EXPECT_EQ(PrgBytes(game), ReadFileBytes("CAF\u00e9.PRG"));
}

TEST_F(InteractiveTmuxTest, QuitKeysStopTheDecode)
{
    WriteLongRecording("LONG.RAW");
    for (const char* key : {"Q", "Escape"}) {
        SCOPED_TRACE(key);
        TmuxPane pane(80, 50, Run("LONG.RAW"));
        ASSERT_TRUE(pane.WaitFor("Seeking...")) << pane.Screen();
        pane.Keys(key);
        ASSERT_TRUE(pane.WaitFor("-----------\nEND. 0 file(s) extracted or found. Press enter.")) << pane.Screen();
        PressEnterAndExpectEnd(pane, "Press enter.", 1);   // nothing found
    }
}

TEST_F(InteractiveTmuxTest, SkipOrQuitDuringHardRecovery)
{
    // Rightly decided uncertain bits and a checksum none of their
    // combinations meets: easy recovery fails, and the hard search over
    // 2^22 combinations runs until a key stops it.
    const std::vector<recordings::UncertainBit> bits = recordings::RightlyDecided(22, 3, 90);
    encode::TapeProgram game = RandomProgram("GAME", 2000, 5, bits);
    recordings::BreakChecksum(game);
    encode::TapeProgram next = RandomProgram("NEXT", 30, 6);
    recordings::WriteRecording("TAPE.WAV", {game, next});
    struct Case {
        const char* key;
        const char* summary;
        bool nextFound;
    };
    const Case cases[] = {
        {"s", "END. 2 file(s) extracted or found. Press enter.", true},
        {"Q", "END. 1 file(s) extracted or found. Press enter.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fs::remove("GAME.PRG");
        fs::remove("NEXT.PRG");
        TmuxPane pane(80, 50, Run("TAPE.WAV"));
        ASSERT_TRUE(pane.WaitFor("Attempting to recover...GAME.PRG press S to skip.\n"
                                 "  Easy recovery was unsuccessful\n"
                                 "  Attempting hard recovery, 4194304 permutations to do...\n"))
            << pane.Screen();
        pane.Keys(c.key);
        // The closing line covers a progress line of up to 38 characters;
        // of a longer one (a million combinations or more) the tail stays.
        ASSERT_TRUE(pane.WaitFor("\n  Hard recovery was unsuccessful\n  Status: failed\n-----------\n")) << pane.Screen();
        std::string closing = pane.Screen();
        closing = closing.substr(0, closing.find("\n  Hard recovery was unsuccessful\n"));
        EXPECT_EQ(0u, closing.substr(closing.rfind('\n') + 1).find("  Hard recovery interrupted.")) << closing;
        ASSERT_TRUE(pane.WaitFor(c.summary)) << pane.Screen();
        EXPECT_EQ(c.nextFound, pane.Screen().find("NEXT - Loading ready - Checksum OK") != std::string::npos);
        PressEnterAndExpectEnd(pane, c.summary, 1);
        EXPECT_EQ(PrgBytes(game, bits), ReadFileBytes("GAME.PRG"));
        EXPECT_EQ(c.nextFound, fs::exists("NEXT.PRG"));
    }
}

TEST_F(InteractiveTmuxTest, CtrlCAtAQuestionOrDuringRecoveryLeavesTheTerminalSane)
{
    const std::vector<recordings::UncertainBit> bits = recordings::RightlyDecided(22, 3, 90);
    encode::TapeProgram game = RandomProgram("GAME", 2000, 5, bits);
    recordings::BreakChecksum(game);
    recordings::WriteRecording("RECOVER.WAV", {game});
    recordings::WriteRecording("NAMELESS.WAV", {RandomProgram("", 50, 7)});
    struct Case {
        const char* what;
        const char* arguments;
        const char* waitFor;
        bool gameExists;           // GAME.PRG there before the run
    };
    const Case cases[] = {
        {"at the overwrite question", "RECOVER.WAV", overwriteQuestion, true},
        {"while a name is typed", "NAMELESS.WAV", "  File was saved without a name.", false},
        {"during hard recovery", "RECOVER.WAV", "permutations to do...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("GAME.PRG");
        if (c.gameExists)
            WriteFileBytes("GAME.PRG", {1, 8});
        TmuxPane pane(80, 24, Run(c.arguments));
        ASSERT_TRUE(pane.WaitFor(c.waitFor)) << pane.Screen();
        if (std::string(c.arguments) == "NAMELESS.WAV")
            pane.Type("half a na");
        pane.Keys("C-c");
        ASSERT_TRUE(pane.WaitFor("EXIT=130")) << pane.Screen();
        // It ended where it stood: the last screen shows no later step.
        EXPECT_EQ(std::string::npos, pane.Screen().find("Press enter.")) << pane.Screen();
        EXPECT_EQ(std::string::npos, pane.Screen().find("Hard recovery")) << pane.Screen();
        pane.ExpectTerminalRestored();
        if (c.gameExists) {
            EXPECT_EQ((Bytes{1, 8}), ReadFileBytes("GAME.PRG"));   // the question was not answered
        } else if (std::string(c.arguments) == "RECOVER.WAV") {
            EXPECT_EQ(PrgBytes(game, bits), ReadFileBytes("GAME.PRG"));   // saved as decided
        }
    }
}

TEST_F(InteractiveTmuxTest, FailedLogWriteEndsWithItsReportOnTheNormalScreen)
{
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("GAME", 50, 1)});
    TmuxPane pane(80, 24, Run("-L:/dev/full TAPE.WAV"));
    ASSERT_TRUE(pane.WaitFor("EXIT=28")) << pane.Screen();
    EXPECT_NE(std::string::npos, pane.Screen().find("Runtime error 28: write failed on /dev/full")) << pane.Screen();
    pane.ExpectTerminalRestored();
    EXPECT_FALSE(fs::exists("GAME.PRG"));
}

} // namespace
