// core/decoder_events.h
// What the bit decoder reports while it reads, in time order with the
// lines of the steps around it: its doubts inside a block, the look at
// the keyboard and the progress bar. The run gives the callbacks
// (run/present.h); a decoder without them reports nothing and sees no key.
#pragma once
#include <cstdint>

enum class DoubtKind {
    dodgyBit,          // a cycle close to the boundary, decided by its crest
    tooLong,           // a cycle longer than any bit
    tooShort,          // a cycle shorter than any bit
};

struct CycleDoubt {
    DoubtKind kind = DoubtKind::dodgyBit;
    uint8_t decided = 0;       // dodgyBit: the value the crest decided
    uint8_t crest = 0;         // dodgyBit: the crest level that decided it
    int64_t length = 0;        // the cycle's length in samples
    int64_t sample = 0;        // where the cycle ended, in samples since decoding started
    int64_t shownAt = 0;       // the position the lines show
    int32_t byteIndex = 0;     // the byte of the block being read
    uint8_t bitNumber = 0;     // 0 = most significant
};

struct DecoderEvents {
    void (*doubt)(void* context, const CycleDoubt& doubt) = nullptr;
    // The one poll in 256 that looks at the keyboard: a key pressed goes
    // into `key`; the poll counter moves on either way.
    void (*lookForKey)(void* context, uint8_t& key) = nullptr;
    // At most one redraw of the progress bar per clock tick.
    void (*progress)(void* context) = nullptr;
    void* context = nullptr;
};
