// decoder/robust_choice.cpp
#include "decoder/robust_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How far the robust reading's bits may run ahead of or behind the classic
// reading's: a few dropouts whose bit counts were guessed wrong.
constexpr int alignBand = 16;
// The cost of a bit that one reading has and the other lacks: next to a bit
// the robust reading could not read (erased, or a cycle of no kind) it is
// where a slip happens; elsewhere only a slip explains it.
constexpr float slipCost = 0.5f;
constexpr float plainGapCost = 12.0f;

int BitAt(const std::vector<uint8_t>& bytes, int i) { return (bytes[size_t(i / 8)] >> (7 - i % 8)) & 1; }

// The cost of robust bit j (of m) standing without a classic bit, or the
// other way round there.
float GapCost(const FoundProgram& p, int m, int j)
{
    for (int k = std::max(0, j - 2); k <= std::min(m - 1, j + 2); k++)
        if (p.confidence[size_t(k)] <= 0.0f)
            return slipCost;
    return plainGapCost;
}

// The cheapest line-up of n classic bits with m robust ones within the band:
// the step taken into every cell, and the column the path ends in.
struct Alignment {
    int width = 2 * alignBand + 1;   // column d: robust bit j = i + d - alignBand
    // 0: both bits taken, 1: a robust bit left out, 2: a classic bit without a robust one.
    std::vector<uint8_t> step;
    int endD = -1;                   // -1: no path
};

Alignment AlignBits(const FoundProgram& p, const std::vector<uint8_t>& classic, int n, int m)
{
    Alignment a;
    const int width = a.width;
    const float infinite = 1e30f;
    std::vector<float> previous(size_t(width), infinite), current(size_t(width), infinite);
    a.step.assign(size_t(n + 1) * size_t(width), 0);
    for (int d = alignBand; d < width; d++) {
        int j = d - alignBand;
        if (j > m)
            break;
        previous[size_t(d)] = j == 0 ? 0.0f : previous[size_t(d - 1)] + GapCost(p, m, j - 1);
        a.step[size_t(d)] = 1;
    }
    for (int i = 1; i <= n; i++) {
        std::fill(current.begin(), current.end(), infinite);
        for (int d = 0; d < width; d++) {
            int j = i + d - alignBand;
            if (j < 0 || j > m)
                continue;
            float best = infinite;
            uint8_t how = 0;
            if (j > 0 && previous[size_t(d)] < infinite) {
                float c = p.confidence[size_t(j - 1)];
                best = previous[size_t(d)] + (BitAt(classic, i - 1) == BitAt(p.data, j - 1) ? 0.0f : c);
            }
            if (j > 0 && d > 0 && current[size_t(d - 1)] + GapCost(p, m, j - 1) < best) {
                best = current[size_t(d - 1)] + GapCost(p, m, j - 1);
                how = 1;
            }
            if (d + 1 < width && previous[size_t(d + 1)] + GapCost(p, m, std::min(j, m - 1)) < best) {
                best = previous[size_t(d + 1)] + GapCost(p, m, std::min(j, m - 1));
                how = 2;
            }
            current[size_t(d)] = best;
            a.step[size_t(i) * size_t(width) + size_t(d)] = how;
        }
        previous.swap(current);
    }
    // The robust block may end with bits of the trailer or lack a few.
    for (int d = 0; d < width; d++)
        if (previous[size_t(d)] < infinite && (a.endD < 0 || previous[size_t(d)] < previous[size_t(a.endD)]))
            a.endD = d;
    return a;
}

// Lines the robust reading's data bits up with the classic reading's, letting
// bits go missing or come in where the robust reading has erasures or odd
// cycles, so that a slip by a few bits does not make every bit behind it
// disagree. `confidence` gets, for each classic bit, the confidence of the
// robust bit it lines up with (0 where none does), `differs` whether that
// bit says otherwise; the answer is false when
// a robust bit that is sure of itself says otherwise than the classic bit.
bool RealignedAgreement(const FoundProgram& p, const std::vector<uint8_t>& classic,
                        const std::vector<bool>& crestDecided, std::vector<float>& confidence,
                        std::vector<bool>& differs)
{
    const int n = int(8 * classic.size());
    const int m = int(std::min(p.confidence.size(), 8 * p.data.size()));
    confidence.assign(size_t(n), 0.0f);
    differs.assign(size_t(n), false);
    if (n == 0 || m == 0)
        return false;
    const Alignment a = AlignBits(p, classic, n, m);
    if (a.endD < 0)
        return false;
    bool agree = true;
    int i = n, d = a.endD;
    while (i > 0) {
        int j = i + d - alignBand;
        uint8_t how = a.step[size_t(i) * size_t(a.width) + size_t(d)];
        if (how == 0 && j > 0) {
            float c = p.confidence[size_t(j - 1)];
            confidence[size_t(i - 1)] = c;
            differs[size_t(i - 1)] = BitAt(classic, i - 1) != BitAt(p.data, j - 1) && c > 0.0f;
            // A bit that the classic decoding decided by its crest is one it
            // was unsure of too: there the two readings leave it open.
            if (differs[size_t(i - 1)] && size_t(i - 1) < crestDecided.size() && crestDecided[size_t(i - 1)])
                confidence[size_t(i - 1)] = 0.0f;
            else if (differs[size_t(i - 1)] && c > unsureConfidence)
                agree = false;
            i--;
        } else if (how == 1) {
            d--;
        } else {
            i--;
            d++;
        }
        if (d < 0 || d >= a.width)
            return false;
    }
    return agree;
}

// The classic header and the robust one differ only in bits that the
// robust reading was unsure of.
bool HeadersAgree(const FoundProgram& p, const uint8_t* classic)
{
    if (p.header.size() != size_t(robustHeaderBytes))
        return false;
    for (size_t i = 0; i < p.header.size(); i++) {
        uint8_t differ = p.header[i] ^ classic[i];
        for (int k = 0; k < 8 && differ != 0; k++) {
            if ((differ & (0x80 >> k)) == 0)
                continue;
            size_t bit = 8 * i + size_t(k);
            if (bit >= p.headerConfidence.size() || p.headerConfidence[bit] > unsureConfidence)
                return false;
        }
    }
    return true;
}

// How likely the classic reading is still wrong, judged with the robust
// reading's confidences lined up with its bits: where both are unsure of two
// bits in one bit position, two wrong ones would pass the checksum together.
double ClassicChance(const std::vector<uint8_t>& classic, const std::vector<float>& confidence)
{
    RobustBlock block;
    block.bytes = classic;
    block.confidence = confidence;
    block.complete = true;
    block.trailerSeen = true;
    return RepairDataBlock(block).chanceWrong;
}

// The classic reading that may stand for a program it did not read cleanly:
// as read where it passes, else repaired from its crest-decided bits.
bool ClassicCandidate(const ScannedProgram& sp, FoundProgram& classic)
{
    if (ClassicPassed(sp)) {
        classic = FromClassic(sp);
        return true;
    }
    return ClassicRepair(sp, classic);
}

// How a classic reading is weighed against the robust reading of its program.
enum class Weighing {
    robustStands,   // not against this robust reading
    sameBytes,      // the robust reading is trusted: the classic one only where it reads the same
    lineUp,         // lined up bit by bit with the robust reading's confidences
};

// A classic reading that fails its checksum as read but has bits it decided
// by their crests: its recovery would pass it by changing those, and the
// robust reading, lined up with it, says how likely that is to be a chance pass.
bool RepairOfItsDoubts(const ScannedProgram& sp) { return sp.hasData && !sp.dataPassed && !sp.dodgy.empty(); }

Weighing HowToWeigh(const FoundProgram& match, const ScannedProgram& sp, bool allPassed)
{
    if (match.fromClassic || !match.hasData || !HeadersAgree(match, sp.header))
        return Weighing::robustStands;
    // A cycle of a wrong length inside the classic block: its bits may have
    // slipped and come back in step by chance, and under a lossy codec both
    // readings may share the same smeared cycles.
    if (sp.dataLengthError && !match.trusted)
        return Weighing::robustStands;
    // Only where the robust reading lost bits (erasures, cycles of no kind),
    // where the classic decoding met every checksum in the recording, or
    // where the classic reading passes by changing the bits it doubted,
    // does a classic reading add what the robust one lacks; where the robust
    // reading read every cycle and still failed, a classic pass as read may
    // share the errors of the same smeared cycles.
    if (!match.trusted && !match.lostBits && !allPassed && !RepairOfItsDoubts(sp))
        return Weighing::robustStands;
    return match.trusted ? Weighing::sameBytes : Weighing::lineUp;
}

// The classic data block's bits that it decided by their crests.
std::vector<bool> CrestDecidedBits(const ScannedProgram& sp)
{
    std::vector<bool> crestDecided(8 * sp.data.size(), false);
    for (const DodgyBit& d : sp.dodgy)
        if (8 * size_t(d.byteIndex) + d.bitNumber < crestDecided.size())
            crestDecided[8 * size_t(d.byteIndex) + d.bitNumber] = true;
    return crestDecided;
}

// A bit that the classic decoding read from a cycle of a clear length (none
// of a wrong length came in this block) has a confidence of its own: the two
// readings see the same samples, so the surer one counts, not both
// together; where the robust reading leans the other way, by what it leans.
void AddClassicConfidence(std::vector<float>& lined, const std::vector<bool>& leansOther,
                          const std::vector<bool>& crestDecided)
{
    for (size_t k = 0; k < lined.size(); k++) {
        if (crestDecided[k])
            continue;
        if (leansOther[k])
            lined[k] = std::max(0.0f, classicPlainConfidence - lined[k]);
        else
            lined[k] = std::max(lined[k], classicPlainConfidence);
    }
}

// The classic reading lined up with the robust one and judged with both
// readings' confidences; true (with its chance of a wrong pass set) when a
// chance pass is unlikely enough to take it.
bool ConfirmClassic(const FoundProgram& match, const ScannedProgram& sp, FoundProgram& classic)
{
    std::vector<bool> crestDecided = CrestDecidedBits(sp);
    std::vector<float> lined;
    std::vector<bool> leansOther;
    std::vector<uint8_t> repairedBlock = classic.repaired;
    uint8_t checksum = 0;
    for (uint8_t b : classic.repaired)
        checksum ^= b;
    repairedBlock.push_back(checksum);
    if (!RealignedAgreement(match, repairedBlock, crestDecided, lined, leansOther))
        return false;
    AddClassicConfidence(lined, leansOther, crestDecided);
    double chance = ClassicChance(repairedBlock, lined);
    if (chance >= acceptedChanceWrong)
        return false;
    classic.repair.chanceWrong = chance;
    classic.confirmed = true;
    classic.how = match.how;
    return true;
}

} // namespace

ClassicTrust TrustOfClassic(const std::vector<ScannedProgram>& scanned)
{
    ClassicTrust trust;
    // Uncertain cycles decided by their crests, but no length error and the
    // checksum met, all through the recording, is a sound recording sampled
    // coarsely; its classic reading stands.
    trust.allPassed = !scanned.empty();
    for (const ScannedProgram& sp : scanned)
        trust.allPassed = trust.allPassed && ClassicPassed(sp);
    // Where the classic decoding stumbled anywhere, the recording is damaged
    // throughout, and a clean reading may be a chance pass: the robust
    // decoding reads it all, and a clean classic reading counts only where it
    // agrees or stands alone.
    trust.trusted.assign(scanned.size(), false);
    for (size_t i = 0; i < scanned.size(); i++) {
        trust.trusted[i] = trust.allPassed && ClassicClean(scanned[i]);
        trust.anyTrusted = trust.anyTrusted || trust.trusted[i];
    }
    return trust;
}

void WeighClassicReadings(const std::vector<ScannedProgram>& scanned, const ClassicTrust& trust, int64_t together,
                          std::vector<FoundProgram>& result)
{
    for (size_t i = 0; i < scanned.size(); i++) {
        const ScannedProgram& sp = scanned[i];
        if (trust.trusted[i])
            continue;
        FoundProgram classic;
        if (!ClassicCandidate(sp, classic))
            continue;
        FoundProgram* match = nullptr;
        for (FoundProgram& p : result)
            if (std::llabs(p.headerFrame - classic.headerFrame) < together)
                match = &p;
        if (match == nullptr) {
            if (ClassicClean(sp))
                result.push_back(classic);
            continue;
        }
        UnpackProgram(*match);
        switch (HowToWeigh(*match, sp, trust.allPassed)) {
        case Weighing::robustStands:
            break;
        case Weighing::sameBytes:
            // The same bytes both ways: the classic pass as read says it plainly.
            if (!classic.classicRepair && match->repaired == classic.repaired && match->header == classic.header)
                *match = classic;
            break;
        case Weighing::lineUp:
            if (ConfirmClassic(*match, sp, classic))
                *match = classic;
            break;
        }
    }
}
