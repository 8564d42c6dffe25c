// decoder/robust_detect.cpp
#include "decoder/robust_detect.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>

#include "decoder/robust_confidence.h"

namespace {

// Grid points to a 0 cycle: the cycles' boundaries are placed to a
// twentieth of a 0 cycle, whatever the sample rate.
constexpr int gridZero = 20;
// The 1 cycle's length over the 0 cycle's that the format writes; the
// pilot's cycles give the recording's own.
constexpr double writtenRatio = 317.0 / 227.0;
// The ratio that the second pass's grid gives the two kinds (28 to 20 points).
constexpr double timedRatio = 1.4;
// The first pass keeps its speed for a window and takes the next window's
// from the cycles it read last; a cycle may be this share longer or shorter
// than its kind's length there, which covers wow and flutter of several
// per cent. The second pass follows the speed cycle by cycle and allows a
// little jitter of the boundaries, at a cost.
constexpr double firstTolerance = 0.15;
// The offsets of a boundary from the timeline: up to this far, in frames,
// with a prior of this spread (the sampling grid moves a boundary by half a
// frame either way).
constexpr double offsetReachFrames = 0.5;
constexpr double offsetSpreadFrames = 0.5;
constexpr size_t startWindow = size_t(1) << 14;   // where polarity, speed and ratio are found
constexpr size_t firstWindow = size_t(1) << 13;
constexpr size_t secondWindow = size_t(1) << 16;
constexpr size_t firstMargin = 1024;        // points at a window's end read again by the next
constexpr size_t secondMargin = 4096;
// The first pass's cycles that give the next window its speed: the last ones.
constexpr size_t recentCycles = 160;
// Cycles around each one whose correlations give its gain, its noise
// level and its speed.
constexpr long gainReach = 8;
constexpr long noiseReach = 128;
constexpr long speedReach = 32;
// The share of a cycle's amplitude by which the signal may differ from the
// model's cosine.
constexpr double modelError = 0.15;
// The likelihood ratio of a bit that no sequence with the other value
// there could reach.
constexpr double mostConfidence = 80.0;
constexpr float offKindConfidence = 2.0f;
// Signal over noise (as DetectedBits gives it) above which a part counts as
// loud: well above the cycles of white noise over the whole band 14 dB
// below the tone (about 11). Clean cycles show up to 44 (the cosine is
// never quite their shape), the loud parts of lossy copies 30 and more.
constexpr double loudSignal = 25.0;
constexpr float drawnOutConfidence = 4.0f;
// The band of the second reading of a part whose first reading is in step
// but not trusted, in multiples of the 0 cycle's frequency.
constexpr double narrowWidth = 2.5;
constexpr double impossible = -std::numeric_limits<double>::infinity();

// The cycle lengths the first pass allows, in grid points, each with its value.
struct Kinds {
    std::vector<int> length;
    std::vector<uint8_t> value;
    int longest = 0;
};

Kinds MakeKinds(double ratio, double tolerance)
{
    Kinds k;
    for (int value = 0; value < 2; value++) {
        double centre = value ? gridZero * ratio : gridZero;
        int lo = int(std::lround(centre * (1.0 - tolerance))), hi = int(std::lround(centre * (1.0 + tolerance)));
        if (value == 1)
            lo = std::max(lo, k.length.back() + 1);
        for (int l = lo; l <= hi; l++) {
            k.length.push_back(l);
            k.value.push_back(uint8_t(value));
        }
    }
    k.longest = k.length.back();
    return k;
}

// One stretch of the grid: where each point lies in the band-passed signal
// (in frames from its start), the signal there, and for the second pass the
// likelihood scale (gain over noise) and the gain of the cycles around.
struct Window {
    std::vector<double> at;
    std::vector<float> y;
    std::vector<float> weight;
    std::vector<float> gain;
};

float Interpolate(const std::vector<float>& band, double t)
{
    long i = long(std::floor(t));
    double f = t - double(i);
    auto at = [&](long k) { return double(band[size_t(std::clamp<long>(k, 0, long(band.size()) - 1))]); };
    double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    // Catmull-Rom: exact for the slow, band-limited cycles at any rate in use.
    return float(p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0))));
}

// What the first pass read: one record per cycle.
struct FirstCycle {
    double at = 0;          // start, in frames from the band's start
    float frames = 0;       // length in frames
    float points = 0;       // length in grid points
    float correlation = 0;  // with the cosine of its length, summed over the grid
    uint8_t value = 0;
};

// The speed, gain and noise level that the first pass's cycles show, one
// record per cycle, smoothed over the cycles around.
struct TrackPoint {
    double at = 0;
    float zero = 0;         // frames of a 0 cycle here
    float gain = 0;
    float weight = 0;       // gain over noise power: the likelihood's scale
};

struct PathCycle {
    size_t start = 0;       // grid point
    int length = 0;         // grid points
    uint8_t value = 0;
    float correlation = 0;
    double llr = 0;         // against the best sequence with the other value here
};

// The correlation of every cycle of length lo..hi grid points starting at
// every point with one period of a cosine from trough to trough (crest to
// crest when inverted): corr[a * (hi - lo + 1) + l - lo]. A sliding DFT per
// length, summed anew now and then so that rounding does not build up.
std::vector<float> Correlate(const std::vector<float>& y, int lo, int hi, bool inverted)
{
    const size_t n = y.size(), nl = size_t(hi - lo + 1);
    std::vector<float> corr(n * nl, 0.0f);
    const double sign = inverted ? 1.0 : -1.0;
    auto lengths = [&](int first, int step) {
        for (int length = first; length <= hi; length += step) {
            const size_t l = size_t(length), i = size_t(length - lo);
            const double angle = 2.0 * M_PI / double(l);
            const std::complex<double> turn = std::polar(1.0, angle);
            std::complex<double> x = 0;
            for (size_t a = 0; a + l <= n; a++) {
                if (a % 512 == 0) {
                    x = 0;
                    for (size_t t = 0; t < l; t++)
                        x += double(y[a + t]) * std::polar(1.0, -angle * double(t));
                } else {
                    x = (x - double(y[a - 1]) + double(y[a - 1 + l])) * turn;
                }
                corr[a * nl + i] = float(sign * x.real());
            }
        }
    };
    // Every other length on a second core.
    std::thread odd([&] { lengths(lo + 1, 2); });
    lengths(lo, 2);
    odd.join();
    return corr;
}

// The first pass: the sequence of cycles whose correlations sum highest,
// each of a length within the tolerance of its kind's. With `freeStart` it
// may begin anywhere among the first points (the window starts in pilot or
// silence), else at point 0 (a boundary the window before fixed). Returns
// the best sequence's score.
double BestPath(const Window& w, const Kinds& kinds, bool inverted, bool freeStart, std::vector<PathCycle>& path)
{
    path.clear();
    const size_t n = w.y.size();
    const size_t nk = kinds.length.size();
    const size_t longest = size_t(kinds.longest);
    if (n < 4 * longest)
        return impossible;
    const int lo = kinds.length.front();
    const size_t nl = size_t(kinds.longest - lo + 1);
    const std::vector<float> corr = Correlate(w.y, lo, kinds.longest, inverted);
    auto score = [&](size_t a, size_t i) { return double(corr[a * nl + size_t(kinds.length[i] - lo)]); };

    std::vector<double> alpha(n + 1, impossible);
    std::vector<uint8_t> back(n + 1, 255);
    const size_t startRegion = freeStart ? longest : 1;
    for (size_t j = 0; j < startRegion; j++)
        alpha[j] = 0;
    for (size_t j = startRegion; j <= n; j++) {
        double best = impossible;
        uint8_t how = 255;
        for (size_t i = 0; i < nk; i++) {
            size_t l = size_t(kinds.length[i]);
            if (l > j || alpha[j - l] == impossible)
                continue;
            double s = alpha[j - l] + score(j - l, i);
            if (s > best) {
                best = s;
                how = uint8_t(i);
            }
        }
        alpha[j] = best;
        back[j] = how;
    }
    // The sequence may end anywhere among the last points.
    size_t end = n;
    for (size_t j = n - longest; j <= n; j++)
        if (alpha[j] > alpha[end])
            end = j;
    for (size_t j = end; j >= startRegion && back[j] != 255;) {
        size_t i = back[j];
        size_t a = j - size_t(kinds.length[i]);
        path.push_back({a, kinds.length[i], kinds.value[i], float(score(a, i)), 0.0});
        j = a;
    }
    std::reverse(path.begin(), path.end());
    return alpha[end];
}

// The second pass's model. A cycle boundary lies off the timeline that the
// speed sets by a few grid points (the offset): the sampling grid of the
// recording moves a boundary by up to half a frame, and noise moves it too.
// A cycle of value v from a boundary of offset e to one of offset e' is
// nominal[v] + e' - e points long; an offset costs its prior. The cycles'
// scores are log-likelihoods: the correlation against the energy the cycle
// should have, scaled by gain over noise.
struct TimedModel {
    int nominal[2] = {gridZero, gridZero};
    int reach = 2;                    // offsets -reach..reach
    std::vector<double> offsetCost;   // per offset + reach
    // A point more or less without a change of offset: the timeline slips
    // where the speed followed is a little off.
    double slipCost = 2.0;
    int Shortest() const { return nominal[0] - 2 * reach - 1; }
    int Longest() const { return nominal[1] + 2 * reach + 1; }
};

TimedModel MakeTimedModel(double framesPerPoint)
{
    TimedModel m;
    m.nominal[1] = int(std::lround(gridZero * writtenRatio));
    m.reach = std::clamp(int(std::lround(offsetReachFrames / framesPerPoint)), 1, 3);
    for (int e = -m.reach; e <= m.reach; e++) {
        double d = e * framesPerPoint / offsetSpreadFrames;
        m.offsetCost.push_back(0.5 * d * d);
    }
    return m;
}

// The best sequence of cycles under the timed model, with the max-log
// likelihood ratio of every cycle's value. Starts as BestPath does.
double BestTimedPath(const Window& w, const TimedModel& m, bool inverted, bool freeStart,
                     std::vector<PathCycle>& path)
{
    path.clear();
    const size_t n = w.y.size();
    const int lo = m.Shortest(), hi = m.Longest();
    const size_t longest = size_t(hi), nl = size_t(hi - lo + 1);
    const int states = 2 * m.reach + 1;
    const size_t S = size_t(states);
    if (n < 4 * longest)
        return impossible;
    std::vector<float> score = Correlate(w.y, lo, hi, inverted);
    for (size_t a = 0; a < n; a++)
        for (size_t i = 0; i < nl; i++) {
            float& s = score[a * nl + i];
            s = w.weight[a] * (s - w.gain[a] * float(lo + int(i)) / 4.0f);
        }
    auto scoreOf = [&](size_t a, int length) { return double(score[a * nl + size_t(length - lo)]); };

    // beta[j * S + s]: the best score from a boundary at j with offset s
    // on; it needs nothing of alpha, so a second core makes it meanwhile.
    std::vector<double> beta((n + 1) * S, impossible);
    std::thread backward([&] {
        for (size_t j = n - longest; j <= n; j++)
            for (size_t s = 0; s < S; s++)
                beta[j * S + s] = 0;
        for (size_t j = n - longest; j-- > 0;)
            for (int from = 0; from < states; from++) {
                double best = impossible;
                for (int v = 0; v < 2; v++)
                    for (int to = 0; to < states; to++)
                        for (int slip = -1; slip <= 1; slip++) {
                            if (slip != 0 && from != to)
                                continue;
                            size_t b = j + size_t(m.nominal[v] + to - from + slip);
                            if (b > n || beta[b * S + size_t(to)] == impossible)
                                continue;
                            best = std::max(best, scoreOf(j, int(b - j)) - m.offsetCost[size_t(to)] -
                                                      (slip != 0 ? m.slipCost : 0.0) + beta[b * S + size_t(to)]);
                        }
                beta[j * S + size_t(from)] = best;
            }
    });

    // alpha[j * S + s]: best score of a sequence whose last boundary lies at
    // point j with offset s - reach; back: the value and the offset before.
    std::vector<double> alpha((n + 1) * S, impossible);
    std::vector<uint8_t> back((n + 1) * S, 255);
    const size_t startRegion = freeStart ? longest : 1;
    for (size_t j = 0; j < startRegion; j++)
        for (size_t s = 0; s < S; s++)
            alpha[j * S + s] = -m.offsetCost[s];
    for (size_t j = startRegion; j <= n; j++) {
        for (int to = 0; to < states; to++) {
            double best = impossible;
            uint8_t how = 255;
            for (int v = 0; v < 2; v++)
                for (int from = 0; from < states; from++)
                    for (int slip = -1; slip <= 1; slip++) {
                        if (slip != 0 && from != to)
                            continue;
                        int length = m.nominal[v] + to - from + slip;
                        if (size_t(length) > j)
                            continue;
                        size_t a = j - size_t(length);
                        double before = alpha[a * S + size_t(from)];
                        if (before == impossible)
                            continue;
                        double s = before + scoreOf(a, length) - (slip != 0 ? m.slipCost : 0.0);
                        if (s > best) {
                            best = s;
                            how = uint8_t(v << 6 | (slip + 1) << 4 | from);
                        }
                    }
            alpha[j * S + size_t(to)] = best == impossible ? impossible : best - m.offsetCost[size_t(to)];
            back[j * S + size_t(to)] = how;
        }
    }
    size_t endPoint = n, endState = 0;
    for (size_t j = n - longest; j <= n; j++)
        for (size_t s = 0; s < S; s++)
            if (alpha[j * S + s] > alpha[endPoint * S + endState]) {
                endPoint = j;
                endState = s;
            }
    const double total = alpha[endPoint * S + endState];
    if (total == impossible) {
        backward.join();
        return impossible;
    }
    for (size_t j = endPoint, s = endState; j >= startRegion && back[j * S + s] != 255;) {
        uint8_t how = back[j * S + s];
        int v = how >> 6, from = how & 15, slip = (how >> 4 & 3) - 1;
        int length = m.nominal[v] + int(s) - from + slip;
        size_t a = j - size_t(length);
        path.push_back({a, length, uint8_t(v), 0.0f, 0.0});
        j = a;
        s = size_t(from);
    }
    std::reverse(path.begin(), path.end());

    backward.join();
    // Max-log: the best sequence with a cycle of the other value over this
    // cycle's middle, wherever that cycle starts. A sequence whose
    // boundaries all lie elsewhere (a burst of swapped cycles around this
    // one) counts too: only then is a bit inside such a burst as unsure as
    // the burst is.
    for (size_t k = 0; k < path.size(); k++) {
        PathCycle& c = path[k];
        const int other = 1 - c.value;
        const long middle = long(c.start) + c.length / 2;
        double alt = impossible;
        for (long a = std::max(0L, middle - hi + 1); a <= middle; a++)
            for (int from = 0; from < states; from++) {
                const double x = alpha[size_t(a) * S + size_t(from)];
                if (x == impossible)
                    continue;
                for (int to = 0; to < states; to++)
                    for (int slip = -1; slip <= 1; slip++) {
                        if (slip != 0 && from != to)
                            continue;
                        const long l = m.nominal[other] + to - from + slip;
                        if (a + l <= middle || a + l > long(n))
                            continue;
                        const double y = beta[size_t(a + l) * S + size_t(to)];
                        if (y == impossible)
                            continue;
                        const double cost = m.offsetCost[size_t(to)] + (slip != 0 ? m.slipCost : 0.0);
                        alt = std::max(alt, x + scoreOf(size_t(a), int(l)) - cost + y);
                    }
            }
        c.correlation = float(scoreOf(c.start, c.length));
        c.llr = alt == impossible ? mostConfidence : std::max(0.0, total - alt);
    }
    return total;
}

// Lays `points` grid points from `start` (frames from the band's start) on,
// each a twentieth of the local 0 cycle after the one before; stops at the
// band's end.
template <typename ZeroAt>
void LayGrid(const std::vector<float>& band, double start, size_t points, ZeroAt zeroAt, Window& w)
{
    w.at.clear();
    w.y.clear();
    const double last = double(band.size()) - 2.0;
    double t = start;
    for (size_t j = 0; j < points && t < last; j++) {
        w.at.push_back(t);
        w.y.push_back(Interpolate(band, t));
        t += zeroAt(t) / gridZero;
    }
}

// The 0 cycle's length and the ratio of the 1 cycle's to it, from the cycles
// that clearly hold signal (a correlation well above the noise's).
bool MeasureLengths(const std::vector<FirstCycle>& cycles, size_t from, double& zero, double& ratio, bool withRatio)
{
    if (cycles.size() - from < 64)
        return false;
    std::vector<float> c;
    for (size_t k = from; k < cycles.size(); k++)
        c.push_back(cycles[k].correlation / cycles[k].points);
    std::nth_element(c.begin(), c.begin() + long(c.size() * 9 / 10), c.end());
    const double clear = 0.3 * c[c.size() * 9 / 10];
    if (clear <= 0)
        return false;
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (size_t k = from; k < cycles.size(); k++) {
        const FirstCycle& cy = cycles[k];
        if (cy.correlation / cy.points < clear)
            continue;
        sum[cy.value] += cy.frames;
        count[cy.value]++;
    }
    if (count[0] < 32)
        return false;
    double z = sum[0] / count[0];
    if (withRatio && count[1] >= 16)
        ratio = std::clamp(sum[1] / count[1] / z, 1.25, 1.6);
    // Both kinds tell the speed; the 1 cycles through the ratio.
    zero = (sum[0] + sum[1] / ratio) / (count[0] + count[1]);
    return true;
}

struct FirstPass {
    std::vector<FirstCycle> cycles;
    double zero = 0;        // at the start
    double ratio = writtenRatio;
    bool inverted = false;
};

// Keeps the cycles of `path` that end by `limit` points; returns the
// grid point where the last one kept ends.
size_t KeepCycles(const std::vector<PathCycle>& path, const Window& w, size_t limit, std::vector<FirstCycle>& out)
{
    size_t end = 0;
    for (const PathCycle& c : path) {
        size_t b = c.start + size_t(c.length);
        if (b > limit)
            break;
        FirstCycle f;
        f.at = w.at[c.start];
        f.frames = float((b < w.at.size() ? w.at[b] : w.at.back()) - w.at[c.start]);
        f.points = float(c.length);
        f.correlation = c.correlation;
        f.value = c.value;
        out.push_back(f);
        end = b;
    }
    return end;
}

std::vector<TrackPoint> Track(const FirstPass& pass);

// How far the loud cycles stand above the noise: gain times likelihood
// scale, the power of a cycle's amplitude over the noise's.
double LoudSignalToNoise(const std::vector<TrackPoint>& track)
{
    if (track.empty())
        return 0;
    std::vector<float> ratios;
    for (const TrackPoint& p : track)
        ratios.push_back(p.gain * p.weight);
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() * 3 / 4), ratios.end());
    return ratios[ratios.size() * 3 / 4];
}

// The first pass.
FirstPass ReadFirst(const std::vector<float>& band, double zeroGuess)
{
    FirstPass pass;
    pass.zero = zeroGuess;
    // Polarity, speed and ratio from the first window: the pilot ahead of
    // the header. Each round takes the lengths its cycles showed.
    Window w;
    std::vector<PathCycle> path;
    std::vector<FirstCycle> seen;
    for (int round = 0; round < 4; round++) {
        const Kinds kinds = MakeKinds(pass.ratio, firstTolerance);
        LayGrid(band, 0.0, startWindow, [&](double) { return pass.zero; }, w);
        w.weight.clear();
        double best = impossible;
        std::vector<PathCycle> chosen;
        for (int polarity = 0; polarity < 2; polarity++) {
            double total = BestPath(w, kinds, polarity == 1, true, path);
            if (total > best) {
                best = total;
                chosen = path;
                pass.inverted = polarity == 1;
            }
        }
        if (best == impossible)
            return pass;
        seen.clear();
        KeepCycles(chosen, w, w.y.size(), seen);
        double zero = pass.zero, ratio = pass.ratio;
        // Lengths far from the guess are those of noise or silence.
        if (!MeasureLengths(seen, 0, zero, ratio, true) || zero < 0.85 * zeroGuess || zero > 1.18 * zeroGuess)
            break;
        bool settled = std::fabs(zero - pass.zero) < 0.003 * pass.zero && std::fabs(ratio - pass.ratio) < 0.01;
        pass.zero = zero;
        pass.ratio = ratio;
        if (settled)
            break;
    }
    // Window by window; each from the boundary where the one before
    // stopped keeping, at the speed its last cycles showed.
    const Kinds kinds = MakeKinds(pass.ratio, firstTolerance);
    double zero = pass.zero, start = 0;
    bool first = true;
    while (start + 4.0 * kinds.longest * zero / gridZero < double(band.size())) {
        LayGrid(band, start, firstWindow, [&](double) { return zero; }, w);
        if (BestPath(w, kinds, pass.inverted, first, path) == impossible)
            break;
        const bool last = w.y.size() < firstWindow;
        size_t before = pass.cycles.size();
        size_t end = KeepCycles(path, w, last ? w.y.size() : w.y.size() - firstMargin, pass.cycles);
        if (last || end == 0)
            break;
        start = w.at[end];
        first = false;
        size_t from = pass.cycles.size() > before + recentCycles ? pass.cycles.size() - recentCycles : before;
        double ratio = pass.ratio;
        MeasureLengths(pass.cycles, from, zero, ratio, false);
        zero = std::clamp(zero, 0.7 * pass.zero, 1.45 * pass.zero);
    }
    return pass;
}

// Smoothed speed, gain and likelihood scale per first-pass cycle.
std::vector<TrackPoint> Track(const FirstPass& pass)
{
    const std::vector<FirstCycle>& c = pass.cycles;
    const size_t n = c.size();
    std::vector<TrackPoint> track(n);
    if (n == 0)
        return track;
    // Running sums, so that every window's mean costs two lookups.
    std::vector<double> gainSum(n + 1, 0), zeroSum(n + 1, 0);
    for (size_t k = 0; k < n; k++) {
        gainSum[k + 1] = gainSum[k] + c[k].correlation / (c[k].points / 2.0);
        zeroSum[k + 1] = zeroSum[k] + c[k].frames / (c[k].value ? timedRatio : 1.0);
    }
    auto mean = [&](const std::vector<double>& sum, size_t k, long reach) {
        size_t a = size_t(std::max<long>(0, long(k) - reach)), b = std::min(n, k + size_t(reach) + 1);
        return (sum[b] - sum[a]) / double(b - a);
    };
    std::vector<double> gain(n), noiseSum(n + 1, 0);
    for (size_t k = 0; k < n; k++) {
        gain[k] = mean(gainSum, k, gainReach);
        double r = c[k].correlation - gain[k] * c[k].points / 2.0;
        noiseSum[k + 1] = noiseSum[k] + r * r / (c[k].points / 2.0);
    }
    std::vector<double> sorted(gain);
    std::nth_element(sorted.begin(), sorted.begin() + long(n * 9 / 10), sorted.end());
    const double loud = std::max(1e-9, sorted[n * 9 / 10]);
    for (size_t k = 0; k < n; k++) {
        TrackPoint& p = track[k];
        p.at = c[k].at;
        p.zero = float(mean(zeroSum, k, speedReach));
        double g = std::max(gain[k], 0.02 * loud);
        // The cycles are never quite the model's cosines (a filter, a codec,
        // the shape written): that much of the signal counts as noise too,
        // so that a clean cycle of a length between the kinds stays unsure.
        double noise = std::max(mean(noiseSum, k, noiseReach) + modelError * modelError * g * g, 1e-12);
        p.gain = float(g);
        p.weight = float(g / noise);
    }
    // In a silence or a dropout the speed of the cycles around is noise's:
    // the last one seen in the signal holds.
    for (size_t k = 1; k < n; k++)
        if (gain[k] < 0.2 * loud)
            track[k].zero = track[k - 1].zero;
    return track;
}

} // namespace

DetectedBits DetectBits(const std::vector<float>& signal, const DetectRequest& request)
{
    DetectedBits out;
    size_t end = std::min(request.end, signal.size());
    if (request.begin >= end || request.zeroLength < 2.0 || end - request.begin < size_t(2000 * request.zeroLength))
        return out;
    // The part to read: the signal itself where it is all of it, so that it
    // is not held twice.
    std::vector<float> copied;
    if (request.begin > 0 || end < signal.size())
        copied.assign(signal.begin() + long(request.begin), signal.begin() + long(end));
    const std::vector<float>& part = copied.empty() ? signal : copied;
    // Loud parts too: where the zero-crossing readings failed on a loud
    // copy, a lossy codec smeared its cycles, and the detector, which scores
    // each cycle whole, misreads other bits than they do.
    std::vector<float> band = ConditionSignal(part, request.zeroLength, request.width);
    copied = {};
    FirstPass first = ReadFirst(band, request.zeroLength);
    if (first.cycles.empty())
        return out;
    std::vector<TrackPoint> track = Track(first);
    out.signalToNoise = LoudSignalToNoise(track);
    const bool loud = out.signalToNoise > loudSignal;
    first.cycles = {};
    out.inverted = first.inverted;
    out.report.zeroLength = first.zero;
    out.report.oneLength = first.zero * first.ratio;

    const TimedModel model = MakeTimedModel(first.zero / gridZero);
    const int64_t origin = request.firstFrame + int64_t(request.begin);
    Window w;
    std::vector<PathCycle> path;
    size_t k = 0;   // the track point at or before the grid point being laid
    auto pointAt = [&](double t) -> const TrackPoint& {
        while (k + 1 < track.size() && track[k + 1].at <= t)
            k++;
        while (k > 0 && track[k].at > t)
            k--;
        return track[k];
    };
    double start = 0;
    bool firstWindow = true;
    while (start + 4.0 * model.Longest() * first.zero / gridZero < double(band.size())) {
        LayGrid(band, start, secondWindow, [&](double t) { return double(pointAt(t).zero); }, w);
        w.weight.resize(w.at.size());
        w.gain.resize(w.at.size());
        for (size_t j = 0; j < w.at.size(); j++) {
            const TrackPoint& p = pointAt(w.at[j]);
            w.weight[j] = p.weight;
            w.gain[j] = p.gain;
        }
        if (BestTimedPath(w, model, first.inverted, firstWindow, path) == impossible)
            break;
        const bool last = w.y.size() < secondWindow;
        const size_t limit = last ? w.y.size() : w.y.size() - secondMargin;
        size_t kept = 0;
        for (const PathCycle& c : path) {
            size_t b = c.start + size_t(c.length);
            if (b > limit)
                break;
            RobustBit bit;
            bit.frame = origin + int64_t(std::floor(w.at[c.start]));
            bit.value = c.value;
            bit.confidence = DetectedConfidence(c.llr);
            // A cycle that takes its kind's longest or shortest length, past
            // every offset, lies near the length between the kinds: whichever
            // fits, the bit is unsure.
            if (c.length >= model.nominal[0] + 2 * model.reach + 1 && c.length <= model.nominal[1] - 2 * model.reach - 1)
                bit.confidence = std::min(bit.confidence, offKindConfidence);
            // Well above the noise the ratio between two sequences that both
            // misfit is large whatever they are: there a cycle drawn out
            // towards the other kind's length by every offset its boundaries
            // have may as well be a cycle between the kinds.
            const bool towardsOther = c.value == 0 ? c.length >= model.nominal[0] + 2 * model.reach
                                                   : c.length <= model.nominal[1] - 2 * model.reach;
            if (loud && towardsOther)
                bit.confidence = std::min(bit.confidence, drawnOutConfidence);
            bit.breakBefore = out.bits.empty();
            out.bits.push_back(bit);
            kept = b;
        }
        if (last || kept == 0)
            break;
        start = w.at[kept];
        firstWindow = false;
    }
    return out;
}

std::vector<RobustProgram> DetectPrograms(const std::vector<float>& signal, const DetectRequest& request,
                                          SignalReport& report)
{
    DetectedBits detected = DetectBits(signal, request);
    report = detected.report;
    std::vector<RobustProgram> programs = FindPrograms(detected.bits);
    // Where the reading came out in step but is not to be trusted, the part
    // is read once more in a narrower band: a lossy codec's smear of a cycle
    // boundary looks different there, and the detector misreads other bits.
    bool inStep = false;
    for (const RobustProgram& p : programs) {
        RobustBlock copy = p.data;
        if (p.hasData && RepairTrusted(RepairDataBlock(copy)))
            return programs;
        inStep = inStep || (p.hasData && p.data.complete && p.data.trailerSeen);
    }
    if (!inStep || request.width == narrowWidth)
        return programs;
    DetectRequest narrower = request;
    narrower.width = narrowWidth;
    for (const RobustProgram& p : FindPrograms(DetectBits(signal, narrower).bits))
        programs.push_back(p);
    return programs;
}
