// decoder/robust_blocks.cpp
#include "decoder/robust_blocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/session.h"
#include "decoder/sync.h"

namespace {

// Bits of the sync that may differ from the pattern: one 80-bit sequence
// at two wrong bits still stands far from every shifted copy of itself.
constexpr int syncTolerance = 2;
constexpr int trailerBytesChecked = 3;

// The numbers of bits more or fewer that an erased run may have held. A
// run longer than a few bytes (kept only with further takes, where the
// other takes fill it in) is a guess from its length that can be further out.
std::vector<int> TrailerDeltas(size_t runBits)
{
    std::vector<int> deltas = {1, -1, 2, -2};
    if (!session.options.takeNames.empty() && runBits > 48)
        for (int d = 3; d <= 8; d++) {
            deltas.push_back(d);
            deltas.push_back(-d);
        }
    return deltas;
}


// The bits in which the 80-bit window differs from a block's sync.
int Mismatches(uint64_t older, uint16_t newer, const SyncPattern& pattern)
{
    return __builtin_popcountll(older ^ pattern.older) + __builtin_popcount(uint32_t(newer ^ pattern.newer));
}

// Reads `count` bytes from bit `from`; stops early at a break.
RobustBlock ReadBlockAt(const std::vector<RobustBit>& bits, size_t from, size_t count)
{
    RobustBlock block;
    block.syncFrame = from < bits.size() ? bits[from].frame : (bits.empty() ? 0 : bits.back().frame);
    block.bytes.reserve(count);
    block.confidence.reserve(count * 8);
    size_t j = from;
    for (size_t b = 0; b < count; b++) {
        if (j + 8 > bits.size())
            break;
        bool broken = false;
        for (int k = 0; k < 8; k++)
            if (bits[j + k].breakBefore && !(b == 0 && k == 0))
                broken = true;
        if (broken)
            break;
        uint8_t value = 0;
        for (int k = 0; k < 8; k++) {
            const RobustBit& bit = bits[j + k];
            value = uint8_t(value << 1 | (bit.erased ? 0 : bit.value));
            block.confidence.push_back(bit.erased ? 0.0f : bit.confidence);
            if (bit.erased)
                block.erasedBits++;
            if (bit.odd || bit.erased)
                block.slipRisk = true;
        }
        block.bytes.push_back(value);
        j += 8;
    }
    block.complete = block.bytes.size() == count;
    block.endFrame = j < bits.size() ? bits[j].frame : (bits.empty() ? 0 : bits.back().frame);
    return block;
}

uint8_t ByteAt(const std::vector<RobustBit>& bits, size_t from)
{
    uint8_t value = 0;
    for (size_t k = 0; k < 8; k++)
        value = uint8_t(value << 1 | bits[from + k].value);
    return value;
}

bool PlainBits(const std::vector<RobustBit>& bits, size_t from, size_t count)
{
    for (size_t k = from; k < from + count; k++)
        if (bits[k].erased || bits[k].odd || (bits[k].breakBefore && k != from))
            return false;
    return true;
}

// The bits behind a data block fit the pilot's byte better a few bits early
// or late than where they are, or not at all: the block's bits slipped.
bool TrailerAskew(const std::vector<RobustBit>& bits, size_t after, uint8_t pilotByte)
{
    const int span = 8 * trailerBytesChecked, most = 3;
    if (after < size_t(most) || after + size_t(span + most) > bits.size())
        return false;
    int atZero = 0, bestElsewhere = span;
    for (int shift = -most; shift <= most; shift++) {
        int mismatches = 0;
        for (int k = 0; k < span; k++) {
            const RobustBit& bit = bits[size_t(long(after) + shift + k)];
            int expected = (pilotByte >> (7 - k % 8)) & 1;
            if (bit.erased || bit.value != expected)
                mismatches++;
        }
        if (shift == 0)
            atZero = mismatches;
        else
            bestElsewhere = std::min(bestElsewhere, mismatches);
    }
    return bestElsewhere < atZero || atZero > most;
}

// A data block and whether the pilot's byte follows it in step.
RobustBlock ReadDataBlock(const std::vector<RobustBit>& bits, size_t from, size_t count, int pilotByte)
{
    RobustBlock block = ReadBlockAt(bits, from, count);
    size_t after = from + 8 * block.bytes.size();
    if (block.complete && pilotByte >= 0 && after + 8 * trailerBytesChecked <= bits.size() &&
        PlainBits(bits, after, 8 * trailerBytesChecked)) {
        bool same = true;
        for (int t = 0; t < trailerBytesChecked; t++)
            same = same && ByteAt(bits, after + 8 * t) == pilotByte;
        block.trailerSeen = same;
    }
    if (block.complete && pilotByte >= 0 && !block.trailerSeen)
        block.trailerAskew = TrailerAskew(bits, after, uint8_t(pilotByte));
    if (block.complete && !session.options.takeNames.empty())
        for (size_t k = after; k < bits.size() && k < after + size_t(robustBitsBeyond); k++) {
            if (bits[k].breakBefore)
                break;
            block.beyond.push_back(bits[k].erased ? 0.0f : bits[k].value ? bits[k].confidence : -bits[k].confidence);
        }
    return block;
}

// The runs of erased bits in bits [from, to): first bit, count.
std::vector<std::pair<size_t, size_t>> ErasedRuns(const std::vector<RobustBit>& bits, size_t from, size_t to)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = from; k < to; k++) {
        if (!bits[k].erased)
            continue;
        size_t first = k;
        while (k < to && bits[k].erased)
            k++;
        runs.push_back({first, k - first});
    }
    return runs;
}

// The number of bits a dropout took is a guess from its length; one or two
// more or fewer in one of the block's first erased runs may be what brings
// the trailer back in step. The first such reading replaces `block`; the
// answer is the bit after the block (`after` where none does).
size_t SettleErasedRuns(const std::vector<RobustBit>& bits, size_t i, size_t after, int32_t size, int pilotByte,
                        RobustBlock& block)
{
    std::vector<std::pair<size_t, size_t>> runs = ErasedRuns(bits, i, after);
    for (size_t r = 0; r < runs.size() && r < 3; r++) {
        for (int delta : TrailerDeltas(runs[r].second)) {
            if (delta < 0 && size_t(-delta) > runs[r].second)
                continue;
            size_t end = std::min(bits.size(), after + 8 * trailerBytesChecked + 16);
            std::vector<RobustBit> variant(bits.begin() + long(i), bits.begin() + long(end));
            size_t at = runs[r].first - i;
            if (delta > 0)
                variant.insert(variant.begin() + long(at), size_t(delta), bits[runs[r].first]);
            else
                variant.erase(variant.begin() + long(at), variant.begin() + long(at) - delta);
            RobustBlock settled = ReadDataBlock(variant, 0, size_t(size) + 1, pilotByte);
            if (settled.complete && settled.trailerSeen) {
                block = settled;
                return i + 8 * settled.bytes.size() - size_t(delta);
            }
        }
    }
    return after;
}

// The data block of the program from bit i on; the bit after it.
size_t ReadProgramData(const std::vector<RobustBit>& bits, size_t i, int32_t size, int pilotByte,
                       RobustProgram& program)
{
    program.hasData = true;
    program.data = ReadDataBlock(bits, i, size_t(size) + 1, pilotByte);
    size_t after = i + 8 * program.data.bytes.size();
    if (program.data.complete && !program.data.trailerSeen && program.data.erasedBits > 0)
        after = SettleErasedRuns(bits, i, after, size, pilotByte, program.data);
    return after;
}

// The kinds of error event, by the bits of the checksum they change: one bit
// read wrong at bit position p (kinds 0 to 7), or the bits at positions p and
// p + 1 read the other way round (kinds 8 to 15; kind 15 pairs a byte's last
// bit with the next byte's first).
constexpr int eventKinds = 16;
// A swap's odds against those of one bit as unsure as the surer of the two.
// Noise that moves the boundaries of the cycles turns a single bit about as
// often as it swaps two, and a sequence detector gives both bits of a likely
// swap the confidence of the swap, so each bit alone already counts at that
// cost: half of it keeps the swaps that a lossy copy makes likely without
// counting one misread boundary three times over.
constexpr double swapShare = 0.5;

uint8_t KindMask(int kind)
{
    const int p = kind % 8;
    return kind < 8 ? uint8_t(0x80 >> p) : uint8_t(0x80 >> p | 0x80 >> ((p + 1) % 8));
}

// All the events of one kind taken together: each happens with its own odds,
// independently of the others; the kind changes the checksum when an odd
// number of them happened.
struct EventKindSum {
    int count = 0;
    bool free = false;            // an event at odds of one or more: an erased bit
    double halfLogRatio = 0;      // sum of atanh(odds)
    double logOnePlus = 0;        // sum of log(1 + odds)
    double bestLogOdds = -std::numeric_limits<double>::infinity();
    size_t bestBit = 0;

    void Add(double logOdds, size_t bit)
    {
        count++;
        if (logOdds > bestLogOdds) {
            bestLogOdds = logOdds;
            bestBit = bit;
        }
        if (logOdds >= 0) {
            free = true;
            logOnePlus += std::log(2.0);
            return;
        }
        double odds = std::exp(logOdds);
        // Most bits are sure: there both sums are the odds themselves.
        if (odds < 1e-6) {
            halfLogRatio += odds;
            logOnePlus += odds;
            return;
        }
        halfLogRatio += std::atanh(odds);
        logOnePlus += std::log1p(odds);
    }
    // The odds of an odd count against an even one.
    double OddShare() const { return free ? 1.0 : std::tanh(halfLogRatio); }
    // The log of the summed odds of every even count.
    double LogEven() const
    {
        return free ? logOnePlus - std::log(2.0) : logOnePlus + std::log((1.0 + std::exp(-2.0 * halfLogRatio)) / 2.0);
    }
};

int BitOf(const RobustBlock& block, size_t k) { return (block.bytes[k / 8] >> (7 - k % 8)) & 1; }
double CostOf(const RobustBlock& block, size_t k) { return robustConfidenceWeight * double(block.confidence[k]); }

// Every error event of the block, by kind. A bit read wrong costs its
// confidence. A swap is one boundary between two cycles read on the wrong
// side: both bits are wrong by the same misplaced boundary, so it costs what
// the surer of the two says, not what both say together (a sequence detector
// gives both bits of a swap the same confidence, that of the swap).
std::array<EventKindSum, eventKinds> GatherEvents(const RobustBlock& block)
{
    std::array<EventKindSum, eventKinds> kinds{};
    const size_t bits = block.confidence.size();
    for (size_t k = 0; k < bits; k++) {
        const int position = int(k % 8);
        kinds[size_t(position)].Add(-CostOf(block, k), k);
        if (block.cyclesInOrder && k + 1 < bits && block.confidence[k] > 0.0f && block.confidence[k + 1] > 0.0f &&
            BitOf(block, k) != BitOf(block, k + 1))
            kinds[size_t(8 + position)].Add(std::log(swapShare) - std::max(CostOf(block, k), CostOf(block, k + 1)),
                                            k);
    }
    return kinds;
}

struct EventSearch {
    // Per syndrome, the summed odds of every combination of events that
    // gives it, over those of no event at all, as a share of exp(logNone).
    std::array<double, 256> sums{};
    double logNone = 0;           // log of the summed odds of every combination that leaves each kind even
    double allSyndromes = 1;      // the sums over every syndrome
    std::vector<int> chosenKinds; // the kinds whose likeliest event the likeliest combination takes
};

// The sums over all combinations of events, one kind at a time: the events
// of one kind together change the checksum's bits of the kind, or leave them,
// by the parity of how many of them happened. And the likeliest combination
// that gives `syndrome`: at most one event per kind, its likeliest (two of one
// kind cancel), found over the 256 syndromes kind by kind.
EventSearch SearchEvents(const std::array<EventKindSum, eventKinds>& kinds, uint8_t syndrome)
{
    EventSearch search;
    const double impossible = -std::numeric_limits<double>::infinity();
    std::array<double, 256> next{}, best, nextBest;
    std::array<std::array<bool, 256>, eventKinds> takesKind{};
    search.sums[0] = 1;
    best.fill(impossible);
    best[0] = 0;
    for (int kind = 0; kind < eventKinds; kind++) {
        const EventKindSum& e = kinds[size_t(kind)];
        if (e.count == 0)
            continue;
        const uint8_t mask = KindMask(kind);
        const double odd = e.OddShare();
        search.logNone += e.LogEven();
        search.allSyndromes *= 1.0 + odd;
        for (size_t x = 0; x < 256; x++) {
            next[x] = search.sums[x] + odd * search.sums[x ^ mask];
            const double with = best[x ^ mask] + e.bestLogOdds;
            takesKind[size_t(kind)][x] = with > best[x];
            nextBest[x] = std::max(best[x], with);
        }
        search.sums = next;
        best = nextBest;
    }
    if (best[syndrome] == impossible)
        return search;
    for (int kind = eventKinds, x = syndrome; kind-- > 0;)
        if (kinds[size_t(kind)].count > 0 && takesKind[size_t(kind)][size_t(x)]) {
            search.chosenKinds.push_back(kind);
            x ^= KindMask(kind);
        }
    return search;
}

} // namespace

int32_t HeaderProgramSize(const uint8_t* header)
{
    return int32_t(header[2] | header[3] << 8) - int32_t(header[0] | header[1] << 8);
}

std::vector<RobustProgram> FindPrograms(const std::vector<RobustBit>& bits)
{
    const SyncPattern headerSync = SyncPatternOf(1), dataSync = SyncPatternOf(0);
    std::vector<RobustProgram> programs;
    bool pending = false;   // programs.back() waits for its data block
    uint64_t older = 0;
    uint16_t newer = 0;
    int filled = 0;         // bits in the window since the last break
    size_t i = 0;
    while (i < bits.size()) {
        const RobustBit& bit = bits[i];
        if (bit.breakBefore) {
            older = 0;
            newer = 0;
            filled = 0;
        }
        older = older << 1 | newer >> 15;
        newer = uint16_t(newer << 1 | (bit.erased ? 0 : bit.value));
        filled++;
        i++;
        if (filled < 76)
            continue;
        int asHeader = Mismatches(older, newer, headerSync);
        int asData = Mismatches(older, newer, dataSync);
        if (std::min(asHeader, asData) > syncTolerance || asHeader == asData)
            continue;
        // The byte before the sync is the pilot's; its copies behind a data
        // block show that the block's bits kept in step.
        size_t syncStart = i - 80;
        int pilotByte = i >= 88 && PlainBits(bits, syncStart - 8, 8) ? ByteAt(bits, syncStart - 8) : -1;
        if (asHeader < asData) {
            RobustProgram program;
            program.header = ReadBlockAt(bits, i, robustHeaderBytes);
            programs.push_back(program);
            pending = programs.back().header.complete;
            i += 8 * programs.back().header.bytes.size();
        } else if (pending) {
            RobustProgram& program = programs.back();
            int32_t size = HeaderProgramSize(program.header.bytes.data());
            pending = false;
            if (size < 0)
                continue;
            i = ReadProgramData(bits, i, size, pilotByte, program);
        } else {
            continue;   // a data block without a header before it: nobody's
        }
        older = 0;
        newer = 0;
        filled = 0;
    }
    return programs;
}

RepairResult RepairDataBlock(RobustBlock& block)
{
    RepairResult result;
    const size_t n = block.bytes.size();
    if (!block.complete || n == 0 || block.confidence.size() != 8 * n)
        return result;
    uint8_t syndrome = 0;
    for (uint8_t b : block.bytes)
        syndrome ^= b;
    const std::array<EventKindSum, eventKinds> kinds = GatherEvents(block);
    const EventSearch search = SearchEvents(kinds, syndrome);
    if (search.chosenKinds.empty() && syndrome != 0)
        return result;

    // The chosen events' bits, and how likely their pattern is. No two of
    // them share a bit: a swap costs at least what either of its bits costs
    // alone, so a swap beside a single bit, or two swaps side by side, never
    // beat the single bits that change the same bits of the checksum.
    std::vector<std::pair<size_t, bool>> changed;   // bit, as one of a swapped pair
    double logChosen = 0;
    for (int kind : search.chosenKinds) {
        const EventKindSum& e = kinds[size_t(kind)];
        if (kind < 8) {
            logChosen += e.bestLogOdds;
            changed.push_back({e.bestBit, false});
        } else {
            // The same two bits read wrong each by itself give the same
            // bytes: the pattern is that much likelier.
            const size_t k = e.bestBit;
            logChosen += std::log(std::exp(e.bestLogOdds) + std::exp(-CostOf(block, k) - CostOf(block, k + 1)));
            changed.push_back({k, true});
            changed.push_back({k + 1, true});
        }
    }
    // In the order of their bit positions, as the checksum's bits go.
    std::stable_sort(changed.begin(), changed.end(),
                     [](const auto& a, const auto& b) { return a.first % 8 < b.first % 8; });
    for (const auto& [k, swapped] : changed) {
        RepairResult::Change change;
        change.byteIndex = uint32_t(k / 8);
        change.bitNumber = uint8_t(k % 8);
        change.from = uint8_t(BitOf(block, k));
        change.swapped = swapped;
        result.changes.push_back(change);
    }
    for (const auto& change : changed)
        block.bytes[change.first / 8] ^= uint8_t(0x80 >> (change.first % 8));

    result.passed = true;
    // How likely the chosen pattern is, of all the ways to meet the checksum.
    const double sum = search.sums[syndrome];
    const double trustAll = std::min(1.0, std::exp(logChosen - search.logNone) / sum);
    // How much likelier the syndrome is for a block in step than for noise,
    // to which every syndrome is as likely as another.
    const double evidence = 256.0 * sum / search.allSyndromes;
    // The prior that the block's bits are out of step (a slipped or lost
    // cycle): small where the trailer shows them in step, large where it
    // shows them early or late, or where odd cycles or erasures lie inside
    // and nothing shows it.
    double outOfStep = block.trailerSeen ? 1e-4 : block.trailerAskew ? 0.9 : block.slipRisk ? 0.3 : 1e-2;
    double garbage = outOfStep / (outOfStep + (1.0 - outOfStep) * evidence);
    result.chanceWrong = garbage + (1.0 - garbage) * (1.0 - trustAll);
    return result;
}

bool RepairTrusted(const RepairResult& result)
{
    return result.passed && result.chanceWrong < acceptedChanceWrong;
}
