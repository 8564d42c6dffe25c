// decoder/takes.cpp
#include "decoder/takes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/robust_signal.h"
#include "decoder/sync.h"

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
// Combining: a bit read barely or not at all is lost on that take; a take
// that comes out of a run of such bits is lined up anew with the others
// over the next bits it read, within a reach that grows with the run; so is
// a take whose sure bits begin to disagree with the others' where it lost
// none (it slipped). Bits count as sure in these comparisons above
// `compareConfidence`.
constexpr float lostConfidence = 1.0f;
constexpr float compareConfidence = 3.0f;
constexpr int leastRunBits = 2;        // a lost bit alone is no place of a slip
constexpr int runsApart = 48;          // runs closer than this are one run
constexpr int weakWindow = 16;         // bits beside a run whose confidences average
constexpr float weakShare = 0.25f;     // below this share of the take's median are part of it
constexpr int resyncBits = 48;         // the take's bits compared after a run
constexpr int resyncReach = 8;         // offsets tried on each side, plus a bit per eight of the run
constexpr int resyncReachMost = 64;
constexpr int leastCompared = 16;      // fewer bits compared decide nothing
constexpr int leastPlaced = 64;        // fewer bits left of the block are left out then
constexpr int edgeBits = 4;            // the bits beside a lost run, often misread, count half,
constexpr int nearEdgeBits = 2;        // the nearest of them a quarter
constexpr float nearEdgeShare = 0.25f;
constexpr double leastAgreement = 0.75;
constexpr int slipWatched = 16;        // a slip: this many sure bits compared...
constexpr int slipDisagreeing = 5;     // ...of which this many disagree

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

// Where headers garbled on both takes give their data blocks other lengths,
// a reading left over still is of the program in its place when it lies as
// far between the neighbours found on both takes on each: the takes run at
// one speed between two programs, give or take this share of the distance.
constexpr double placeShare = 0.02;

// The place of `frame` between two frames, from 0 to 1 (-1: no place).
double PlaceBetween(int64_t frame, int64_t before, int64_t after)
{
    return after > before ? double(frame - before) / double(after - before) : -1.0;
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
        const bool between = k > 0 && k < pairs.size();
        for (size_t q = 0; byPlace && q < iEnd - i; q++) {
            byPlace = MayBeSameProgram(Representative(merged[i + q], takes), readings[j + q]);
            if (!byPlace && between) {
                const double here = PlaceBetween(merged[i + q].headerFrame, merged[i - 1].headerFrame,
                                                 merged[iEnd].headerFrame);
                const double there = PlaceBetween(readings[j + q].headerFrame, readings[j - 1].headerFrame,
                                                  readings[jEnd].headerFrame);
                byPlace = here > 0 && here < 1 && there > 0 && there < 1 && std::fabs(here - there) < placeShare;
            }
        }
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

// One take's reading as the combination follows it: its leanings, its runs
// of lost bits, and per bit of the block the take's bit that stands there.
struct Lane {
    int take = 0;
    bool inStep = false;                     // of the block's length, in step with its trailer
    std::vector<float> leanings;
    std::vector<std::pair<int, int>> runs;   // [from, to) in the take's bits
    size_t nextRun = 0;
    int offset = 0;                          // the take's bit = the block's bit + offset
    int resume = 0;                          // the take's bits before this one are lost
    std::vector<int> bitAt;                  // per block bit: the take's bit, -1: none
    std::vector<std::pair<int, bool>> watched;   // block bits compared lately: agreeing?
};

// The runs of bits that a reading lost (read barely or not at all), two
// bits or more; runs close together are taken as one.
std::vector<std::pair<int, int>> LostRuns(const std::vector<float>& leanings)
{
    std::vector<std::pair<int, int>> runs;
    const int count = int(leanings.size());
    for (int k = 0; k < count;) {
        if (std::fabs(leanings[size_t(k)]) >= lostConfidence) {
            k++;
            continue;
        }
        int end = k;
        while (end < count && std::fabs(leanings[size_t(end)]) < lostConfidence)
            end++;
        if (end - k >= leastRunBits) {
            if (!runs.empty() && k - runs.back().second < runsApart)
                runs.back().second = end;
            else
                runs.push_back({k, end});
        }
        k = end;
    }
    // A dropout fades in and out: the bits beside it that the take read
    // far more weakly than it reads most bits are no place to line it up
    // again, so they belong to the run.
    if (runs.empty())
        return runs;
    std::vector<float> sizes(leanings.size());
    for (size_t k = 0; k < sizes.size(); k++)
        sizes[k] = std::fabs(leanings[k]);
    std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
    const float weakBit = weakShare * sizes[sizes.size() / 2];
    auto weakAt = [&](int from) {   // the bits of the window from `from` on are weak on average
        float sum = 0;
        int bits = 0;
        for (int k = std::max(0, from); k < std::min(count, from + weakWindow); k++, bits++)
            sum += std::fabs(leanings[size_t(k)]);
        return bits > 0 && sum < weakBit * float(bits);
    };
    std::vector<std::pair<int, int>> widened;
    for (auto [from, to] : runs) {
        while (to < count && (weakAt(to) || std::fabs(leanings[size_t(to)]) < weakBit))
            to++;
        while (from > 0 && (weakAt(from - weakWindow) || std::fabs(leanings[size_t(from - 1)]) < weakBit))
            from--;
        if (!widened.empty() && from - widened.back().second < runsApart)
            widened.back().second = std::max(widened.back().second, to);
        else
            widened.push_back({from, to});
    }
    return widened;
}

// The take's bit that stands at block bit `at` as things stand: before the
// lane's next run, in step by its offset; unknown behind it.
float LeaningAhead(const Lane& lane, int at)
{
    int k = at + lane.offset;
    int end = lane.nextRun < lane.runs.size() ? lane.runs[lane.nextRun].first : int(lane.leanings.size());
    return k >= lane.resume && k >= 0 && k < end ? lane.leanings[size_t(k)] : 0.0f;
}

// What the takes but one read at block bit `at`.
float OthersAt(const std::vector<Lane>& lanes, size_t except, int at)
{
    float sum = 0;
    for (size_t r = 0; r < lanes.size(); r++)
        if (r != except)
            sum += LeaningAhead(lanes[r], at);
    return sum;
}

// How the takes but one vote at block bit `at`, each that is sure of its
// bit one vote: a take that slipped disagrees with the others' votes, while
// the votes that it takes part in stay tied there.
int OthersVote(const std::vector<Lane>& lanes, size_t except, int at)
{
    int vote = 0;
    for (size_t r = 0; r < lanes.size(); r++) {
        float leaning = r == except ? 0.0f : LeaningAhead(lanes[r], at);
        vote += leaning >= compareConfidence ? 1 : leaning <= -compareConfidence ? -1 : 0;
    }
    return vote;
}

// Lines the lane up anew from block bit `from` on, its bits before `resume`
// lost: the offset within `reach` of its own under which its next bits
// agree best with the other takes'. False when that cannot be told: too few
// bits to compare, too little agreement, or another offset nearly as good;
// then the nearest of the best stands (its own count where nothing was
// compared; near the block's end its last bits are left out instead, and
// that is no doubt). Where it may have slipped (`slip`), its offset stands
// unless another is plainly better.
bool Realign(std::vector<Lane>& lanes, size_t t, int from, int resume, int reach, int blockBits, bool slip)
{
    Lane& lane = lanes[t];
    const int guess = lane.offset, count = int(lane.leanings.size());
    int end = std::min(count, resume + resyncBits);
    for (size_t r = lane.nextRun; r < lane.runs.size(); r++)
        if (lane.runs[r].first >= resume) {
            end = std::min(end, lane.runs[r].first);
            break;
        }
    struct Score {
        int offset, compared, agreeing;
        int Value() const { return 2 * agreeing - compared; }
    };
    std::vector<Score> scores;
    for (int o = guess - reach; o <= guess + reach; o++) {
        Score score{o, 0, 0};
        for (int k = resume; k < end; k++) {
            int at = k - o;
            if (at < from)
                continue;
            if (at >= blockBits + robustBitsBeyond)
                break;
            float own = lane.leanings[size_t(k)];
            if (std::fabs(own) < compareConfidence)
                continue;
            float others = OthersAt(lanes, t, at);
            if (std::fabs(others) < compareConfidence)
                continue;
            score.compared++;
            score.agreeing += (own > 0) == (others > 0);
        }
        scores.push_back(score);
    }
    const Score* best = nullptr;
    for (const Score& score : scores)
        if (best == nullptr || score.Value() > best->Value() ||
            (score.Value() == best->Value() && std::abs(score.offset - guess) < std::abs(best->offset - guess)))
            best = &score;
    lane.resume = resume;
    if (best->compared < leastCompared) {
        // Nothing to line it up with: near the block's end the take's last
        // bits are left out; elsewhere its own count stands, in doubt.
        lane.offset = guess;
        if (blockBits - (resume - guess) < leastPlaced)
            lane.resume = count;
        return blockBits - (resume - guess) < leastPlaced;
    }
    const int margin = std::max(6, best->compared / 4);
    // Where a take may have slipped, it keeps its offset unless another one
    // is plainly better: its sure bits that disagree may be bits misread.
    if (slip && best->Value() < scores[size_t(reach)].Value() + margin)
        return true;
    lane.offset = best->offset;
    if (best->agreeing < leastAgreement * best->compared)
        return false;
    for (const Score& score : scores)
        if (&score != best && score.Value() > best->Value() - margin)
            return false;
    return true;
}

// How sure a take is of its bits around block bit `at`: the sum of their
// confidences (none where it has no bits).
float SurenessNear(const Lane& lane, int at)
{
    constexpr int before = 24, after = 8;
    float sum = 0;
    for (int b = std::max(0, at - before); b < std::min(int(lane.bitAt.size()), at + after); b++) {
        int k = b < at ? lane.bitAt[size_t(b)] : b + lane.offset;
        if (k >= lane.resume && k >= 0 && k < int(lane.leanings.size()))
            sum += std::fabs(lane.leanings[size_t(k)]);
    }
    return sum;
}

// Lining the takes up by their bits alone, a bit dropped or added anywhere:
// a lossy codec smears cycles all through a block, so that a take slips a
// bit every thousand or so with no lost run to mark the place. Each take in
// turn is lined up with the columns of the takes before it by the
// alignment of least cost within a band, in windows of which the first half
// is kept each time (the memory stays that of one window).
constexpr int alignBand = 48;            // a take runs this many bits ahead of the columns, or behind
constexpr int alignWindow = 1024;        // columns per window
constexpr float gapShare = 1.0f;         // a bit dropped or added costs this share of the take's median leaning
// The alignment replaces the lanes' when its conflict is lower by this many
// of a take's median leanings: a slip the lanes missed leaves half the bits
// behind it at odds, while a few bits at odds in a dropout's faint edges
// are no slip.
constexpr float alignedGainLeast = 3.0f;

// The takes' bits lined up in columns, each column one bit of the block.
struct AlignedColumns {
    size_t lanes = 0;
    std::vector<int> bitOf;      // per column, per lane: the lane's bit there, -1: none
    std::vector<float> sum;      // per column: the lanes' leanings summed
    size_t Count() const { return sum.size(); }
};

enum class AlignStep : uint8_t { both, columnOnly, laneOnly };

float MedianSize(const std::vector<float>& leanings)
{
    std::vector<float> sizes;
    for (float l : leanings)
        if (l != 0.0f)
            sizes.push_back(std::fabs(l));
    if (sizes.empty())
        return 0.0f;
    std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

// The cost of a take's bit in a column: nothing where they agree or either
// is erased, else the smaller of the two leanings (the likelier one wrong).
float MismatchCost(float column, float bit)
{
    if (column == 0.0f || bit == 0.0f || (column > 0) == (bit > 0))
        return 0.0f;
    return std::min(std::fabs(column), std::fabs(bit));
}

// The steps of least cost that line `leanings` up with the columns: both
// (the bit stands in the column), columnOnly (the take lacks that column's
// bit), laneOnly (a bit of the take that no column has yet).
std::vector<AlignStep> AlignSteps(const AlignedColumns& columns, const std::vector<float>& leanings, float gap)
{
    constexpr float none = 1e30f;
    constexpr int width = 2 * alignBand + 1;
    const int m = int(columns.Count()), n = int(leanings.size());
    std::vector<AlignStep> steps;
    std::vector<float> cost(size_t(alignWindow + 1) * width);
    std::vector<AlignStep> from(cost.size());
    int i0 = 0, j0 = 0;
    while (i0 < m) {
        const int rows = std::min(alignWindow, m - i0);
        const bool last = i0 + rows == m;
        // Cell (i, d): the first i columns of the window with its first
        // i + d - alignBand bits of the take.
        for (int i = 0; i <= rows; i++)
            for (int d = 0; d < width; d++) {
                const int j = i + d - alignBand;
                float& c = cost[size_t(i * width + d)];
                c = none;
                if (j < 0 || j0 + j > n)
                    continue;
                if (i == 0 && j == 0) {
                    c = 0;
                    continue;
                }
                if (i > 0 && j > 0 && cost[size_t((i - 1) * width + d)] < none) {
                    c = cost[size_t((i - 1) * width + d)] +
                        MismatchCost(columns.sum[size_t(i0 + i - 1)], leanings[size_t(j0 + j - 1)]);
                    from[size_t(i * width + d)] = AlignStep::both;
                }
                if (i > 0 && d + 1 < width && cost[size_t((i - 1) * width + d + 1)] + gap < c) {
                    c = cost[size_t((i - 1) * width + d + 1)] + gap;
                    from[size_t(i * width + d)] = AlignStep::columnOnly;
                }
                if (j > 0 && d > 0 && cost[size_t(i * width + d - 1)] + gap < c) {
                    c = cost[size_t(i * width + d - 1)] + gap;
                    from[size_t(i * width + d)] = AlignStep::laneOnly;
                }
            }
        int end = -1;
        const float* lastRow = &cost[size_t(rows * width)];
        for (int d = 0; d < width; d++)
            if (lastRow[d] < none && (end < 0 || lastRow[d] < lastRow[end]))
                end = d;
        if (end < 0)
            break;   // never: the diagonal is always open
        std::vector<AlignStep> back;
        for (int i = rows, d = end; i > 0 || d != alignBand;) {
            const AlignStep step = from[size_t(i * width + d)];
            back.push_back(step);
            if (step == AlignStep::both)
                i--;
            else if (step == AlignStep::columnOnly)
                i--, d++;
            else
                d--;
        }
        // The steps kept: all in the last window, else those of its first half.
        const int keep = last ? rows : rows / 2;
        int i = 0;
        for (size_t k = back.size(); k-- > 0;) {
            const AlignStep step = back[k];
            if (step != AlignStep::laneOnly && i == keep)
                break;
            if (step == AlignStep::laneOnly && i == keep && !last)
                break;
            steps.push_back(step);
            i += step != AlignStep::laneOnly;
            j0 += step != AlignStep::columnOnly;
        }
        i0 += i;
    }
    // The take's bits behind the last column come as columns of their own.
    for (; j0 < n; j0++)
        steps.push_back(AlignStep::laneOnly);
    return steps;
}

void AddAlignedLane(AlignedColumns& columns, size_t lane, const std::vector<float>& leanings)
{
    const float gap = std::max(1.0f, gapShare * MedianSize(leanings));
    AlignedColumns out;
    out.lanes = columns.lanes;
    size_t i = 0, j = 0;
    for (AlignStep step : AlignSteps(columns, leanings, gap)) {
        if (step == AlignStep::laneOnly) {
            out.bitOf.insert(out.bitOf.end(), columns.lanes, -1);
            out.sum.push_back(0.0f);
        } else {
            out.bitOf.insert(out.bitOf.end(), columns.bitOf.begin() + long(i * columns.lanes),
                             columns.bitOf.begin() + long((i + 1) * columns.lanes));
            out.sum.push_back(columns.sum[i++]);
        }
        if (step != AlignStep::columnOnly) {
            out.bitOf[(out.Count() - 1) * out.lanes + lane] = int(j);
            out.sum.back() += leanings[j++];
        }
    }
    columns = std::move(out);
}

// Which columns stand for bits of the block, where the first lane is in step
// with its trailer: it read as many bits as the block holds, so for every
// column it lacks (a bit it dropped) one it alone holds is a bit it made up.
// The columns it lacks that the others read surest are taken, each in place
// of the weakest of its own bits that no other take holds, while that one
// is weaker; behind its last bit of the block only its columns stand.
std::vector<bool> ColumnsOfTheFirstInStep(const AlignedColumns& columns,
                                          const std::vector<std::vector<float>>& leanings, size_t wanted)
{
    const size_t lanes = columns.lanes;
    std::vector<bool> kept(columns.Count(), false);
    std::vector<std::pair<float, size_t>> lacking, alone;
    bool inBlock = true;
    for (size_t c = 0; c < columns.Count(); c++) {
        const int own = columns.bitOf[c * lanes];
        float others = 0;
        bool anyOther = false;
        for (size_t l = 1; l < lanes; l++) {
            const int bit = columns.bitOf[c * lanes + l];
            if (bit >= 0) {
                others += std::fabs(leanings[l][size_t(bit)]);
                anyOther = true;
            }
        }
        kept[c] = own >= 0;
        if (!inBlock)
            continue;
        if (own < 0)
            lacking.push_back({-others, c});
        else if (!anyOther)
            alone.push_back({std::fabs(leanings[0][size_t(own)]), c});
        if (own == int(wanted) - 1)
            inBlock = false;
    }
    std::sort(lacking.begin(), lacking.end());
    std::sort(alone.begin(), alone.end());
    for (size_t k = 0; k < lacking.size() && k < alone.size() && -lacking[k].first > alone[k].first; k++) {
        kept[lacking[k].second] = true;
        kept[alone[k].second] = false;
    }
    return kept;
}

// Per lane, per bit of the block (and `more` bits behind it): the lane's bit
// lined up there (-1: none). With no lane in step with its trailer, a column
// that one take alone holds is a bit the others dropped (a smeared cycle read
// as part of its neighbour), unless that take barely read it: a dropout's
// bits it counted too many.
std::vector<std::vector<int>> AlignedBits(const std::vector<std::vector<float>>& leanings, bool firstInStep,
                                          size_t wanted, size_t more)
{
    AlignedColumns columns;
    columns.lanes = leanings.size();
    std::vector<std::vector<int>> bitAt(leanings.size(), std::vector<int>(wanted + more, -1));
    if (leanings.empty())
        return bitAt;
    for (size_t k = 0; k < leanings[0].size(); k++) {
        columns.bitOf.insert(columns.bitOf.end(), columns.lanes, -1);
        columns.bitOf[k * columns.lanes] = int(k);
        columns.sum.push_back(leanings[0][k]);
    }
    for (size_t l = 1; l < leanings.size(); l++)
        AddAlignedLane(columns, l, leanings[l]);
    std::vector<bool> kept(columns.Count(), true);
    if (firstInStep && leanings[0].size() >= wanted) {
        kept = ColumnsOfTheFirstInStep(columns, leanings, wanted);
    } else {
        for (size_t c = 0; c < columns.Count(); c++) {
            int holding = 0, alone = -1;
            for (size_t l = 0; l < columns.lanes; l++)
                if (columns.bitOf[c * columns.lanes + l] >= 0) {
                    holding++;
                    alone = int(l);
                }
            if (columns.lanes > 1 && holding == 1) {
                const int bit = columns.bitOf[c * columns.lanes + size_t(alone)];
                kept[c] = std::fabs(leanings[size_t(alone)][size_t(bit)]) >= lostConfidence;
            }
        }
    }
    size_t at = 0;
    for (size_t c = 0; c < columns.Count() && at < wanted + more; c++) {
        if (!kept[c])
            continue;
        for (size_t l = 0; l < columns.lanes; l++)
            bitAt[l][at] = columns.bitOf[c * columns.lanes + l];
        at++;
    }
    return bitAt;
}

// Whether the takes lined up by their bits are in step with the trailer:
// the pilot's byte that a take in step with its own trailer read behind the
// block follows the block's last column, surely, three times over.
constexpr size_t trailerCheckedBits = 24;

template <typename Lanes>
bool TrailerFollows(const std::vector<std::vector<int>>& bitAt, const std::vector<std::vector<float>>& leanings,
                    const Lanes& lanes, size_t wanted)
{
    int pilot = -1;
    for (size_t l = 0; l < lanes.size() && pilot < 0; l++) {
        if (!lanes[l].inStep || leanings[l].size() < wanted + 8)
            continue;
        pilot = 0;
        for (size_t k = wanted; k < wanted + 8 && pilot >= 0; k++)
            pilot = std::fabs(leanings[l][k]) < compareConfidence ? -1 : pilot << 1 | int(leanings[l][k] > 0);
    }
    if (pilot < 0)
        return false;
    for (size_t k = 0; k < trailerCheckedBits; k++) {
        float sum = 0;
        for (size_t l = 0; l < bitAt.size(); l++)
            if (bitAt[l][wanted + k] >= 0)
                sum += leanings[l][size_t(bitAt[l][wanted + k])];
        if (std::fabs(sum) < compareConfidence || (sum > 0) != (((pilot >> (7 - k % 8)) & 1) != 0))
            return false;
    }
    return true;
}

// How much the takes placed in the block's bits disagree: per bit the
// smaller of the leanings for and against.
float ConflictOf(const std::vector<std::vector<int>>& bitAt, const std::vector<std::vector<float>>& leanings)
{
    float conflict = 0;
    for (size_t k = 0; k < (bitAt.empty() ? 0 : bitAt[0].size()); k++) {
        float up = 0, down = 0;
        for (size_t l = 0; l < bitAt.size(); l++) {
            if (bitAt[l][k] < 0)
                continue;
            const float leaning = leanings[l][size_t(bitAt[l][k])];
            (leaning > 0 ? up : down) += std::fabs(leaning);
        }
        conflict += std::min(up, down);
    }
    return conflict;
}

// The readings' data bits combined, each take followed through the block
// and lined up anew after its lost runs and slips. The combination counts
// as in step with its trailer when every take was lined up without doubt
// and the takes in step with their own trailers end where it does.
RobustBlock CombineData(const std::vector<const TakeReading*>& held, int first, size_t wanted,
                        std::vector<int>& decidedBits)
{
    const int blockBits = int(wanted);
    // The takes in step with their trailers first, then in the order given:
    // where two takes part, the later one is taken to have slipped.
    std::vector<Lane> lanes;
    bool anyInStep = false, doubt = false;
    // A reading of another length (its header's size read otherwise) comes
    // last, its trailer telling nothing of this block's.
    std::vector<size_t> order;
    for (int rank = 0; rank < 3; rank++)
        for (size_t t = 0; t < held.size(); t++) {
            if (held[t] == nullptr || !held[t]->hasData)
                continue;
            bool fits = held[t]->data.size() == wanted / 8;
            if ((rank == 0 && fits && held[t]->inStep) || (rank == 1 && fits && !held[t]->inStep) ||
                (rank == 2 && !fits))
                order.push_back(t);
        }
    for (size_t t : order) {
        Lane lane;
        lane.take = int(t);
        lane.inStep = held[t]->inStep && held[t]->data.size() == wanted / 8;
        // The bits behind the block come in too: a take that counted a
        // dropout's bits too many has the block's last bits there.
        lane.leanings = LeaningsOf(held[t]->data, held[t]->confidence);
        lane.leanings.insert(lane.leanings.end(), held[t]->beyond.begin(), held[t]->beyond.end());
        lane.runs = LostRuns(lane.leanings);
        for (const auto& [from, to] : lane.runs)
            for (int k = std::max(0, from - edgeBits); k < std::min(int(lane.leanings.size()), to + edgeBits); k++)
                lane.leanings[size_t(k)] *= k >= from - nearEdgeBits && k < to + nearEdgeBits ? nearEdgeShare : 0.5f;
        lane.bitAt.assign(wanted, -1);
        anyInStep = anyInStep || lane.inStep;
        lanes.push_back(std::move(lane));
    }
    for (int at = 0; at < blockBits; at++) {
        for (size_t t = lanes.size(); t-- > 0;) {
            Lane& lane = lanes[t];
            while (lane.nextRun < lane.runs.size() && at + lane.offset >= lane.runs[lane.nextRun].first) {
                const auto [runFrom, runTo] = lane.runs[lane.nextRun++];
                int reach = std::min(resyncReachMost, resyncReach + (runTo - runFrom) / 8);
                if (!Realign(lanes, t, at, runTo, reach, blockBits, false))
                    doubt = true;
                lane.watched.clear();
            }
            int k = at + lane.offset;
            bool has = k >= lane.resume && k >= 0 && k < int(lane.leanings.size());
            lane.bitAt[size_t(at)] = has ? k : -1;
            if (!has || std::fabs(lane.leanings[size_t(k)]) < compareConfidence)
                continue;
            int vote = OthersVote(lanes, t, at);
            if (vote == 0)
                continue;
            lane.watched.push_back({at, (lane.leanings[size_t(k)] > 0) == (vote > 0)});
            if (lane.watched.size() > size_t(slipWatched))
                lane.watched.erase(lane.watched.begin());
            int disagreeing = 0;
            for (const auto& w : lane.watched)
                disagreeing += !w.second;
            if (disagreeing < slipDisagreeing)
                continue;
            // A slip: lined up anew from its first disagreement in view on.
            // Where two takes disagree, the one less sure of its bits there
            // is the one that slipped: a slip comes where the signal fades.
            int from = 0;
            for (const auto& w : lane.watched)
                if (!w.second) {
                    from = w.first;
                    break;
                }
            lane.watched.clear();
            size_t slipped = t;
            if (lanes.size() == 2 && SurenessNear(lanes[1 - t], from) < SurenessNear(lane, from))
                slipped = 1 - t;
            Lane& moved = lanes[slipped];
            moved.watched.clear();
            if (!Realign(lanes, slipped, from, from + moved.offset, resyncReach, blockBits, true))
                doubt = true;
            const int last = slipped >= t ? at : at - 1;   // the lanes before this one are not placed at `at` yet
            for (int b = from; b <= last; b++) {
                int j = b + moved.offset;
                moved.bitAt[size_t(b)] = j >= moved.resume && j >= 0 && j < int(moved.leanings.size()) ? j : -1;
            }
        }
    }
    // A take in step with its own trailer ends where the block does, or
    // whole bytes early: those are pilot bytes of the trailer it saw.
    bool trailerInStep = anyInStep && !doubt;
    for (const Lane& lane : lanes)
        if (lane.inStep && (lane.offset > 0 || lane.offset % 8 != 0))
            trailerInStep = false;

    // The takes lined up by their bits alone stand instead where the
    // lanes leave them plainly more at odds: takes that slipped here and
    // there with no lost run to show it.
    std::vector<std::vector<float>> leanings;
    std::vector<std::vector<int>> laneBits;
    for (const Lane& lane : lanes) {
        leanings.push_back(lane.leanings);
        laneBits.push_back(lane.bitAt);
    }
    // Where no take lost a run of bits and each read as many as the block
    // holds, the takes' bits side by side stand unless the lanes are plainly
    // less at odds there: bits read surely the other way (a garbled name)
    // are no slip.
    bool straight = lanes.size() > 1;
    for (const Lane& lane : lanes)
        straight = straight && lane.runs.empty() && lane.leanings.size() >= wanted &&
                   held[size_t(lane.take)]->data.size() == wanted / 8;
    if (straight) {
        std::vector<std::vector<int>> sideBySide(lanes.size(), std::vector<int>(wanted));
        for (std::vector<int>& bits : sideBySide)
            for (size_t k = 0; k < wanted; k++)
                bits[k] = int(k);
        const float plainly = alignedGainLeast * MedianSize(leanings[0]);
        if (ConflictOf(sideBySide, leanings) < ConflictOf(laneBits, leanings) + plainly) {
            laneBits = sideBySide;
            for (size_t l = 0; l < lanes.size(); l++)
                lanes[l].bitAt = sideBySide[l];
            trailerInStep = anyInStep;
            doubt = false;
        }
    }
    bool aligned = false;
    // Only takes the lanes leave at odds by more than that can be lined up
    // better by their bits.
    if (lanes.size() > 1 && ConflictOf(laneBits, leanings) > alignedGainLeast * MedianSize(leanings[0])) {
        std::vector<std::vector<int>> alignedBits =
            AlignedBits(leanings, lanes[0].inStep, wanted, trailerCheckedBits);
        const bool trailer = TrailerFollows(alignedBits, leanings, lanes, wanted);
        for (std::vector<int>& bits : alignedBits)
            bits.resize(wanted);
        const float alignedConflict = ConflictOf(alignedBits, leanings), laneConflict = ConflictOf(laneBits, leanings);
        if (laneConflict - alignedConflict > alignedGainLeast * MedianSize(leanings[0])) {
            aligned = true;
            trailerInStep = trailer;
            for (size_t l = 0; l < lanes.size(); l++)
                lanes[l].bitAt = alignedBits[l];
        }
    }

    RobustBlock data;
    data.bytes.assign(wanted / 8, 0);
    data.confidence.assign(wanted, 0.0f);
    for (size_t k = 0; k < wanted; k++) {
        Column c;
        for (const Lane& lane : lanes)
            if (lane.bitAt[k] >= 0)
                AddLeaning(c, lane.leanings[size_t(lane.bitAt[k])], lane.take, lane.take == first);
        int value = c.sum > 0 ? 1 : 0;
        if (value)
            data.bytes[k / 8] |= uint8_t(0x80 >> (k % 8));
        data.confidence[k] = std::fabs(c.sum);
        if (c.sum == 0.0f) {
            data.erasedBits++;
            continue;
        }
        // A bit the first holding take lost or read the other way was
        // decided by the surest take that leans the way the sum does.
        if (c.firstLean != (value ? 1 : -1) && c.surestTake[value] >= 0)
            decidedBits[size_t(c.surestTake[value])]++;
    }
    data.complete = true;
    data.trailerSeen = trailerInStep;
    data.slipRisk = aligned ? !trailerInStep || data.erasedBits > 0
                            : doubt || data.erasedBits > 0 || (anyInStep && !trailerInStep);
    return data;
}

// The combined reading of a program that no take passes alone: the takes'
// data bits lined up with each other, every bit the sum of their leanings.
// Where a take lost bits in a dropout, the count of them is a guess; the
// takes that read the bits there give their count.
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
    // The header: lined up as the data are, so that a take whose count of
    // a dropout's bits was off inside it does not outvote the others with
    // its bits behind the dropout.
    std::vector<TakeReading> headers(held.size());
    std::vector<const TakeReading*> heldHeaders(held.size(), nullptr);
    for (size_t t = 0; t < held.size(); t++) {
        if (held[t] == nullptr || held[t]->header.size() != size_t(robustHeaderBytes))
            continue;
        headers[t].hasData = true;
        headers[t].data = held[t]->header;
        headers[t].confidence = held[t]->headerConfidence;
        heldHeaders[t] = &headers[t];
    }
    std::vector<int> headerDecided(takes.size(), 0);
    RobustBlock& header = m.combined.header;
    header = CombineData(heldHeaders, first, 8 * size_t(robustHeaderBytes), headerDecided);
    header.complete = true;
    header.syncFrame = m.headerFrame;
    int32_t size = HeaderProgramSize(header.bytes.data());
    // A take that passes by itself gives the data as it read them.
    if (size < 0 || m.standing >= 0)
        return;
    const size_t wanted = 8 * (size_t(size) + 1);
    // A block comes out where some reading holds all its bits: one of the
    // header's length, or, where the header was garbled on every take, one
    // of another length whose bits with those read behind it reach its end.
    bool any = false;
    for (const TakeReading* r : held)
        any = any || (r != nullptr && r->hasData && 8 * r->data.size() + r->beyond.size() >= wanted);
    if (!any)
        return;
    m.combined.data = CombineData(held, first, wanted, m.decidedBits);
    m.combined.data.syncFrame = m.headerFrame;
    m.combined.hasData = true;
}

// The bytes of an encoded take: numbers in the host's order (the worker is
// a copy of this very process), vectors and strings behind their lengths.
template <typename T> void Put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutBytes(std::string& out, const void* bytes, size_t count)
{
    Put(out, uint64_t(count));
    if (count > 0)
        out.append(static_cast<const char*>(bytes), count);
}

struct Reader {
    const std::string& in;
    size_t& at;
    bool whole = true;

    template <typename T> T Get()
    {
        T value{};
        if (!whole || in.size() - at < sizeof value) {
            whole = false;
            return value;
        }
        std::memcpy(&value, in.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string GetString()
    {
        uint64_t count = Get<uint64_t>();
        if (!whole || in.size() - at < count) {
            whole = false;
            return {};
        }
        std::string text = in.substr(at, size_t(count));
        at += size_t(count);
        return text;
    }
    std::vector<uint8_t> GetBytes()
    {
        std::string text = GetString();
        return std::vector<uint8_t>(text.begin(), text.end());
    }
};

// A lost data block is looked for near the frame that the programs around
// it give: within this share of the distance to the nearest one (more where
// only the rates tell how the take's frames run) and this many seconds.
constexpr double placedShare = 0.003;        // between two programs found on both takes
constexpr double extendedShare = 0.01;       // beyond the last or before the first of them
constexpr double ratedShare = 0.25;          // only the rates known: speeds within 20 %
constexpr double lostToleranceSeconds = 0.15;
constexpr double lostLongestBit = 1.3;       // the longest bit, in 1-bit cycles at the right speed
constexpr int64_t syncBitsBefore = 120;      // bits of the window before the expected frame, for the sync
constexpr int lostReachMost = 1500;          // offsets tried on each side where no sync was seen
constexpr int syncReach = 4;                 // ... and where one was
constexpr int lostSyncTolerance = 4;         // bits of a sync near its place that may differ
constexpr size_t referenceBits = 1024;       // the bits a lost block is lined up over
constexpr int leastLostCompared = 64;
constexpr double lostAgreement = 0.85;
constexpr double lostWidths[] = {1.6, 2.5};
constexpr double lostHystereses[] = {0.3, 0.15};

// A frame of one take on another, from the programs found on both.
struct MappedFrame {
    int64_t frame = 0;
    double ratio = 1;            // the other take's frames per frame of this one
    int64_t uncertainty = 0;     // in the other take's frames
};

bool MapFrame(const std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes, size_t i, size_t from,
              size_t to, int64_t frame, MappedFrame& mapped)
{
    auto both = [&](size_t j) { return merged[j].readingOf[from] >= 0 && merged[j].readingOf[to] >= 0; };
    auto at = [&](size_t j, size_t take) {
        return double(takes[take].readings[size_t(merged[j].readingOf[take])].headerFrame);
    };
    int before = -1, after = -1, first = -1, last = -1;
    for (size_t j = 0; j < merged.size(); j++) {
        if (!both(j))
            continue;
        if (first < 0)
            first = int(j);
        last = int(j);
        if (j <= i)
            before = int(j);
        else if (after < 0)
            after = int(j);
    }
    if (before < 0 && after < 0)
        return false;
    double share = extendedShare;
    int a = before, b = after;
    if (a < 0 || b < 0) {
        a = first;
        b = last;
    } else {
        share = placedShare;
    }
    if (a != b && at(size_t(b), from) > at(size_t(a), from) && at(size_t(b), to) > at(size_t(a), to)) {
        mapped.ratio = (at(size_t(b), to) - at(size_t(a), to)) / (at(size_t(b), from) - at(size_t(a), from));
    } else {
        const int64_t rateFrom = takes[from].input.rate, rateTo = takes[to].input.rate;
        mapped.ratio = rateFrom > 0 && rateTo > 0 ? double(rateTo) / double(rateFrom) : 1.0;
        share = ratedShare;
    }
    if (!(mapped.ratio > 0.1 && mapped.ratio < 10))
        return false;
    const size_t anchor = size_t(before >= 0 ? before : after);
    const double distance = (double(frame) - at(anchor, from)) * mapped.ratio;
    mapped.frame = int64_t(std::llround(at(anchor, to) + distance));
    mapped.uncertainty = int64_t(std::fabs(distance) * share);
    return mapped.frame >= 0;
}

// Where a lost block's bits begin in one reading of the take: the start, how
// well its bits agree with the reference (twice the agreeing less the
// compared, -1: no start found) and the pilot's byte before its sync.
struct LineUpFound {
    int64_t start = -1;
    int value = -1;
    int pilotByte = -1;
};

// The agreement of the bits from `start` on with the reference.
void Agreement(const std::vector<RobustBit>& bits, int64_t start, const std::vector<float>& reference, int& compared,
               int& agreeing)
{
    compared = agreeing = 0;
    for (size_t k = 0; k < reference.size(); k++) {
        const int64_t j = start + int64_t(k);
        if (j < 0 || j >= int64_t(bits.size()))
            continue;
        const RobustBit& bit = bits[size_t(j)];
        if (bit.erased || bit.confidence < compareConfidence || std::fabs(reference[k]) < compareConfidence)
            continue;
        compared++;
        agreeing += (bit.value != 0) == (reference[k] > 0);
    }
}

// The best start near `guess`, when it is plainly the best: no start
// further than a bit from it agrees nearly as well.
LineUpFound BestNear(const std::vector<RobustBit>& bits, int64_t guess, int reach, const LostBlock& lost)
{
    LineUpFound best;
    int bestCompared = 0, second = -1;
    std::vector<std::pair<int64_t, int>> values;
    for (int64_t start = guess - reach; start <= guess + reach; start++) {
        int compared = 0, agreeing = 0;
        Agreement(bits, start, lost.reference, compared, agreeing);
        values.push_back({start, 2 * agreeing - compared});
        if (compared >= leastLostCompared && agreeing >= lostAgreement * compared && 2 * agreeing - compared > best.value) {
            best.start = start;
            best.value = 2 * agreeing - compared;
            bestCompared = compared;
        }
    }
    if (best.start < 0)
        return best;
    for (const auto& [start, value] : values)
        if (std::llabs(start - best.start) > 1)
            second = std::max(second, value);
    if (second > best.value - std::max(8, bestCompared / 8))
        return LineUpFound{};
    return best;
}

// The lost block in one reading of the take: from a data sync near its
// place, else from the expected frame, lined up with the reference.
LineUpFound LineUp(const std::vector<RobustBit>& bits, const LostBlock& lost, double zeroGuess)
{
    const SyncPattern data = SyncPatternOf(0), header = SyncPatternOf(1);
    LineUpFound best;
    uint64_t older = 0;
    uint16_t newer = 0;
    int64_t guess = -1;
    for (size_t k = 0; k < bits.size(); k++) {
        if (guess < 0 && bits[k].frame >= lost.expected)
            guess = int64_t(k);
        older = older << 1 | newer >> 15;
        newer = uint16_t(newer << 1 | (bits[k].erased ? 0 : bits[k].value));
        if (k + 1 < 80 || k + 1 >= bits.size())
            continue;
        int asData = __builtin_popcountll(older ^ data.older) + __builtin_popcount(uint32_t(newer ^ data.newer));
        int asHeader = __builtin_popcountll(older ^ header.older) + __builtin_popcount(uint32_t(newer ^ header.newer));
        if (asData > lostSyncTolerance || asData >= asHeader ||
            std::llabs(bits[k + 1].frame - lost.expected) > lost.tolerance)
            continue;
        LineUpFound found = BestNear(bits, int64_t(k + 1), syncReach, lost);
        if (found.value > best.value) {
            best = found;
            const size_t pilot = k + 1 - 88;
            bool plain = k + 1 >= 88;
            for (size_t j = pilot; plain && j < pilot + 8; j++)
                plain = !bits[j].erased;
            best.pilotByte = -1;
            if (plain) {
                best.pilotByte = 0;
                for (size_t j = pilot; j < pilot + 8; j++)
                    best.pilotByte = best.pilotByte << 1 | bits[j].value;
            }
        }
    }
    if (guess >= 0) {
        const int reach = int(std::min<double>(lostReachMost, double(lost.tolerance) / (0.8 * zeroGuess) + 8));
        LineUpFound found = BestNear(bits, guess, reach, lost);
        if (found.value > best.value)
            best = found;
    }
    return best;
}

// The take's reading of the lost block from its start in the bits.
TakeReading BlockReading(const std::vector<RobustBit>& bits, size_t start, const LostBlock& lost, int pilotByte)
{
    TakeReading r;
    r.headerFrame = lost.headerFrame;
    r.dataFrame = bits[start].frame;
    r.hasData = true;
    r.data.assign(lost.wantedBits / 8, 0);
    std::vector<float> confidence(lost.wantedBits, 0.0f);
    for (size_t k = 0; k < lost.wantedBits && start + k < bits.size(); k++) {
        const RobustBit& bit = bits[start + k];
        if (bit.erased)
            continue;
        if (bit.value)
            r.data[k / 8] |= uint8_t(0x80 >> (k % 8));
        confidence[k] = bit.confidence;
    }
    r.confidence = KeptFrom(confidence);
    const size_t after = start + lost.wantedBits;
    for (size_t k = after; k < bits.size() && k < after + size_t(robustBitsBeyond); k++)
        r.beyond.push_back(bits[k].erased ? 0.0f : bits[k].value ? bits[k].confidence : -bits[k].confidence);
    // In step: the pilot's byte that stood before the sync follows the block.
    bool inStep = pilotByte >= 0 && after + 24 <= bits.size();
    for (size_t k = 0; inStep && k < 24; k++) {
        const RobustBit& bit = bits[after + k];
        inStep = !bit.erased && !bit.odd && int(bit.value) == ((pilotByte >> (7 - k % 8)) & 1);
    }
    r.inStep = inStep;
    r.how = "its data block found again by its place between the programs around it";
    return r;
}

} // namespace

void AppendEncodedTake(std::string& out, const TakeResult& take)
{
    Put(out, uint8_t(take.outcome));
    Put(out, uint64_t(take.formatLines.size()));
    for (const std::string& line : take.formatLines)
        PutBytes(out, line.data(), line.size());
    Put(out, uint8_t(take.input.checked));
    PutBytes(out, take.input.format.data(), take.input.format.size());
    Put(out, take.input.rate);
    Put(out, take.input.bits);
    Put(out, take.input.channels);
    Put(out, uint64_t(take.readings.size()));
    for (const TakeReading& r : take.readings) {
        Put(out, r.headerFrame);
        Put(out, r.dataFrame);
        PutBytes(out, r.header.data(), r.header.size());
        PutBytes(out, r.headerConfidence.data(), r.headerConfidence.size());
        Put(out, uint8_t(r.hasData | r.inStep << 1 | r.trusted << 2 | r.fromClassic << 3));
        PutBytes(out, r.data.data(), r.data.size());
        PutBytes(out, r.confidence.data(), r.confidence.size());
        PutBytes(out, r.good.data(), r.good.size());
        PutBytes(out, r.beyond.data(), sizeof(float) * r.beyond.size());
        PutBytes(out, r.how.data(), r.how.size());
        Put(out, r.signal.zeroLength);
        Put(out, r.signal.oneLength);
        Put(out, r.signal.oddCycles);
    }
}

bool DecodeTakeAt(const std::string& in, size_t& at, TakeResult& take)
{
    Reader reader{in, at};
    uint8_t outcome = reader.Get<uint8_t>();
    if (outcome > uint8_t(TakeOutcome::otherTape))
        return false;
    take.outcome = TakeOutcome(outcome);
    take.formatLines.clear();
    for (uint64_t n = reader.Get<uint64_t>(); reader.whole && n > 0; n--)
        take.formatLines.push_back(reader.GetString());
    take.input.checked = reader.Get<uint8_t>() != 0;
    take.input.format = reader.GetString();
    take.input.rate = reader.Get<int64_t>();
    take.input.bits = reader.Get<int64_t>();
    take.input.channels = reader.Get<int64_t>();
    take.readings.clear();
    for (uint64_t n = reader.Get<uint64_t>(); reader.whole && n > 0; n--) {
        TakeReading r;
        r.headerFrame = reader.Get<int64_t>();
        r.dataFrame = reader.Get<int64_t>();
        r.header = reader.GetBytes();
        r.headerConfidence = reader.GetBytes();
        uint8_t flags = reader.Get<uint8_t>();
        r.hasData = flags & 1;
        r.inStep = flags & 2;
        r.trusted = flags & 4;
        r.fromClassic = flags & 8;
        r.data = reader.GetBytes();
        r.confidence = reader.GetBytes();
        r.good = reader.GetBytes();
        std::string beyond = reader.GetString();
        r.beyond.resize(beyond.size() / sizeof(float));
        if (!r.beyond.empty())
            std::memcpy(r.beyond.data(), beyond.data(), sizeof(float) * r.beyond.size());
        r.how = reader.GetString();
        r.signal.zeroLength = reader.Get<double>();
        r.signal.oneLength = reader.Get<double>();
        r.signal.oddCycles = reader.Get<int>();
        take.readings.push_back(std::move(r));
    }
    return reader.whole;
}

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

void KeepWhatIsNeeded(TakeReading& reading)
{
    if (!reading.trusted || !reading.hasData)
        return;
    uint8_t checksum = 0;
    for (uint8_t b : reading.good)
        checksum ^= b;
    reading.data = reading.good;
    reading.data.push_back(checksum);
    reading.data.shrink_to_fit();
    KeptConfidences().swap(reading.confidence);
    std::vector<float>().swap(reading.beyond);
}

std::vector<MergedProgram> MatchTakes(std::vector<TakeResult>& takes)
{
    std::vector<MergedProgram> merged;
    if (takes.empty())
        return merged;
    for (TakeReading& r : takes[0].readings)
        KeepWhatIsNeeded(r);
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
    }
    return merged;
}

void CombineTakes(std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes)
{
    for (MergedProgram& m : merged)
        Combine(m, takes);
}

std::vector<int> DecidedByReading(const MergedProgram& m, const std::vector<TakeResult>& takes, size_t chosen)
{
    std::vector<int> decided(takes.size(), 0);
    size_t first = 0;
    while (first < m.readingOf.size() && m.readingOf[first] < 0)
        first++;
    if (first >= m.readingOf.size() || first == chosen || m.readingOf[chosen] < 0)
        return decided;
    const TakeReading& own = takes[chosen].readings[size_t(m.readingOf[chosen])];
    const TakeReading& other = takes[first].readings[size_t(m.readingOf[first])];
    const bool comparable = other.hasData && other.data.size() == own.data.size();
    for (size_t k = 0; k < 8 * own.data.size(); k++)
        decided[chosen] += !comparable || ConfidenceOf(other.confidence, k) < lostConfidence ||
                           BitOf(other.data, k) != BitOf(own.data, k);
    return decided;
}

std::vector<MergedProgram> MergeTakes(std::vector<TakeResult>& takes)
{
    std::vector<MergedProgram> merged = MatchTakes(takes);
    CombineTakes(merged, takes);
    return merged;
}

std::vector<LostBlock> LostBlocks(const std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes)
{
    std::vector<LostBlock> lost;
    for (size_t i = 0; i < merged.size(); i++) {
        const MergedProgram& m = merged[i];
        if (m.standing >= 0 || !m.conflicting.empty())
            continue;
        // The block's length: the data blocks read of it agree on it.
        int source = -1;
        for (size_t t = 0; t < takes.size() && source < 0; t++)
            if (m.readingOf[t] >= 0 && takes[t].readings[size_t(m.readingOf[t])].hasData)
                source = int(t);
        if (source < 0)
            continue;
        const TakeReading& known = takes[size_t(source)].readings[size_t(m.readingOf[size_t(source)])];
        const size_t wanted = 8 * known.data.size();
        if (known.header.size() == size_t(robustHeaderBytes) &&
            HeaderProgramSize(known.header.data()) + 1 != int32_t(known.data.size()))
            continue;
        for (size_t t = 0; t < takes.size(); t++) {
            if (takes[t].outcome != TakeOutcome::used || t == size_t(source))
                continue;
            const int own = m.readingOf[t];
            if (own >= 0 && takes[t].readings[size_t(own)].hasData)
                continue;
            MappedFrame mapped;
            if (!MapFrame(merged, takes, i, size_t(source), t, known.dataFrame, mapped))
                continue;
            const double rate = takes[t].input.rate > 0 ? double(takes[t].input.rate) : 44100.0;
            LostBlock block;
            block.program = i;
            block.take = t;
            block.wantedBits = wanted;
            block.expected = mapped.frame;
            block.tolerance = mapped.uncertainty + int64_t(lostToleranceSeconds * rate);
            const int64_t span = int64_t(double(known.dataFrame - known.headerFrame) * mapped.ratio);
            block.headerFrame = own >= 0 ? takes[t].readings[size_t(own)].headerFrame : mapped.frame - span;
            const int64_t longestBit = int64_t(std::ceil(lostLongestBit * rate / oneCycleHz));
            const int64_t reachBits = std::min<int64_t>(lostReachMost, block.tolerance / std::max<int64_t>(1, longestBit / 2));
            block.from = std::max<int64_t>(0, mapped.frame - block.tolerance - longestBit * (syncBitsBefore + reachBits));
            block.to = mapped.frame + block.tolerance +
                       longestBit * int64_t(wanted + size_t(robustBitsBeyond) + size_t(reachBits) + 24);
            block.reference.assign(std::min(wanted, size_t(referenceBits)), 0.0f);
            for (size_t u = 0; u < takes.size(); u++) {
                if (m.readingOf[u] < 0)
                    continue;
                const TakeReading& r = takes[u].readings[size_t(m.readingOf[u])];
                if (!r.hasData || r.data.size() != known.data.size())
                    continue;
                for (size_t k = 0; k < block.reference.size(); k++)
                    block.reference[k] += (BitOf(r.data, k) ? 1.0f : -1.0f) * ConfidenceOf(r.confidence, k);
            }
            lost.push_back(std::move(block));
        }
    }
    return lost;
}

bool ReadLostBlock(const LostBlock& lost, double sampleRate, bool stereo, TakeReading& reading)
{
    SoundStretch stretch;
    if (lost.to <= lost.from || !ReadSoundStretch(lost.from, lost.to - lost.from, stretch) || stretch.left.empty())
        return false;
    std::vector<std::vector<float>> signals;
    if (stereo) {
        std::vector<float> mix(stretch.left.size());
        for (size_t k = 0; k < mix.size(); k++)
            mix[k] = 0.5f * (stretch.left[k] + stretch.right[k]);
        signals.push_back(std::move(mix));
        signals.push_back(std::move(stretch.right));
    }
    signals.insert(signals.begin() + (stereo ? 1 : 0), std::move(stretch.left));
    const double zeroGuess = sampleRate / zeroCycleHz;
    LineUpFound best;
    std::vector<RobustBit> bestBits;
    for (const std::vector<float>& signal : signals)
        for (double width : lostWidths) {
            std::vector<float> y = ConditionSignal(signal, zeroGuess, width);
            for (double hysteresis : lostHystereses) {
                std::vector<RobustBit> bits[2];
                SignalReport reports[2];
                DecodeConditioned(y, signal, stretch.firstFrame, zeroGuess, hysteresis, bits[0], reports[0], bits[1],
                                  reports[1]);
                for (std::vector<RobustBit>& polarity : bits) {
                    LineUpFound found = LineUp(polarity, lost, zeroGuess);
                    if (found.value > best.value) {
                        best = found;
                        bestBits = std::move(polarity);
                    }
                }
            }
        }
    if (best.start < 0)
        return false;
    reading = BlockReading(bestBits, size_t(best.start), lost, best.pilotByte);
    return true;
}

void AddLostReading(std::vector<MergedProgram>& merged, std::vector<TakeResult>& takes, const LostBlock& lost,
                    TakeReading reading)
{
    MergedProgram& m = merged[lost.program];
    std::vector<TakeReading>& readings = takes[lost.take].readings;
    int& own = m.readingOf[lost.take];
    if (own >= 0) {
        // Its header was read: the data block comes to it.
        TakeReading& r = readings[size_t(own)];
        r.hasData = true;
        r.dataFrame = reading.dataFrame;
        r.data = std::move(reading.data);
        r.confidence = std::move(reading.confidence);
        r.beyond = std::move(reading.beyond);
        r.inStep = reading.inStep;
        return;
    }
    own = int(readings.size());
    readings.push_back(std::move(reading));
}
