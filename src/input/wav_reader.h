// input/wav_reader.h
// Checks the RIFF/WAVE header of the sound file and reports its format.
// Reads the file directly; the sample buffer is not involved.
#pragma once
#include <cstdint>

#include "decoder/session.h"

uint32_t FourCharCode(const char* text);        // "fmt" -> "fmt " as an LE value
bool ReadWavHeader(WavFormat& format);          // false: short or foreign header
int32_t CheckWavFile(const ShortString& name);  // sample rate, or 0 if rejected
