// run/batch.h
// Many recordings in one run (--out=DIR): each one is decoded by a copy of
// this program of its own, in its own folder DIR/NAME/, N at a time. Their
// lines are printed in the order of the arguments whatever N is, and
// DIR/summary.csv and the closing table give every recording's counts. One
// recording's failure never stops the others.
#pragma once
#include <string>
#include <vector>

#include "core/session.h"

[[noreturn]] void RunBatch(const Options& options, ConsoleLog& console, int argc, const char* const* argv);

// The folder names of the recordings, in order: the file name without its
// extension, numbered from 2 when two meet.
std::vector<std::string> FolderNames(const std::vector<Recording>& recordings);
// The arguments every recording's run gets: the command line without the
// program's name, the recordings, their takes, --out and -j; the files that
// -L, --report, --html and --tap name are put inside the recording's folder.
std::vector<std::string> CommonArguments(int argc, const char* const* argv);

// In the run of one recording of a batch: its counts for the summary, on
// the descriptor the batch named. Does nothing in any other run.
void WriteBatchRow(const Session& s, int exitCode);

extern const char* const summaryHeader;   // the first line of summary.csv
// The environment variable that hands each recording's run the batch's
// command line as typed (a JSON list of its arguments), for its reports.
extern const char* const batchArgumentsVariable;
// The arguments as typed: in a recording's run of a batch, the batch's;
// otherwise argv without the program's name.
std::vector<std::string> TypedCommandLine(int argc, const char* const* argv);
