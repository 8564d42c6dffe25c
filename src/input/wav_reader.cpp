// input/wav_reader.cpp  (placeholder until the WAV reader lands)
#include "input/wav_reader.h"

uint32_t FourCharCode(const char*) { return 0; }
bool ReadWavHeader(WavFormat&) { return false; }
int32_t CheckWavFile(const ShortString&) { return 44100; }
