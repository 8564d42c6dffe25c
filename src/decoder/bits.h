// decoder/bits.h
// Turns the sample stream into bits: one full wave cycle, trough to trough,
// is one bit (short 0, long 1). Cycles close to the boundary are decided by
// their crest level and listed as dodgy; far-off lengths are bit errors.
#pragma once
#include <cstdint>

void ResetDecoder();
uint8_t ReadBit();
// The bits of a byte from bitNumber on into byteValue, as many ReadBit calls
// would give them, each polled for a quit key and numbered while it is read.
void ReadByteBits();
// The same decisions taken one NextSample at a time: the simple form of the
// sample loop that ReadBit's block-wise form is checked against.
uint8_t ReadBitPlain();
