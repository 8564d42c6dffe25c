// input/stream_meter.h
// The cycle meter (cycle_meter.h) run over the whole stream of the sound
// input, from its first sample to its last: for a tape image made of the
// recording (--tap) and for a look at a stretch of it as pulses. Reads the
// installed producer's bytes at positions of its own; the sample reader's
// position is left as it is.
#pragma once
#include <cstdint>
#include <vector>

#include "input/cycle_meter.h"

// Hands the meter to `take` after every block (take moves its pulses out).
// Gives the frame of the stream at which the first pulse begins, counted as
// the decoder counts samples (a WAV file's header bytes included).
int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context);

// Whether the meter finds no cycle in the whole stream: its values all lie
// within the meter's least swing of each other. Stops reading at the first
// block that shows a wider swing.
bool StreamMakesNoCycle();

// Appends every pulse of the stream to `image` as pulses of a tape image
// (its clock cycles: `cyclesPerSample` per sample); gives their number.
int64_t MeasureStream(double cyclesPerSample, std::vector<uint8_t>& image);
