// decoder/bit_runs.cpp
// The bit decoder's runs over a converted block (input/sample_source.h):
// they visit only the samples where the slope turns, not every sample.
//
// Rule: every entry point leaves `session` exactly as the same number of
// ReadBitPlain calls would (samples, slope, crest, cycle start, positions,
// source counters, key poll counter, lines, dodgy list), so that the plain
// loop stays the reference the tests compare them with.
//
//   CommitCycle        the one write-back: the decoder stands on a trough
//   TakeCycle          a cycle taken alone: counted, committed and decided
//   NotePairCycles     a run's cycles for the report's histograms (NoteCycle
//                      counts each cycle taken one at a time, WideCounter
//                      those of the wide loops)
//   TurnCursor         a trough of the block and the turn after it
//   PairMakesCycle     the one test of a crest/trough pair
//   NextCycle          the cycle after the cursor, however its turns lie
//   CommonRun          the one loop over common cycles, kept in locals
//   EightCycles        eight common cycles at once (256-bit instructions)
//   RunThroughBlock    a cycle begun anywhere, over the block's masks
//   BitAfterTrough, ByteBitsAfterTrough
//                      what bits.cpp's ReadBit and ReadByteBits call
//   ReadCommonBytes, ReadCommonBits
//                      the entry points that are runs and nothing else
#include "decoder/bit_runs.h"

#include <cstdlib>

#include "core/session.h"
#include "decoder/bits.h"
#include "input/sample_source.h"
#include "input/wide_vectors.h"

namespace {

// The gate as a number of samples inside one block: a cycle's turns count
// from `gate` samples after its trough on; as many as the block holds means
// that none of them does.
inline uint32_t BlockGate(const Judgement& j, uint32_t end)
{
    return uint32_t(j.gate >= int64_t(end) ? end : j.gate);
}

// The one write-back of the decoder state for a completed cycle: the
// decoder stands on the trough at sample `trough` of the block, the samples
// from `next` (the first one not yet taken) up to it taken, the slope turned
// to rising there, `peak` the cycle's crest and `length` its length. A
// trough before `next` is committed already.
inline void CommitCycle(const SampleBlock& block, uint32_t next, uint32_t trough, uint8_t peak, int64_t length)
{
    Session& s = session;
    if (trough < next)
        return;
    s.decoder.previousSample = trough > next ? block.samples[trough - 1] : s.decoder.currentSample;
    s.decoder.currentSample = block.samples[trough];
    s.decoder.previousDirection = 'd';
    s.decoder.direction = 'a';
    s.decoder.cyclePeak = peak;
    s.decoder.cycleStart = length;
    s.counters.samplePos += int64_t(trough + 1 - next);
    TakeSamples(trough + 1 - next);
}

// A place in the block where a cycle ended: its trough, the index in the
// block's turn list of the turn after it (a fall, since the trough is a
// rise), the cycle's crest and length.
struct TurnCursor {
    uint32_t trough;
    uint32_t turn;
    uint32_t crest;
    uint32_t length;
};

inline void CommitCycle(const SampleBlock& block, uint32_t& next, const TurnCursor& at)
{
    CommitCycle(block, next, at.trough, block.samples[at.crest], at.length);
    next = at.trough + 1;
}

// A cycle taken one at a time: counted for the histograms, committed and
// decided.
inline uint8_t TakeCycle(const SampleBlock& block, uint32_t& next, const TurnCursor& at, const Judgement& j)
{
    NoteCycle(session.record, at.length, block.samples[at.crest]);
    CommitCycle(block, next, at);
    return DecideCycle(at.length, Verdict(j, at.length));
}

// The cycles of the pairs of turns from turns[from] up to turns[to] (a
// crest, then the trough that ends its cycle) after the trough at sample
// `trough`, for the histograms of a run that counts them.
inline void NotePairCycles(const SampleBlock& block, uint32_t trough, uint32_t from, uint32_t to)
{
    uint32_t* const counts = session.record.cycleCounts.data();
    if (counts == nullptr || from >= to)
        return;
    const uint16_t* turns = block.turns;
    const uint8_t* samples = block.samples;
    for (uint32_t k = from; k < to; k += 2) {
        counts[CycleIndex(turns[k + 1] - trough, samples[turns[k]])]++;
        trough = turns[k + 1];
    }
}

// Whether the sample before the block's next one is a trough of the block:
// the decoder's last sample is that one, and it is a rise seen by the slope.
// From there on the block's turn list holds every turn of the decoder.
inline bool FollowsTrough(const SampleBlock& block)
{
    const Session& s = session;
    const uint32_t first = block.next;
    return first > 0 && first < block.end && s.decoder.direction == 'a' && s.decoder.currentSample == block.samples[first - 1] &&
           (block.rises[(first - 1) / 64] >> ((first - 1) & 63) & 1) != 0;
}

inline TurnCursor CursorAtStart(const SampleBlock& block)
{
    return {block.next - 1, TurnIndexAt(block, block.next), 0, 0};
}

// The one test of a crest/trough pair: the turn after the trough (a fall)
// comes past the gate and is above 0, so it is the cycle's crest, and the
// turn after it (a rise) lies in the block, so it is the trough that ends
// the cycle. The sentinels past the turn list's end fail the last test.
inline bool PairMakesCycle(const uint8_t* samples, const uint16_t* turns, uint32_t end, uint32_t gate,
                           const TurnCursor& at)
{
    const uint32_t crest = turns[at.turn];
    return turns[at.turn + 1] < end && crest - at.trough >= gate && samples[crest] != 0;
}

inline TurnCursor PairCycle(const uint16_t* turns, const TurnCursor& at)
{
    const uint32_t trough = turns[at.turn + 1];
    return {trough, at.turn + 2, turns[at.turn], trough - at.trough};
}

// The cycle after the cursor as the sample loop finds it: the turns before
// the gate only move the slope; from there on a fall is a crest and a rise
// after a crest above 0 the trough that ends the cycle. False, with the
// cursor unchanged, when the block ends first.
[[gnu::always_inline]] inline bool NextCycle(const SampleBlock& block, uint32_t gate, TurnCursor& at)
{
    const uint16_t* turns = block.turns;
    if (PairMakesCycle(block.samples, turns, block.end, gate, at)) [[likely]] {
        at = PairCycle(turns, at);
        return true;
    }
    const uint32_t from = at.trough + gate;
    if (from >= block.end)
        return false;
    uint32_t k = turns[at.turn] >= from ? at.turn : TurnIndexAt(block, from);
    uint32_t crest = 0;
    uint8_t peak = 0;
    for (;; k++) {
        const uint32_t t = turns[k];
        if (t >= block.end)
            return false;
        if ((k - at.turn) % 2 == 0) {        // the turns alternate, a fall first
            crest = t;
            peak = block.samples[t];
        } else if (peak > 0) {
            break;
        }
    }
    at = {turns[k], k + 1, crest, turns[k] - at.trough};
    return true;
}

// What a run of common cycles works with, in locals: the block, the
// judgement, the gate and the cursor with the key poll counter. Left
// without start values: it is made for every run, and StartRun sets it.
struct Run {
    SampleBlock block;
    const Judgement* judgement;
    uint32_t gate;
    uint32_t next;            // the first sample the session has not taken
    TurnCursor at;
    TurnCursor start;         // where the run began
    uint8_t polls;            // the key poll counter
};

// The one loop over common cycles: up to `most` of them after the cursor,
// each of the common shape (PairMakesCycle) and of a usual length, their
// bits shifted into `bits` (the first one highest). Stops before the first
// one that is not common. Gives the number taken; the polls are the
// caller's.
inline uint32_t CommonRun(const Run& run, TurnCursor& at, uint32_t most, uint32_t& bits)
{
    const uint8_t* samples = run.block.samples;
    const uint16_t* turns = run.block.turns;
    const uint8_t* table = run.judgement->table;
    const uint32_t end = run.block.end;
    const uint32_t gate = run.gate;
    uint32_t taken = 0;
    for (; taken < most; taken++) {
        if (!PairMakesCycle(samples, turns, end, gate, at))
            break;
        const uint32_t length = turns[at.turn + 1] - at.trough;
        if (length >= 256 || (table[length] & unusualVerdict) != 0)
            break;
        at = PairCycle(turns, at);
        bits = bits << 1 | uint32_t(table[length] >> 3);
    }
    return taken;
}

// The run's start where the decoder stands on a trough of the current
// block; false when it does not.
inline bool BeginRun(Run& run, const Judgement& j)
{
    if (!PrepareSampleBlock(run.block) || !FollowsTrough(run.block))
        return false;
    run.judgement = &j;
    run.gate = BlockGate(j, run.block.end);
    run.next = run.block.next;
    run.at = CursorAtStart(run.block);
    run.start = run.at;
    run.polls = session.console.keyPollCounter;
    return true;
}

// A run can start where the decoder stands on a trough of the current block
// and no key stops it.
inline bool StartRun(Run& run)
{
    const Session& s = session;
    if (s.stop.endOfInput || s.stop.quitRequested || IsQuitKey(s.console.lastKey))
        return false;
    return BeginRun(run, CurrentJudgement());
}

// The decoder state after the run's last cycle; every cycle of the run
// came from a pair of turns.
inline void EndRun(Run& run)
{
    NotePairCycles(run.block, run.start.trough, run.start.turn, run.at.turn);
    CommitCycle(run.block, run.next, run.at);
    session.console.keyPollCounter = run.polls;
}

#if defined(ORV_WIDE)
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
    return {run.block.turns,
            _mm256_set1_epi32(int32_t(run.block.end)),
            _mm256_set1_epi32(int32_t(run.gate) - 1),
            _mm256_set1_epi32(j.zeroLow - 1),
            _mm256_set1_epi32(j.zeroHigh + 1),
            _mm256_set1_epi32(j.oneLow - 1),
            _mm256_set1_epi32(j.oneHigh + 1)};
}

// The bits of the eight cycles after the trough `trough`, whose next turn is
// turns[turn], the first at the top; -1 when any of them is not a common one.
// Their lengths, lane by lane.
ORV_WIDE inline int EightCycles(const WideRun& w, uint32_t trough, uint32_t turn, __m256i& lengths)
{
    // Lane i: crest i in the low half, trough i in the high half.
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.turns + turn));
    const __m256i crests = _mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF));
    const __m256i troughs = _mm256_srli_epi32(pairs, 16);
    const __m256i before = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(troughs, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
        _mm256_set1_epi32(int32_t(trough)), 1);
    lengths = _mm256_sub_epi32(troughs, before);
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

// The histogram counts of a wide loop's cycles, eight at a time: each
// cycle's cell is made in a 16-bit lane (the crest levels read one by one,
// which is quicker than a gather). The cycles of the two hot cells are
// counted by their lane masks, any other cell in the table at once. Finish
// adds the hot cells' counts to the table; when the other cells took more
// cycles than one of the hot ones, the last of them becomes hot in its
// place, and when they took more than both (and many), the next loops
// count every cell in the table (see BitDecoderState::coldLoops).
struct WideCounter {
    uint32_t* counts;
    bool cold;
    __m128i hotA, hotB;
    uint32_t lanesA, lanesB;   // 0 for a hot cell that is a start value
    uint32_t hitsA, hitsB;
    uint32_t misses;
    uint32_t lastMiss;
    uint32_t lastCells[2];     // cold: the last two cells of a group, its last first
};

// A loop whose other cells took more cycles than both hot ones, and at
// least coldMisses, sends the next coldLoopCount loops to the table.
constexpr uint32_t coldMisses = 32;
constexpr uint32_t coldLoopCount = 32;

[[gnu::always_inline]] ORV_WIDE inline WideCounter StartWideCounter()
{
    WideCounter c{};
    const uint32_t* hot = session.bits.hotCells;
    c.counts = session.record.cycleCounts.data();
    c.cold = session.bits.coldLoops > 0;
    c.hotA = _mm_set1_epi16(int16_t(uint16_t(hot[0])));
    c.hotB = _mm_set1_epi16(int16_t(uint16_t(hot[1])));
    c.lanesA = hot[0] < 65536 ? 0xFF : 0;
    c.lanesB = hot[1] < 65536 ? 0xFF : 0;
    c.lastCells[0] = hot[0];
    c.lastCells[1] = hot[1];
    return c;
}

// The first `taken` of eight common cycles (their lengths all below 256),
// whose crests are turns[0], turns[2] ... turns[14].
[[gnu::always_inline]] ORV_WIDE inline void CountEightCycles(WideCounter& c, const uint8_t* samples,
                                                             const uint16_t* turns, __m256i lengths, uint32_t taken)
{
    __m128i levels = _mm_cvtsi32_si128(samples[turns[0]]);
    levels = _mm_insert_epi8(levels, samples[turns[2]], 1);
    levels = _mm_insert_epi8(levels, samples[turns[4]], 2);
    levels = _mm_insert_epi8(levels, samples[turns[6]], 3);
    levels = _mm_insert_epi8(levels, samples[turns[8]], 4);
    levels = _mm_insert_epi8(levels, samples[turns[10]], 5);
    levels = _mm_insert_epi8(levels, samples[turns[12]], 6);
    levels = _mm_insert_epi8(levels, samples[turns[14]], 7);
    const __m128i lengthWords = _mm_packus_epi32(_mm256_castsi256_si128(lengths), _mm256_extracti128_si256(lengths, 1));
    const __m128i cells = _mm_or_si128(_mm_slli_epi16(lengthWords, 8), _mm_cvtepu8_epi16(levels));
    alignas(16) uint16_t at[8];
    if (c.cold) {
        _mm_store_si128(reinterpret_cast<__m128i*>(at), cells);
        for (uint32_t i = 0; i < taken; i++)
            c.counts[at[i]]++;
        // The last cell, and the last one before it that differs.
        c.lastCells[0] = at[taken - 1];
        for (uint32_t i = taken - 1; i-- > 0;)
            if (at[i] != at[taken - 1]) {
                c.lastCells[1] = at[i];
                break;
            }
        return;
    }
    // Bytes 0-7: the lanes of hot cell A, 8-15: those of B.
    const uint32_t both = uint32_t(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(cells, c.hotA), _mm_cmpeq_epi16(cells, c.hotB))));
    const uint32_t lanes = (1u << taken) - 1;
    const uint32_t a = both & lanes & c.lanesA;
    const uint32_t b = both >> 8 & lanes & c.lanesB & ~a;   // both hot cells may be one: a lane counts once
    c.hitsA += uint32_t(__builtin_popcount(a));
    c.hitsB += uint32_t(__builtin_popcount(b));
    uint32_t others = lanes & ~(a | b);
    if (others != 0) [[unlikely]] {
        _mm_store_si128(reinterpret_cast<__m128i*>(at), cells);
        for (; others != 0; others &= others - 1) {
            c.lastMiss = at[__builtin_ctz(others)];
            c.counts[c.lastMiss]++;
            c.misses++;
        }
    }
}

inline void FinishWideCounter(const WideCounter& c)
{
    uint32_t* hot = session.bits.hotCells;
    if (c.cold) {
        if (--session.bits.coldLoops == 0) {
            hot[0] = c.lastCells[0];
            hot[1] = c.lastCells[1];
        }
        return;
    }
    // A hot cell that no table holds (the start values) takes no cycles.
    if (c.hitsA > 0)
        c.counts[hot[0]] += c.hitsA;
    if (c.hitsB > 0)
        c.counts[hot[1]] += c.hitsB;
    const bool fewerA = c.hitsA < c.hitsB;
    if (c.misses > (fewerA ? c.hitsA : c.hitsB))
        hot[fewerA ? 0 : 1] = c.lastMiss;
    if (c.misses > c.hitsA + c.hitsB && c.misses >= coldMisses)
        session.bits.coldLoops = coldLoopCount;
}

// The cursor after the first `taken` of the eight cycles that follow it.
inline void TakeCycles(const uint16_t* turns, TurnCursor& at, uint32_t taken)
{
    const uint32_t last = at.turn + 2 * taken - 1;          // the last trough's index
    const uint32_t before = taken > 1 ? turns[last - 2] : at.trough;
    at.trough = turns[last];
    at.length = at.trough - before;
    at.crest = turns[last - 1];
    at.turn = last + 1;
}

// Whole bytes of the run while all their cycles are common ones, their
// polls only count and no progress redraw is due; gives the number taken
// and leaves the rest to the single-cycle loop.
template <bool counting>
ORV_WIDE uint32_t WideBytes(Run& run, uint8_t* bytes, uint32_t count)
{
    const WideRun w = MakeWideRun(run);
    uint32_t trough = run.at.trough, turn = run.at.turn, polls = run.polls;
    // Where the last byte taken started; TakeCycles completes the cursor.
    uint32_t lastTrough = trough, lastTurn = turn, lastPolls = polls;
    uint32_t done = 0;
    WideCounter counter;
    if constexpr (counting)
        counter = StartWideCounter();
    while (done < count && PollsBeforeLook(uint8_t(polls)) >= 8 && !ProgressRedrawDue()) {
        __m256i lengths;
        const int value = EightCycles(w, trough, turn, lengths);
        if (value < 0)
            break;
        if constexpr (counting)
            CountEightCycles(counter, run.block.samples, run.block.turns + turn, lengths, 8);
        bytes[done++] = uint8_t(value);
        lastTrough = trough;
        lastTurn = turn;
        lastPolls = polls;
        trough = run.block.turns[turn + 15];
        turn += 16;
        polls += 8;
    }
    if (done > 0) {
        run.at.trough = lastTrough;
        run.at.turn = lastTurn;
        TakeCycles(run.block.turns, run.at, 8);
        run.polls = uint8_t(lastPolls + 8);
        if constexpr (counting) {
            run.start = run.at;   // their cycles are counted here
            FinishWideCounter(counter);
        }
    }
    return done;
}

// Bits of the run eight at a time, each shifted into the 80-bit window;
// stops after the bit that makes the window equal stop. The clock is looked
// at once per eight bits. Gives the number of bits taken.
template <bool counting>
ORV_WIDE uint32_t WideBits(Run& run, unsigned __int128& window, unsigned __int128 stop)
{
    const WideRun w = MakeWideRun(run);
    const unsigned __int128 whole = (unsigned __int128)(1) << 80;
    uint32_t done = 0;
    WideCounter counter;
    if constexpr (counting)
        counter = StartWideCounter();
    while (PollsBeforeLook(run.polls) >= 8 && !ProgressRedrawDue()) {
        __m256i lengths;
        const int value = EightCycles(w, run.at.trough, run.at.turn, lengths);
        if (value < 0)
            break;
        // The window after k of the eight bits ends in the low 16 bits of
        // `tail` shifted right by 8 - k: only where those equal the stop's
        // is the whole window compared.
        const uint64_t tail = uint64_t(uint32_t(window)) << 8 | uint32_t(value);
        const uint64_t stopEnd = uint64_t(stop) & 0xFFFF;
        uint32_t taken = 8;
        for (uint32_t k = 1; k <= 8; k++) {
            if ((tail >> (8 - k) & 0xFFFF) == stopEnd &&
                (((window << k) | uint32_t(value >> (8 - k))) & (whole - 1)) == stop) {
                taken = k;
                break;
            }
        }
        window = ((window << taken) | uint32_t(value >> (8 - taken))) & (whole - 1);
        if constexpr (counting)
            CountEightCycles(counter, run.block.samples, run.block.turns + run.at.turn, lengths, taken);
        TakeCycles(run.block.turns, run.at, taken);
        run.polls = uint8_t(run.polls + taken);
        done += taken;
        if (window == stop)
            break;
    }
    if constexpr (counting)
        if (done > 0) {
            run.start = run.at;   // their cycles are counted here
            FinishWideCounter(counter);
        }
    return done;
}
#endif

// The slope after sample `to` of the block: the kind of the last rise or
// fall in (from, to], or `start` when there is none there.
char SlopeAfter(const SampleBlock& block, uint32_t from, uint32_t to, char start)
{
    if (to <= from)
        return start;
    // Every step after the last turn is of that turn's kind: with a turn in
    // (from, to], the last one gives the slope without a look at the steps.
    const uint32_t upTo = TurnIndexAt(block, to) + uint32_t(block.changes[to / 64] >> (to % 64) & 1);
    if (upTo > 0 && block.turns[upTo - 1] > from) {
        const uint32_t turn = block.turns[upTo - 1];
        return (block.rises[turn / 64] >> (turn % 64) & 1) ? 'a' : 'd';
    }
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

} // namespace

// Only the first sample is taken step by step (its step depends on the
// sample before, which may lie in the previous block or be the 0 of a
// reset); from there on the bit masks give the slope: a turn to falling is a
// crest, a turn to rising a trough, and turns before the cycle's gate only
// move the slope state. The first rise or fall after the first sample turns
// the slope if it is of the other kind than the slope then; every later one
// turns it when the block's change mask says so.
bool RunThroughBlock(const SampleBlock& block, const Judgement& j, uint8_t& bit)
{
    Session& s = session;
    const uint8_t* samples = block.samples;
    const uint64_t* rises = block.rises;
    const uint64_t* falls = block.falls;
    const uint32_t first = block.next;
    const uint32_t end = block.end;
    const int64_t positionBefore = s.counters.samplePos;   // samplePos before samples[first]

    uint8_t current = samples[first];
    const char slopeBefore = s.decoder.direction;
    char direction = slopeBefore;
    int step = int(s.decoder.currentSample) - int(current);
    if (std::abs(step) > int(s.calibration.volumeThreshold))
        direction = step > 0 ? 'd' : 'a';
    uint8_t peak = s.decoder.cyclePeak;
    // Samples from index gateIndex on are far enough from the cycle start,
    // which lies cycleStart - positionBefore samples after the one before
    // samples[first].
    const int64_t gateIndex = int64_t(first) - 1 + (s.decoder.cycleStart - positionBefore) + j.gate;
    const bool turnsCount = int64_t(first) >= gateIndex;
    uint32_t last = first;                          // the sample taken last
    bool complete = false;
    if (slopeBefore == 'a' && direction == 'd' && turnsCount)
        peak = current;
    if (slopeBefore == 'd' && direction == 'a' && peak > 0 && turnsCount)
        complete = true;

    if (!complete && first + 1 < end && !block.stepless) {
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
        if (from == firstStep && from < end) {
            // Its turn depends on the slope the decoder had, not on the block.
            const uint64_t at = uint64_t(1) << (from % 64);
            const uint32_t word = from / 64;
            if (direction == 'a' && (falls[word] & at) != 0) {
                peak = samples[from];              // the first sample of the fall
            } else if (direction == 'd' && (rises[word] & at) != 0 && peak > 0) {
                last = from;
                complete = true;
            }
            from++;
        }
        // Then the block's own turns, from its list.
        for (uint32_t k = from < end && !complete ? TurnIndexAt(block, from) : 0; from < end && !complete; k++) {
            const uint32_t at = block.turns[k];
            if (at >= end)
                break;
            if (falls[at / 64] >> (at % 64) & 1) {
                peak = samples[at];                // the first sample of the fall
            } else if (peak > 0) {
                last = at;
                complete = true;
            }
        }
    }

    if (complete) {
        const int64_t length = positionBefore + (last - first) + 1 - s.decoder.cycleStart;
        NoteCycle(s.record, length, peak);
        CommitCycle(block, first, last, peak, length);
        bit = DecideCycle(length, Verdict(j, length));
        return true;
    }
    // The block ended inside the cycle: all of it is taken.
    last = end - 1;
    if (last > first) {
        s.decoder.previousSample = samples[last - 1];
        // A block of one sample throughout keeps the slope it began with.
        s.decoder.previousDirection = block.stepless ? direction : SlopeAfter(block, first, last - 1, direction);
        s.decoder.direction = block.stepless ? s.decoder.previousDirection : SlopeAfter(block, last - 1, last, s.decoder.previousDirection);
    } else {
        s.decoder.previousSample = s.decoder.currentSample;
        s.decoder.previousDirection = slopeBefore;
        s.decoder.direction = direction;
    }
    s.decoder.currentSample = samples[last];
    s.decoder.cyclePeak = peak;
    s.counters.samplePos = positionBefore + (last - first) + 1;
    TakeSamples(last - first + 1);
    return false;
}

bool BitAfterTrough(const Judgement& j, uint8_t& bit)
{
    SampleBlock block;
    if (!PrepareSampleBlock(block) || !FollowsTrough(block))
        return false;
    TurnCursor at = CursorAtStart(block);
    if (!NextCycle(block, BlockGate(j, block.end), at))
        return false;
    uint32_t next = block.next;
    bit = TakeCycle(block, next, at, j);
    return true;
}

// The bit after its poll, then the byte's later bits in the block: runs of
// common bits while their polls only count (the key they would look at is
// the one already found harmless), else one bit with its poll and its cycle
// committed and decided. A run keeps its state in the cursor until the next
// commit: before a quit, a cycle that runs past the block, and the return.
bool ByteBitsAfterTrough(const Judgement& j)
{
    Session& s = session;
    Run run;
    if (!BeginRun(run, j))
        return false;
    const SampleBlock& block = run.block;
    if (!NextCycle(block, run.gate, run.at))
        return false;
    for (;;) {
        AddBit(TakeCycle(block, run.next, run.at, j));
        if (s.stop.endOfInput)
            return true;
        // The bits up to the next one that takes more than a common run.
        for (;;) {
            if (s.decoder.bitNumber == 8 || run.at.trough + 1 >= block.end) {
                CommitCycle(block, run.next, run.at);
                return true;
            }
            uint32_t most = PollsBeforeLook(s.console.keyPollCounter);
            if (most > 8u - s.decoder.bitNumber)
                most = 8u - s.decoder.bitNumber;
            uint32_t bits = 0;
            const TurnCursor before = run.at;
            const uint32_t taken = CommonRun(run, run.at, most, bits);
            if (taken == 0)
                break;
            NotePairCycles(block, before.trough, before.turn, run.at.turn);
            s.console.keyPollCounter = uint8_t(s.console.keyPollCounter + taken);
            s.decoder.byteValue |= uint8_t(bits << (8 - s.decoder.bitNumber - taken));
            s.decoder.bitNumber = uint8_t(s.decoder.bitNumber + taken);
        }
        PollForQuit();
        const bool found = !s.stop.quitRequested && NextCycle(block, run.gate, run.at);
        if (!found) {
            CommitCycle(block, run.next, run.at);
            s.decoder.cyclePeak = 0;
            s.decoder.cycleStart = s.counters.samplePos;
            AddBit(s.stop.quitRequested ? 0 : BitFromSamples(j));
            return true;
        }
    }
}

uint32_t ReadCommonBytes(uint8_t* bytes, uint32_t count)
{
    Session& s = session;
    Run run;
    if (count == 0 || !StartRun(run))
        return 0;
    uint32_t done = 0;
#if defined(ORV_WIDE)
    if (run.block.noZeroSample && HasWideVectors())
        done = session.record.cycleCounts.empty() ? WideBytes<false>(run, bytes, count)
                                                  : WideBytes<true>(run, bytes, count);
#endif
    // The bytes the wide loop did not take, cycle by cycle. A byte is taken
    // whole or not at all; its eight polls must all only count, so the one
    // that looks is left to the bit loop.
    while (done < count && PollsBeforeLook(run.polls) >= 8 && !ProgressRedrawDue()) {
        TurnCursor at = run.at;
        uint32_t value = 0;
        if (CommonRun(run, at, 8, value) < 8)
            break;
        bytes[done++] = uint8_t(value);
        run.at = at;
        run.polls = uint8_t(run.polls + 8);
    }
    if (done == 0)
        return 0;
    EndRun(run);
    s.decoder.bitNumber = 8;
    s.decoder.byteValue = bytes[done - 1];
    return done;
}

uint32_t ReadCommonBits(uint64_t& older, uint16_t& newer, uint64_t stopOlder, uint16_t stopNewer)
{
    Run run;
    if (!StartRun(run))
        return 0;
    uint32_t done = 0;
    uint64_t windowOlder = older;
    uint32_t windowNewer = newer;
#if defined(ORV_WIDE)
    if (run.block.noZeroSample && HasWideVectors()) {
        unsigned __int128 window = (unsigned __int128)(windowOlder) << 16 | windowNewer;
        const unsigned __int128 stop = (unsigned __int128)(stopOlder) << 16 | stopNewer;
        done = session.record.cycleCounts.empty() ? WideBits<false>(run, window, stop)
                                                  : WideBits<true>(run, window, stop);
        windowOlder = uint64_t(window >> 16);
        windowNewer = uint32_t(window & 0xFFFF);
        if (done > 0 && window == stop) {
            EndRun(run);
            older = windowOlder;
            newer = uint16_t(windowNewer);
            return done;
        }
    }
#endif
    // The bits the wide loop did not take, one by one.
    while (PollsBeforeLook(run.polls) >= 1 && !ProgressRedrawDue()) {
        uint32_t bit = 0;
        if (CommonRun(run, run.at, 1, bit) == 0)
            break;
        done++;
        run.polls++;
        windowOlder = windowOlder << 1 | (windowNewer >> 15 & 1);
        windowNewer = (windowNewer << 1 | bit) & 0xFFFF;
        if (windowOlder == stopOlder && windowNewer == stopNewer)
            break;
    }
    if (done == 0)
        return 0;
    EndRun(run);
    older = windowOlder;
    newer = uint16_t(windowNewer);
    return done;
}
