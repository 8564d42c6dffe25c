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

// Runs the built program in a child process with the arguments, standard
// input from `input`, and collects standard output and the exit code.
struct BinaryRun {
    int exitCode = -1;
    std::string output;
};
BinaryRun RunBinary(const std::string& binary, const std::vector<std::string>& arguments,
                    const std::string& input = "");

// A fresh temporary directory that becomes the current directory for the
// test's lifetime; the previous one is restored and the directory removed.
struct TempDirectory {
    std::string path;
    std::string previous;
    TempDirectory();
    ~TempDirectory();
};

std::vector<unsigned char> ReadFileBytes(const std::string& name);
void WriteFileBytes(const std::string& name, const std::vector<unsigned char>& bytes);
