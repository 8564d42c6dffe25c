// tests/platform/terminal_tmux_test.cpp
// The built program on a real terminal: tmux runs it in a pane of a given
// size, the test types with send-keys and reads the screen with
// capture-pane, and after the program has ended checks that the pane's
// terminal is as a shell expects it (echo and line editing on, cursor
// shown, normal screen).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/run_program.h"

namespace {

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// A recording that keeps the decoder busy for many seconds: a large sparse
// file of silence with a short burst of noise in every megabyte, so that
// bits (and with them the keyboard polls) keep coming.
void WriteLongRecording(const std::string& name)
{
    int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, off_t(1) << 30));
    std::vector<unsigned char> noise(16384);
    uint32_t state = 12345;
    for (unsigned char& sample : noise) {
        state = state * 1103515245 + 12345;
        sample = uint8_t(state >> 24);
    }
    for (off_t at = 0; at < (off_t(1) << 30); at += off_t(1) << 20)
        ASSERT_EQ(ssize_t(noise.size()), pwrite(fd, noise.data(), noise.size(), at));
    close(fd);
}

bool HaveTmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server on a private socket with one pane running `command`
// under bash; the server is killed at the end.
class TmuxPane {
public:
    TmuxPane(int columns, int lines, const std::string& command)
        : socket("orvenda-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++))
    {
        std::string script = command + "; echo EXIT=$?; exec bash --norc --noprofile";
        Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
             " -s t " + Quote("exec bash --norc --noprofile -c " + Quote(script)));
    }
    ~TmuxPane() { Tmux("kill-server"); }

    std::string Tmux(const std::string& arguments)
    {
        return Output("tmux -L " + socket + " " + arguments + " 2>/dev/null");
    }
    std::string Screen() { return Tmux("capture-pane -p -t t"); }
    std::string Format(const std::string& format)
    {
        std::string value = Tmux("display-message -p -t t " + Quote(format));
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }

    // Polls the screen until it holds the text (at most a few seconds).
    bool WaitFor(const std::string& text)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < until) {
            if (Screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The program's process: the one child of the pane's shell.
    int ProgramPid()
    {
        int shell = std::stoi(Format("#{pane_pid}"));
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue;
            // pid (name) state ppid ...: the name may hold spaces, so read after ')'.
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent == shell)
                return std::stoi(entry.path().filename().string());
        }
        return 0;
    }

    // After the program has ended: the normal screen, a visible cursor, and
    // a terminal in the shell's usual modes.
    void ExpectTerminalRestored()
    {
        EXPECT_EQ("0", Format("#{alternate_on}"));
        EXPECT_EQ("1", Format("#{cursor_flag}"));
        Keys("clear Enter 'stty -a; echo STTY-DONE' Enter");
        ASSERT_TRUE(WaitFor("STTY-DONE\n")) << Screen();
        std::string modes = " " + Screen();
        for (char& c : modes)
            if (c == '\n')
                c = ' ';
        for (const char* mode : {" echo ", " icanon ", " isig ", " icrnl ", " ixon "})
            EXPECT_NE(std::string::npos, modes.find(mode)) << mode << " in\n" << modes;
    }

private:
    std::string socket;
    static inline int serial = 0;
};

class TerminalTmuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    std::string Run(const std::string& arguments)
    {
        return "cd " + Quote(directory.path) + " && " + Quote(ORVENDA_BINARY) + " " + arguments;
    }
    TempDirectory directory;
};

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
        ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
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
    ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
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
