// platform/process.h
// The one way the program ends: the terminal is restored first (and a test
// harness gets its look at the final state), then the process exits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using ExitHook = void (*)(int exitCode);
extern ExitHook exitHook;          // run before exiting; set by main() and by tests

// Bytes a unit keeps back for a later block write: written out before the
// process ends, also when a signal ends it, so that a file keeps every byte
// it was given. Set while such bytes may be pending; null otherwise.
using PendingWrites = void (*)();
extern PendingWrites pendingWrites;
extern void* pendingContext;         // the record the hook writes from, for a hook that needs one
void WritePendingBytes();            // runs the hook once, then clears it

// Files written from what the run has found (its reports), once, on the way
// out through EndProcess, after the pending bytes and before the exit hook.
// Set by the driver when such files are asked for; cleared before it runs.
using FinalWrites = void (*)();
extern FinalWrites finalWrites;

[[noreturn]] void EndProcess(int exitCode);

// The exit codes a script can act on, beside 0 and the error number that an
// unexpected file failure ends the process with.
constexpr int exitAttention = 1;       // a program failed, is doubtful or incomplete; or none found
constexpr int exitUsage = 64;          // the command line was rejected
constexpr int exitNoInput = 66;        // an input cannot be read or used
constexpr int exitCannotCreate = 73;   // an output (log, report, TAP image) cannot be created

// One line of code page 437 text on standard error, as UTF-8.
void StandardErrorLine(const char* text);

// A copy of this program run on one job of a larger run: its standard input
// is /dev/null, its standard output, standard error and descriptor 3 (named
// to it by the environment variable in childSummaryVariable) lead to files
// in memory that the parent reads when it has ended.
struct ChildProcess {
    int pid = -1;              // -1: it could not be started
    int output = -1;
    int errors = -1;
    int summary = -1;
};
extern const char* const childSummaryVariable;
// Starts the program itself with the arguments (without argv[0]) in the
// directory; false, with the error number in `failure`, when it could not.
bool StartSelf(const std::vector<std::string>& arguments, const std::string& directory, ChildProcess& child,
               int& failure);
// Waits for one child to end: its pid and exit code (128 + the signal that
// ended it); -1 when there is none.
int WaitForChild(int& exitCode);
// The whole content of a child's memory file; the file is closed.
std::string TakeChildText(int& descriptor);
int ProcessorCount();
// The memory this process holds, its own pages whole and those it shares
// with other processes (a worker and the process it was copied from) split
// among them, in bytes; 0 where the system does not tell.
int64_t OwnMemoryShare();

// A copy of this process, without an exec, that works on beside it and hands
// back what it found in a file in memory (`resultFile`, for TakeChildText).
// Returns the worker's pid in the caller, 0 in the worker, -1 when none could
// be started. The worker never touches the terminal or the keyboard (its
// standard streams lead to /dev/null), dies with the caller, and ends
// through EndWorker; an EndProcess inside it ends it at once, without the
// hooks and exit handlers that belong to the caller.
int StartWorker(int& resultFile);
// What a worker's result file holds from `offset` on, while the worker may
// still be adding to it (the file's position, which the worker writes at,
// is left alone).
std::string ChildTextFrom(int descriptor, int64_t offset);
// In the worker: writes the result to its file and ends it (exit code 0 when
// the result was written whole, 1 otherwise).
[[noreturn]] void EndWorker(int resultFile, const std::string& result);
// In the worker: writes a part of the result at once, so that what it
// found so far is not held in its memory (EndWorker adds the rest); false
// when it could not be written whole.
bool AddWorkerResult(int resultFile, const std::string& part);
// Waits up to `milliseconds` for the worker to end: true, with its exit code
// (128 + the signal that ended it; -1 when it is not a child), once it has.
bool AwaitWorker(int pid, int milliseconds, int& exitCode);
// Ends a worker that is no longer wanted and waits for it.
void StopWorker(int pid);
// Creates the directory and its parents; true when it exists afterwards.
bool MakeDirectories(const std::string& path, std::string& why);

// Some sound libraries print their warnings on standard error, where they
// would break into the text screen. While muted, standard error leads to
// nowhere; unmuting (and EndProcess) gives it back. Calls do not nest.
void MuteStandardError(bool muted);
