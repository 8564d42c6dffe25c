// decoder/sync.h
// Finds a block's synchronisation sequence (9..1 and the block type) with an
// 80-bit sliding window.
#pragma once
#include <cstdint>

bool FindSync(uint8_t blockType);   // 1 header, 0 data
