// decoder/sync.h
// Finds a block's synchronisation sequence (9..1 and the block type) with an
// 80-bit sliding window.
#pragma once
#include <cstdint>

#include "core/session.h"

// Searches from where the decoder stands for the sequence of a block type
// (1 header, 0 data) in the run `s`, whose bit decoder reads the samples;
// false when the input ends or the user quits first.
bool FindSync(Session& s, uint8_t blockType);

// The 80 bits of the sequence of a block type as the window holds them:
// the bytes 9..2 in `older` (9 at the top), 1 and the type in `newer`.
struct SyncPattern {
    uint64_t older = 0;
    uint16_t newer = 0;
};
SyncPattern SyncPatternOf(uint8_t blockType);
