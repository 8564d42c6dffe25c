// input/wav_reader.h
// Checks the RIFF/WAVE header of the sound file, describes its format and sets
// the format flags and the fallback bit lengths. Reads the file directly with
// plain reads; the sample buffer is not involved. The sample data are not
// located: every later reader takes the file from byte offsets of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "core/session.h"

// The fallback lengths are bytes: sampleRate div 3150 stays below 256 only
// for rates under this value.
constexpr int32_t rateLimit = 806400;

// The value of up to four characters as the little-endian number of their
// bytes; a shorter text is padded with spaces ("fmt" -> "fmt ").
uint32_t FourCharCode(const char* text);
// Reopens session.sound.soundFile from its start and reads the first 52 bytes.
// False for a file that cannot be opened, a short file, a foreign header or
// a channel count outside 1..4.
bool ReadWavHeader(WavFormat& format);
// The lines that report the format of session.sound.soundFile (opened by
// OpenSource), in the order they are shown; the caller reports them.
using FormatLines = std::vector<ShortString>;
// Adds the format's lines; the sample rate if the file can be decoded, else 0.
int32_t CheckWavFile(FormatLines& lines);
// Adds the rate line (after "ERROR: Rate is too low" or "ERROR: Rate is too
// high" where it applies) and the channel line; false for a rate too high or
// a channel count other than 1 or 2. A negative rate is the caller's to reject.
bool AddRateAndChannelLines(int32_t rate, int channels, FormatLines& lines);
// The fallback bit lengths of a recording at `rate` (positive and below the
// rate limit): the rate over 4410 and over 3150.
void SetFallbackLengths(double rate);
