// input/wav_reader.h
// Checks the RIFF/WAVE header of the sound file, reports its format and sets
// the format flags and the fallback bit lengths. Reads the file directly with
// plain reads; the sample buffer is not involved. The sample data are not
// located: every later reader takes the file from byte offsets of its own.
#pragma once
#include <cstdint>

#include "decoder/session.h"

// The value of up to four characters as the little-endian number of their
// bytes; a shorter text is padded with spaces ("fmt" -> "fmt ").
uint32_t FourCharCode(const char* text);
// Reopens session.soundFile from its start and reads the first 52 bytes.
// False for a file that cannot be opened, a short file, a foreign header or
// a channel count outside 1..4.
bool ReadWavHeader(WavFormat& format);
// Reports the format line by line; the sample rate if the file can be
// decoded, else 0. `name` is the sound file's name, already opened by
// OpenSource into session.soundFile.
int32_t CheckWavFile(const ShortString& name);
