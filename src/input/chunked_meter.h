// input/chunked_meter.h
// The cycle meter (cycle_meter.h) over a long recording on several
// processors at once, with exactly the pulses of one meter run from the
// first sample to the last. The recording is cut into chunks. Workers meter
// each chunk with a meter of its own that starts a little before the chunk
// (so that it has found the signal's turns by the chunk's start) and keep
// its state at every step of stepSamples. The calling thread joins the
// chunks in order: the true meter, come through the chunks before, goes on
// into the next only until it agrees with that chunk's meter at a kept
// state (MeterAgrees); from there the chunk's own pulses are the
// recording's, for as long as the true meter's larger `loudest` changes
// none of its decisions (LoudestChangesNothing), and the true meter takes
// over that meter's state. Where they never agree, the true meter meters
// the chunk on its own. So the pulses are the same for any signal; only the
// time differs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct ChunkedMeterSettings {
    int64_t chunkSamples = int64_t(1) << 20;
    int64_t leadSamples = 8192;        // metered before a chunk, for its meter to find the turns
    int64_t stepSamples = 4096;        // between the kept states
    int workers = 1;                   // threads besides the calling one
    int chunksAhead = 2;               // chunks metered but not yet joined, per worker
    // A chunk's meter starts with the loudest swing the joined chunks have
    // found: where the recording keeps its loudness, it then agrees with
    // the true meter in silences too.
    bool seedLoudest = true;
};

// How the samples come in and the pulses go out; both are called from
// several threads at once.
struct ChunkedMeterIo {
    const void* context = nullptr;
    // The values of samples [first, first + count) into `into` (`scratch`
    // is the calling thread's own); false when they cannot be had.
    bool (*read)(const void* context, int64_t first, size_t count, float* into, std::vector<uint8_t>& scratch) =
        nullptr;
    // Appends the pulses, in samples, to `out` in the caller's encoding.
    void (*write)(const void* context, const double* pulses, size_t count, std::vector<uint8_t>& out) = nullptr;
};

struct ChunkedMeterCounts {
    int64_t pulses = 0;
    int64_t chunks = 0;
    int64_t meteredAgain = 0;          // samples the joining metered itself
};

// Meters samples [0, samples) of the recording, appending every pulse to
// `out`. False when a read failed (`out` then holds only some of them).
bool MeterInChunks(int64_t samples, double leastSwing, const ChunkedMeterSettings& settings,
                   const ChunkedMeterIo& io, std::vector<uint8_t>& out, ChunkedMeterCounts& counts);
