// decoder/robust_signal.cpp
#include "decoder/robust_signal.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/session.h"
#include "input/frame_layout.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"

namespace {

// The most bits a dropout may take before the stretch counts as broken
// there. With further takes a longer one is kept as erased bits, so that a
// block goes on behind it and another take can fill it in.
int LongestDropout() { return session.takeNames.empty() ? 48 : 3000; }


// A second-order section in the direct form of the usual cookbook design.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Biquad LowPass(double cutoff)   // cutoff in cycles per frame
{
    double w = 2.0 * M_PI * cutoff, c = std::cos(w), alpha = std::sin(w) / (2.0 * M_SQRT1_2);
    double a0 = 1.0 + alpha;
    return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

Biquad HighPass(double cutoff)
{
    double w = 2.0 * M_PI * cutoff, c = std::cos(w), alpha = std::sin(w) / (2.0 * M_SQRT1_2);
    double a0 = 1.0 + alpha;
    return {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Runs three sections over the signal forward, then backward: the phase
// shifts cancel, so the filter moves no crossing of one bit against another.
void FilterBothWays(std::vector<float>& y, const Biquad (&f)[3])
{
    const size_t n = y.size();
    for (int pass = 0; pass < 2; pass++) {
        double x1[3] = {}, x2[3] = {}, y1[3] = {}, y2[3] = {};
        for (size_t k = 0; k < n; k++) {
            size_t i = pass == 0 ? k : n - 1 - k;
            double v = y[i];
            for (int j = 0; j < 3; j++) {
                double out = f[j].b0 * v + f[j].b1 * x1[j] + f[j].b2 * x2[j] - f[j].a1 * y1[j] - f[j].a2 * y2[j];
                x2[j] = x1[j];
                x1[j] = v;
                y2[j] = y1[j];
                y1[j] = out;
                v = out;
            }
            y[i] = float(v);
        }
    }
}

struct Crossing {
    double t = 0;         // frame offset in the stretch, interpolated
    bool up = false;
    float peakBefore = 0; // the largest level of the half cycle that ends here
};

// How far above the noise floor a half cycle must reach to count as signal,
// and the depth below the signal's level at which it counts as quiet
// however high the floor: a dip of 40 dB that stays far above the floor is
// signal to read, while the noise of a dropout stays near it.
constexpr double floorMargin = 4.0;
constexpr double quietShare = 0.04;
constexpr double deepestShare = 1e-3;

constexpr double levelFall = 0.7;
// Above the noise floor by this much the level may fall quickly; nearer to
// it the noise's own crests would drag it down and the band with it.
constexpr double quickFallAbove = 30.0;
constexpr double levelRise = 0.15;

// Zero crossings with a hysteresis of a fraction of the signal's own level:
// a crossing counts once the signal has gone beyond that band on the other
// side. The level follows the crests of the half cycles; where no crossing
// comes for several cycles it sinks, so a quieter passage is found again.
std::vector<Crossing> FindCrossings(const std::vector<float>& y, double zeroGuess, double hysteresis, double floor)
{
    std::vector<Crossing> out;
    const size_t n = y.size();
    if (n < 4)
        return out;
    double sum = 0;
    size_t probe = std::min<size_t>(n, 8192);
    for (size_t i = 0; i < probe; i++)
        sum += double(y[i]) * y[i];
    double level = std::max(1e-6, std::sqrt(sum / double(probe)) * 1.4);

    const double sink = 1.0 - 1.0 / (6.0 * zeroGuess);
    const int quietAfter = int(4.0 * zeroGuess);
    int state = 0;
    double halfPeak = 0;
    size_t last = 0;
    int quiet = 0;
    // Frames past the last crossing by which the next half cycle has begun,
    // and by which it has been missed: the level then drops at once to that
    // of the signal since, so that a sudden dip far above the floor costs a
    // cycle, not every cycle until the level has sunk.
    const int nextHalfBy = int(0.6 * zeroGuess);
    const int missedBy = int(1.2 * zeroGuess);
    double latePeak = 0;
    out.reserve(n / std::max(2, int(zeroGuess / 2.5)));
    for (size_t i = 1; i < n; i++) {
        double v = y[i], a = std::fabs(v);
        if (a > halfPeak)
            halfPeak = a;
        if (quiet > nextHalfBy)
            latePeak = std::max(latePeak, a);
        if (quiet == missedBy && latePeak < level && level > quickFallAbove * floor)
            level = std::max(latePeak, floorMargin * floor);
        double band = hysteresis * level;
        bool rise = state <= 0 && v > band;
        bool fall = state >= 0 && v < -band;
        if (rise || fall) {
            size_t j = i;
            if (rise)
                while (j > last + 1 && y[j - 1] > 0)
                    j--;
            else
                while (j > last + 1 && y[j - 1] < 0)
                    j--;
            double before = y[j - 1], after = y[j];
            double t = double(j - 1);
            if (before != after)
                t += std::clamp(before / (before - after), 0.0, 1.0);
            // Down quickly, so that the band stays inside the half cycles
            // of a deep dip that fades in over a few cycles; up slowly, so
            // that one loud spike does not hide the cycles behind it.
            if (state != 0)
                level += (halfPeak < level && level > quickFallAbove * floor ? levelFall : levelRise) *
                         (halfPeak - level);
            out.push_back({t, rise, float(halfPeak)});
            state = rise ? 1 : -1;
            halfPeak = a;
            last = i;
            quiet = 0;
            latePeak = 0;
        } else if (++quiet > quietAfter) {
            level = std::max(1e-6, level * sink);
        }
    }
    return out;
}

// Drops pairs of crossings that make a half cycle far too short to be one:
// a noise spike across the zero line that would split a cycle in two.
void DropSplinters(std::vector<Crossing>& c, double shortest)
{
    std::vector<Crossing> kept;
    kept.reserve(c.size());
    for (size_t i = 0; i < c.size(); i++) {
        if (!kept.empty() && i + 1 < c.size() && c[i + 1].t - c[i].t < shortest && kept.back().up != c[i].up &&
            c[i + 1].up != c[i].up) {
            i++;   // c[i] and c[i + 1] go; kept.back() and c[i + 2] meet
            continue;
        }
        if (!kept.empty() && kept.back().up == c[i].up)
            continue;
        kept.push_back(c[i]);
    }
    c.swap(kept);
}

// The noise floor of a band-passed stretch: the crest that the quietest
// windows of a few cycles reach, those of the silences and gaps between the
// blocks. A stretch without any silence gives a level of the signal itself,
// which the callers only ever take as a bound below the one they know.
double NoiseFloor(const std::vector<float>& y, double zeroGuess)
{
    const size_t window = size_t(std::max(8.0, 4.0 * zeroGuess));
    std::vector<float> peaks;
    peaks.reserve(y.size() / window + 1);
    for (size_t at = 0; at + window <= y.size(); at += window) {
        float peak = 0;
        for (size_t i = at; i < at + window; i++)
            peak = std::max(peak, std::fabs(y[i]));
        peaks.push_back(peak);
    }
    if (peaks.size() < 500)
        return 1e30;
    // The gaps may be a fraction of a second in minutes of signal.
    std::nth_element(peaks.begin(), peaks.begin() + long(peaks.size() / 500), peaks.end());
    return std::max(1e-5f, peaks[peaks.size() / 500]);
}


// Takes out the half cycles that do not rise clearly above the noise floor
// (silence, the noise of a dropout), so that a quiet stretch is one long gap.
// The level follows the crests of the loud half cycles and sinks over a
// third of a second, so that a quieter recording after a loud one is found
// again; a half cycle far below it counts as quiet only where the floor is
// not measured far below it too.
void DropQuietHalves(std::vector<Crossing>& c, double rate, double floor)
{
    if (c.size() < 4)
        return;
    std::vector<float> peaks;
    for (size_t i = 1; i < c.size() && i < 20000; i++)
        peaks.push_back(c[i].peakBefore);
    std::nth_element(peaks.begin(), peaks.begin() + peaks.size() * 9 / 10, peaks.end());
    double level = peaks[peaks.size() * 9 / 10];
    const double sinkPerFrame = 1.0 / (0.3 * rate);
    std::vector<bool> quiet(c.size(), false);   // quiet[i]: the half from c[i] to c[i + 1]
    for (size_t i = 0; i + 1 < c.size(); i++) {
        double p = c[i + 1].peakBefore;
        level *= std::max(0.0, 1.0 - (c[i + 1].t - c[i].t) * sinkPerFrame);
        double quietBelow = std::min(quietShare * level, std::max(floorMargin * floor, deepestShare * level));
        if (p < quietBelow) {
            quiet[i] = true;
        } else {
            level += 0.05 * (p - level);
            level = std::max(level, 0.5 * p);
        }
    }
    std::vector<Crossing> kept;
    kept.reserve(c.size());
    for (size_t i = 0; i < c.size(); i++) {
        bool inside = i > 0 && quiet[i - 1];   // ends a quiet half
        if (!inside) {
            kept.push_back(c[i]);
            continue;
        }
        // c[i] closes a quiet run; keep it only if it follows its opposite.
        if (i + 1 < c.size() && quiet[i])
            continue;
        if (!kept.empty() && kept.back().up != c[i].up)
            kept.push_back(c[i]);
    }
    c.swap(kept);
}

// One cycle seen through its inner half: start and end are the crossings
// into and out of the half that lies inside the cycle (the crest half when
// the cycle runs from trough to trough).
struct Cycle {
    double start = 0, end = 0;
    double crest = 0;   // the recorded sample right after the inner half's extreme
                        // (on a coarse grid: as a share of that extreme)
};

// Below this many frames to a 0 bit the sampling grid is coarse: a cycle
// is recorded a whole sample longer or shorter now and then, so its length
// may lie halfway between the two kinds, and the crest, which the sampling
// leaves true to the bit, is the better witness.
constexpr double coarseZeroLength = 7.0;

// The lengths of 0 and 1 cycles from the most common inner halves near the
// start: the pilot and the data are mostly 0 bits.
void FirstLengths(const std::vector<Cycle>& cycles, double ratio, double zeroGuess, double& zero, double& one)
{
    zero = zeroGuess;
    one = zeroGuess * 1.396;
    const int bins = 40;
    int histogram[bins] = {};
    const double low = 0.6 * zeroGuess, width = 0.035 * zeroGuess;
    size_t limit = std::min<size_t>(cycles.size(), 6000);
    for (size_t k = 0; k < limit; k++) {
        double x = (cycles[k].end - cycles[k].start) / ratio;
        int bin = int((x - low) / width);
        if (bin >= 0 && bin < bins)
            histogram[bin]++;
    }
    int best = int(std::max_element(histogram, histogram + bins) - histogram);
    if (histogram[best] < 20)
        return;
    double centre = low + (best + 0.5) * width;
    double sum = 0, sumOne = 0;
    int count = 0, countOne = 0;
    for (size_t k = 0; k < limit; k++) {
        double x = (cycles[k].end - cycles[k].start) / ratio;
        if (std::fabs(x - centre) < 0.1 * centre) {
            sum += x;
            count++;
        }
    }
    zero = sum / count;
    for (size_t k = 0; k < limit; k++) {
        double x = (cycles[k].end - cycles[k].start) / ratio;
        if (x > 1.22 * zero && x < 1.65 * zero) {
            sumOne += x;
            countOne++;
        }
    }
    one = countOne >= 16 ? sumOne / countOne : zero * 1.396;
}

constexpr float edgeConfidence = 2.0f;
// The crest height's share in a decision: it is not independent of the
// length, so it counts at half its weight.
constexpr double heightWeight = 0.5;
// A single sample is easily struck by noise: the height can settle a cycle
// whose length leaves it open, never overrule a clear length.
constexpr double heightLimit = 16.0;
constexpr double betweenLimit = 30.0;
// On a coarse grid a crest settles a bit surely only where the two kinds'
// levels lie this many spreads apart, and only within this share of the
// distance between them from one of them (on either side).
constexpr double crestApart = 12.0;
constexpr double clearCrestShare = 0.3;
constexpr double unclearCrestLimit = 4.0;
constexpr double offKindShare = 0.2;

// Decides the bits of one pairing of crossings. The statistic of a cycle is
// the time from the end of the previous inner half to the start of the next
// one, less the parts of the neighbouring cycles inside it, which come from
// their own decisions: it spans a whole cycle, so it carries twice the
// length difference that an inner half alone does.
void DecideCycles(const std::vector<Crossing>& c, const std::vector<float>& raw, bool upStarts, int64_t firstFrame,
                  double zeroGuess, std::vector<RobustBit>& bits, SignalReport& report)
{
    bits.clear();
    const bool coarse = zeroGuess < coarseZeroLength;
    std::vector<Cycle> cycles;
    cycles.reserve(c.size() / 2 + 1);
    for (size_t i = 0; i + 1 < c.size(); i++)
        if (c[i].up == upStarts) {
            Cycle cy{c[i].t, c[i + 1].t, 0};
            size_t from = size_t(std::max(0.0, std::floor(cy.start))), to = std::min(raw.size() - 1, size_t(cy.end) + 1);
            size_t best = from;
            for (size_t j = from; j <= to; j++)
                if ((upStarts ? raw[j] - raw[best] : raw[best] - raw[j]) > 0)
                    best = j;
            size_t after = std::min(raw.size() - 1, best + 1);
            cy.crest = upStarts ? raw[after] : -raw[after];
            // On a coarse grid the crest is taken against the cycle's own
            // extreme, so that it does not depend on the mix of bits around
            // (a long run of 1 bits raises the crests' running level).
            if (coarse) {
                double extreme = upStarts ? raw[best] : -raw[best];
                cy.crest = extreme > 1e-6 ? cy.crest / extreme : 0.0;
            }
            cycles.push_back(cy);
        }
    if (cycles.size() < 2)
        return;

    // Share of the cycle that the inner half takes (a half for a sine).
    double innerSum = 0, periodSum = 0;
    for (size_t k = 0; k + 1 < cycles.size() && k < 20000; k++) {
        double period = cycles[k + 1].start - cycles[k].start;
        if (period > 0.6 * zeroGuess && period < 2.2 * zeroGuess) {
            innerSum += cycles[k].end - cycles[k].start;
            periodSum += period;
        }
    }
    double ratio = periodSum > 0 ? std::clamp(innerSum / periodSum, 0.3, 0.7) : 0.5;
    double edge = (1.0 - ratio) / 2.0;   // the share of each outer part

    double c0 = 0, c1 = 0;
    FirstLengths(cycles, ratio, zeroGuess, c0, c1);
    report.zeroLength = c0;
    report.oneLength = c1;
    double q = std::clamp(c1 / c0, 1.15, 1.8);
    double variance = (0.08 * c0) * (0.08 * c0);
    const double fast = 0.08, slow = 0.01, spread = 0.02;

    bits.reserve(cycles.size() + 16);
    double shape[2][2][2];        // [bit before][bit after][bit]: expected length / c0
    for (auto& before : shape)
        for (auto& after : before) {
            after[0] = 1.0;
            after[1] = q;
        }
    int previousValue = 0;
    double troubled = 0;          // share of recent bits that were odd or unclear
    double runLevel = std::max(1e-9, std::fabs(cycles[0].crest));
    double heights[2] = {1.0, 1.0}; // crest heights of 0 and 1 cycles against runLevel
    int heightCount[2] = {0, 0};
    double heightSpread = 0;        // their variance; 0 until both kinds were seen
    size_t lastMeasured = 0;
    double previousLength = c0;   // the decided length of the bit before
    bool previousWhole = false;   // the bit before was a plain cycle right before this one
    for (size_t k = 0; k < cycles.size(); k++) {
        const Cycle& cy = cycles[k];
        double inner = cy.end - cy.start;
        double one = c0 * q, average = (c0 + one) / 2.0;
        double alone = inner / ratio;
        bool breakBefore = false;
        bool besideGap = false;
        // The gap from the previous inner half: past a full 1 cycle it held
        // bits of its own (a dropout) or nothing at all (silence).
        if (k > 0) {
            double outer = cy.start - cycles[k - 1].end;
            double missing = outer - edge * (previousLength + alone);
            if (outer > 1.1 * one) {
                int count = int(std::lround(missing / average));
                if (count > LongestDropout()) {
                    breakBefore = true;
                } else {
                    // The cycles at the edges of a dropout are cut or
                    // faded: their decisions are kept but barely trusted.
                    if (!bits.empty())
                        bits.back().confidence = std::min(bits.back().confidence, edgeConfidence);
                    besideGap = true;
                    for (int m = 0; m < count; m++) {
                        RobustBit e;
                        e.frame = firstFrame + int64_t(cycles[k - 1].end + edge * previousLength + m * average);
                        e.erased = true;
                        bits.push_back(e);
                    }
                }
                previousWhole = false;
            }
        } else {
            breakBefore = true;
        }

        // After silence the recording may run at another speed, and after
        // a stretch of noise the lengths followed may be noise's: both are
        // measured again from the cycles ahead.
        if ((breakBefore && k > 0) || (troubled > 0.5 && k - lastMeasured > 400)) {
            std::vector<Cycle> ahead(cycles.begin() + long(k), cycles.begin() + long(std::min(cycles.size(), k + 3000)));
            double z = 0, o = 0;
            FirstLengths(ahead, ratio, zeroGuess, z, o);
            c0 = z;
            q = std::clamp(o / z, 1.15, 1.8);
            one = c0 * q;
            average = (c0 + one) / 2.0;
            variance = (0.08 * c0) * (0.08 * c0);
            for (auto& before : shape)
                for (auto& after : before) {
                    after[0] = 1.0;
                    after[1] = q;
                }
            troubled = 0;
            lastMeasured = k;
        }
        double x = alone;
        bool nextWhole = k + 1 < cycles.size() && cycles[k + 1].start - cy.end <= 1.1 * one;
        bool full = previousWhole && nextWhole;
        int nextValue = 0;
        if (full) {
            double nextAlone = (cycles[k + 1].end - cycles[k + 1].start) / ratio;
            nextValue = nextAlone > (c0 + one) / 2.0 ? 1 : 0;
            double nextLength = nextValue ? one : c0;
            x = (cycles[k + 1].start - cycles[k - 1].end) - edge * (previousLength + nextLength);
        }

        RobustBit bit;
        bit.frame = firstFrame + int64_t(std::floor(std::max(0.0, cy.start - edge * alone)));
        bit.breakBefore = breakBefore;
        // The lengths a 0 and a 1 show between these two neighbours.
        double* expected = full ? shape[previousValue][nextValue] : nullptr;
        double e0 = full ? c0 * expected[0] : c0, e1 = full ? c0 * expected[1] : one;
        if (e1 - e0 < 0.1 * c0)
            e1 = e0 + 0.1 * c0;
        double mid = (e0 + e1) / 2.0;
        bit.value = x > mid ? 1 : 0;
        if (x > 1.55 * one) {
            // A cycle as long as two or more: a crossing was lost.
            int count = std::clamp(int(std::lround(x / average)), 2, 48);
            // Longer than a few bytes (kept only with further takes): the
            // bits the time since the bit before held.
            if (count == 48 && k > 0)
                count = std::clamp(int(std::lround((cy.end - cycles[k - 1].end) / average)), 48, LongestDropout());
            bit.odd = true;
            bit.erased = true;
            bit.value = 0;
            report.oddCycles++;
            for (int m = 0; m < count; m++) {
                RobustBit e = bit;
                e.breakBefore = m == 0 && breakBefore;
                bits.push_back(e);
            }
            previousLength = average;
            previousWhole = false;
            troubled += (1.0 - troubled) / 32.0;
            continue;
        }
        double margin = std::fabs(x - mid) / (e1 - e0);
        troubled += ((x < 0.55 * c0 || margin < 0.2 ? 1.0 : 0.0) - troubled) / 32.0;
        if (x < 0.55 * c0) {
            bit.odd = true;
            report.oddCycles++;
        } else {
            // The crest's height against the crests around is a second
            // witness: a cycle that the sampling stretched or shrunk keeps
            // the crest of its own kind.
            double height = coarse ? cy.crest : cy.crest / std::max(1e-9, runLevel);
            runLevel += 0.05 * (cy.crest - runLevel);
            double heightLlr = 0;
            if (heightSpread > 0) {
                double h0 = heights[0], h1 = heights[1];
                heightLlr = (h1 - h0) * (height - (h0 + h1) / 2.0) / heightSpread;
            }
            // A length far from both kinds says nothing about which it is
            // (a cycle of the length between them); there the height alone
            // decides, as far as it can.
            double nearest = std::min(std::fabs(x - e0), std::fabs(x - e1));
            // On a coarse grid a length in the middle fifth between the
            // kinds is one of those a sample longer or shorter, and the crest
            // counts in full.
            bool between = nearest > 4.0 * std::max(std::sqrt(variance), 0.05 * c0) ||
                           (coarse && nearest > 0.4 * (e1 - e0));
            double weight = coarse ? 1.0 : heightWeight, limit = coarse ? betweenLimit : heightLimit;
            // On a coarse grid the crest only witnesses where the levels of
            // the two kinds lie well apart in this stretch and the crest lies
            // near one of them: under a heavy low-pass the crest follows the
            // recorded length, and a cycle a sample longer or shorter shows
            // a crest between the levels or beyond them, which says nothing
            // sure.
            bool crestUnclear = false, levelsClose = false, lengthAlone = false;
            if (coarse) {
                double apart = heights[1] - heights[0];
                double share = apart != 0 ? (height - heights[0]) / apart : 0.5;
                levelsClose = heightSpread <= 0 || std::fabs(apart) < crestApart * std::sqrt(heightSpread);
                lengthAlone = heightSpread <= 0 || std::fabs(apart) < 3.0 * std::sqrt(heightSpread);
                crestUnclear = levelsClose || std::min(std::fabs(share), std::fabs(share - 1.0)) > clearCrestShare;
                if (crestUnclear)
                    limit = unclearCrestLimit;
            }
            double llr = between ? weight * std::clamp(heightLlr, -limit, limit)
                                 : (e1 - e0) * (x - mid) / variance + weight * std::clamp(heightLlr, -limit, limit);
            bit.value = llr > 0 ? 1 : 0;
            if (margin > 0.2 && x > 0.75 * c0 && x < 1.3 * one) {
                double unit = full ? expected[bit.value] : (bit.value ? q : 1.0);
                c0 += fast * (x / unit - c0);
                if (bit.value)
                    q = std::clamp(q + slow * (x / c0 - q), 1.15, 1.8);
                if (full)
                    expected[bit.value] += slow * (x / c0 - expected[bit.value]);
                double d = x - (bit.value ? e1 : e0);
                variance = std::max(variance + spread * (d * d - variance), (0.02 * c0) * (0.02 * c0));
                int& seen = heightCount[bit.value];
                seen++;
                heights[bit.value] += (seen < 32 ? 1.0 / seen : spread) * (height - heights[bit.value]);
                double dh = height - heights[bit.value];
                if (heightCount[0] > 16 && heightCount[1] > 16)
                    heightSpread = std::max(heightSpread > 0 ? heightSpread + spread * (dh * dh - heightSpread) : dh * dh,
                                            1e-4);
            }
            bit.confidence = float(std::min(40.0, 0.7 * std::fabs(llr)));
            // Where the crest cannot witness, a length off its kind's towards
            // the other kind by a good part of the gap may be a cycle of the
            // other kind recorded a sample longer or shorter: the bit is
            // unsure.
            bool offKind = (bit.value ? e1 - x : x - e0) > offKindShare * (e1 - e0);
            if (besideGap || (crestUnclear && between) || (lengthAlone && offKind))
                bit.confidence = std::min(bit.confidence, edgeConfidence);
        }
        bits.push_back(bit);
        previousValue = bit.value;
        previousLength = bit.value ? c0 * q : c0;
        previousWhole = true;
    }
}

} // namespace

bool ReadSoundStretch(int64_t first, int64_t count, SoundStretch& out)
{
    const SampleProducer& producer = InstalledProducer();
    const FrameLayout layout = SessionLayout();
    int64_t frameBytes = layout.BytesPerFrame();
    int64_t frames = producer.size / frameBytes;
    first = std::clamp<int64_t>(first, 0, frames);
    count = std::clamp<int64_t>(count, 0, frames - first);
    out.firstFrame = first;
    out.left.assign(size_t(count), 0.0f);
    out.right.assign(layout.Stereo() ? size_t(count) : 0, 0.0f);
    if (producer.fetch == nullptr)
        return false;
    const int64_t blockFrames = 16384 / frameBytes;
    for (int64_t done = 0; done < count; done += blockFrames) {
        int64_t take = std::min(blockFrames, count - done);
        const uint8_t* p = producer.fetch(producer.state, (first + done) * frameBytes, uint32_t(take * frameBytes), true);
        // Full scale is 1: a 16-bit value over 32768, an 8-bit one over 128.
        FrameChannelValues(layout, p, size_t(take), 1.0f / 128.0f, out.left.data() + done,
                           layout.Stereo() ? out.right.data() + done : nullptr);
    }
    return true;
}

std::vector<float> ConditionSignal(const std::vector<float>& signal, double zeroLength, double width)
{
    std::vector<float> y(signal);
    double lowCut = std::min(0.42, width / zeroLength);
    double highCut = 0.2 / zeroLength;
    const Biquad sections[3] = {LowPass(lowCut), LowPass(lowCut), HighPass(highCut)};
    FilterBothWays(y, sections);
    return y;
}

void DecodeSignal(const std::vector<float>& signal, int64_t firstFrame, double zeroGuess, const Reading& reading,
                  std::vector<RobustBit>& normal, SignalReport& normalReport, std::vector<RobustBit>& inverted,
                  SignalReport& invertedReport)
{
    DecodeConditioned(ConditionSignal(signal, zeroGuess, reading.width), signal, firstFrame, zeroGuess,
                      reading.hysteresis, normal, normalReport, inverted, invertedReport);
}

void DecodeConditioned(const std::vector<float>& y, const std::vector<float>& signal, int64_t firstFrame,
                       double zeroGuess, double hysteresis, std::vector<RobustBit>& normal, SignalReport& normalReport,
                       std::vector<RobustBit>& inverted, SignalReport& invertedReport)
{
    const double floor = NoiseFloor(y, zeroGuess);
    std::vector<Crossing> crossings = FindCrossings(y, zeroGuess, hysteresis, floor);
    DropSplinters(crossings, 0.12 * zeroGuess);
    DropQuietHalves(crossings, zeroGuess * 4405.0, floor);
    // The two polarities read the same crossings independently: one on a
    // second core.
    std::thread crestToCrest(
        [&] { DecideCycles(crossings, signal, false, firstFrame, zeroGuess, inverted, invertedReport); });
    DecideCycles(crossings, signal, true, firstFrame, zeroGuess, normal, normalReport);
    crestToCrest.join();
}
