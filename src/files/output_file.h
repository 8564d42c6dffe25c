// files/output_file.h
// Creates the program's output files (.PRG files, the log, repaired programs):
// a new name is made exclusively, an existing file is replaced only once its
// successor is whole (platform/files.h, CreateReplacement); cleans names read
// from tape.
#pragma once
#include <cstdint>
#include <string>

#include "core/session.h"
#include "core/short_string.h"
#include "platform/files.h"

ShortString SanitizeName(const ShortString& text);
ShortString ShortPathOf(const ShortString& name); // "*error*" when there is no such file
// The run's own files, which no file it creates may replace (the sound
// file, and the log while it is open), and the naming in force.
struct RunFiles {
    const Options& options;
    const SoundInput& sound;
    const ConsoleLog& console;
};
inline RunFiles RunFilesOf(const Session& s) { return RunFiles{s.options, s.sound, s.console}; }

// 0: open for writing and empty; 5: exists and overwrite is false (or access
// denied: read-only, a folder, the sound file or the log); any other value:
// the code of the failed create. With overwrite an existing file (or a link)
// is replaced when the file is closed; until then it stays as it was.
uint8_t CreateOutputFile(const RunFiles& run, FileHandle& file, bool overwrite, const ShortString& name);
// The log, which must hold every line at every moment: an existing log is
// emptied and written in place (a link at its name is replaced first).
uint8_t CreateLogFile(const RunFiles& run, FileHandle& file, const ShortString& name);
// Why the last creation for the file failed, in the host's words.
std::string CreationFailure(const FileHandle& file);
// Whether a name meets the run's TAP image, report or page.
bool NamesRunOutput(const Options& options, const ShortString& name);
// The programs' files that this run has written (output.writtenFiles): a
// note of one just created, a note that a repair has put another in its
// place, and whether a name reaches one of them.
void NoteWrittenFile(OutputFiles& output, const FileHandle& file);
void NoteRewrittenFile(OutputFiles& output, const FileIdentity& before, const FileIdentity& after);
bool WrittenThisRun(const OutputFiles& output, const ShortString& name);
