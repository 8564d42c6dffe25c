// input/input_description.h
// The input described for the reports: the format its check took it for,
// the fields the check read, and the length of the stream the decoder
// reads. Each check describes the input as it reads the fields, so the
// lines it shows never need to be read back.
#pragma once
#include <cstdint>
#include <string>

#include "core/run_record.h"
#include "core/session.h"
#include "core/short_string.h"

// The description of the input `fileName` whose check took it for `format`
// (empty: named by none; a WAV file's PCM is called WAV) and read these
// fields (-1: not read). A rate below 0 and a channel count other than 1 or
// 2 are shown as errors, not as values: they are left out.
InputDescription DescribedInput(const ShortString& fileName, const std::string& format, int64_t bits, int64_t rate,
                                int64_t channels);

// The format's name: WAV or RAW by the file's name where no check named one.
std::string FormatName(const InputDescription& input, const std::string& fileName);
// The decoder's sample positions per second: a tape image's stream rate,
// else the rate read; 0 when none is known (raw samples of no given rate).
double PositionRate(const InputDescription& input);
// The bytes of one frame of the stream the decoder reads from the sound input.
int64_t StreamFrameBytes(const Options& options, const SoundInput& sound);
// The length in seconds of the sound input's stream (without the WAV header
// that is read as samples); < 0 when it is not known.
double StreamSeconds(const Options& options, const SoundInput& sound, const InputDescription& input);
