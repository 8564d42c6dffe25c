// platform/stream_spool.h
// A sound stream that cannot seek (standard input, a pipe, a process
// substitution) is kept, as it comes, in a temporary file of the current
// directory, so that the decoding, its repairs and the reports' plots can
// go back in it. The file is created exclusively under a unique name and
// removed when the process ends (also when a signal ends it).
#pragma once
#include <string>

enum class StreamKind { file, stream, terminal };

// What the name is: "-" is standard input, a stream unless it is a
// terminal; a pipe or a socket is a stream; anything else (missing and
// devices included) is a file.
StreamKind KindOfInput(const std::string& name);

// Copies the stream to its end into a new temporary file in the current
// directory, beside the outputs, and gives that file's name; a stream that starts as a RIFF WAVE file gets
// a name ending in .wav. Ctrl-C while it comes ends the stream, not the
// run. False, with the error number, when the stream
// cannot be opened or the file cannot be created; a failing write ends the
// process as any unexpected file failure does.
bool SpoolStream(const std::string& name, std::string& spoolPath, int& failure);

// Removes the temporary file, if any; safe inside a signal handler.
void RemoveSpoolFile();
