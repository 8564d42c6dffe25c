// input/sample_source.h
// The one buffered reader of the program: file bytes in blocks of 16384, and
// on top of them the stream of unsigned 8-bit samples from the chosen channel
// of an 8- or 16-bit, mono or stereo recording, optionally inverted.
// endOfInput is raised by the very call that delivers the file's last byte.
#pragma once
#include <cstdint>

#include "decoder/session.h"

bool OpenSource(FileHandle& file, const ShortString& name);
uint8_t ReadSourceByte(FileHandle& file);
void SeekEven(FileHandle& file, int64_t position);   // an odd offset is rounded up
uint8_t ReadChannelValue();                           // reads session.soundFile
uint8_t NextSample();                                 // reads session.soundFile

extern uint8_t sourceBuffer[sourceBufferSize];
