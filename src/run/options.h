// run/options.h
// The command line: every argument upper-cased, a leading '-' marked as '!',
// the list sorted so that options come before the sound file name, then
// applied one by one. Bad arguments end the process with the usage text.
#pragma once
#include <string>
#include <vector>

#include "core/session.h"
#include "core/short_string.h"
#include "core/text.h"

extern const char* const versionLine;     // the program's name and version
extern const char* const versionNumber;   // the version alone: "1.3"

// What the arguments ask for, decided before anything is shown.
// batch: --out=DIR with the recordings in Options::recordings.
enum class ArgumentsVerdict { run, batch, usage, help, noSoundFile, info, version, emptySaveName, longSaveName };

// Fills the options from the arguments; ends at the first argument that
// decides otherwise. The options are only read from then on.
ArgumentsVerdict ReadArguments(int argc, const char* const* argv, Options& o);
// Returns only when a sound file name (or with --out, a recording) was found
// and every argument was valid; otherwise shows the usage text (or the info
// screen, or the version) and ends. A rejected command line ends with 64 and
// one line on standard error that names the argument and says why.
void ParseCommandLine(int argc, const char* const* argv, Options& o);
[[noreturn]] void ShowUsage(const Options& o);   // the usage text, o.rejection on standard error
void WriteUsage(const ShortString& launchName);   // the usage text at the cursor
// The lines --help shows after the usage text: the options beyond the classic ones.
const std::vector<std::string>& ExtendedHelpLines();
ShortString MarkOption(const ShortString& text);
void SortArguments(std::vector<ShortString>& arguments, int first, int last);
