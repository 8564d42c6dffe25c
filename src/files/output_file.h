// files/output_file.h
// Creates the program's output files (.PRG files, the log, repaired programs)
// under short DOS names or, in long-name mode, through a temporary file that
// is renamed to the long name; cleans names read from tape.
#pragma once
#include <cstdint>
#include <string>

#include "core/short_string.h"
#include "platform/files.h"

extern const char* const temporaryFileName;     // "!1z4x5v9.tmp"

// The file name in the folder of the path ('\' or '/' ends a folder; a path
// without one names a file of the current folder).
std::string BesideName(const std::string& path, const char* file);
ShortString SanitizeName(const ShortString& text);
ShortString ShortPathOf(const ShortString& name); // "*error*" when there is no such file
// 0: open for writing and empty; 5: exists and overwrite is false (or access
// denied); any other value: the code of the failed open, create or rename.
uint8_t CreateOutputFile(FileHandle& file, bool overwrite, const ShortString& name);
// The programs' files that this run has written: a note of one just
// created, and whether a name reaches one of them.
void NoteWrittenFile(const ShortString& name);
bool WrittenThisRun(const ShortString& name);
