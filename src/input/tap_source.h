// input/tap_source.h
// A tape image as the sound file: the file is recognised by its first 12
// bytes whatever its name, read whole, reported in lines in the style of
// the WAV check, and served to the sample reader as the samples of a
// recording (tap_image.h), so that the assessment, the decoder and the
// repair work on it as on any recording. Positions in lines then count
// pulses instead of samples.
#pragma once
#include <cstdint>

#include "input/sample_producer.h"
#include "input/tap_image.h"
#include "input/wav_reader.h"

// Whether the sound input's file (by SoundFilePath) begins like a tape image.
bool IsTapFile(const SoundInput& sound);
// Reads the sound input's file as a tape image, adds its lines
// ("Format:TAP", the version, the clock, a warning for an image cut short)
// and describes it in `described`. True when it can be decoded: the image's
// samples are then the reader's stream (and the sample format, the fallback
// bit lengths and the sound file size are set), undoing the inversion that
// `options` ask of the reader; they must outlive the image's use. False
// with an error line as the last line otherwise.
bool OpenTapSource(const Options& options, SoundInput& sound, InputDescription& described, FormatLines& lines);
// Whether the stream is a tape image's.
bool TapSourceActive();
// The samples per second of the image's stream (0 without one).
double TapSourceRate();
// The image itself (only while TapSourceActive).
const TapImage& TapSourceImage();
// Installs the image's producer again after the sound input's file was
// reopened (the reopen installs the file's own), where it is a tape image.
void ReinstallTapSource(const SoundInput& sound);
// The position a line shows for the decoder's `samplePos`: the sample
// count, or for a tape image the number of whole pulses before the sample
// taken last.
int64_t ShownPosition(int64_t samplePos);
// The same for a line about the stream's frame `frame` (a count of frames
// from the stream's start, as samplePos counts them after a seek to 0).
int64_t ShownFramePosition(int64_t frame);
