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
// Reopens the sound input's file from its start and reads the first 52 bytes.
// False for a file that cannot be opened, a short file, a foreign header or
// a channel count outside 1..4.
bool ReadWavHeader(SoundInput& sound, WavFormat& format);
// The lines that report the format of the sound input's file (opened by
// OpenSource), in the order they are shown; the caller reports them.
using FormatLines = std::vector<ShortString>;
// Adds the format's lines and describes the input in `described`; the
// sample rate if the file can be decoded, else 0. Sets the sound input's
// format, its format flags and its fallback bit lengths.
int32_t CheckWavFile(SoundInput& sound, InputDescription& described, FormatLines& lines);
// Adds the rate line (after "ERROR: Rate is too low" or "ERROR: Rate is too
// high" where it applies) and the channel line; false for a rate too high or
// a channel count other than 1 or 2. A negative rate is the caller's to reject.
bool AddRateAndChannelLines(int32_t rate, int channels, FormatLines& lines);
// The fallback bit lengths of a recording at `rate` (positive and below the
// rate limit): the rate over 4410 and over 3150.
void SetFallbackLengths(SoundInput& sound, double rate);
