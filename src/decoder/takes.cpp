// decoder/takes.cpp
#include "decoder/takes.h"

#include <algorithm>
#include <cmath>

namespace {

// The header bytes that say which program it is: the two addresses, then
// the name. Two headers are of one program when the addresses agree and
// all but a few bytes of the name.
constexpr size_t keyAddressBytes = 4;
constexpr size_t keyNameFirst = 5;
constexpr size_t keyNameBytes = 16;
constexpr int nameBytesAllowedToDiffer = 2;
// A header bit surer than this counts in the matching.
constexpr float sureConfidence = 6.0f;
// The confidence of a bit read by a reading that has none of its own: the
// classic decoding's, which passed its checksum and read its header cleanly.
constexpr float plainConfidence = 30.0f;
// Lining up: how far one take may drift from another, in bits, and what a
// bit costs that one reading has and the other lacks, next to a bit either
// reading lost and elsewhere.
constexpr int alignBand = 16;
constexpr float slipCost = 0.5f;
constexpr float plainGapCost = 12.0f;
constexpr float lostConfidence = 1.0f;
// The largest chance of a wrong pass, over every order of lining up tried,
// with which a combination may stand in for the first order's.
constexpr double trustedChance = 1e-3;

int BitOf(const std::vector<uint8_t>& bytes, size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

constexpr float keptSteps = 4.0f;   // steps of a kept confidence per unit

float ConfidenceOf(const KeptConfidences& confidence, size_t bit)
{
    return confidence.empty() ? plainConfidence : bit < confidence.size() ? float(confidence[bit]) / keptSteps : 0.0f;
}

// Whether the two readings' header byte differs in a bit both are sure of.
bool SurelyDiffer(const TakeReading& a, const TakeReading& b, size_t byte)
{
    uint8_t differ = a.header[byte] ^ b.header[byte];
    for (size_t k = 0; k < 8; k++)
        if ((differ & (0x80 >> k)) != 0 && ConfidenceOf(a.headerConfidence, 8 * byte + k) > sureConfidence &&
            ConfidenceOf(b.headerConfidence, 8 * byte + k) > sureConfidence)
            return true;
    return false;
}

// Two headers are of one program when nearly all of the bytes that say
// which it is agree, where both readings are sure of their bits.
bool SameProgram(const TakeReading& a, const TakeReading& b)
{
    if (a.header.size() != size_t(robustHeaderBytes) || b.header.size() != size_t(robustHeaderBytes))
        return false;
    for (size_t k = 0; k < keyAddressBytes; k++)
        if (SurelyDiffer(a, b, k))
            return false;
    int differ = 0;
    for (size_t k = keyNameFirst; k < keyNameFirst + keyNameBytes; k++)
        differ += SurelyDiffer(a, b, k);
    return differ <= nameBytesAllowedToDiffer;
}

// Two readings left over between the same neighbours may be of one program
// unless both have data blocks of other lengths.
bool MayBeSameProgram(const TakeReading& a, const TakeReading& b)
{
    return !a.hasData || !b.hasData || a.data.size() == b.data.size();
}

// The reading that stands for a program in the matching: the first held.
const TakeReading& Representative(const MergedProgram& m, const std::vector<TakeResult>& takes)
{
    for (size_t t = 0; t < m.readingOf.size(); t++)
        if (m.readingOf[t] >= 0)
            return takes[t].readings[size_t(m.readingOf[t])];
    return takes[0].readings[0];   // never: every program is held by some take
}

// The longest chain of header matches in order between the programs so far
// and one take's readings: pairs (program, reading).
std::vector<std::pair<size_t, size_t>> MatchInOrder(const std::vector<MergedProgram>& merged,
                                                    const std::vector<TakeResult>& takes, size_t take)
{
    const std::vector<TakeReading>& readings = takes[take].readings;
    const size_t n = merged.size(), m = readings.size();
    std::vector<int> length((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> int& { return length[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;) {
            int best = std::max(at(i + 1, j), at(i, j + 1));
            if (SameProgram(Representative(merged[i], takes), readings[j]))
                best = std::max(best, at(i + 1, j + 1) + 1);
            at(i, j) = best;
        }
    std::vector<std::pair<size_t, size_t>> pairs;
    size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (SameProgram(Representative(merged[i], takes), readings[j]) && at(i, j) == at(i + 1, j + 1) + 1) {
            pairs.push_back({i, j});
            i++;
            j++;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            i++;
        } else {
            j++;
        }
    }
    return pairs;
}

MergedProgram NewProgram(size_t takeCount, size_t take, size_t reading, int64_t frame)
{
    MergedProgram p;
    p.readingOf.assign(takeCount, -1);
    p.readingOf[take] = int(reading);
    p.headerFrame = frame;
    return p;
}

// Adds one take to the programs so far: its readings matched by header in
// order; between two matches, readings left over take the places of as many
// programs left over (a header the take lost); the rest are programs of
// their own at their place. False when no header matched.
bool AddTake(std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes, size_t take)
{
    const size_t takeCount = takes.size();
    const std::vector<TakeReading>& readings = takes[take].readings;
    std::vector<std::pair<size_t, size_t>> pairs = MatchInOrder(merged, takes, take);
    if (pairs.empty() && !merged.empty())
        return false;
    std::vector<MergedProgram> out;
    size_t i = 0, j = 0;
    for (size_t k = 0; k <= pairs.size(); k++) {
        size_t iEnd = k < pairs.size() ? pairs[k].first : merged.size();
        size_t jEnd = k < pairs.size() ? pairs[k].second : readings.size();
        bool byPlace = iEnd - i == jEnd - j && !pairs.empty();
        for (size_t q = 0; byPlace && q < iEnd - i; q++)
            byPlace = MayBeSameProgram(Representative(merged[i + q], takes), readings[j + q]);
        for (; i < iEnd; i++) {
            out.push_back(merged[i]);
            if (byPlace)
                out.back().readingOf[take] = int(j++);
        }
        // Programs on this take alone: placed between the neighbours found.
        int64_t before = out.empty() ? 0 : out.back().headerFrame;
        int64_t after = iEnd < merged.size() ? merged[iEnd].headerFrame : before + 2 * int64_t(jEnd - j + 1);
        int64_t count = int64_t(jEnd - j);
        for (int64_t q = 1; j < jEnd; j++, q++)
            out.push_back(NewProgram(takeCount, take, j, before + (after - before) * q / (count + 1)));
        if (k < pairs.size()) {
            out.push_back(merged[i]);
            out.back().readingOf[take] = int(pairs[k].second);
            i++;
            j++;
        }
    }
    merged = std::move(out);
    return true;
}

// Whether a reading lost a bit right beside the place between its bits
// `at - 1` and `at`: there it may have lost one bit more or fewer.
bool LostBeside(const std::vector<float>& leanings, int at)
{
    int count = int(leanings.size());
    for (int k = std::max(0, at - 2); k <= std::min(count - 1, at + 1); k++)
        if (std::fabs(leanings[size_t(k)]) < lostConfidence)
            return true;
    return false;
}

// The leanings of a reading's bits: the sign its value, the size its
// confidence (0: erased).
std::vector<float> LeaningsOf(const std::vector<uint8_t>& bytes, const KeptConfidences& confidence)
{
    std::vector<float> leanings(8 * bytes.size());
    for (size_t k = 0; k < leanings.size(); k++)
        leanings[k] = (BitOf(bytes, k) ? 1.0f : -1.0f) * ConfidenceOf(confidence, k);
    return leanings;
}

// One bit of the combined reading: the sum of the takes' leanings, and per
// value the take surest of it (for the account).
struct Column {
    float sum = 0;
    float surest[2] = {0, 0};
    int surestTake[2] = {-1, -1};
    int firstLean = 0;          // how the first holding take leans: -1, 0 (lost or none), 1
};

void AddLeaning(Column& c, float leaning, int take, bool first)
{
    c.sum += leaning;
    int value = leaning > 0 ? 1 : 0;
    float size = std::fabs(leaning);
    if (size > c.surest[value]) {
        c.surest[value] = size;
        c.surestTake[value] = take;
    }
    if (first)
        c.firstLean = leaning > 0 ? 1 : leaning < 0 ? -1 : 0;
}

// The readings' data bits combined, lined up one after another in the
// order given with what the ones before gave.
RobustBlock CombineData(const std::vector<const TakeReading*>& held, const std::vector<size_t>& order, int first,
                        size_t wanted, std::vector<int>& decidedBits)
{
    std::vector<Column> columns;
    bool inStep = false;
    for (size_t t : order) {
        std::vector<float> leanings = LeaningsOf(held[t]->data, held[t]->confidence);
        if (leanings.size() > wanted)
            leanings.resize(wanted);
        inStep = inStep || held[t]->inStep;
        if (columns.empty()) {
            for (float l : leanings) {
                columns.push_back({});
                AddLeaning(columns.back(), l, int(t), int(t) == first);
            }
            continue;
        }
        std::vector<float> sums(columns.size());
        for (size_t k = 0; k < columns.size(); k++)
            sums[k] = columns[k].sum;
        std::vector<Column> next;
        next.reserve(columns.size());
        int lastBase = -1;   // the base's bit that the path passed last
        for (const auto& [i, j] : AlignLeanings(sums, leanings)) {
            if (i >= 0)
                lastBase = i;
            // A bit that only one side has and that nobody read (or barely)
            // is one a dropout's guessed count added: it goes. So does a
            // bit that this take alone has where the takes before lost
            // none: this take slipped there. Behind the last of theirs, its
            // bits are those the takes before lacked at their end.
            if ((i < 0 || j < 0) && (i < 0 || std::fabs(columns[size_t(i)].sum) < lostConfidence) &&
                (j < 0 || std::fabs(leanings[size_t(j)]) < lostConfidence))
                continue;
            if (i < 0 && lastBase + 1 < int(sums.size()) && !LostBeside(sums, lastBase + 1))
                continue;
            next.push_back(i >= 0 ? columns[size_t(i)] : Column{});
            if (j >= 0)
                AddLeaning(next.back(), leanings[size_t(j)], int(t), int(t) == first);
        }
        columns = std::move(next);
    }
    columns.resize(wanted);
    RobustBlock data;
    data.bytes.assign(wanted / 8, 0);
    data.confidence.assign(wanted, 0.0f);
    for (size_t k = 0; k < wanted; k++) {
        const Column& c = columns[k];
        int value = c.sum > 0 ? 1 : 0;
        if (value)
            data.bytes[k / 8] |= uint8_t(0x80 >> (k % 8));
        data.confidence[k] = std::fabs(c.sum);
        if (c.sum == 0.0f) {
            data.erasedBits++;
            data.slipRisk = true;
            continue;
        }
        // A bit the first holding take lost or read the other way was
        // decided by the surest take that leans the way the sum does.
        if (c.firstLean != (value ? 1 : -1) && c.surestTake[value] >= 0)
            decidedBits[size_t(c.surestTake[value])]++;
    }
    data.complete = true;
    data.trailerSeen = inStep;
    return data;
}

// The combined reading of a program that no take passes alone: the takes'
// data bits lined up one take after another with what the ones before
// gave, every bit the sum of their leanings. Where a take lost bits in a
// dropout, the count of them is a guess; the takes that read the bits
// there give their count.
void Combine(MergedProgram& m, const std::vector<TakeResult>& takes)
{
    std::vector<const TakeReading*> held(takes.size(), nullptr);
    int first = -1;
    for (size_t t = 0; t < takes.size(); t++) {
        if (m.readingOf[t] < 0)
            continue;
        held[t] = &takes[t].readings[size_t(m.readingOf[t])];
        if (first < 0)
            first = int(t);
    }
    m.decidedBits.assign(takes.size(), 0);
    // The header: bit by bit, no realigning (it is short and comes first).
    std::vector<float> headerSum(8 * robustHeaderBytes, 0.0f);
    for (const TakeReading* r : held) {
        if (r == nullptr || r->header.size() != size_t(robustHeaderBytes))
            continue;
        std::vector<float> leanings = LeaningsOf(r->header, r->headerConfidence);
        for (size_t k = 0; k < headerSum.size(); k++)
            headerSum[k] += leanings[k];
    }
    RobustBlock& header = m.combined.header;
    header.bytes.assign(robustHeaderBytes, 0);
    header.confidence.assign(headerSum.size(), 0.0f);
    for (size_t k = 0; k < headerSum.size(); k++) {
        if (headerSum[k] > 0)
            header.bytes[k / 8] |= uint8_t(0x80 >> (k % 8));
        header.confidence[k] = std::fabs(headerSum[k]);
    }
    header.complete = true;
    header.syncFrame = m.headerFrame;
    int32_t size = HeaderProgramSize(header.bytes.data());
    if (size < 0)
        return;
    const size_t wanted = 8 * (size_t(size) + 1);
    // The takes in step with their trailers first: they line the others up.
    std::vector<size_t> order;
    for (int inStep = 1; inStep >= 0; inStep--)
        for (size_t t = 0; t < takes.size(); t++)
            if (held[t] != nullptr && held[t]->hasData && held[t]->inStep == (inStep == 1) &&
                held[t]->data.size() == wanted / 8)
                order.push_back(t);
    if (order.empty())
        return;
    // Each reading lines the others up in turn, the ones in step first; the
    // first whose combination the repair trusts stands, counted against
    // every order tried, else the first order's.
    const double tries = double(order.size());
    for (size_t lead = 0; lead < order.size(); lead++) {
        std::vector<size_t> tried = order;
        std::rotate(tried.begin(), tried.begin() + long(lead), tried.begin() + long(lead) + 1);
        std::vector<int> decided(takes.size(), 0);
        RobustBlock data = CombineData(held, tried, first, wanted, decided);
        data.syncFrame = m.headerFrame;
        RobustBlock copy = data;
        RepairResult repair = RepairDataBlock(copy);
        bool trusted = repair.passed && repair.chanceWrong * tries < trustedChance;
        if (lead == 0 || trusted) {
            m.combined.data = std::move(data);
            m.decidedBits = std::move(decided);
        }
        if (trusted)
            break;
    }
    m.combined.hasData = true;
}

} // namespace

KeptConfidences KeptFrom(const std::vector<float>& confidence)
{
    KeptConfidences kept(confidence.size());
    for (size_t k = 0; k < kept.size(); k++)
        kept[k] = uint8_t(std::clamp(std::lround(confidence[k] * keptSteps), 0L, 255L));
    return kept;
}

std::vector<float> Unkept(const KeptConfidences& kept)
{
    std::vector<float> confidence(kept.size());
    for (size_t k = 0; k < kept.size(); k++)
        confidence[k] = float(kept[k]) / keptSteps;
    return confidence;
}

std::vector<std::pair<int, int>> AlignLeanings(const std::vector<float>& base, const std::vector<float>& other)
{
    const int n = int(base.size()), m = int(other.size());
    std::vector<std::pair<int, int>> path;
    // A bit that one side has alone: cheap where it is lost itself or
    // where the side without it lost bits; elsewhere only a slip explains it.
    auto gapCost = [&](float leaning, const std::vector<float>& lacking, int at) {
        return std::fabs(leaning) < lostConfidence || LostBeside(lacking, at) ? slipCost : plainGapCost;
    };
    const int width = 2 * alignBand + 1;   // column d: other bit j = i + d - alignBand
    const float infinite = 1e30f;
    // 0: both bits taken, 1: a base bit alone, 2: an other bit alone.
    std::vector<uint8_t> steps(size_t(n + 1) * size_t(width), 0);
    std::vector<float> previous(size_t(width), infinite), current(size_t(width), infinite);
    for (int i = 0; i <= n; i++) {
        std::fill(current.begin(), current.end(), infinite);
        for (int d = 0; d < width; d++) {
            int j = i + d - alignBand;
            if (j < 0 || j > m)
                continue;
            if (i == 0 && j == 0) {
                current[size_t(d)] = 0;
                continue;
            }
            float best = infinite;
            uint8_t step = 0;
            if (i > 0 && j > 0 && previous[size_t(d)] < infinite) {
                float a = base[size_t(i - 1)], b = other[size_t(j - 1)];
                best = previous[size_t(d)] + (a * b < 0 ? std::min(std::fabs(a), std::fabs(b)) : 0.0f);
            }
            if (i > 0 && d + 1 < width) {
                float cost = previous[size_t(d + 1)] + gapCost(base[size_t(i - 1)], other, j);
                if (cost < best) {
                    best = cost;
                    step = 1;
                }
            }
            if (j > 0 && d > 0) {
                float cost = current[size_t(d - 1)] + gapCost(other[size_t(j - 1)], base, i);
                if (cost < best) {
                    best = cost;
                    step = 2;
                }
            }
            current[size_t(d)] = best;
            steps[size_t(i) * size_t(width) + size_t(d)] = step;
        }
        previous.swap(current);
    }
    // Either reading may end a few bits early or late: the other's bits
    // behind the base's last one come at the end as they are.
    int d = -1;
    for (int k = 0; k < width; k++)
        if (previous[size_t(k)] < infinite && (d < 0 || previous[size_t(k)] < previous[size_t(d)]))
            d = k;
    if (d < 0)
        return path;
    for (int j = m; j > n + d - alignBand; j--)
        path.push_back({-1, j - 1});
    int i = n;
    while (i > 0 || i + d - alignBand > 0) {
        int j = i + d - alignBand;
        uint8_t step = i == 0 ? 2 : j == 0 ? 1 : steps[size_t(i) * size_t(width) + size_t(d)];
        if (step == 0) {
            path.push_back({i - 1, j - 1});
            i--;
        } else if (step == 1) {
            path.push_back({i - 1, -1});
            i--;
            d++;
        } else {
            path.push_back({-1, j - 1});
            d--;
        }
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<MergedProgram> MergeTakes(std::vector<TakeResult>& takes)
{
    std::vector<MergedProgram> merged;
    if (takes.empty())
        return merged;
    for (size_t r = 0; r < takes[0].readings.size(); r++)
        merged.push_back(NewProgram(takes.size(), 0, r, takes[0].readings[r].headerFrame));
    for (size_t t = 1; t < takes.size(); t++) {
        if (takes[t].outcome != TakeOutcome::used)
            continue;
        if (takes[t].readings.empty())
            takes[t].outcome = TakeOutcome::noPrograms;
        else if (!AddTake(merged, takes, t))
            takes[t].outcome = TakeOutcome::otherTape;
    }
    for (MergedProgram& m : merged) {
        const TakeReading* first = nullptr;
        for (size_t t = 0; t < takes.size(); t++) {
            if (m.readingOf[t] < 0)
                continue;
            const TakeReading& r = takes[t].readings[size_t(m.readingOf[t])];
            if (!r.trusted)
                continue;
            if (first == nullptr) {
                first = &r;
                m.standing = int(t);
            } else if (r.good != first->good || r.header != first->header) {
                if (m.conflicting.empty())
                    m.conflicting.push_back(m.standing);
                m.conflicting.push_back(int(t));
            }
        }
        if (!m.conflicting.empty())
            m.standing = -1;
        Combine(m, takes);
    }
    return merged;
}
