// console/options.h
// The command line: every argument upper-cased, a leading '-' marked as '!',
// the list sorted so that options come before the sound file name, then
// applied one by one. Bad arguments end the process with the usage text.
#pragma once
#include <string>
#include <vector>

#include "decoder/short_string.h"

struct PathParts {
    ShortString directory;   // up to and including the last '\' or ':', at most 67 characters
    ShortString name;        // up to the first '.' after it, at most 8 characters
    ShortString extension;   // the rest from that '.', at most 4 characters
};

// What the arguments ask for, decided before anything is shown.
enum class ArgumentsVerdict { run, usage, noSoundFile, info, version };

// Sets the option fields; ends at the first argument that decides otherwise.
ArgumentsVerdict ReadArguments(int argc, const char* const* argv);
// Returns only when a sound file name was found and every argument was valid;
// otherwise shows the usage text (or the info screen, or the version) and ends.
void ParseCommandLine(int argc, const char* const* argv);
[[noreturn]] void ShowUsage(const ShortString& launchName);
ShortString UpperCaseText(const ShortString& text);
ShortString MarkOption(const ShortString& text);
void SortArguments(std::vector<ShortString>& arguments, int first, int last);
PathParts SplitPath(const ShortString& path);
