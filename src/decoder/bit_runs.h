// decoder/bit_runs.h
// What the bit decoder's two files share: the judgement of cycle lengths
// (made in bits.cpp) and the runs over a converted block (bit_runs.cpp) that
// bits.cpp's entry points call. Every run leaves `session` exactly as the
// same number of ReadBitPlain calls would.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/key_poll.h"
#include "core/session.h"
#include "core/text.h"
#include "core/decoder_events.h"
#include "decoder/rom_tape.h"
#include "input/sample_source.h"

// The verdict on a cycle length, made with the calibration's doubles.
// romRange: long enough to be a pulse of the C64's own tape format (its
// short pulse is about 1.23 fast 1 bits); such cycles are taken one at a
// time, decided as before and logged for the ROM-format reading.
enum : uint8_t { tooLong = 1, tooShort = 2, dodgy = 4, longBit = 8, romRange = 16 };
constexpr uint8_t unusualVerdict = tooLong | tooShort | dodgy | romRange;

// The judgement and the rest of the decoder's own state are
// BitDecoderState (core/bit_decoder_state.h), kept in session.bits.
uint8_t JudgeLength(int64_t length);
void MakeJudgement();

inline CalibrationKey CurrentCalibration()
{
    const Session& s = session;
    return CalibrationKey{{s.calibration.zeroLength, s.calibration.oneLength}, {s.calibration.midLength, s.calibration.halfGap, s.calibration.dodgyBand}};
}

inline bool SameCalibration(const CalibrationKey& a, const CalibrationKey& b)
{
    return std::memcmp(a.lengths, b.lengths, sizeof a.lengths) == 0 &&
           std::memcmp(a.gaps, b.gaps, sizeof a.gaps) == 0;
}

inline const Judgement& CurrentJudgement()
{
    const Judgement& j = session.bits.judgement;
    if (!j.valid || !SameCalibration(j.made, CurrentCalibration())) [[unlikely]]
        MakeJudgement();
    return j;
}

inline uint8_t Verdict(const Judgement& j, int64_t length)
{
    return length >= 0 && length < 256 ? j.table[length] : JudgeLength(length);
}

// The bit of a complete cycle: a common verdict is its bit; an unusual one
// is reported (inside a block) and a dodgy one decided by the crest. Every
// cycle the decoder takes one at a time ends here, with cycleStart its
// length and cyclePeak its crest; only the runs of common cycles
// (CommonRun and EightCycles in bit_runs.cpp) take theirs without it.
uint8_t DecideUnusualCycle(int64_t length, uint8_t verdict);
inline uint8_t DecideCycle(int64_t length, uint8_t verdict)
{
    if ((verdict & unusualVerdict) != 0) [[unlikely]]
        return DecideUnusualCycle(length, verdict);
    return verdict >> 3;   // longBit
}

// The next bit of the byte being read: bitNumber names it, 0 the highest.
inline void AddBit(uint8_t bit)
{
    Session& s = session;
    s.decoder.byteValue |= uint8_t(BitMasks[s.decoder.bitNumber] & -bit);
    s.decoder.bitNumber++;
}

// The look at the keyboard through the decoder's events.
void LookForKeyOnce();
// The key poll that opens every bit: Esc or Q (either case) stops the run.
inline void PollForQuit()
{
    Session& s = session;
    if (PollsBeforeLook(s.console.keyPollCounter) == 0) [[unlikely]]
        LookForKeyOnce();
    else
        s.console.keyPollCounter++;
    if (IsQuitKey(s.console.lastKey))
        s.stop.quitRequested = true;
}

// The rest of a bit after its poll and the cycle's start: block by block
// where the buffer allows, sample by sample where it does not.
uint8_t BitFromSamples(const Judgement& j);

// The cycle loop over one converted block, for a cycle that may have begun
// anywhere before it. True when the cycle completed; `bit` is then its value.
// False when the block ended first, all of it taken.
bool RunThroughBlock(const SampleBlock& block, const Judgement& j, uint8_t& bit);

// The bit after the key poll and the cycle's start, when the decoder stands
// on a trough of the current block and the cycle ends inside it; false with
// nothing changed otherwise.
bool BitAfterTrough(const Judgement& j, uint8_t& bit);

// The same for the bit of ReadByteBits, added to byteValue, followed by the
// byte's later bits as far as the block holds them (each with its poll).
bool ByteBitsAfterTrough(const Judgement& j);
