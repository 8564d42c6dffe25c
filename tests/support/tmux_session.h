// tests/support/tmux_session.h
// The built program on a real terminal: a tmux server on a private socket
// runs a command in one pane of a given size; the test types with
// send-keys, reads the screen with capture-pane and polls for text with a
// deadline instead of sleeping.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

bool HaveTmux();
std::string ShellQuote(const std::string& text);   // one word for sh, quotes and all
// The shell command that runs the built program with `arguments` in `directory`.
std::string ProgramCommand(const std::string& directory, const std::string& arguments);

// Tests of the program under tmux: skipped where tmux is missing; Run gives
// the command that runs the program in the test's own directory.
class TmuxProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    std::string Run(const std::string& arguments) { return ProgramCommand(directory.path, arguments); }
    TempDirectory directory;
};

// A 1 GiB sparse raw recording that keeps the decoder busy for many seconds:
// silence with a short burst of noise in every megabyte, so that bits (and
// with them the keyboard polls) keep coming.
void WriteLongRecording(const std::string& name);

// The processes whose parent is `pid` (ended ones not yet waited for too).
std::vector<int> ChildrenOf(int pid);

// One tmux server with one pane running `command` under bash. When the
// command ends, the pane shows "EXIT=" and its exit code, and a shell takes
// over the pane. The server is killed when the pane goes out of scope.
class TmuxPane {
public:
    TmuxPane(int columns, int lines, const std::string& command);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    std::string Tmux(const std::string& arguments);
    std::string Screen();                            // the visible pane, one line per row
    std::string Format(const std::string& format);   // display-message of the pane
    void Keys(const std::string& keys);              // send-keys arguments, e.g. "y" or "C-c"
    void Type(const std::string& text);              // literal text, no key names

    // Polls the screen until it holds the text; false after the deadline.
    bool WaitFor(const std::string& text, int seconds = 8);
    // The screen text behind the last place where `text` stands, or "" if absent.
    std::string After(const std::string& text);

    int ProgramPid();                // the process the pane's shell runs, 0 if none
    // After the program has ended: the normal screen, a visible cursor, and
    // a terminal in the shell's usual modes (echo and line editing on).
    void ExpectTerminalRestored();

private:
    std::string socket;
    static inline int serial = 0;
};
