// decoder/bits.h
// Turns the sample stream into bits: one full wave cycle, trough to trough,
// is one bit (short 0, long 1). Cycles close to the boundary are decided by
// their crest level and listed as dodgy; far-off lengths are bit errors.
#pragma once
#include <cstdint>
#include <vector>

#include "core/decoder_events.h"
#include "decoder/rom_tape.h"

// The bit decoder's own state record afresh (StartAfresh calls it), its
// events those given.
void ResetBitDecoder(const DecoderEvents& events);
// Where the decoder also keeps its doubts, as it reports them (nullptr:
// nowhere); gives the list it kept them in before.
std::vector<CycleDoubt>* KeepDoubtsIn(std::vector<CycleDoubt>* doubts);
// The cycles long enough for the C64's own tape format that the decoder
// has taken so far, in tape order; the reader of that format takes them
// (and may erase those it has read).
std::vector<RomPulse>& LoggedRomPulses();
// How many cycles the decoder has logged in all, those let go as holding
// no leader of the format included (before the reader has taken any).
uint64_t LoggedRomPulseCount();
// The decoder state of Session at the start of a sync search: samples,
// slope, crest and the byte being assembled.
void ResetDecoder();
uint8_t ReadBit();
// The bits of a byte from bitNumber on into byteValue, as many ReadBit calls
// would give them, each polled for a quit key and numbered while it is read.
void ReadByteBits();
// Whole bytes as ReadTapeByte gives them one by one, at most `count`, as
// long as each takes nothing but the fast path: cycles of the common shape
// and usual lengths inside the current block, key polls that only count, and
// no tick of the clock before it. Stops before the first byte that needs
// more, with nothing of it taken. Gives the number of bytes read.
uint32_t ReadCommonBytes(uint8_t* bytes, uint32_t count);
// The same for single bits as ReadBit gives them, each shifted into the
// 80-bit window older:newer (the newest bit at the bottom of newer) as it
// comes; stops after the bit that makes the window equal stopOlder:stopNewer.
// Gives the number of bits read.
uint32_t ReadCommonBits(uint64_t& older, uint16_t& newer, uint64_t stopOlder, uint16_t stopNewer);
// The same decisions taken one NextSample at a time: the simple form of the
// sample loop that ReadBit's block-wise form is checked against.
uint8_t ReadBitPlain();
// The bits of a byte from bitNumber on into byteValue, each one ReadBitPlain:
// the simple form of ReadByteBits.
void ReadByteBitsPlain();

// A byte as the tape gives it: the progress bar, then its bits from bit 0.
uint8_t ReadTapeByte();
// Bytes as ReadTapeByte gives them one by one: a run of common ones where
// the decoder can take one, else a single byte; at most `count`, and at
// least one when count > 0. Gives the number of bytes read.
uint32_t ReadTapeBytes(uint8_t* bytes, uint32_t count);
// Where the header and data readers take their bytes: the samples through
// ReadTapeByte and ReadTapeBytes, or bytes another reading has settled on
// (the robust decoding, the C64's own format), which the steps then report
// and save as they would their own; 0 once those are used up.
struct TapeBytes {
    const std::vector<uint8_t>* fed = nullptr;   // nullptr: from the samples; must outlive the reading
    size_t next = 0;                              // the next fed byte
};
uint8_t NextTapeByte(TapeBytes& source);
// At most `count`, at least one when count > 0; the number given.
uint32_t NextTapeBytes(TapeBytes& source, uint8_t* bytes, uint32_t count);
// Bits as the progress bar and ReadBit give them one by one, each shifted
// into the 80-bit window as ReadCommonBits does: a run where the decoder
// can take one, else a single bit. Gives the number of bits read (at least
// one, also at the end of input).
uint32_t ReadTapeBits(uint64_t& older, uint16_t& newer, uint64_t stopOlder, uint16_t stopNewer);
