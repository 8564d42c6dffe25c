// decoder/bits.cpp
// The bit decoder's plain path, its judgement and its entry points; the runs
// over converted blocks that the entry points use are in bit_runs.cpp.
//
// Rule: every entry point leaves `session` exactly as the same number of
// ReadBitPlain calls would (samples, slope, crest, cycle start, positions,
// source counters, key poll counter, lines, dodgy list).
//
//   JudgeLength, Judgement   the verdict on a cycle length, its table and
//                            the gate, in the decoder's state record session.bits
//   DecideUnusualCycle       reports and the crest decision of a dodgy bit
//   TakeOneSample            one sample of the plain cycle loop
//   ReadBitPlain             the plain loop: the reference for every run
//   ReadByteBitsPlain        a byte of plain bits
//   ReadBit, ReadByteBits    a run where the decoder stands on a trough of
//                            the block, else block by block or sample by
//                            sample (BitFromSamples)
//   (ReadCommonBytes, ReadCommonBits: runs and nothing else, so they are
//   defined with the runs in bit_runs.cpp)
//   ReadTapeByte/Bytes, ReadTapeBits
//                            what the sync search and the loads read
#include "decoder/bits.h"

#include <algorithm>
#include <cmath>

#include "core/session.h"
#include "decoder/bit_runs.h"
#include "input/sample_source.h"
#include "input/tap_source.h"

void ResetBitDecoder(const DecoderEvents& events)
{
    session.bits = BitDecoderState{};
    session.bits.events = events;
}

std::vector<CycleDoubt>* KeepDoubtsIn(std::vector<CycleDoubt>* doubts)
{
    std::vector<CycleDoubt>* before = session.bits.doubts;
    session.bits.doubts = doubts;
    return before;
}

void LookForKeyOnce()
{
    const DecoderEvents& e = session.bits.events;
    if (e.lookForKey != nullptr)
        e.lookForKey(e.context, session.console.lastKey);
    else
        session.console.keyPollCounter = uint8_t(session.console.keyPollCounter + 1);
}

std::vector<RomPulse>& LoggedRomPulses() { return session.bits.romPulses; }
uint64_t LoggedRomPulseCount() { return session.bits.romTrim.dropped + session.bits.romPulses.size(); }

uint8_t JudgeLength(int64_t length)
{
    const Session& s = session;
    double cycle = double(length);
    uint8_t verdict = 0;
    if (cycle > 1.2 * s.calibration.oneLength)
        verdict |= tooLong;
    if (cycle < 0.8 * s.calibration.zeroLength)
        verdict |= tooShort;
    if (std::fabs(s.calibration.midLength - cycle) < s.calibration.dodgyBand)
        verdict |= dodgy;
    if (cycle > s.calibration.midLength)
        verdict |= longBit;
    if (cycle > (session.bits.romWide ? romWideFactor : romRangeFactor) * s.calibration.oneLength)
        verdict |= romRange;
    return verdict;
}

namespace {

// The smallest whole number of samples e with e > halfGap, so that the
// elapsed test becomes an integer comparison with the same outcome.
int64_t SmallestElapsedPast(double halfGap)
{
    constexpr int64_t never = int64_t(1) << 52;   // more samples than any file holds
    if (!(halfGap < double(never)))
        return never;                              // also NaN: no turn ever counts
    if (halfGap < -double(never))
        return -never;
    int64_t e = int64_t(std::floor(halfGap)) + 1;
    while (double(e - 1) > halfGap)
        e--;
    while (!(double(e) > halfGap))
        e++;
    return e;
}

// The first run of lengths of the table with the given verdict; empty
// (low > high) when there is none.
void LengthRun(const uint8_t* table, uint8_t verdict, int32_t& low, int32_t& high)
{
    low = 0;
    while (low < 256 && table[low] != verdict)
        low++;
    high = low;
    while (high + 1 < 256 && table[high + 1] == verdict)
        high++;
    if (low == 256)
        low = 1, high = 0;
}

} // namespace

[[gnu::noinline]] void MakeJudgement()
{
    Judgement& j = session.bits.judgement;
    for (int l = 0; l < 256; l++)
        j.table[l] = JudgeLength(l);
    // Every sample of a cycle lies at least 1 after its start.
    const int64_t elapsed = SmallestElapsedPast(session.calibration.halfGap);
    j.gate = elapsed < 1 ? 1 : elapsed;
    LengthRun(j.table, 0, j.zeroLow, j.zeroHigh);
    LengthRun(j.table, longBit, j.oneLow, j.oneHigh);
    j.made = CurrentCalibration();
    j.valid = true;
}

namespace {

void ShowProgressOnce()
{
    const DecoderEvents& e = session.bits.events;
    if (e.progress != nullptr)
        e.progress(e.context);
}

// The doubt at the current place of the block, reported.
void ReportDoubt(DoubtKind kind, uint8_t decided, int64_t length, int64_t at)
{
    const Session& s = session;
    const DecoderEvents& e = session.bits.events;
    const CycleDoubt doubt{kind, decided, s.decoder.cyclePeak, length, s.counters.samplePos, at, s.program.byteIndex, s.decoder.bitNumber};
    if (e.doubt != nullptr)
        e.doubt(e.context, doubt);
    if (session.bits.doubts != nullptr)
        session.bits.doubts->push_back(doubt);
}

// A cycle-length error; it only counts inside a block.
void ReportLengthError(DoubtKind kind, int64_t length)
{
    Session& s = session;
    int64_t at = ShownPosition(s.counters.samplePos);
    ReportDoubt(kind, 0, length, at);
    s.program.bitErrorSeen = true;
}

// A cycle too close to the boundary, decided by its crest. Inside a block it
// is listed for the recovery (at most dodgyListSize entries; one more means
// the block can no longer be repaired) and reported.
uint8_t DecideDodgyBit(int64_t length)
{
    Session& s = session;
    uint8_t bit = double(s.decoder.cyclePeak) > (int(s.calibration.zeroPeakLevel) + int(s.calibration.onePeakLevel)) / 2.0 ? 1 : 0;
    if (!s.program.blockSynced)
        return bit;
    if (s.program.dodgyCount == dodgyListSize) {
        s.program.bitErrorSeen = true;
    } else {
        DodgyBit& entry = s.program.dodgyBits[s.program.dodgyCount];
        entry.byteIndex = uint16_t(s.program.byteIndex);
        entry.bitNumber = s.decoder.bitNumber;
        entry.decidedValue = bit;
        s.program.dodgyCount++;
    }
    int64_t at = ShownPosition(s.counters.samplePos);
    ReportDoubt(DoubtKind::dodgyBit, bit, length, at);
    return bit;
}

} // namespace

[[gnu::noinline]] uint8_t DecideUnusualCycle(int64_t length, uint8_t verdict)
{
    Session& s = session;
    BitDecoderState& d = session.bits;
    if ((verdict & (romRange | tooLong)) && s.counters.samplePos > d.romLoggedUpTo && length < (int64_t(1) << 32)) {
        if (!d.romPulses.empty() && d.romPulses.back().end == s.counters.samplePos - length && !d.romWide &&
            ++d.romRuns >= romWideAfter) {
            // The judgement is made again at the next bit, not under the
            // loop that called here.
            d.romWide = true;
            d.judgement.valid = false;
        }
        KeepRomPulse(d.romPulses, d.romTrim, RomPulse{s.counters.samplePos, uint32_t(length)});
        d.romLoggedUpTo = s.counters.samplePos;
    }
    if ((verdict & tooLong) && s.program.blockSynced)
        ReportLengthError(DoubtKind::tooLong, length);
    if ((verdict & tooShort) && s.program.blockSynced)
        ReportLengthError(DoubtKind::tooShort, length);
    if (verdict & dodgy)
        return DecideDodgyBit(length);
    return (verdict & longBit) ? 1 : 0;
}

void ResetDecoder()
{
    Session& s = session;
    s.decoder.currentSample = 0;
    s.decoder.previousSample = 0;
    s.decoder.direction = '@';
    s.decoder.previousDirection = '@';
    s.decoder.cyclePeak = 0;
    s.decoder.byteValue = 0;
    s.decoder.bitNumber = 0;
}

namespace {

// The start of every bit: the key poll, then a new cycle at the current
// sample. False when the input has ended or the user quit, so that no
// sample is taken.
inline bool StartCycle()
{
    Session& s = session;
    PollForQuit();
    s.decoder.cyclePeak = 0;
    s.decoder.cycleStart = s.counters.samplePos;
    return !s.stop.endOfInput && !s.stop.quitRequested;
}

uint8_t TableVerdict(int64_t length) { return Verdict(session.bits.judgement, length); }

// One sample of the cycle loop: the slope state, the crest and the trough.
// True when the sample completed the cycle; `bit` then holds its value.
template <uint8_t (*judge)(int64_t)>
inline bool TakeOneSample(uint8_t& bit)
{
    Session& s = session;
    s.decoder.previousSample = s.decoder.currentSample;
    s.decoder.currentSample = NextSample();
    s.decoder.previousDirection = s.decoder.direction;
    int step = int(s.decoder.previousSample) - int(s.decoder.currentSample);
    if (std::abs(step) > int(s.calibration.volumeThreshold))
        s.decoder.direction = step > 0 ? 'd' : 'a';
    s.counters.samplePos++;
    int64_t elapsed = s.counters.samplePos - s.decoder.cycleStart;

    // A crest is the first sample of a fall; one too close to the cycle
    // start is a wiggle and does not count.
    if (s.decoder.previousDirection == 'a' && s.decoder.direction == 'd' && double(elapsed) > s.calibration.halfGap)
        s.decoder.cyclePeak = s.decoder.currentSample;
    // A trough ends the cycle only after a crest and clear of its start.
    if (s.decoder.previousDirection == 'd' && s.decoder.direction == 'a' && s.decoder.cyclePeak > 0 &&
        double(elapsed) > s.calibration.halfGap) {
        s.decoder.cycleStart = elapsed;
        NoteCycle(s.record, elapsed, s.decoder.cyclePeak);
        bit = DecideCycle(elapsed, judge(elapsed));
        return true;
    }
    return false;
}

} // namespace

uint8_t BitFromSamples(const Judgement& j)
{
    Session& s = session;
    uint8_t bit = 0;
    SampleBlock block;
    for (;;) {
        if (PrepareSampleBlock(block)) {
            if (RunThroughBlock(block, j, bit))
                break;
            // In a long held level the blocks after this one change nothing but the count.
            s.counters.samplePos += PassHeldLevel();
        } else if (TakeOneSample<TableVerdict>(bit)) {
            break;
        }
        if (s.stop.endOfInput)
            break;
    }
    return bit;
}

uint8_t ReadBitPlain()
{
    Session& s = session;
    PollForQuit();
    s.decoder.cyclePeak = 0;
    s.decoder.cycleStart = s.counters.samplePos;
    uint8_t bit = 0;
    bool complete = false;
    while (!s.stop.endOfInput && !s.stop.quitRequested && !complete)
        complete = TakeOneSample<JudgeLength>(bit);
    return bit;
}

void ReadByteBitsPlain()
{
    Session& s = session;
    while (!s.stop.endOfInput && !s.stop.quitRequested && s.decoder.bitNumber < 8)
        AddBit(ReadBitPlain());
}

uint8_t ReadBit()
{
    uint8_t bit = 0;
    if (!StartCycle())
        return bit;
    const Judgement& j = CurrentJudgement();
    if (!BitAfterTrough(j, bit))
        bit = BitFromSamples(j);
    return bit;
}

void ReadByteBits()
{
    Session& s = session;
    while (!s.stop.endOfInput && !s.stop.quitRequested && s.decoder.bitNumber < 8) {
        if (!StartCycle()) {
            AddBit(0);
            continue;
        }
        const Judgement& j = CurrentJudgement();
        if (!ByteBitsAfterTrough(j))
            AddBit(BitFromSamples(j));
    }
}

uint8_t ReadTapeByte()
{
    Session& s = session;
    ShowProgressOnce();
    s.decoder.bitNumber = 0;
    s.decoder.byteValue = 0;
    // bitNumber names the bit being read (dodgy-bit list).
    ReadByteBits();
    return s.decoder.byteValue;
}

uint32_t ReadTapeBytes(uint8_t* bytes, uint32_t count)
{
    if (count == 0)
        return 0;
    uint32_t got = ReadCommonBytes(bytes, count);
    if (got == 0) {
        bytes[0] = ReadTapeByte();
        got = 1;
    }
    return got;
}

uint32_t ReadTapeBits(uint64_t& older, uint16_t& newer, uint64_t stopOlder, uint16_t stopNewer)
{
    uint32_t got = ReadCommonBits(older, newer, stopOlder, stopNewer);
    if (got == 0) {
        ShowProgressOnce();
        older = older << 1 | newer >> 15;
        newer = uint16_t(newer << 1 | ReadBit());
        got = 1;
    }
    return got;
}

uint8_t NextTapeByte(TapeBytes& source)
{
    if (source.fed == nullptr)
        return ReadTapeByte();
    return source.next < source.fed->size() ? (*source.fed)[source.next++] : 0;
}

uint32_t NextTapeBytes(TapeBytes& source, uint8_t* bytes, uint32_t count)
{
    if (source.fed == nullptr)
        return ReadTapeBytes(bytes, count);
    if (count == 0)
        return 0;
    // As many fed bytes as asked for at once; past their end one 0 at a time.
    const std::vector<uint8_t>& fed = *source.fed;
    const size_t left = source.next < fed.size() ? fed.size() - source.next : 0;
    if (left == 0) {
        bytes[0] = 0;
        return 1;
    }
    const uint32_t got = left < count ? uint32_t(left) : count;
    std::copy(fed.begin() + long(source.next), fed.begin() + long(source.next + got), bytes);
    source.next += got;
    return got;
}
