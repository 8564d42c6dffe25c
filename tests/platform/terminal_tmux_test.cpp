// tests/platform/terminal_tmux_test.cpp
// The built program on a real terminal: tmux runs it in a pane of a given
// size, the test types with send-keys and reads the screen with
// capture-pane, and after the program has ended checks that the pane's
// terminal is as a shell expects it (echo and line editing on, cursor
// shown, normal screen).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/run_program.h"
#include "support/tmux_session.h"

namespace {

class TerminalTmuxTest : public TmuxProgramTest {};

TEST_F(TerminalTmuxTest, DrawsTheScreenAndRestoresTheTerminalAfterEnter)
{
    for (int lines : {50, 24}) {
        SCOPED_TRACE(lines);
        TmuxPane pane(80, lines, Run("NOFILE.WAV"));
        ASSERT_TRUE(pane.WaitFor("Press enter.")) << pane.Screen();
        EXPECT_EQ("1", pane.Format("#{alternate_on}"));
        EXPECT_EQ("0", pane.Format("#{cursor_flag}"));    // hidden while the program runs
        EXPECT_EQ("Loading was unsuccessful.\n"
                  "Error: sound file not found.\n"
                  "END. 0 file(s) extracted or found. Press enter.\n",
                  pane.Screen().substr(0, 103));
        pane.Keys("Enter");
        ASSERT_TRUE(pane.WaitFor("EXIT=66")) << pane.Screen();
        // The last screen stays readable on the normal screen.
        EXPECT_NE(std::string::npos, pane.Screen().find("Error: sound file not found.\n"));
        pane.ExpectTerminalRestored();
    }
}

TEST_F(TerminalTmuxTest, InterruptsEndAtOnceWithTheTerminalRestored)
{
    WriteLongRecording(directory.path + "/LONG.RAW");
    struct Case { const char* what; const char* arguments; const char* waitFor; const char* exit; };
    const Case cases[] = {
        {"Ctrl-C at the final prompt", "NOFILE.WAV", "Press enter.", "EXIT=130"},
        {"Ctrl-C while decoding", "LONG.RAW", "Seeking...", "EXIT=130"},
        {"SIGTERM while decoding", "LONG.RAW", "Seeking...", "EXIT=143"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxPane pane(80, 24, Run(c.arguments));
        ASSERT_TRUE(pane.WaitFor(c.waitFor)) << pane.Screen();
        if (std::string(c.exit) == "EXIT=143") {
            int pid = pane.ProgramPid();
            ASSERT_GT(pid, 0);
            kill(pid, SIGTERM);
        } else {
            pane.Keys("C-c");
        }
        ASSERT_TRUE(pane.WaitFor(c.exit)) << pane.Screen();
        pane.ExpectTerminalRestored();
    }
}

TEST_F(TerminalTmuxTest, QuitKeyStopsTheDecodeInRawMode)
{
    WriteLongRecording(directory.path + "/LONG.RAW");
    TmuxPane pane(80, 50, Run("LONG.RAW"));
    ASSERT_TRUE(pane.WaitFor("Seeking...")) << pane.Screen();
    pane.Keys("q");                                   // no Enter: raw mode takes the key at once
    ASSERT_TRUE(pane.WaitFor("Press enter.")) << pane.Screen();
    EXPECT_EQ(std::string::npos, pane.Screen().find("EXIT="));
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor("EXIT=1")) << pane.Screen();
    pane.ExpectTerminalRestored();
}

TEST_F(TerminalTmuxTest, SmallTerminalKeepsBarAndStatusRowAndRedrawsOnResize)
{
    WriteLongRecording(directory.path + "/LONG.RAW");
    TmuxPane pane(80, 10, Run("LONG.RAW"));
    ASSERT_TRUE(pane.WaitFor("Seeking...")) << pane.Screen();
    std::string small = pane.Screen();
    EXPECT_EQ(0u, small.find("LONG.RAW")) << small;                    // row 1 on the first line
    EXPECT_NE(std::string::npos, small.find(" Start ")) << small;      // with the progress bar
    EXPECT_EQ(std::string::npos, small.find("Assessing sound file")) << small;  // row 2 out of sight
    pane.Tmux("resize-window -t t -x 80 -y 50");
    ASSERT_TRUE(pane.WaitFor("Assessing sound file 100%")) << pane.Screen();
    EXPECT_NE(std::string::npos, pane.Screen().find("Seeking...")) << pane.Screen();
    pane.Keys("C-c");
    ASSERT_TRUE(pane.WaitFor("EXIT=130")) << pane.Screen();
    pane.ExpectTerminalRestored();
}

} // namespace
