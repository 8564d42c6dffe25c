// decoder/bits.cpp
#include "decoder/bits.h"

#include <cmath>

#include "console/lines.h"
#include "decoder/session.h"
#include "input/sample_source.h"

namespace {

constexpr uint8_t escapeKey = 27;

uint8_t UpperCaseKey(uint8_t key) { return key >= 'a' && key <= 'z' ? uint8_t(key - 'a' + 'A') : key; }

// The two lines of a cycle-length error; they only appear inside a block.
void ReportLengthError(const char* text, int64_t length)
{
    Session& s = session;
    DetailLine(text + NumberText(length));
    DetailLine("  " + PositionText(s.samplePos, uint16_t(s.byteIndex), s.bitNumber));
    s.bitErrorSeen = true;
}

// A cycle too close to the boundary, decided by its crest. Inside a block it
// is listed for the recovery (at most dodgyListSize entries; one more means
// the block can no longer be repaired) and reported.
uint8_t DecideDodgyBit()
{
    Session& s = session;
    uint8_t bit = double(s.cyclePeak) > (int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0 ? 1 : 0;
    if (!s.blockSynced)
        return bit;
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

// Cycles are short: the verdicts of lengths up to 255 are kept in a table,
// made by JudgeLength itself, for the calibration they were made for.
struct Verdicts {
    uint8_t zeroLength = 0, oneLength = 0;
    double midLength = 0, dodgyBand = 0;
    bool made = false;
    uint8_t table[256] = {};
};
Verdicts verdicts;

uint8_t Verdict(int64_t length)
{
    const Session& s = session;
    Verdicts& v = verdicts;
    if (!v.made || v.zeroLength != s.zeroLength || v.oneLength != s.oneLength ||
        !(v.midLength == s.midLength) || !(v.dodgyBand == s.dodgyBand)) [[unlikely]] {
        for (int l = 0; l < 256; l++)
            v.table[l] = JudgeLength(l);
        v.zeroLength = s.zeroLength;
        v.oneLength = s.oneLength;
        v.midLength = s.midLength;
        v.dodgyBand = s.dodgyBand;
        v.made = true;
    }
    return length >= 0 && length < 256 ? v.table[length] : JudgeLength(length);
}

// Judges a complete cycle of `length` samples and gives its bit.
uint8_t DecideCycle(int64_t length, uint8_t verdict)
{
    Session& s = session;
    if ((verdict & tooLong) && s.blockSynced)
        ReportLengthError("ERROR: Too long bit sequence:", length);
    if ((verdict & tooShort) && s.blockSynced)
        ReportLengthError("ERROR: Too short bit sequence:", length);
    if (verdict & dodgy)
        return DecideDodgyBit();
    return (verdict & longBit) ? 1 : 0;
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
void PollForQuit()
{
    Session& s = session;
    PollKey(s.lastKey);
    uint8_t key = UpperCaseKey(s.lastKey);
    if (key == escapeKey || key == 'Q')
        s.quitRequested = true;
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

inline char DirectionFrom(bool rising, bool falling) { return rising ? 'a' : falling ? 'd' : '@'; }

// The cycle loop over one converted block. Only the first sample is taken
// step by step (its step depends on the sample before, which may lie in the
// previous block or be the 0 of a reset); from there on the bit masks give
// the slope: a turn to falling is a crest, a turn to rising a trough, and
// turns before the cycle's gate (elapsed not yet past halfGap) only move the
// slope state. True when the cycle completed; `bit` then holds its value.
bool RunThroughBlock(const SampleBlock& block, int64_t minimumElapsed, uint8_t& bit)
{
    Session& s = session;
    const uint8_t* samples = block.samples;
    const uint32_t first = block.next;
    const int64_t positionBefore = s.samplePos;   // samplePos before samples[first]

    uint8_t previous = s.currentSample;
    uint8_t current = samples[first];
    char previousDirection = s.direction;
    char direction = previousDirection;
    int step = int(previous) - int(current);
    if (std::abs(step) > int(s.volumeThreshold))
        direction = step > 0 ? 'd' : 'a';
    uint8_t peak = s.cyclePeak;
    int64_t elapsed = positionBefore + 1 - s.cycleStart;
    bool turnsCount = elapsed >= minimumElapsed;
    uint32_t last = first;                          // the sample taken last
    bool complete = false;
    if (previousDirection == 'a' && direction == 'd' && turnsCount)
        peak = current;
    if (previousDirection == 'd' && direction == 'a' && peak > 0 && turnsCount)
        complete = true;

    // Samples from index `gate` on are far enough from the cycle start.
    int64_t gateIndex = int64_t(first) + minimumElapsed + s.cycleStart - positionBefore - 1;
    bool rising = direction == 'a', falling = direction == 'd';   // slope after the sample before
    uint32_t i = first + 1;
    while (!complete && i < block.end) {
        uint32_t word = i / 64;
        uint32_t base = word * 64;
        uint32_t stop = block.end - base < 64 ? block.end - base : 64;   // bits [i - base, stop)
        uint64_t keep = ~uint64_t(0) << (i - base);
        if (stop < 64)
            keep &= (uint64_t(1) << stop) - 1;
        uint64_t rises = block.rises[word] & keep;
        uint64_t falls = block.falls[word] & keep;
        uint64_t holds = ~(rises | falls);
        // Carry propagation gives the slope before every sample: a rise sets
        // it, a fall clears it, a step within the threshold passes it on.
        // Bit j of risingBefore: the slope before sample base + j is rising.
        uint64_t risingSum, fallingSum;
        bool risingOut = __builtin_add_overflow(rises | holds, rises, &risingSum);
        risingOut |= __builtin_add_overflow(risingSum, uint64_t(rising), &risingSum);
        bool fallingOut = __builtin_add_overflow(falls | holds, falls, &fallingSum);
        fallingOut |= __builtin_add_overflow(fallingSum, uint64_t(falling), &fallingSum);
        uint64_t risingBefore = risingSum ^ (rises | holds) ^ rises;
        uint64_t fallingBefore = fallingSum ^ (falls | holds) ^ falls;

        uint64_t gate = ~uint64_t(0);
        if (gateIndex > int64_t(base))
            gate = gateIndex - int64_t(base) >= 64 ? 0 : ~uint64_t(0) << (gateIndex - int64_t(base));
        uint64_t turns = ((risingBefore & falls) | (fallingBefore & rises)) & gate;
        while (turns != 0) {
            uint32_t at = uint32_t(__builtin_ctzll(turns));
            if (falls >> at & 1) {
                peak = samples[base + at];          // the first sample of the fall
            } else if (peak > 0) {
                last = base + at;
                complete = true;
                break;
            }
            turns &= turns - 1;
        }
        if (complete) {
            previous = samples[last - 1];
            current = samples[last];
            previousDirection = 'd';
            direction = 'a';
        } else {
            last = base + stop - 1;
            if (last > first) {
                previous = samples[last - 1];
                current = samples[last];
                uint32_t at = last - base;
                previousDirection = DirectionFrom(risingBefore >> at & 1, fallingBefore >> at & 1);
                rising = risingOut;
                falling = fallingOut;
                direction = DirectionFrom(rising, falling);
            }
            i = base + stop;
        }
    }

    s.previousSample = previous;
    s.currentSample = current;
    s.previousDirection = previousDirection;
    s.direction = direction;
    s.cyclePeak = peak;
    s.samplePos = positionBefore + (last - first) + 1;
    TakeSamples(last - first + 1);
    if (!complete)
        return false;
    elapsed = s.samplePos - s.cycleStart;
    s.cycleStart = elapsed;
    bit = DecideCycle(elapsed, Verdict(elapsed));
    return true;
}

} // namespace

uint8_t ReadBit()
{
    Session& s = session;
    PollForQuit();
    s.cyclePeak = 0;
    s.cycleStart = s.samplePos;
    uint8_t bit = 0;
    if (s.endOfInput || s.quitRequested)
        return bit;
    // halfGap is the same for every bit of a run: the integer form is kept.
    static double gapOfMinimum = 0.0;
    static int64_t minimumElapsed = SmallestElapsedPast(0.0);
    if (!(s.halfGap == gapOfMinimum)) {
        gapOfMinimum = s.halfGap;
        minimumElapsed = SmallestElapsedPast(s.halfGap);
    }
    bool complete = false;
    SampleBlock block;
    while (!s.endOfInput && !complete) {
        if (PrepareSampleBlock(block))
            complete = RunThroughBlock(block, minimumElapsed, bit);
        else
            complete = TakeOneSample<Verdict>(bit);
    }
    return bit;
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
