// run/tap_output.h
// --tap=FILE: the whole recording written as a tape image (version 1, PAL),
// every cycle from the first sample to the last measured on its own
// (input/cycle_meter.h), silences and gaps as long pulses, whatever part of
// it the decoder understands (a tape image as the sound file gives its own
// pulses, at the PAL clock). One pass of its own over the stream before
// the decoding; the image goes to a temporary name and is renamed when
// complete (a device is written as it is; a folder or a pipe is left
// alone). One line reports the result; a failure touches nothing else.
#pragma once
#include <cstdint>

#include "input/cycle_meter.h"

// Does nothing unless --tap was given.
void WriteTapOutput();

// Runs the cycle meter over the whole stream of the sound file, from its
// first sample to its last, handing the meter to `take` after every block
// (take moves its pulses out). Gives the frame of the stream at which the
// first pulse begins, counted as the decoder counts samples (a WAV file's
// header bytes included).
int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context);
