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
#include "input/sample_producer.h"

// The smallest swing that makes a cycle, in 8-bit levels.
constexpr double streamLeastSwing = 10;

// Where the samples of the producer's stream begin: after the header of a
// WAV file's "data" chunk, else 0.
int64_t StreamSampleStart(const SampleProducer& producer);

// Hands the meter to `take` after every block (take moves its pulses out).
// Gives the frame of the stream at which the first pulse begins, counted as
// the decoder counts samples (a WAV file's header bytes included).
int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context);

// Appends every pulse of the stream to `image` as pulses of a tape image
// (its clock cycles: `cyclesPerSample` per sample); gives their number.
int64_t MeasureStream(double cyclesPerSample, std::vector<uint8_t>& image);
