// input/sound_check.h
// Decides how the sound file is read and describes its format as lines for
// the caller to report. A WAV name whose header the WAV check takes as its
// own (PCM, 8 or 16 bits) goes through that check; any other file that
// libsndfile knows by its content, whatever its name, is read through the
// library; everything else keeps the rules of old (the WAV check for a WAV
// name, raw 8-bit mono samples for any other).
#pragma once

#include "input/wav_reader.h"

// Adds the lines and describes the input in `described`; false when the
// file cannot be decoded. Sets the sound input's format flags, fallback bit
// lengths, librarySound and rawLayout; the options give the layout of raw
// samples.
bool CheckSoundFile(const Options& options, SoundInput& sound, InputDescription& described, FormatLines& lines);
