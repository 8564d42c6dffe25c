// decoder/bits.cpp
#include "decoder/bits.h"

#include <cmath>
#include <cstring>

#include "console/lines.h"
#include "core/session.h"
#include "input/sample_source.h"
#include "platform/console.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t escapeKey = 27;

// The two lines of a cycle-length error; they only appear inside a block.
void ReportLengthError(const char* text, int64_t length)
{
    Session& s = session;
    DetailLine(text + NumberText(length));
    DetailLine("  " + PositionText(s.samplePos, uint16_t(s.byteIndex), s.bitNumber));
    s.bitErrorSeen = true;
    NoteLengthError(s.byteIndex, s.bitNumber, length, s.samplePos);
}

// A cycle too close to the boundary, decided by its crest. Inside a block it
// is listed for the recovery (at most dodgyListSize entries; one more means
// the block can no longer be repaired) and reported.
uint8_t DecideDodgyBit(int64_t length)
{
    Session& s = session;
    uint8_t bit = double(s.cyclePeak) > (int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0 ? 1 : 0;
    if (!s.blockSynced)
        return bit;
    NoteUncertainBit(s.byteIndex, s.bitNumber, bit, s.cyclePeak, length, s.samplePos);
    if (s.dodgyCount == dodgyListSize) {
        s.bitErrorSeen = true;
    } else {
        DodgyBit& entry = s.dodgyBits[s.dodgyCount];
        entry.byteIndex = uint16_t(s.byteIndex);
        entry.bitNumber = s.bitNumber;
        entry.decidedValue = bit;
        s.dodgyCount++;
    }
    DetailLine(ShortString("WARNING: Dodgy bit, decided ") + BitDigits[bit] + " on volume.");
    DetailLine("  " + PositionText(s.samplePos, uint16_t(s.byteIndex), s.bitNumber));
    return bit;
}

// The judgement of a cycle length, made with the calibration's doubles.
enum : uint8_t { tooLong = 1, tooShort = 2, dodgy = 4, longBit = 8 };

uint8_t JudgeLength(int64_t length)
{
    const Session& s = session;
    double cycle = double(length);
    uint8_t verdict = 0;
    if (cycle > 1.2 * s.oneLength)
        verdict |= tooLong;
    if (cycle < 0.8 * s.zeroLength)
        verdict |= tooShort;
    if (std::fabs(s.midLength - cycle) < s.dodgyBand)
        verdict |= dodgy;
    if (cycle > s.midLength)
        verdict |= longBit;
    return verdict;
}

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

// What the calibration gives the cycle loop, remade whenever it changes:
// the verdicts of lengths up to 255 (cycles are short), made by JudgeLength
// itself, and the integer form of the gate halfGap.
struct Calibration {
    uint8_t lengths[2] = {};            // zeroLength, oneLength
    double gaps[3] = {};                // midLength, halfGap, dodgyBand
};
struct Judgement {
    Calibration made;
    bool valid = false;
    int64_t minimumElapsed = 0;
    uint8_t table[256] = {};
    // A run of lengths that give a common 0 and one that give a common 1
    // (empty when low > high): the byte runs check cycles against them.
    int32_t zeroLow = 1, zeroHigh = 0, oneLow = 1, oneHigh = 0;
};
Judgement judgement;

Calibration CurrentCalibration()
{
    const Session& s = session;
    return Calibration{{s.zeroLength, s.oneLength}, {s.midLength, s.halfGap, s.dodgyBand}};
}

// The values compare by their bits: a table is only ever reused for the
// very doubles it was made from.
bool SameCalibration(const Calibration& a, const Calibration& b)
{
    return std::memcmp(a.lengths, b.lengths, sizeof a.lengths) == 0 &&
           std::memcmp(a.gaps, b.gaps, sizeof a.gaps) == 0;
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

[[gnu::noinline]] void MakeJudgement()
{
    Judgement& j = judgement;
    for (int l = 0; l < 256; l++)
        j.table[l] = JudgeLength(l);
    j.minimumElapsed = SmallestElapsedPast(session.halfGap);
    LengthRun(j.table, 0, j.zeroLow, j.zeroHigh);
    LengthRun(j.table, longBit, j.oneLow, j.oneHigh);
    j.made = CurrentCalibration();
    j.valid = true;
}

inline const Judgement& CurrentJudgement()
{
    if (!judgement.valid || !SameCalibration(judgement.made, CurrentCalibration())) [[unlikely]]
        MakeJudgement();
    return judgement;
}

uint8_t Verdict(int64_t length)
{
    const Judgement& j = CurrentJudgement();
    return length >= 0 && length < 256 ? j.table[length] : JudgeLength(length);
}

// Judges a complete cycle of `length` samples and gives its bit.
[[gnu::noinline]] uint8_t DecideUnusualCycle(int64_t length, uint8_t verdict)
{
    Session& s = session;
    if ((verdict & tooLong) && s.blockSynced)
        ReportLengthError("ERROR: Too long bit sequence:", length);
    if ((verdict & tooShort) && s.blockSynced)
        ReportLengthError("ERROR: Too short bit sequence:", length);
    if (verdict & dodgy)
        return DecideDodgyBit(length);
    return (verdict & longBit) ? 1 : 0;
}

inline uint8_t DecideCycle(int64_t length, uint8_t verdict)
{
    if ((verdict & (tooLong | tooShort | dodgy)) != 0) [[unlikely]]
        return DecideUnusualCycle(length, verdict);
    return verdict >> 3;   // longBit
}

} // namespace

void ResetDecoder()
{
    Session& s = session;
    s.currentSample = 0;
    s.previousSample = 0;
    s.direction = '@';
    s.previousDirection = '@';
    s.cyclePeak = 0;
    s.byteValue = 0;
    s.bitNumber = 0;
}

namespace {

// The key poll that opens every bit: Esc or Q (either case) stops the run.
inline void PollForQuit()
{
    Session& s = session;
    PollKey(s.lastKey);
    uint8_t key = s.lastKey;
    if (key == escapeKey || (key | 0x20) == 'q')   // only Q and q become q
        s.quitRequested = true;
}

// The start of every bit: the key poll, then a new cycle at the current
// sample. False when the input has ended or the user quit, so that no
// sample is taken.
inline bool StartCycle()
{
    Session& s = session;
    PollForQuit();
    s.cyclePeak = 0;
    s.cycleStart = s.samplePos;
    return !s.endOfInput && !s.quitRequested;
}

// One sample of the cycle loop: the slope state, the crest and the trough.
// True when the sample completed the cycle; `bit` then holds its value.
template <uint8_t (*judge)(int64_t)>
inline bool TakeOneSample(uint8_t& bit)
{
    Session& s = session;
    s.previousSample = s.currentSample;
    s.currentSample = NextSample();
    s.previousDirection = s.direction;
    int step = int(s.previousSample) - int(s.currentSample);
    if (std::abs(step) > int(s.volumeThreshold))
        s.direction = step > 0 ? 'd' : 'a';
    s.samplePos++;
    int64_t elapsed = s.samplePos - s.cycleStart;

    // A crest is the first sample of a fall; one too close to the cycle
    // start is a wiggle and does not count.
    if (s.previousDirection == 'a' && s.direction == 'd' && double(elapsed) > s.halfGap)
        s.cyclePeak = s.currentSample;
    // A trough ends the cycle only after a crest and clear of its start.
    if (s.previousDirection == 'd' && s.direction == 'a' && s.cyclePeak > 0 &&
        double(elapsed) > s.halfGap) {
        s.cycleStart = elapsed;
        bit = DecideCycle(elapsed, judge(elapsed));
        return true;
    }
    return false;
}

// The slope after sample `to` of the block: the kind of the last rise or
// fall in (from, to], or `start` when there is none there.
char SlopeAfter(const SampleBlock& block, uint32_t from, uint32_t to, char start)
{
    if (to <= from)
        return start;
    for (uint32_t word = to / 64;; word--) {
        uint64_t steps = block.rises[word] | block.falls[word];
        uint32_t base = word * 64;
        if (to - base < 63)
            steps &= (uint64_t(2) << (to - base)) - 1;
        if (from >= base)
            steps &= from - base == 63 ? 0 : ~uint64_t(0) << (from - base + 1);
        if (steps != 0) {
            uint32_t at = 63 - uint32_t(__builtin_clzll(steps));
            return (block.rises[word] >> at & 1) ? 'a' : 'd';
        }
        if (from >= base)
            return start;
    }
}

// The cycle loop over one converted block. Only the first sample is taken
// step by step (its step depends on the sample before, which may lie in the
// previous block or be the 0 of a reset); from there on the bit masks give
// the slope: a turn to falling is a crest, a turn to rising a trough, and
// turns before the cycle's gate (elapsed not yet past halfGap) only move the
// slope state. The first rise or fall after the first sample turns the slope
// if it is of the other kind than the slope then; every later one turns it
// when the block's change mask says so. True when the cycle completed; `bit`
// then holds its value.
inline bool RunThroughBlock(const SampleBlock& block, const Judgement& j, uint8_t& bit)
{
    Session& s = session;
    const uint8_t* samples = block.samples;
    const uint64_t* rises = block.rises;
    const uint64_t* falls = block.falls;
    const uint32_t first = block.next;
    const uint32_t end = block.end;
    const int64_t positionBefore = s.samplePos;   // samplePos before samples[first]

    uint8_t current = samples[first];
    const char slopeBefore = s.direction;
    char direction = slopeBefore;
    int step = int(s.currentSample) - int(current);
    if (std::abs(step) > int(s.volumeThreshold))
        direction = step > 0 ? 'd' : 'a';
    uint8_t peak = s.cyclePeak;
    // Samples from index gateIndex on are far enough from the cycle start.
    const int64_t gateIndex = int64_t(first) + j.minimumElapsed + s.cycleStart - positionBefore - 1;
    const bool turnsCount = int64_t(first) >= gateIndex;
    uint32_t last = first;                          // the sample taken last
    bool complete = false;
    if (slopeBefore == 'a' && direction == 'd' && turnsCount)
        peak = current;
    if (slopeBefore == 'd' && direction == 'a' && peak > 0 && turnsCount)
        complete = true;

    if (!complete && first + 1 < end) {
        // The first rise or fall after the first sample.
        uint32_t firstStep = end;
        for (uint32_t from = first + 1; from < end; from = (from | 63) + 1) {
            uint64_t steps = (rises[from / 64] | falls[from / 64]) & (~uint64_t(0) << (from & 63));
            if (steps != 0) {
                firstStep = (from & ~63u) + uint32_t(__builtin_ctzll(steps));
                break;
            }
        }
        uint32_t from = gateIndex <= int64_t(firstStep) ? firstStep
                      : gateIndex >= int64_t(end)       ? end
                                                        : uint32_t(gateIndex);
        while (from < end) {
            uint32_t base = from & ~63u;
            uint32_t word = from / 64;
            uint64_t turns = block.changes[word] & (~uint64_t(0) << (from - base));
            if (from == firstStep) {
                // Its turn depends on the slope the decoder had, not on the block.
                uint64_t at = uint64_t(1) << (from - base);
                bool turn = direction == 'a' ? (falls[word] & at) != 0 : direction == 'd' && (rises[word] & at) != 0;
                turns = (turns & ~at) | (turn ? at : 0);
            }
            while (turns != 0) {
                uint32_t at = uint32_t(__builtin_ctzll(turns));
                if (falls[word] >> at & 1) {
                    peak = samples[base + at];      // the first sample of the fall
                } else if (peak > 0) {
                    last = base + at;
                    complete = true;
                    break;
                }
                turns &= turns - 1;
            }
            if (complete)
                break;
            from = base + 64;
        }
    }

    if (complete) {
        s.previousDirection = 'd';
        s.direction = 'a';
        s.previousSample = last > first ? samples[last - 1] : s.currentSample;
    } else {
        last = end - 1;
        if (last > first) {
            s.previousSample = samples[last - 1];
            s.previousDirection = SlopeAfter(block, first, last - 1, direction);
            s.direction = SlopeAfter(block, last - 1, last, s.previousDirection);
        } else {
            s.previousSample = s.currentSample;
            s.previousDirection = slopeBefore;
            s.direction = direction;
        }
    }
    s.currentSample = samples[last];
    s.cyclePeak = peak;
    s.samplePos = positionBefore + (last - first) + 1;
    TakeSamples(last - first + 1);
    if (!complete)
        return false;
    int64_t elapsed = s.samplePos - s.cycleStart;
    s.cycleStart = elapsed;
    bit = DecideCycle(elapsed, elapsed >= 0 && elapsed < 256 ? j.table[elapsed] : JudgeLength(elapsed));
    return true;
}

// The turns of the block from sample `from` on, as the change mask gives
// them: a turn to falling is a crest, a turn to rising after a crest above
// 0 the trough that ends the cycle. True when one is found; `last` is then
// its sample and `peak` the cycle's crest.
inline bool FindTrough(const SampleBlock& block, uint32_t from, uint8_t& peak, uint32_t& last)
{
    const uint64_t* changes = block.changes;
    const uint64_t* falls = block.falls;
    peak = 0;
    for (;;) {
        uint32_t base = from & ~63u;
        uint32_t word = from / 64;
        uint64_t turns = changes[word] & (~uint64_t(0) << (from - base));
        while (turns != 0) {
            uint32_t at = uint32_t(__builtin_ctzll(turns));
            if (falls[word] >> at & 1) {
                peak = block.samples[base + at];   // the first sample of the fall
            } else if (peak > 0) {
                last = base + at;
                return true;
            }
            turns &= turns - 1;
        }
        from = base + 64;
        if (from >= block.end)
            return false;
    }
}

// The next bit of a run of common bits: its cycle from the trough `trough`,
// whose next turn is turns[turn], when it is a common one (the common shape,
// as below, and a usual length); -1 when it is not. The poll is the caller's. The sentinels past the list's end stop it at the block's
// end, so a trough of the block's last sample needs no test of its own.
inline int CommonBit(const uint8_t* samples, const uint16_t* turns, const uint8_t* table, uint32_t end,
                     uint32_t gate, uint32_t& trough, uint32_t& turn, uint32_t& cycle, uint32_t& fall)
{
    const uint32_t crest = turns[turn];
    const uint32_t rise = turns[turn + 1];
    if (rise >= end || crest - trough < gate || samples[crest] == 0)
        return -1;
    const uint32_t length = rise - trough;
    if (length >= 256 || (table[length] & (tooLong | tooShort | dodgy)) != 0)
        return -1;
    trough = rise;
    turn += 2;
    cycle = length;
    fall = crest;
    return table[length] >> 3;
}

// The common shape of a cycle after the trough at sample `trough`, whose
// first turn is turns[k]: that turn (a fall, as the turn after a rise)
// comes past the gate, so it is the crest, and the turn after it (a rise)
// is the trough that ends the cycle, if it lies in the block and the crest
// is above 0. FindTrough would find the same; anything else is left to it.
inline bool NextTurnsMakeCycle(const SampleBlock& block, uint32_t trough, int64_t gate, uint32_t k,
                               uint8_t& peak, uint32_t& last)
{
    const uint32_t fall = block.turns[k];
    const uint32_t rise = block.turns[k + 1];
    if (rise >= block.end || int64_t(fall - trough) < gate || block.samples[fall] == 0)
        return false;
    peak = block.samples[fall];
    last = rise;
    return true;
}

// The first sample from which turns count, for a cycle whose previous one
// ended on the trough at sample `trough` of the block; `end` when none of
// the block's samples is far enough.
inline uint32_t GateAfter(uint32_t trough, uint32_t end, const Judgement& j)
{
    const int64_t gateIndex = int64_t(trough) + j.minimumElapsed;
    return gateIndex <= int64_t(trough) + 1 ? trough + 1 : gateIndex >= int64_t(end) ? end : uint32_t(gateIndex);
}

// Whether the sample before the block's next one is a trough of the block:
// the decoder's last sample is that one, and it is a rise seen by the slope.
inline bool FollowsTrough(const SampleBlock& block)
{
    const Session& s = session;
    const uint32_t first = block.next;
    return first > 0 && first < block.end && s.direction == 'a' && s.currentSample == block.samples[first - 1] &&
           (block.rises[(first - 1) / 64] >> ((first - 1) & 63) & 1) != 0;
}

// The number of samples after a trough from which turns count (at least the
// next one); as many as the block holds means none of it.
inline uint32_t GateLength(const Judgement& j, uint32_t end)
{
    return uint32_t(j.minimumElapsed <= 1 ? 1 : j.minimumElapsed >= int64_t(end) ? end : j.minimumElapsed);
}

// The common case of a bit that follows a cycle ended inside the block:
// the sample before the next one is a rise of the block, so the block's
// change mask holds every turn from there on, and the turns before the gate
// only move the slope state. Only the masks are read until the cycle is
// found; when the block ends first nothing has changed and the general loop
// takes over. True when the cycle completed; `bit` then holds its value and
// `last` the sample of its trough.
inline bool RunAfterTrough(const SampleBlock& block, const Judgement& j, uint8_t& bit, uint32_t& last)
{
    Session& s = session;
    const uint32_t first = block.next;
    const uint32_t end = block.end;
    if (!FollowsTrough(block))
        return false;
    // cycleStart is samplePos here, the position of sample first - 1.
    uint8_t peak;
    if (!NextTurnsMakeCycle(block, first - 1, j.minimumElapsed, TurnIndexAt(block, first), peak, last)) {
        const uint32_t from = GateAfter(first - 1, end, j);
        if (from >= end || !FindTrough(block, from, peak, last))
            return false;
    }
    s.previousDirection = 'd';
    s.direction = 'a';
    s.previousSample = block.samples[last - 1];
    s.currentSample = block.samples[last];
    s.cyclePeak = peak;
    s.samplePos += int64_t(last - first) + 1;
    TakeSamples(last - first + 1);
    int64_t elapsed = s.samplePos - s.cycleStart;
    s.cycleStart = elapsed;
    bit = DecideCycle(elapsed, elapsed < 256 ? j.table[elapsed] : JudgeLength(elapsed));
    return true;
}

// The samples of one bit after its poll and the cycle's start: block by
// block where the buffer allows, sample by sample where it does not.
uint8_t BitFromSamples(const Judgement& j)
{
    Session& s = session;
    uint8_t bit = 0;
    SampleBlock block;
    for (;;) {
        if (PrepareSampleBlock(block)) {
            if (RunThroughBlock(block, j, bit))
                break;
        } else if (TakeOneSample<Verdict>(bit)) {
            break;
        }
        if (s.endOfInput)
            break;
    }
    return bit;
}

inline void AddBit(uint8_t bit)
{
    Session& s = session;
    s.byteValue |= uint8_t(BitMasks[s.bitNumber] & -bit);
    s.bitNumber++;
}

// The bits that follow a trough at sample `trough` of the block, up to the
// byte's end or the block's. The decoder state is kept here and written
// back before anything that reads it: the report of an unusual cycle, a
// quit, a cycle that runs past the block, and the return. Between bits only
// the key poll runs, which reads none of it.
void ChainBits(const SampleBlock& block, const Judgement& j, uint32_t trough)
{
    Session& s = session;
    const uint8_t* samples = block.samples;
    const uint32_t end = block.end;
    uint32_t taken = trough;           // the last sample written back
    int64_t cycle = s.cycleStart;      // the length of the cycle before
    uint8_t peak = s.cyclePeak;
    uint8_t bitNumber = s.bitNumber;
    uint8_t value = s.byteValue;
    const uint32_t gate = GateLength(j, end);
    // The index in the turn list of the first turn after the trough.
    constexpr uint32_t unknownTurn = ~0u;
    uint32_t k = unknownTurn;
    auto writeBack = [&]() {
        s.previousSample = samples[trough - 1];
        s.currentSample = samples[trough];
        s.cyclePeak = peak;
        s.cycleStart = cycle;
        s.samplePos += int64_t(trough - taken);
        s.bitNumber = bitNumber;
        s.byteValue = value;
        if (trough != taken)
            TakeSamples(trough - taken);
        taken = trough;
    };
    const uint16_t* const turns = block.turns;
    const uint8_t* const table = j.table;
    while (bitNumber < 8 && trough + 1 < end) {
        // The run of common bits: each one's poll only counts (the key it
        // would look at is the one already found harmless), and its cycle
        // has the common shape and a usual length. Nothing is written but
        // these locals until the run ends.
        if (k != unknownTurn && s.keyPollCounter != 0) {
            uint8_t polls = s.keyPollCounter;
            uint32_t at = trough, turn = k, length = 0, fall = 0;
            uint8_t number = bitNumber, bits = value;
            int bit;
            while (number < 8 && at + 1 < end && polls != 0 &&
                   (bit = CommonBit(samples, turns, table, end, gate, at, turn, length, fall)) >= 0) {
                polls++;
                bits |= uint8_t(BitMasks[number] & -bit);
                number++;
            }
            if (number != bitNumber) {
                s.keyPollCounter = polls;
                cycle = length;
                trough = at;
                k = turn;
                bitNumber = number;
                value = bits;
                peak = samples[fall];
                continue;
            }
        }
        PollForQuit();
        if (s.quitRequested) {
            writeBack();
            s.cyclePeak = 0;
            s.cycleStart = s.samplePos;
            AddBit(0);
            return;
        }
        uint32_t last;
        uint8_t cyclePeak;
        if (k == unknownTurn)
            k = TurnIndexAt(block, trough + 1);
        if (NextTurnsMakeCycle(block, trough, gate, k, cyclePeak, last)) {
            k += 2;
        } else {
            k = unknownTurn;
            uint32_t from = trough + gate;
            if (from >= end || !FindTrough(block, from, cyclePeak, last)) {
                writeBack();
                s.cyclePeak = 0;
                s.cycleStart = s.samplePos;
                AddBit(BitFromSamples(j));
                return;
            }
        }
        cycle = int64_t(last - trough);
        peak = cyclePeak;
        trough = last;
        uint8_t verdict = j.table[cycle < 256 ? cycle : 0];
        if (cycle >= 256 || (verdict & (tooLong | tooShort | dodgy)) != 0) [[unlikely]] {
            writeBack();
            AddBit(DecideCycle(cycle, cycle < 256 ? verdict : JudgeLength(cycle)));
            bitNumber = s.bitNumber;
            value = s.byteValue;
            if (s.endOfInput)
                return;
            continue;
        }
        value |= uint8_t(BitMasks[bitNumber] & -(verdict >> 3));
        bitNumber++;
    }
    writeBack();
}

} // namespace

uint8_t ReadBit()
{
    uint8_t bit = 0;
    if (!StartCycle())
        return bit;
    const Judgement& j = CurrentJudgement();
    SampleBlock block;
    uint32_t last;
    if (PrepareSampleBlock(block) && RunAfterTrough(block, j, bit, last))
        return bit;
    return BitFromSamples(j);
}

void ReadByteBits()
{
    Session& s = session;
    while (!s.endOfInput && !s.quitRequested && s.bitNumber < 8) {
        if (!StartCycle()) {
            AddBit(0);
            continue;
        }
        const Judgement& j = CurrentJudgement();
        SampleBlock block;
        uint32_t last;
        uint8_t bit = 0;
        if (PrepareSampleBlock(block) && RunAfterTrough(block, j, bit, last)) {
            AddBit(bit);
            if (!s.endOfInput && !s.quitRequested)
                ChainBits(block, j, last);
        } else {
            AddBit(BitFromSamples(j));
        }
    }
}

uint8_t ReadBitPlain()
{
    Session& s = session;
    PollForQuit();
    s.cyclePeak = 0;
    s.cycleStart = s.samplePos;
    uint8_t bit = 0;
    bool complete = false;
    while (!s.endOfInput && !s.quitRequested && !complete)
        complete = TakeOneSample<JudgeLength>(bit);
    return bit;
}

namespace {

// A run of common bits in the current block: cycles of the common shape and
// usual lengths, and key polls that only count. Its state lives in locals
// until the run ends and writes it back as the bit loop would have left it.
struct Run {
    const uint8_t* samples;
    const uint16_t* turns;
    const uint8_t* table;
    const Judgement* judgement;
    uint32_t end, gate, start;
    bool noZeroSample;
};
struct RunState {
    uint32_t trough, turn, cycle;    // the last trough, the index of the turn after it, the last length
    uint32_t fall;                   // the crest of the last cycle
    uint8_t polls;
};

// Whether a run can start: the state RunAfterTrough starts from, in which
// the sample before the next one is a trough of the block, and no key that
// stops the run.
inline bool StartRun(Run& run, RunState& state)
{
    const Session& s = session;
    const uint8_t key = s.lastKey;
    if (s.endOfInput || s.quitRequested || key == escapeKey || (key | 0x20) == 'q')
        return false;
    const Judgement& j = CurrentJudgement();
    SampleBlock block;
    if (!PrepareSampleBlock(block))
        return false;
    const uint32_t first = block.next;
    const uint32_t end = block.end;
    if (!FollowsTrough(block))
        return false;
    run.samples = block.samples;
    run.turns = block.turns;
    run.table = j.table;
    run.judgement = &j;
    run.noZeroSample = block.noZeroSample;
    run.end = end;
    run.gate = GateLength(j, end);
    run.start = first - 1;
    state = {first - 1, TurnIndexAt(block, first), 0, 0, s.keyPollCounter};
    return true;
}

// The decoder state after the run's last bit.
void EndRun(const Run& run, const RunState& state)
{
    Session& s = session;
    s.previousSample = run.samples[state.trough - 1];
    s.currentSample = run.samples[state.trough];
    s.previousDirection = 'd';
    s.direction = 'a';
    s.cyclePeak = run.samples[state.fall];
    s.cycleStart = state.cycle;
    s.samplePos += int64_t(state.trough - run.start);
    s.keyPollCounter = state.polls;
    TakeSamples(state.trough - run.start);
}

// The run's next bit, as CommonBit gives it.
inline int NextCommonBit(const Run& run, RunState& state)
{
    return CommonBit(run.samples, run.turns, run.table, run.end, run.gate, state.trough, state.turn, state.cycle,
                     state.fall);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORV_WIDE __attribute__((target("avx2")))

// Eight cycles of a run at a time, with the 256-bit instructions: the
// sixteen turns of the cycles (crest, trough, crest, trough ...) in one load,
// every length and gate checked at once. Only for a block without a sample
// of 0, so that every crest counts.
struct WideRun {
    const uint16_t* turns;
    __m256i end, belowGate, belowZero, aboveZero, belowOne, aboveOne;
};

ORV_WIDE inline WideRun MakeWideRun(const Run& run)
{
    const Judgement& j = *run.judgement;
    return {run.turns,
            _mm256_set1_epi32(int32_t(run.end)),
            _mm256_set1_epi32(int32_t(run.gate) - 1),
            _mm256_set1_epi32(j.zeroLow - 1),
            _mm256_set1_epi32(j.zeroHigh + 1),
            _mm256_set1_epi32(j.oneLow - 1),
            _mm256_set1_epi32(j.oneHigh + 1)};
}

// The bits of the eight cycles after the trough `trough`, whose next turn is
// turns[turn], the first at the top; -1 when any of them is not a common one.
ORV_WIDE inline int EightCycles(const WideRun& w, uint32_t trough, uint32_t turn)
{
    // Lane i: crest i in the low half, trough i in the high half.
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.turns + turn));
    const __m256i crests = _mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF));
    const __m256i troughs = _mm256_srli_epi32(pairs, 16);
    const __m256i before = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(troughs, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
        _mm256_set1_epi32(int32_t(trough)), 1);
    const __m256i lengths = _mm256_sub_epi32(troughs, before);
    const __m256i gaps = _mm256_sub_epi32(crests, before);
    const __m256i zeros = _mm256_and_si256(_mm256_cmpgt_epi32(lengths, w.belowZero),
                                           _mm256_cmpgt_epi32(w.aboveZero, lengths));
    const __m256i ones = _mm256_and_si256(_mm256_cmpgt_epi32(lengths, w.belowOne),
                                          _mm256_cmpgt_epi32(w.aboveOne, lengths));
    const __m256i usual = _mm256_and_si256(_mm256_or_si256(zeros, ones),
                                           _mm256_and_si256(_mm256_cmpgt_epi32(gaps, w.belowGate),
                                                            _mm256_cmpgt_epi32(w.end, troughs)));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(usual)) != 0xFF)
        return -1;
    const __m256i reversed = _mm256_permutevar8x32_epi32(ones, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    return _mm256_movemask_ps(_mm256_castsi256_ps(reversed));
}

// The run's state after the first `taken` of the eight cycles that follow
// its trough.
inline void TakeCycles(const uint16_t* turns, RunState& state, uint32_t taken)
{
    const uint32_t last = state.turn + 2 * taken - 1;          // the last trough's index
    const uint32_t before = taken > 1 ? turns[last - 2] : state.trough;
    state.trough = turns[last];
    state.cycle = state.trough - before;
    state.fall = turns[last - 1];
    state.turn = last + 1;
    state.polls = uint8_t(state.polls + taken);
}

// Whole bytes of the run while all their cycles are common ones, their
// polls only count and the clock has not ticked; gives the number taken and
// leaves the rest to the single-cycle loop.
ORV_WIDE uint32_t WideBytes(const Run& run, RunState& state, uint8_t* bytes, uint32_t count)
{
    const Session& s = session;
    const WideRun w = MakeWideRun(run);
    uint32_t trough = state.trough, turn = state.turn, polls = state.polls;
    // Where the last byte taken started; TakeCycles completes its state.
    uint32_t lastTrough = trough, lastTurn = turn, lastPolls = polls;
    uint32_t done = 0;
    while (done < count && polls != 0 && polls <= 256 - 8 && uint16_t(ClockTicks()) == s.lastTick) {
        const int value = EightCycles(w, trough, turn);
        if (value < 0)
            break;
        bytes[done++] = uint8_t(value);
        lastTrough = trough;
        lastTurn = turn;
        lastPolls = polls;
        trough = run.turns[turn + 15];
        turn += 16;
        polls += 8;
    }
    if (done > 0) {
        state.trough = lastTrough;
        state.turn = lastTurn;
        state.polls = uint8_t(lastPolls);
        TakeCycles(run.turns, state, 8);
    }
    return done;
}

// Bits of the run eight at a time, each shifted into the 80-bit window;
// stops after the bit that makes the window equal stop. The clock is looked
// at once per eight bits. Gives the number of bits taken.
ORV_WIDE uint32_t WideBits(const Run& run, RunState& state, unsigned __int128& window, unsigned __int128 stop)
{
    const Session& s = session;
    const WideRun w = MakeWideRun(run);
    const unsigned __int128 whole = (unsigned __int128)(1) << 80;
    uint32_t done = 0;
    while (state.polls != 0 && state.polls <= 256 - 8 && uint16_t(ClockTicks()) == s.lastTick) {
        const int value = EightCycles(w, state.trough, state.turn);
        if (value < 0)
            break;
        uint32_t taken = 8;
        for (uint32_t k = 1; k <= 8; k++) {
            if ((((window << k) | uint32_t(value >> (8 - k))) & (whole - 1)) == stop) {
                taken = k;
                break;
            }
        }
        window = ((window << taken) | uint32_t(value >> (8 - taken))) & (whole - 1);
        TakeCycles(run.turns, state, taken);
        done += taken;
        if (window == stop)
            break;
    }
    return done;
}
#endif

} // namespace

uint32_t ReadCommonBytes(uint8_t* bytes, uint32_t count)
{
    Session& s = session;
    Run run;
    RunState state;
    if (count == 0 || !StartRun(run, state))
        return 0;
    uint32_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (run.noZeroSample && HasWideVectors())
        done = WideBytes(run, state, bytes, count);
#endif
    // The bytes the wide loop did not take, cycle by cycle. A byte is taken
    // whole or not at all; its eight polls must all only count, so the one
    // that looks is left to the bit loop.
    while (done < count && state.polls != 0 && state.polls <= 256 - 8 && uint16_t(ClockTicks()) == s.lastTick) {
        RunState next = state;
        uint32_t value = 0;
        int bit = 0;
        for (; bit < 8; bit++) {
            int b = NextCommonBit(run, next);
            if (b < 0)
                break;
            value = value << 1 | uint32_t(b);
        }
        if (bit < 8)
            break;
        bytes[done++] = uint8_t(value);
        next.polls = uint8_t(next.polls + 8);
        state = next;
    }
    if (done == 0)
        return 0;
    EndRun(run, state);
    s.bitNumber = 8;
    s.byteValue = bytes[done - 1];
    return done;
}

uint32_t ReadCommonBits(uint64_t& older, uint16_t& newer, uint64_t stopOlder, uint16_t stopNewer)
{
    Session& s = session;
    Run run;
    RunState state;
    if (!StartRun(run, state))
        return 0;
    uint32_t done = 0;
    uint64_t windowOlder = older;
    uint32_t windowNewer = newer;
#if defined(__x86_64__) && defined(__GNUC__)
    if (run.noZeroSample && HasWideVectors()) {
        unsigned __int128 window = (unsigned __int128)(windowOlder) << 16 | windowNewer;
        const unsigned __int128 stop = (unsigned __int128)(stopOlder) << 16 | stopNewer;
        done = WideBits(run, state, window, stop);
        windowOlder = uint64_t(window >> 16);
        windowNewer = uint32_t(window & 0xFFFF);
        if (done > 0 && window == stop) {
            EndRun(run, state);
            older = windowOlder;
            newer = uint16_t(windowNewer);
            return done;
        }
    }
#endif
    // The bits the wide loop did not take, one by one.
    while (state.polls != 0 && uint16_t(ClockTicks()) == s.lastTick) {
        int bit = NextCommonBit(run, state);
        if (bit < 0)
            break;
        done++;
        state.polls++;
        windowOlder = windowOlder << 1 | (windowNewer >> 15 & 1);
        windowNewer = (windowNewer << 1 | uint32_t(bit)) & 0xFFFF;
        if (windowOlder == stopOlder && windowNewer == stopNewer)
            break;
    }
    if (done == 0)
        return 0;
    EndRun(run, state);
    older = windowOlder;
    newer = uint16_t(windowNewer);
    return done;
}
