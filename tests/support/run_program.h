// tests/support/run_program.h
// Runs the whole program in a child process on the fake console, so that
// the paths that end the process can be tested. The child reports its final
// screen, its plain lines and its exit code back to the test.
#pragma once
#include <string>
#include <vector>

struct ProgramRun {
    int exitCode = -1;               // -1: the child did not end through EndProcess
    std::vector<std::string> screen; // rows 1..50 without trailing spaces
    std::vector<std::string> lines;  // what plain output would have printed
};

// Runs RunSession with the arguments (argv[0] is "ORVENDA" unless given) in
// the current directory. `keys` are typed, '\n' as Enter; when they run out,
// input has ended. With `plain`, the run behaves as if the output were not a
// terminal. With `keysWaiting` false the keys are not seen by the key poll of
// the decoding loops, only by the questions that wait for a key or a line.
// The clock ticks on every reading, so the progress bar is redrawn whenever
// it is looked at; with `stillClock` it never ticks.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& keys = "",
                      bool plain = false, bool keysWaiting = true, bool stillClock = false);

// Runs a built program (the program itself, the encoder) in a child process
// with the arguments, in the current directory. Standard input is a pipe
// holding `input` (it must fit the pipe, 64 KB), then closed; standard output
// and standard error are collected. Signals end it with 128 + the signal.
struct BinaryOptions {
    std::string input = {};
    bool inputOpen = false;      // standard input a pipe that stays open and empty (no input)
    bool outputUnread = false;   // standard output a pipe that nobody reads (closed at once)
    bool asNobody = false;       // as root, drop to uid 65534 so that permissions count
    unsigned long fileSizeLimit = 0;   // 0: none; else writes past it fail with EFBIG
    int timeoutSeconds = 0;      // 0: none; else killed after it (exit code 137)
};
struct BinaryRun {
    int exitCode = -1;
    std::string output;               // standard output
    std::vector<std::string> lines;   // its complete lines
    std::string errors;               // standard error
};
BinaryRun RunBinary(const std::string& binary, const std::vector<std::string>& arguments,
                    const BinaryOptions& options);
inline BinaryRun RunBinary(const std::string& binary, const std::vector<std::string>& arguments,
                           const std::string& input = "")
{
    BinaryOptions options;
    options.input = input;
    return RunBinary(binary, arguments, options);
}

// The log (-L:LOG.TXT) of an automatic run of the program on T.WAV with
// `options` in front, in the current folder.
std::string RunLogOf(const std::vector<std::string>& options);

// Whether the line is one of the lines.
bool HasLine(const std::vector<std::string>& lines, const std::string& line);

// A fresh temporary directory that becomes the current directory for the
// test's lifetime; the previous one is restored and the directory removed.
struct TempDirectory {
    std::string path;
    std::string previous;
    TempDirectory();
    ~TempDirectory();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::vector<unsigned char> ReadFileBytes(const std::string& name);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& path = ".");
void WriteFileBytes(const std::string& name, const std::vector<unsigned char>& bytes);
