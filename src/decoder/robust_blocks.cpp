// decoder/robust_blocks.cpp
#include "decoder/robust_blocks.h"

#include <algorithm>
#include <cmath>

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
    if (!block.complete || n == 0)
        return result;
    // Per bit position the checksum is one parity check over all n bytes,
    // the checksum byte included; the positions are independent. Odds are
    // those of a bit being wrong: e^-confidence.
    double trustAll = 1;          // the chosen changes are the right ones
    double evidence = 1;          // how much likelier the syndrome is for a block in step than for noise
    for (int p = 0; p < 8; p++) {
        uint8_t mask = uint8_t(0x80 >> p);
        uint8_t parity = 0;
        double oddsSum = 0, oddsSquares = 0, best = -1;
        size_t bestIndex = 0;
        for (size_t i = 0; i < n; i++) {
            parity ^= block.bytes[i] & mask;
            double c = robustConfidenceWeight * block.confidence[8 * i + p];
            double odds = std::exp(-c);
            oddsSum += odds;
            oddsSquares += odds * odds;
            if (best < 0 || c < best) {
                best = c;
                bestIndex = i;
            }
        }
        // Chance of an odd number of wrong bits here, from the same odds.
        double oddWrong = std::min(0.5, oddsSum / (1.0 + oddsSum));
        if (parity != 0) {
            double odds = std::exp(-best);
            trustAll *= odds / oddsSum;
            evidence *= 2.0 * oddWrong;
            RepairResult::Change change;
            change.byteIndex = uint32_t(bestIndex);
            change.bitNumber = uint8_t(p);
            change.from = (block.bytes[bestIndex] & mask) ? 1 : 0;
            result.changes.push_back(change);
            block.bytes[bestIndex] ^= mask;
        } else {
            double pairs = (oddsSum * oddsSum - oddsSquares) / 2.0;
            trustAll *= 1.0 / (1.0 + pairs);
            evidence *= 2.0 * (1.0 - oddWrong);
        }
    }
    result.passed = true;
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
