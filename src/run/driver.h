// run/driver.h
// The run from start to end: start-up, the settings report, the search loop
// that finds one program after another, recovery of failed programs, and the
// closing summary. Every path ends the process through EndProcess.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/session.h"
#include "core/short_string.h"
#include "decoder/takes.h"

// The run of the command line: it hands the run's records, or the parts
// each step uses, down to the steps below. `s` is the process's run
// (`session`), whose records the bit decoder reads as well.
[[noreturn]] void RunSession(Session& s, int argc, const char* const* argv);
// The records a run starts with as the parsed options give them: the sound
// file to read, the first program's file name (-S:), the threshold in force,
// and how the console's lines go (quiet, automatic).
void StartFromOptions(const Options& o, Session& s);
// Checks the WAV header and reports its lines; the sample rate, or 0 when
// the file cannot be decoded.
int32_t ReportWavFormat(Session& s);
// Reports the lines that describe the input and keeps them for the reports.
void ReportFormatLines(ConsoleLog& console, RunRecord& record, const std::vector<ShortString>& lines);
// Decides how the sound file is read (the WAV check, libsndfile or raw
// samples) and reports its format lines; false when it cannot be decoded.
bool ReportSoundFormat(Session& s);
// Reports, once, that the sound file turned out damaged or cut short.
void ReportSoundFault(ConsoleLog& console, SoundInput& sound);
// The steps of the run between the format check and the closing summary,
// for callers that drive the search themselves (the fuzzing harness); `s`
// is the process's run, whose records the bit decoder reads as well.
void PrepareDecoding(Session& s);      // assessment, settings report, thresholds, position 0
void SearchPass(Session& s);           // one search for a header and its data block
// A sound stream that cannot seek (standard input as "-", a pipe) is read
// to its end into a temporary file, which the run then decodes; false when
// it cannot be read (a terminal, or it cannot be opened).
bool SpoolStreamInput(SoundInput& sound);
// Search passes, classic or robust, until a quit or the end; the robust
// run's record is made here, with the further takes read before.
void SearchAll(Session& s, std::vector<TakeResult> takes = {});
