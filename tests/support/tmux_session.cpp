// tests/support/tmux_session.cpp
#include "support/tmux_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs commands in a private tmux server and reads the terminal back as text. A TmuxPane starts
// the server, sends it keys, polls its screen and kills it when destroyed, each step being a tmux
// command line run through Output. Those lines pass through a shell, so text that must arrive
// unchanged goes through ShellQuote first. Output returns an empty string when the pipe cannot be
// opened.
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

} // namespace

bool HaveTmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ProgramCommand(const std::string& directory, const std::string& arguments)
{
    // The arguments stay unquoted, so the caller can pass several words or redirections and must
    // quote them where needed.
    return "cd " + ShellQuote(directory) + " && " + ShellQuote(ORVENDA_BINARY) + " " + arguments;
}

void WriteLongRecording(const std::string& name)
{
    int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file to 1 GiB without writing it. The loop below then puts 16 KiB of noise at
    // the start of each MiB, 16 MiB in all; the rest reads as zeros.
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

// The script is quoted twice, once for the shell Output starts and once for the one tmux starts.
// Process id and serial number keep socket names apart. The last exec leaves a shell in the pane,
// so the screen and the EXIT line can still be read after the program ends.
TmuxPane::TmuxPane(int columns, int lines, const std::string& command)
    : socket("orvenda-term-" + std::to_string(getpid()) + "-" + std::to_string(serial++))
{
    std::string script = command + "; echo EXIT=$?; exec bash --norc --noprofile";
    Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
         " -s t " + ShellQuote("exec bash --norc --noprofile -c " + ShellQuote(script)));
}

TmuxPane::~TmuxPane() { Tmux("kill-server"); }

std::string TmuxPane::Tmux(const std::string& arguments)
{
    return Output("tmux -L " + socket + " " + arguments + " 2>/dev/null");
}

std::string TmuxPane::Screen() { return Tmux("capture-pane -p -t t"); }

std::string TmuxPane::Format(const std::string& format)
{
    std::string value = Tmux("display-message -p -t t " + ShellQuote(format));
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Unquoted on purpose: the shell splits the words, and tmux reads names such as Enter as keys.
// Type sends its text literally instead.
void TmuxPane::Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }

void TmuxPane::Type(const std::string& text) { Tmux("send-keys -t t -l " + ShellQuote(text)); }

// Text already on the screen counts as well, so wait for something that earlier output does not
// contain.
bool TmuxPane::WaitFor(const std::string& text, int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (Screen().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string TmuxPane::After(const std::string& text)
{
    std::string screen = Screen();
    size_t at = screen.rfind(text);
    return at == std::string::npos ? "" : screen.substr(at + text.size());
}

std::vector<int> ChildrenOf(int pid)
{
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and the read, and many entries in /proc are not
        // processes; both are skipped here.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // pid (name) state ppid ...: the name may hold spaces, so read after ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid)
            children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

int TmuxPane::ProgramPid()
{
    // The pane's own process is the bash running the script, thanks to exec, so the program is its
    // direct child. 0 means none is running.
    std::vector<int> children = ChildrenOf(std::stoi(Format("#{pane_pid}")));
    return children.empty() ? 0 : children.front();
}

// Needs the pane back at its shell prompt, since it types commands there.
void TmuxPane::ExpectTerminalRestored()
{
    EXPECT_EQ("0", Format("#{alternate_on}"));
    EXPECT_EQ("1", Format("#{cursor_flag}"));
    // The quotes keep the echoed command line from matching the marker.
    Keys("clear Enter 'stty -a; echo STTY-\"\"DONE' Enter");
    ASSERT_TRUE(WaitFor("\nSTTY-DONE\n")) << Screen();
    // With spaces on both sides each mode matches as a whole word, so a switched-off "-echo" does
    // not pass for "echo".
    std::string modes = " " + Screen();
    for (char& c : modes)
        if (c == '\n')
            c = ' ';
    for (const char* mode : {" echo ", " icanon ", " isig ", " icrnl ", " ixon "})
        EXPECT_NE(std::string::npos, modes.find(mode)) << mode << " in\n" << modes;
}
