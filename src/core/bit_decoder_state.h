// core/bit_decoder_state.h
// The state the bit decoder (decoder/bits.cpp, decoder/bit_runs.cpp) keeps
// between its calls: the judgement of cycle lengths made from the
// calibration, its events, its doubts, the counting cells of the wide loops
// and the log of cycles for the C64's own format. The run's record holds it
// (Session::bits), so that it is started afresh with the run.
#pragma once
#include <cstdint>
#include <vector>

#include "core/decoder_events.h"

// One cycle of the recording, trough to trough: its length in samples and
// the sample position where it ended.
struct RomPulse {
    int64_t end = 0;
    uint32_t length = 0;
};

// What the log of such cycles needs to know to let go of its front: the
// run of similar cycles that its newest ones make (as the format's reader
// looks for a leader in them), whether a run long enough for a leader lies
// in it, and how many cycles it has let go. `logged`, `front` and `back`
// are the log's size and its first and last pulse's ends as last seen: a
// log changed by its reader, or made anew, is looked at afresh.
struct RomLogTrim {
    size_t runStart = 0;
    double runSum = 0;
    bool leaderSeen = false;
    size_t logged = 0;
    int64_t front = 0, back = 0;
    uint64_t dropped = 0;
};

// The calibration values a judgement was made from; they compare by their
// bits, so a judgement is only ever reused for the very doubles it came from.
struct CalibrationKey {
    uint8_t lengths[2] = {};            // zeroLength, oneLength
    double gaps[3] = {};                // midLength, halfGap, dodgyBand
};

// What the calibration gives the cycle loops, remade whenever it changes.
struct Judgement {
    CalibrationKey made;
    bool valid = false;
    // The gate: the smallest number of samples after a cycle's start from
    // which its slope turns count (elapsed past halfGap), at least 1.
    int64_t gate = 1;
    uint8_t table[256] = {};            // the verdicts of lengths 0..255
    // The run of lengths that give a common 0 and the one that gives a
    // common 1 (empty when low > high): the vector runs check against them.
    int32_t zeroLow = 1, zeroHigh = 0, oneLow = 1, oneHigh = 0;
};

// The bit decoder's own state (its position in the stream is DecoderState):
// what only its two files use. ResetBitDecoder (decoder/bits.h) starts it
// afresh.
struct BitDecoderState {
    Judgement judgement;
    DecoderEvents events;        // kept when the state starts afresh
    std::vector<CycleDoubt>* doubts = nullptr;   // where the block's doubts are kept too
    // The two cells of RunRecord::cycleCounts that the wide loops count by
    // their lane masks (most cycles of a clean tape fall in two, one of
    // each bit), carried from one loop to the next. The start values lie
    // outside the table, so that nothing matches them.
    uint32_t hotCells[2] = {1u << 16, 1u << 16};
    // While more than 0: the wide loops count every cell in the table,
    // since the hot cells took fewer cycles than the others (a noisy
    // tape); each loop counts one down, and at 0 the hot cells are tried
    // again, made of the last cells counted.
    uint32_t coldLoops = 0;
    // The cycles in ROM range (or too long), in tape order, for the
    // ROM-format reading; a stretch read again after a seek back is not
    // logged twice.
    std::vector<RomPulse> romPulses;
    RomLogTrim romTrim;
    int64_t romLoggedUpTo = 0;
    uint32_t romRuns = 0;        // logged cycles right behind the one before
    bool romWide = false;        // the lower bound of ROM range is in force
};
