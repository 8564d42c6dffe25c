// decoder/robust_signal.cpp
#include "decoder/robust_signal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "core/session.h"
#include "input/frame_layout.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"

namespace {

// The most bits a dropout may take before the stretch counts as broken
// there. With further takes a longer one is kept as erased bits, so that a
// block goes on behind it and another take can fill it in.
constexpr int longestDropoutBits = 48;
constexpr int longestDropoutBitsWithTakes = 3000;
int LongestDropout() { return session.options.takeNames.empty() ? longestDropoutBits : longestDropoutBitsWithTakes; }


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

// Three sections run one after the other, each sample through all three.
struct FilterState {
    double x1[3] = {}, x2[3] = {}, y1[3] = {}, y2[3] = {};
};

// Runs samples in[0, count) through the sections into out (in place may be),
// stepping `step` (1 or -1) from the first: the sections' state held in
// registers meanwhile, the arithmetic that of one sample after the other.
void FilterRun(const Biquad (&f)[3], FilterState& st, const float* in, float* out, size_t count, long step)
{
    double ax1 = st.x1[0], ax2 = st.x2[0], ay1 = st.y1[0], ay2 = st.y2[0];
    double bx1 = st.x1[1], bx2 = st.x2[1], by1 = st.y1[1], by2 = st.y2[1];
    double cx1 = st.x1[2], cx2 = st.x2[2], cy1 = st.y1[2], cy2 = st.y2[2];
    const Biquad a = f[0], b = f[1], c = f[2];
    for (size_t k = 0; k < count; k++) {
        const long i = long(k) * step;
        double v = in[i];
        double out0 = a.b0 * v + a.b1 * ax1 + a.b2 * ax2 - a.a1 * ay1 - a.a2 * ay2;
        ax2 = ax1;
        ax1 = v;
        ay2 = ay1;
        ay1 = out0;
        double out1 = b.b0 * out0 + b.b1 * bx1 + b.b2 * bx2 - b.a1 * by1 - b.a2 * by2;
        bx2 = bx1;
        bx1 = out0;
        by2 = by1;
        by1 = out1;
        double out2 = c.b0 * out1 + c.b1 * cx1 + c.b2 * cx2 - c.a1 * cy1 - c.a2 * cy2;
        cx2 = cx1;
        cx1 = out1;
        cy2 = cy1;
        cy1 = out2;
        out[i] = float(out2);
    }
    st = {{ax1, bx1, cx1}, {ax2, bx2, cx2}, {ay1, by1, cy1}, {ay2, by2, cy2}};
}

// Runs three sections over the signal forward, then backward: the phase
// shifts cancel, so the filter moves no crossing of one bit against another.
void FilterBothWays(std::vector<float>& y, const Biquad (&f)[3])
{
    const size_t n = y.size();
    if (n == 0)
        return;
    FilterState forward, backward;
    FilterRun(f, forward, y.data(), y.data(), n, 1);
    FilterRun(f, backward, y.data() + n - 1, y.data() + n - 1, n, -1);
}

// The band-pass's cut-offs in cycles per frame: the low-pass at most this
// (below half the rate), the high-pass at this share of the 0 bit's frequency.
constexpr double highestLowCut = 0.42;
constexpr double highCutZeros = 0.2;

struct BandPass {
    Biquad sections[3];
};

BandPass BandPassFor(double zeroLength, double width)
{
    double lowCut = std::min(highestLowCut, width / zeroLength);
    double highCut = highCutZeros / zeroLength;
    return {{LowPass(lowCut), LowPass(lowCut), HighPass(highCut)}};
}

// The band-passed feed a run at a time, in order: visit(at, y, count) for
// samples [at, at + count). The forward pass runs on through the runs; the
// backward pass of each run starts, at rest, a margin behind it (at the end
// of the feed where that comes first), where the filter's response to
// whatever lies further on has died away far below a float's precision (the
// slowest section, the high-pass, loses a factor of e every 1.1 0 bits).
// The crossings' first run holds the samples their level starts from.
constexpr size_t shortestRun = 8192;
size_t ConditionMargin(double zeroLength) { return std::max<size_t>(4096, size_t(256.0 * zeroLength)); }

template <typename Visit>
void ConditionInRuns(const SignalFeed& feed, double zeroLength, double width, Visit&& visit)
{
    const BandPass band = BandPassFor(zeroLength, width);
    const size_t n = feed.size, margin = ConditionMargin(zeroLength), conditionRun = std::max(shortestRun, feed.runLength);
    std::vector<float> forward;   // forward-filtered samples [forwardFrom, forwardFrom + size)
    size_t forwardFrom = 0;
    forward.reserve(std::min(n, conditionRun + margin));
    std::vector<float> out(std::min(n, conditionRun)), spare;   // spare: the margin's backward pass, unused
    FilterState ahead;
    for (size_t a = 0; a < n; a += conditionRun) {
        const size_t b = std::min(n, a + conditionRun), e = std::min(n, b + margin);
        forward.erase(forward.begin(), forward.begin() + long(a - forwardFrom));
        forwardFrom = a;
        const size_t have = forwardFrom + forward.size();
        forward.resize(e - a);
        feed.read(feed.context, have, e - have, forward.data() + (have - a));
        FilterRun(band.sections, ahead, forward.data() + (have - a), forward.data() + (have - a), e - have, 1);
        FilterState back;
        if (e > b) {
            spare.resize(e - b);
            FilterRun(band.sections, back, forward.data() + (e - 1 - a), spare.data() + (e - 1 - b), e - b, -1);
        }
        FilterRun(band.sections, back, forward.data() + (b - 1 - a), out.data() + (b - 1 - a), b - a, -1);
        visit(a, out.data(), b - a);
    }
}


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
// Fed a run of samples at a time: the samples that a crossing is timed
// from (the last ones on the near side of zero) are kept as it goes.
class CrossingFinder {
public:
    // The crossings go to `out`, emptied first (its room kept).
    CrossingFinder(size_t size, double zeroGuess, double hysteresis, double floor, std::vector<Crossing>& out)
        : size_(size), hysteresis_(hysteresis), floor_(floor), sink_(1.0 - 1.0 / (6.0 * zeroGuess)),
          quietAfter_(int(4.0 * zeroGuess)), nextHalfBy_(int(0.6 * zeroGuess)), missedBy_(int(1.2 * zeroGuess)),
          out_(out)
    {
        out_.clear();
        if (size_ >= 4)
            out_.reserve(size_ / std::max(2, int(zeroGuess / 2.5)));
    }

    // Samples [at, at + count), the runs in order from 0; the first run
    // holds at least the first shortestRun samples (or all of them).
    void Add(size_t at, const float* y, size_t count)
    {
        if (size_ < 4)
            return;
        size_t k = 0;
        if (at == 0) {
            double sum = 0;
            size_t probe = std::min<size_t>(size_, shortestRun);
            for (size_t i = 0; i < probe; i++)
                sum += double(y[i]) * y[i];
            level_ = std::max(1e-6, std::sqrt(sum / double(probe)) * 1.4);
            Passed(0, y[0], false);
            k = 1;
        }
        for (; k < count; k++)
            Sample(at + k, y[k]);
    }

private:
    // A sample and the one after it.
    struct Mark {
        size_t index = 0;
        float value = 0, next = 0;
        bool seen = false;
    };

    void Sample(size_t i, float sample)
    {
        if (pending_ != 0) {   // the marks set at the sample before
            if (pending_ & 1)
                notAbove_.next = sample;
            if (pending_ & 2)
                notBelow_.next = sample;
            if (pending_ & 4)
                last_.next = sample;
            pending_ = 0;
        }
        double v = sample, a = std::fabs(v);
        if (a > halfPeak_)
            halfPeak_ = a;
        if (quiet_ > nextHalfBy_)
            latePeak_ = std::max(latePeak_, a);
        if (quiet_ == missedBy_ && latePeak_ < level_ && level_ > quickFallAbove * floor_)
            level_ = std::max(latePeak_, floorMargin * floor_);
        double band = hysteresis_ * level_;
        bool rise = state_ <= 0 && v > band;
        bool fall = state_ >= 0 && v < -band;
        bool crossed = rise || fall;
        if (crossed) {
            // Back to the last sample on the near side of zero since the
            // last crossing (or to the crossing itself).
            const Mark& near = rise ? notAbove_ : notBelow_;
            const Mark& from = near.seen && near.index > last_.index ? near : last_;
            double before = from.value, after = from.next;
            double t = double(from.index);
            if (before != after)
                t += std::clamp(before / (before - after), 0.0, 1.0);
            // Down quickly, so that the band stays inside the half cycles
            // of a deep dip that fades in over a few cycles; up slowly, so
            // that one loud spike does not hide the cycles behind it.
            if (state_ != 0)
                level_ += (halfPeak_ < level_ && level_ > quickFallAbove * floor_ ? levelFall : levelRise) *
                          (halfPeak_ - level_);
            out_.push_back({t, rise, float(halfPeak_)});
            state_ = rise ? 1 : -1;
            halfPeak_ = a;
            quiet_ = 0;
            latePeak_ = 0;
        } else if (++quiet_ > quietAfter_) {
            level_ = std::max(1e-6, level_ * sink_);
        }
        Passed(i, sample, crossed);
    }

    void Passed(size_t i, float sample, bool crossed)
    {
        if (sample <= 0) {
            notAbove_ = {i, sample, 0, true};
            pending_ |= 1;
        }
        if (sample >= 0) {
            notBelow_ = {i, sample, 0, true};
            pending_ |= 2;
        }
        if (crossed || i == 0) {
            last_ = {i, sample, 0, true};
            pending_ |= 4;
        }
    }

    const size_t size_;
    const double hysteresis_, floor_, sink_;
    // Frames past the last crossing by which the next half cycle has begun,
    // and by which it has been missed: the level then drops at once to that
    // of the signal since, so that a sudden dip far above the floor costs a
    // cycle, not every cycle until the level has sunk.
    const int quietAfter_, nextHalfBy_, missedBy_;
    double level_ = 1e-6, halfPeak_ = 0, latePeak_ = 0;
    int state_ = 0, quiet_ = 0;
    Mark notAbove_, notBelow_, last_;   // the last sample <= 0, >= 0, and the last crossing's
    unsigned pending_ = 0;              // those of them set at the last sample, waiting for the next
    std::vector<Crossing>& out_;
};

// Drops pairs of crossings that make a half cycle far too short to be one:
// a noise spike across the zero line that would split a cycle in two.
// The crossings kept are moved to the front as they go (kept[0, count)):
// the list is never held twice.
void DropSplinters(std::vector<Crossing>& c, double shortest)
{
    size_t kept = 0;
    for (size_t i = 0; i < c.size(); i++) {
        if (kept > 0 && i + 1 < c.size() && c[i + 1].t - c[i].t < shortest && c[kept - 1].up != c[i].up &&
            c[i + 1].up != c[i].up) {
            i++;   // c[i] and c[i + 1] go; the last kept and c[i + 2] meet
            continue;
        }
        if (kept > 0 && c[kept - 1].up == c[i].up)
            continue;
        c[kept++] = c[i];
    }
    c.resize(kept);
}

// The noise floor of a band-passed stretch: the crest that the quietest
// windows of a few cycles reach, those of the silences and gaps between the
// blocks. A stretch without any silence gives a level of the signal itself,
// which the callers only ever take as a bound below the one they know.
// Fed a run of samples at a time.
class FloorMeter {
public:
    explicit FloorMeter(double zeroGuess) : window_(size_t(std::max(8.0, 4.0 * zeroGuess))) {}

    void Add(const float* y, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            peak_ = std::max(peak_, std::fabs(y[i]));
            if (++filled_ == window_) {
                peaks_.push_back(peak_);
                peak_ = 0;
                filled_ = 0;
            }
        }
    }

    double Floor()
    {
        if (peaks_.size() < 500)
            return 1e30;
        // The gaps may be a fraction of a second in minutes of signal.
        std::nth_element(peaks_.begin(), peaks_.begin() + long(peaks_.size() / 500), peaks_.end());
        return std::max(1e-5f, peaks_[peaks_.size() / 500]);
    }

private:
    const size_t window_;
    std::vector<float> peaks_;
    float peak_ = 0;
    size_t filled_ = 0;
};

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
    size_t kept = 0;   // moved to the front as they go
    for (size_t i = 0; i < c.size(); i++) {
        bool inside = i > 0 && quiet[i - 1];   // ends a quiet half
        if (!inside) {
            c[kept++] = c[i];
            continue;
        }
        // c[i] closes a quiet run; keep it only if it follows its opposite.
        if (i + 1 < c.size() && quiet[i])
            continue;
        if (kept > 0 && c[kept - 1].up != c[i].up)
            c[kept++] = c[i];
    }
    c.resize(kept);
}

// One cycle seen through its inner half: start and end are the crossings
// into and out of the half that lies inside the cycle (the crest half when
// the cycle runs from trough to trough).
struct Cycle {
    double start = 0, end = 0;
    double crest = 0;   // the recorded sample right after the inner half's extreme
                        // (on a coarse grid: as a share of that extreme)
};

// The cycles of one polarity, read off the crossings with their crests (the
// extremes too on a coarse grid): cycle k runs from the crossing
// first + 2k to the next one. Nothing is held twice: a cycle is made as it
// is asked for.
class CycleList {
public:
    CycleList(const std::vector<Crossing>& c, const std::vector<float>& extremes, bool upStarts)
        : c_(&c), extremes_(&extremes), upStarts_(upStarts), first_(!c.empty() && c[0].up != upStarts ? 1 : 0),
          count_(c.size() > first_ + 1 ? (c.size() - first_) / 2 : 0)
    {
    }
    size_t size() const { return count_; }
    Cycle operator[](size_t k) const
    {
        const size_t i = first_ + 2 * k;
        const Crossing& c = (*c_)[i];
        Cycle cy{c.t, (*c_)[i + 1].t, upStarts_ ? double(c.peakBefore) : -double(c.peakBefore)};
        // On a coarse grid the crest is taken against the cycle's own
        // extreme, so that it does not depend on the mix of bits around
        // (a long run of 1 bits raises the crests' running level).
        if (!extremes_->empty()) {
            double extreme = upStarts_ ? double((*extremes_)[i]) : -double((*extremes_)[i]);
            cy.crest = extreme > 1e-6 ? cy.crest / extreme : 0.0;
        }
        return cy;
    }
    // Cycles [from, from + count) of these (as many as there are).
    CycleList Part(size_t from, size_t count) const
    {
        CycleList part = *this;
        part.first_ = first_ + 2 * std::min(from, count_);
        part.count_ = std::min(count, count_ - std::min(from, count_));
        return part;
    }

private:
    const std::vector<Crossing>* c_;
    const std::vector<float>* extremes_;
    bool upStarts_;
    size_t first_, count_;
};

// Below this many frames to a 0 bit the sampling grid is coarse: a cycle
// is recorded a whole sample longer or shorter now and then, so its length
// may lie halfway between the two kinds, and the crest, which the sampling
// leaves true to the bit, is the better witness.
constexpr double coarseZeroLength = 7.0;

// The lengths of 0 and 1 cycles from the most common inner halves near the
// start: the pilot and the data are mostly 0 bits.
void FirstLengths(const CycleList& cycles, double ratio, double zeroGuess, double& zero, double& one)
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

// A feed's samples one at a time, the places asked for moving on through it
// (a little back at most): read a run at a time.
class FeedReader {
public:
    explicit FeedReader(const SignalFeed& feed) : feed_(feed) {}
    float At(size_t j)
    {
        if (j < base_ || j >= base_ + run_.size()) {
            base_ = j >= behind ? j - behind : 0;
            run_.resize(std::min(runLength, feed_.size - base_));
            feed_.read(feed_.context, base_, run_.size(), run_.data());
        }
        return run_[j - base_];
    }
    // The samples [from, to] at once where they fit in one run: a pointer
    // to index by sample number; null where they do not.
    const float* Reach(size_t from, size_t to)
    {
        if (to - from + 1 > runLength - behind)
            return nullptr;
        if (from < base_ || to >= base_ + run_.size())
            At(from);
        if (to >= base_ + run_.size())
            return nullptr;
        return run_.data() - base_;
    }

private:
    static constexpr size_t runLength = size_t(1) << 16, behind = 256;
    const SignalFeed& feed_;
    std::vector<float> run_;
    size_t base_ = 0;
};

// The crest of every inner half (the half from each crossing to the next),
// noted at the crossing it starts from: the recorded sample right after the
// half's extreme, and on a coarse grid that extreme in `extremes`.
void ReadCrests(std::vector<Crossing>& c, const SignalFeed& raw, bool coarse, std::vector<float>& extremes)
{
    FeedReader reader(raw);
    extremes.assign(coarse ? c.size() : 0, 0.0f);
    for (size_t i = 0; i + 1 < c.size(); i++) {
        const bool upStarts = c[i].up;
        size_t from = size_t(std::max(0.0, std::floor(c[i].t))), to = std::min(raw.size - 1, size_t(c[i + 1].t) + 1);
        size_t best = from;
        float bestValue = reader.At(from);
        const size_t last = std::min(raw.size - 1, to + 1);   // the sample after the extreme, at the latest
        if (const float* r = reader.Reach(from, last)) {
            for (size_t j = from; j <= to; j++)
                if ((upStarts ? r[j] - bestValue : bestValue - r[j]) > 0) {
                    best = j;
                    bestValue = r[j];
                }
            c[i].peakBefore = r[std::min(raw.size - 1, best + 1)];
        } else {
            for (size_t j = from; j <= to; j++) {
                const float v = reader.At(j);
                if ((upStarts ? v - bestValue : bestValue - v) > 0) {
                    best = j;
                    bestValue = v;
                }
            }
            c[i].peakBefore = reader.At(std::min(raw.size - 1, best + 1));
        }
        if (coarse)
            extremes[i] = bestValue;
    }
}

// The share of the cycle that the inner half takes (a half for a sine).
double InnerShare(const CycleList& cycles, double zeroGuess)
{
    double innerSum = 0, periodSum = 0;
    for (size_t k = 0; k + 1 < cycles.size() && k < 20000; k++) {
        double period = cycles[k + 1].start - cycles[k].start;
        if (period > 0.6 * zeroGuess && period < 2.2 * zeroGuess) {
            innerSum += cycles[k].end - cycles[k].start;
            periodSum += period;
        }
    }
    return periodSum > 0 ? std::clamp(innerSum / periodSum, 0.3, 0.7) : 0.5;
}

// How fast the lengths followed move: the 0 bit's length, the 1 bit's share
// and the shapes, and the spreads of lengths and crest heights.
constexpr double fastFollow = 0.08, slowFollow = 0.01, spreadFollow = 0.02;
// The 1 bit's length in 0-bit lengths: at most this short and this long.
constexpr double shortestOne = 1.15, longestOne = 1.8;
// The spread of a cycle's length about its kind's, in 0-bit lengths: at the
// start and at least.
constexpr double startSpread = 0.08, leastSpread = 0.02;
// The kinds' expected lengths lie at least this many 0-bit lengths apart.
constexpr double leastKindGap = 0.1;
// An outer part longer than this many 1-bit lengths holds a gap; a cycle
// longer than this many has lost a crossing; one shorter than this many
// 0-bit lengths is of no kind.
constexpr double gapOnes = 1.1;
constexpr double lostCrossingOnes = 1.55;
constexpr double shortestZeros = 0.55;
// A cycle this far from the middle between the kinds (in shares of the gap
// between them) is clear; only a clear one of a length between these (in
// 0-bit and 1-bit lengths) moves the lengths followed.
constexpr double clearMargin = 0.2;
constexpr double followFromZeros = 0.75, followToOnes = 1.3;
// A length this many spreads (at least this many 0-bit lengths) from both
// kinds lies between them; on a coarse grid, this share of the gap between
// them from both.
constexpr double betweenSpreads = 4.0, leastBetweenZeros = 0.05, coarseBetweenShare = 0.4;
// A bit's confidence: this share of its log-likelihood ratio, at most this.
constexpr double llrShare = 0.7, mostConfidence = 40.0;
// The share of recent bits that were odd or unclear, averaged over this many
// bits; above this share, and this many cycles after the last measure, the
// lengths are measured again from this many cycles ahead.
constexpr double troubleBits = 32.0, troubledShare = 0.5;
constexpr size_t remeasureAfter = 400, measureAhead = 3000;

// The 0 and 1 lengths followed through a stretch, and what the bits on both
// sides of a cycle make of them.
struct LengthTrack {
    double c0 = 0;               // the 0 bit's length, frames
    double q = 0;                // the 1 bit's length over the 0 bit's
    double variance = 0;         // of a cycle's length about its kind's, frames squared
    double shape[2][2][2] = {};  // [bit before][bit after][bit]: expected length / c0
};

void StartLengths(LengthTrack& t, double zero, double one)
{
    t.c0 = zero;
    t.q = std::clamp(one / zero, shortestOne, longestOne);
    t.variance = (startSpread * t.c0) * (startSpread * t.c0);
    for (auto& before : t.shape)
        for (auto& after : before) {
            after[0] = 1.0;
            after[1] = t.q;
        }
}

// The lengths measured afresh from the cycles ahead of cycle k.
void MeasureAhead(const CycleList& cycles, size_t k, double ratio, double zeroGuess, LengthTrack& t)
{
    double z = 0, o = 0;
    FirstLengths(cycles.Part(k, measureAhead), ratio, zeroGuess, z, o);
    StartLengths(t, z, o);
}

// The crests' heights followed through a stretch: their running level and
// the heights of 0 and 1 cycles against it.
struct CrestTrack {
    double runLevel = 0;
    double heights[2] = {1.0, 1.0};
    int heightCount[2] = {0, 0};
    double heightSpread = 0;     // their variance; 0 until both kinds were seen
};

// What a cycle's neighbours say of the bit it holds.
struct CycleStatistic {
    double x = 0;            // the length that decides
    bool full = false;       // plain cycles on both sides: x spans the whole cycle
    int nextValue = 0;       // the next cycle's bit at a glance (when full)
};

CycleStatistic StatisticOf(const CycleList& cycles, size_t k, double ratio, double edge,
                           double previousLength, bool previousWhole, double c0, double one)
{
    const Cycle& cy = cycles[k];
    CycleStatistic st;
    st.x = (cy.end - cy.start) / ratio;
    bool nextWhole = k + 1 < cycles.size() && cycles[k + 1].start - cy.end <= gapOnes * one;
    st.full = previousWhole && nextWhole;
    if (st.full) {
        double nextAlone = (cycles[k + 1].end - cycles[k + 1].start) / ratio;
        st.nextValue = nextAlone > (c0 + one) / 2.0 ? 1 : 0;
        double nextLength = st.nextValue ? one : c0;
        st.x = (cycles[k + 1].start - cycles[k - 1].end) - edge * (previousLength + nextLength);
    }
    return st;
}

// The gap from the previous inner half: past a full 1 cycle it held bits of
// its own (a dropout: erased bits) or nothing at all (silence: a break).
struct Gap {
    bool seen = false;
    bool breakBefore = false;
    bool besideGap = false;  // a dropout just before: the cycle is cut or faded
};

// The bits are about as many as the cycles, and room for those is made at
// the start; the erased bits of dropouts and lost crossings come on top. The
// list then grows by an eighth at a time, not twice its size, since it is
// one of the largest things a reading holds.
void KeepBit(std::vector<RobustBit>& bits, const RobustBit& bit)
{
    if (bits.size() == bits.capacity())
        bits.reserve(bits.size() + bits.size() / 8 + 1024);
    bits.push_back(bit);
}

Gap GapBefore(const CycleList& cycles, size_t k, double edge, double previousLength, double alone,
              double one, double average, int64_t firstFrame, std::vector<RobustBit>& bits)
{
    Gap gap;
    const Cycle& cy = cycles[k];
    double outer = cy.start - cycles[k - 1].end;
    double missing = outer - edge * (previousLength + alone);
    if (!(outer > gapOnes * one))
        return gap;
    gap.seen = true;
    int count = int(std::lround(missing / average));
    if (count > LongestDropout()) {
        gap.breakBefore = true;
        return gap;
    }
    // The cycles at the edges of a dropout are cut or faded: their decisions
    // are kept but barely trusted.
    if (!bits.empty())
        bits.back().confidence = std::min(bits.back().confidence, edgeConfidence);
    gap.besideGap = true;
    for (int m = 0; m < count; m++) {
        RobustBit e;
        e.frame = firstFrame + int64_t(cycles[k - 1].end + edge * previousLength + m * average);
        e.erased = true;
        KeepBit(bits, e);
    }
    return gap;
}

// A cycle as long as two or more: a crossing was lost. The bits it held are
// erased; longer than a few bytes (kept only with further takes), as many as
// the time since the bit before held.
void AddLostCrossing(const CycleList& cycles, size_t k, double x, double average, RobustBit bit,
                     std::vector<RobustBit>& bits, SignalReport& report)
{
    int count = std::clamp(int(std::lround(x / average)), 2, 48);
    if (count == 48 && k > 0)
        count = std::clamp(int(std::lround((cycles[k].end - cycles[k - 1].end) / average)), 48, LongestDropout());
    bool breakBefore = bit.breakBefore;
    bit.odd = true;
    bit.erased = true;
    bit.value = 0;
    report.oddCycles++;
    for (int m = 0; m < count; m++) {
        RobustBit e = bit;
        e.breakBefore = m == 0 && breakBefore;
        KeepBit(bits, e);
    }
}

// The crest's height against the crests around as a second witness: its
// log-likelihood ratio, before its weight and limit.
double HeightLlr(const CrestTrack& crests, double height)
{
    if (crests.heightSpread <= 0)
        return 0;
    double h0 = crests.heights[0], h1 = crests.heights[1];
    return (h1 - h0) * (height - (h0 + h1) / 2.0) / crests.heightSpread;
}

// How far a crest can witness on a coarse grid: only where the levels of the
// two kinds lie well apart in this stretch and the crest lies near one of
// them. Under a heavy low-pass the crest follows the recorded length, and a
// cycle a sample longer or shorter shows a crest between the levels or
// beyond them, which says nothing sure.
struct CrestWitness {
    bool crestUnclear = false;
    bool levelsClose = false;
    bool lengthAlone = false;   // the levels too close for the crest to say anything
};

CrestWitness CoarseCrestWitness(const CrestTrack& crests, double height)
{
    CrestWitness w;
    double apart = crests.heights[1] - crests.heights[0];
    double share = apart != 0 ? (height - crests.heights[0]) / apart : 0.5;
    w.levelsClose = crests.heightSpread <= 0 || std::fabs(apart) < crestApart * std::sqrt(crests.heightSpread);
    w.lengthAlone = crests.heightSpread <= 0 || std::fabs(apart) < 3.0 * std::sqrt(crests.heightSpread);
    w.crestUnclear = w.levelsClose || std::min(std::fabs(share), std::fabs(share - 1.0)) > clearCrestShare;
    return w;
}

// A cycle decided clearly enough moves the lengths and heights followed.
void FollowCycle(LengthTrack& t, CrestTrack& crests, const CycleStatistic& st, double* expected, int value,
                 double e0, double e1, double height)
{
    const double x = st.x;
    double unit = st.full ? expected[value] : (value ? t.q : 1.0);
    t.c0 += fastFollow * (x / unit - t.c0);
    if (value)
        t.q = std::clamp(t.q + slowFollow * (x / t.c0 - t.q), shortestOne, longestOne);
    if (st.full)
        expected[value] += slowFollow * (x / t.c0 - expected[value]);
    double d = x - (value ? e1 : e0);
    t.variance = std::max(t.variance + spreadFollow * (d * d - t.variance), (leastSpread * t.c0) * (leastSpread * t.c0));
    int& seen = crests.heightCount[value];
    seen++;
    crests.heights[value] += (seen < 32 ? 1.0 / seen : spreadFollow) * (height - crests.heights[value]);
    double dh = height - crests.heights[value];
    if (crests.heightCount[0] > 16 && crests.heightCount[1] > 16)
        crests.heightSpread =
            std::max(crests.heightSpread > 0 ? crests.heightSpread + spreadFollow * (dh * dh - crests.heightSpread)
                                             : dh * dh,
                     1e-4);
}

// Decides a cycle of a plausible length from its length and its crest, sets
// the bit's value and confidence, and follows the lengths and heights.
void DecideCycle(LengthTrack& t, CrestTrack& crests, const Cycle& cy, const CycleStatistic& st, double* expected,
                 double e0, double e1, double margin, bool coarse, bool besideGap, RobustBit& bit)
{
    const double x = st.x, c0 = t.c0, mid = (e0 + e1) / 2.0;
    // A cycle that the sampling stretched or shrunk keeps the crest of its own kind.
    double height = coarse ? cy.crest : cy.crest / std::max(1e-9, crests.runLevel);
    crests.runLevel += 0.05 * (cy.crest - crests.runLevel);
    double heightLlr = HeightLlr(crests, height);
    // A length far from both kinds says nothing about which it is (a cycle
    // of the length between them); there the height alone decides, as far as
    // it can. On a coarse grid a length in the middle fifth between the
    // kinds is one of those a sample longer or shorter, and the crest counts
    // in full.
    double nearest = std::min(std::fabs(x - e0), std::fabs(x - e1));
    bool between = nearest > betweenSpreads * std::max(std::sqrt(t.variance), leastBetweenZeros * c0) ||
                   (coarse && nearest > coarseBetweenShare * (e1 - e0));
    double weight = coarse ? 1.0 : heightWeight, limit = coarse ? betweenLimit : heightLimit;
    CrestWitness w;
    if (coarse) {
        w = CoarseCrestWitness(crests, height);
        if (w.crestUnclear)
            limit = unclearCrestLimit;
    }
    double llr = between ? weight * std::clamp(heightLlr, -limit, limit)
                         : (e1 - e0) * (x - mid) / t.variance + weight * std::clamp(heightLlr, -limit, limit);
    bit.value = llr > 0 ? 1 : 0;
    if (margin > clearMargin && x > followFromZeros * c0 && x < followToOnes * (c0 * t.q))
        FollowCycle(t, crests, st, expected, bit.value, e0, e1, height);
    bit.confidence = float(std::min(mostConfidence, llrShare * std::fabs(llr)));
    // Where the crest cannot witness, a length off its kind's towards the
    // other kind by a good part of the gap may be a cycle of the other kind
    // recorded a sample longer or shorter: the bit is unsure.
    bool offKind = (bit.value ? e1 - x : x - e0) > offKindShare * (e1 - e0);
    if (besideGap || (w.crestUnclear && between) || (w.lengthAlone && offKind))
        bit.confidence = std::min(bit.confidence, edgeConfidence);
}

// Decides the bits of one pairing of crossings. The statistic of a cycle is
// the time from the end of the previous inner half to the start of the next
// one, less the parts of the neighbouring cycles inside it, which come from
// their own decisions: it spans a whole cycle, so it carries twice the
// length difference that an inner half alone does.
void DecideCycles(const CycleList& cycles, int64_t firstFrame, double zeroGuess, std::vector<RobustBit>& bits,
                  SignalReport& report)
{
    bits.clear();
    const bool coarse = zeroGuess < coarseZeroLength;
    if (cycles.size() < 2)
        return;
    const double ratio = InnerShare(cycles, zeroGuess);
    const double edge = (1.0 - ratio) / 2.0;   // the share of each outer part

    double zero = 0, one = 0;
    FirstLengths(cycles, ratio, zeroGuess, zero, one);
    report.zeroLength = zero;
    report.oneLength = one;
    LengthTrack t;
    StartLengths(t, zero, one);
    CrestTrack crests;
    crests.runLevel = std::max(1e-9, std::fabs(cycles[0].crest));

    bits.reserve(cycles.size() + 16);
    int previousValue = 0;
    double troubled = 0;          // share of recent bits that were odd or unclear
    size_t lastMeasured = 0;
    double previousLength = t.c0; // the decided length of the bit before
    bool previousWhole = false;   // the bit before was a plain cycle right before this one
    for (size_t k = 0; k < cycles.size(); k++) {
        const Cycle& cy = cycles[k];
        double oneLength = t.c0 * t.q, average = (t.c0 + oneLength) / 2.0;
        double alone = (cy.end - cy.start) / ratio;
        Gap gap;
        if (k > 0) {
            gap = GapBefore(cycles, k, edge, previousLength, alone, oneLength, average, firstFrame, bits);
            if (gap.seen)
                previousWhole = false;
        } else {
            gap.breakBefore = true;
        }

        // After silence the recording may run at another speed, and after
        // a stretch of noise the lengths followed may be noise's: both are
        // measured again from the cycles ahead.
        if ((gap.breakBefore && k > 0) || (troubled > troubledShare && k - lastMeasured > remeasureAfter)) {
            MeasureAhead(cycles, k, ratio, zeroGuess, t);
            oneLength = t.c0 * t.q;
            average = (t.c0 + oneLength) / 2.0;
            troubled = 0;
            lastMeasured = k;
        }
        const CycleStatistic st = StatisticOf(cycles, k, ratio, edge, previousLength, previousWhole, t.c0, oneLength);

        RobustBit bit;
        bit.frame = firstFrame + int64_t(std::floor(std::max(0.0, cy.start - edge * alone)));
        bit.breakBefore = gap.breakBefore;
        // The lengths a 0 and a 1 show between these two neighbours.
        double* expected = st.full ? t.shape[previousValue][st.nextValue] : nullptr;
        double e0 = st.full ? t.c0 * expected[0] : t.c0, e1 = st.full ? t.c0 * expected[1] : oneLength;
        if (e1 - e0 < leastKindGap * t.c0)
            e1 = e0 + leastKindGap * t.c0;
        double mid = (e0 + e1) / 2.0;
        bit.value = st.x > mid ? 1 : 0;
        if (st.x > lostCrossingOnes * oneLength) {
            AddLostCrossing(cycles, k, st.x, average, bit, bits, report);
            previousLength = average;
            previousWhole = false;
            troubled += (1.0 - troubled) / troubleBits;
            continue;
        }
        double margin = std::fabs(st.x - mid) / (e1 - e0);
        troubled += ((st.x < shortestZeros * t.c0 || margin < clearMargin ? 1.0 : 0.0) - troubled) / troubleBits;
        if (st.x < shortestZeros * t.c0) {
            bit.odd = true;
            report.oddCycles++;
        } else {
            DecideCycle(t, crests, cy, st, expected, e0, e1, margin, coarse, gap.besideGap, bit);
        }
        KeepBit(bits, bit);
        previousValue = bit.value;
        previousLength = bit.value ? t.c0 * t.q : t.c0;
        previousWhole = true;
    }
}

// A half cycle shorter than this share of a 0 bit is a noise spike's.
constexpr double splinterZeros = 0.12;

} // namespace

int64_t SoundFileFrames() { return InstalledProducer().size / SessionLayout().BytesPerFrame(); }

namespace {

// The frames [first, first + count) of the sound file, clipped to it, a
// block at a time: start(first, frames) once (as clipped), then
// take(done, bytes, frames) for each block; false when the input gives
// nothing.
template <typename Start, typename Take>
bool FetchFrames(int64_t first, int64_t count, Start&& start, Take&& take)
{
    const SampleProducer& producer = InstalledProducer();
    const int64_t frameBytes = SessionLayout().BytesPerFrame(), frames = producer.size / frameBytes;
    first = std::clamp<int64_t>(first, 0, frames);
    count = std::clamp<int64_t>(count, 0, frames - first);
    start(first, count);
    if (producer.fetch == nullptr)
        return false;
    const int64_t blockFrames = 16384 / frameBytes;
    for (int64_t done = 0; done < count; done += blockFrames) {
        const int64_t part = std::min(blockFrames, count - done);
        take(done, producer.fetch(producer.state, (first + done) * frameBytes, uint32_t(part * frameBytes), true),
             part);
    }
    return true;
}

// The lists of `out` for `frames` values from frame `first` on: every value
// is written after, so they keep their room, not their values.
void MakeRoom(SoundStretch& out, int64_t first, size_t frames)
{
    out.firstFrame = first;
    out.left.resize(frames);
    out.right.resize(SessionLayout().Stereo() ? frames : 0);
}

// Full scale is 1: a 16-bit value over 32768, an 8-bit one over 128.
void ValuesAt(const FrameLayout& layout, const uint8_t* bytes, size_t frames, SoundStretch& out, size_t at)
{
    FrameChannelValues(layout, bytes, frames, 1.0f / 128.0f, out.left.data() + at,
                       layout.Stereo() ? out.right.data() + at : nullptr);
}

} // namespace

bool ReadSoundBytes(int64_t first, int64_t count, std::vector<uint8_t>& out)
{
    const int64_t frameBytes = SessionLayout().BytesPerFrame();
    return FetchFrames(
        first, count, [&](int64_t, int64_t frames) { out.resize(size_t(frames * frameBytes)); },
        [&](int64_t done, const uint8_t* p, int64_t frames) {
            std::copy(p, p + frames * frameBytes, out.begin() + done * frameBytes);
        });
}

void SoundValues(const uint8_t* bytes, int64_t first, size_t frames, SoundStretch& out)
{
    MakeRoom(out, first, frames);
    ValuesAt(SessionLayout(), bytes, frames, out, 0);
}

bool ReadSoundStretch(int64_t first, int64_t count, SoundStretch& out)
{
    const FrameLayout layout = SessionLayout();
    return FetchFrames(
        first, count, [&](int64_t from, int64_t frames) { MakeRoom(out, from, size_t(frames)); },
        [&](int64_t done, const uint8_t* p, int64_t frames) { ValuesAt(layout, p, size_t(frames), out, size_t(done)); });
}

SignalFeed FeedOf(const std::vector<float>& signal)
{
    SignalFeed feed;
    feed.size = signal.size();
    feed.context = &signal;
    feed.read = [](const void* context, size_t at, size_t count, float* out) {
        const float* from = static_cast<const std::vector<float>*>(context)->data() + at;
        std::copy(from, from + count, out);
    };
    return feed;
}

std::vector<float> ConditionSignal(const std::vector<float>& signal, double zeroLength, double width)
{
    std::vector<float> y(signal);
    FilterBothWays(y, BandPassFor(zeroLength, width).sections);
    return y;
}

double FeedNoiseFloor(const SignalFeed& feed, double zeroGuess, double width)
{
    FloorMeter meter(zeroGuess);
    ConditionInRuns(feed, zeroGuess, width, [&](size_t, const float* y, size_t count) { meter.Add(y, count); });
    return meter.Floor();
}

namespace {

// The bits of the crossings found (with the noise floor they were found
// against), the crests read from the raw feed: both polarities, handed on
// as DecodeFeed says.
void DecideCrossings(const SignalFeed& raw, int64_t firstFrame, double zeroGuess, double floor, bool twoCores,
                     DecodeBuffers& buffers, const PolarityBits& take)
{
    std::vector<Crossing>& crossings = buffers.crossings;
    DropSplinters(crossings, splinterZeros * zeroGuess);
    // The rate back from the 0 bit's length: the level sinks in seconds.
    DropQuietHalves(crossings, zeroGuess * zeroCycleHz, floor);
    std::vector<float>& extremes = buffers.extremes;
    ReadCrests(crossings, raw, zeroGuess < coarseZeroLength, extremes);
    // The two polarities read the same crossings independently: on two
    // cores where there are two, else one after the other, each one's bits
    // handed on before the next are made. Either way in the order of the
    // polarities.
    std::vector<RobustBit>(&bits)[2] = buffers.bits;
    SignalReport reports[2];
    // One after the other, both use the first list.
    auto decide = [&](int polarity, std::vector<RobustBit>& into) {
        DecideCycles(CycleList(crossings, extremes, polarity == 0), firstFrame, zeroGuess, into, reports[polarity]);
    };
    std::thread second;
    if (twoCores)
        second = std::thread(decide, 1, std::ref(bits[1]));
    decide(0, bits[0]);
    take(0, bits[0], reports[0]);
    if (second.joinable()) {
        second.join();
        take(1, bits[1], reports[1]);
    } else {
        decide(1, bits[0]);
        take(1, bits[0], reports[1]);
    }
}

} // namespace

void DecodeFeed(const SignalFeed& feed, int64_t firstFrame, double zeroGuess, const Reading& reading, double floor,
                bool twoCores, DecodeBuffers& buffers, const PolarityBits& take)
{
    CrossingFinder finder(feed.size, zeroGuess, reading.hysteresis, floor, buffers.crossings);
    ConditionInRuns(feed, zeroGuess, reading.width,
                    [&](size_t at, const float* y, size_t count) { finder.Add(at, y, count); });
    DecideCrossings(feed, firstFrame, zeroGuess, floor, twoCores, buffers, take);
}

void DecodeConditioned(const std::vector<float>& y, const std::vector<float>& signal, int64_t firstFrame,
                       double zeroGuess, double hysteresis, std::vector<RobustBit>& normal, SignalReport& normalReport,
                       std::vector<RobustBit>& inverted, SignalReport& invertedReport)
{
    FloorMeter meter(zeroGuess);
    meter.Add(y.data(), y.size());
    const double floor = meter.Floor();
    DecodeBuffers buffers;
    CrossingFinder finder(y.size(), zeroGuess, hysteresis, floor, buffers.crossings);
    finder.Add(0, y.data(), y.size());
    DecideCrossings(FeedOf(signal), firstFrame, zeroGuess, floor, true, buffers,
                    [&](int polarity, std::vector<RobustBit>& bits, const SignalReport& report) {
                        (polarity == 0 ? normal : inverted).swap(bits);
                        (polarity == 0 ? normalReport : invertedReport) = report;
                    });
}

void DecodeSignal(const std::vector<float>& signal, int64_t firstFrame, double zeroGuess, const Reading& reading,
                  std::vector<RobustBit>& normal, SignalReport& normalReport, std::vector<RobustBit>& inverted,
                  SignalReport& invertedReport)
{
    const SignalFeed feed = FeedOf(signal);
    DecodeBuffers buffers;
    DecodeFeed(feed, firstFrame, zeroGuess, reading, FeedNoiseFloor(feed, zeroGuess, reading.width), true, buffers,
               [&](int polarity, std::vector<RobustBit>& bits, const SignalReport& report) {
                   (polarity == 0 ? normal : inverted).swap(bits);
                   (polarity == 0 ? normalReport : invertedReport) = report;
               });
}
