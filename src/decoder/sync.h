// decoder/sync.h
// Finds a block's synchronisation sequence (9..1 and the block type) with an
// 80-bit sliding window, and assembles the bytes that follow it.
#pragma once
#include <cstdint>

bool FindSync(uint8_t blockType);   // 1 header, 0 data
uint8_t ReadTapeByte();

// Where the bytes of a block come from when not from the samples: the
// robust decoding hands over the bytes it settled on, and the header and
// data steps report and save them as they would their own. nullptr: samples.
extern uint8_t (*tapeByteSource)();
