// input/cycle_meter.h
// Measures every cycle of a recording, trough to trough, to a fraction of a
// sample, for writing the recording as a tape image. The samples come in
// as values around 0 in any unit; the meter finds the troughs and crests
// with a hysteresis that follows the signal's own swing (and falls back to
// its least after a silence), so that noise in a silence makes no cycles, and measures each cycle on its own: twice the
// time between its rising and its falling crossing of the level halfway
// between its trough and its crest, its ends a quarter of that outside the
// crossings. A cycle that is not shaped like a wave (lopsided, the start or
// end of a silence, a gap) is measured from trough to trough instead, each
// trough placed by a parabola through its lowest sample and its neighbours,
// and ends where the wave after it starts; a wave whose closing trough is
// the edge of a silence keeps its own timing, and the silence starts where
// the wave ends. The time before the first trough and after the last one are
// pulses of their own, so that the pulses cover the whole recording.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// What the meter's next decisions depend on: all it knows of the recording
// but the pulses found so far and the samples it keeps. Two meters in equal
// states at the same sample go on alike over the same samples.
struct CycleMeterState {
    int64_t index = 0;              // index of the next sample
    // The samples before keptFrom are no longer needed.
    int64_t keptFrom = 0;
    bool seekingCrest = false;      // between a trough and its crest
    bool troughSeen = false;        // a first trough has been found
    bool longCycle = false;         // the cycle's samples were dropped: measure trough to trough
    double lastTrough = 0;          // where the last pulse ended (its trough), in samples
    bool pendingOpen = false;       // a pulse from pendingStart waits for its end
    double pendingStart = 0;
    // The pending pulse is a wave but for its closing trough: its length
    // and its own end, taken if a silence follows.
    double edgeWave = 0;
    double edgeEnd = 0;
    int64_t lastTroughIndex = 0;
    float lastTroughValue = 0;
    int64_t extremeIndex = 0;       // the lowest (or highest) sample since the last turn
    float extremeValue = 0;
    int64_t crestIndex = 0;
    float crestValue = 0;
    double swing = 0;               // crest minus trough of the last whole cycle; 0 after a silence
    // The largest swing of a whole cycle so far. It counts only through the
    // hysteresis (see LoudestChangesNothing).
    double loudest = 0;
    // The index of the sample that confirmed the last trough or crest; the
    // meter's first index until the first trough, so that equal states also
    // agree on where the time before the first trough began.
    int64_t lastTurn = 0;
    bool operator==(const CycleMeterState&) const = default;
};

struct CycleMeter {
    // Settings
    double leastSwing = 0;          // the smallest hysteresis, in the values' unit
    int64_t firstIndex = 0;         // the index of the first sample given
    // The pulses found so far, in samples.
    std::vector<double> pulses;
    // The samples from windowStart on; those before state.keptFrom go when
    // the next values come in.
    std::vector<float> window;
    int64_t windowStart = 0;
    // The least hysteresis used for any sample since this was last set
    // (to HUGE_VAL by the caller that wants it).
    double leastHysteresis = 0;
    CycleMeterState state;
};

// A meter whose first sample is sample `firstIndex` of the recording (a
// meter started inside it: its pulses are the recording's only once its
// state has come to agree with that of a meter from the start).
void StartCycleMeter(CycleMeter& meter, double leastSwing, int64_t firstIndex = 0);
void MeterSamples(CycleMeter& meter, const float* values, size_t count);
// Ends the last pulse at the last sample.
void FinishCycleMeter(CycleMeter& meter);

// Whether a meter in state `meter` goes on exactly as one in state `other`
// (at the same sample) would: every field alike but `loudest`, which may be
// larger in `meter` as long as LoudestChangesNothing holds for the way on.
bool MeterAgrees(const CycleMeterState& meter, const CycleMeterState& other);
// Whether a meter that agrees with `other` (MeterAgrees) but has `loudest`
// as its largest swing makes the very decisions of a run from `other` whose
// hysteresis was never below `leastHysteresis`: the largest swing counts
// only through the hysteresis, its share of it raises none of that run's.
// Its largest swing after that run is the larger of `loudest` and that
// run's own.
bool LoudestChangesNothing(double loudest, const CycleMeterState& other, double leastHysteresis);
