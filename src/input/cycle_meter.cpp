// input/cycle_meter.cpp
#include "input/cycle_meter.h"

#include <algorithm>
#include <cmath>

namespace {

// A cycle whose samples would take more than this is measured trough to
// trough and keeps only its latest samples, so that a long silence needs
// no memory.
constexpr size_t longestKept = 1 << 16;
// How far, as a share of the cycle, a trough may be from a quarter of the
// cycle outside the crossings in a wave.
constexpr double agreement = 0.02;
// The hysteresis: this share of the last cycle's swing, at least leastSwing.
constexpr double swingShare = 0.25;
// And at least this share of the largest swing so far: hiss in a silence
// stays below it, a part recorded a few times quieter stays above.
constexpr double loudestShare = 0.08;
// Samples without a turn after which the swing of the cycles before no
// longer counts, so that a quieter part after a silence is followed too:
// longer than any pulse of a tape at any rate read here.
constexpr int64_t quietAfter = 1024;

float At(const CycleMeter& m, int64_t i) { return m.window[size_t(i - m.windowStart)]; }

// The trough's position to a fraction of a sample: the vertex of the
// parabola through the lowest sample and its neighbours (where a long
// cycle has kept them).
double TroughPosition(const CycleMeter& m, int64_t i)
{
    if (i - 1 < m.windowStart || i + 1 >= m.windowStart + int64_t(m.window.size()))
        return double(i);
    double a = At(m, i - 1), b = At(m, i), c = At(m, i + 1);
    double bend = a - 2 * b + c;
    if (bend <= 0)
        return double(i);
    return double(i) + std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
}

// Where the samples from `from` to `to` first cross `level` upwards (or
// downwards), interpolated between the two samples around it; -1 if never.
double Crossing(const CycleMeter& m, int64_t from, int64_t to, double level, bool upwards)
{
    for (int64_t i = from + 1; i <= to; i++) {
        double before = At(m, i - 1), now = At(m, i);
        bool crossed = upwards ? before < level && now >= level : before >= level && now < level;
        if (crossed)
            return double(i - 1) + (level - before) / (now - before);
    }
    return -1;
}

// A pulse whose end is not yet known (the time before the first trough, a
// silence, a cycle not shaped like a wave) is closed here.
void ClosePending(CycleMeter& m, double end)
{
    if (m.pendingOpen && end - m.pendingStart > 0)
        m.pulses.push_back(end - m.pendingStart);
    m.pendingOpen = false;
}

void EndCycle(CycleMeter& m, int64_t troughIndex, float troughValue)
{
    const double trough = TroughPosition(m, troughIndex);
    // The cycle before was a wave up to its closing trough; if this one is a
    // silence or gap, that trough was the silence's edge, and the wave's own
    // timing stands.
    if (m.pendingOpen && m.edgeWave > 0 && trough - m.lastTrough > 2 * m.edgeWave) {
        m.pulses.push_back(m.edgeWave);
        m.pendingOpen = false;
        m.lastTrough = m.edgeEnd;
    }
    m.edgeWave = 0;
    if (!m.longCycle) {
        double level = (m.crestValue + (m.lastTroughValue + troughValue) / 2.0) / 2.0;
        double up = Crossing(m, m.lastTroughIndex, m.crestIndex, level, true);
        double down = Crossing(m, m.crestIndex, troughIndex, level, false);
        m.swing = m.crestValue - std::min(m.lastTroughValue, troughValue);
        m.loudest = std::max(m.loudest, m.swing);
        double halves = 2 * (down - up);
        // A wave has its troughs a quarter of its length outside its
        // crossings. Where that holds, the crossings time the cycle best,
        // unmoved by its neighbours, and place its ends; the side after a
        // silence or gap is not looked at, as its trough is the edge of
        // the silence.
        double quarter = halves / 4;
        bool afterGap = m.pendingOpen && m.lastTrough - m.pendingStart > 2 * halves;
        bool crossed = up >= 0 && down >= 0 && halves > 0;
        bool waveStart = crossed && (afterGap || std::abs((up - m.lastTrough) - quarter) <= agreement * halves);
        bool waveEnd = crossed && std::abs((trough - down) - quarter) <= agreement * halves;
        if (waveStart && waveEnd) {
            ClosePending(m, up - quarter);
            m.pulses.push_back(halves);
            m.lastTrough = down + quarter;
            return;
        }
        if (waveStart) {
            m.edgeWave = halves;
            m.edgeEnd = down + quarter;
        }
    }
    // Not a wave: a pulse from this cycle's start to where the next pulse
    // starts, once that is known.
    ClosePending(m, m.lastTrough);
    m.pendingOpen = true;
    m.pendingStart = m.lastTrough;
    m.lastTrough = trough;
}

// The lowest sample since the last crest, `troughIndex`, is a trough.
void TakeTrough(CycleMeter& m, int64_t troughIndex, float troughValue)
{
    if (m.troughSeen) {
        EndCycle(m, troughIndex, troughValue);
    } else {
        // The time before the first trough is a pulse of its own.
        m.pendingOpen = true;
        m.pendingStart = 0;
        m.lastTrough = TroughPosition(m, troughIndex);
        m.troughSeen = true;
    }
    m.lastTroughIndex = troughIndex;
    m.lastTroughValue = troughValue;
    m.longCycle = false;
    // The samples before the trough's neighbour are no longer needed.
    int64_t keepFrom = troughIndex - 1;
    if (keepFrom > m.windowStart) {
        m.window.erase(m.window.begin(), m.window.begin() + (keepFrom - m.windowStart));
        m.windowStart = keepFrom;
    }
}

double Hysteresis(const CycleMeter& m)
{
    return std::max({m.leastSwing, loudestShare * m.loudest, swingShare * m.swing});
}

} // namespace

void StartCycleMeter(CycleMeter& meter, double leastSwing)
{
    meter = CycleMeter{};
    meter.leastSwing = leastSwing;
}

void MeterSamples(CycleMeter& m, const float* values, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        const float v = values[k];
        const int64_t i = m.index++;
        m.window.push_back(v);
        if (i == 0) {
            m.extremeIndex = 0;
            m.extremeValue = v;
            continue;
        }
        if (!m.seekingCrest) {
            if (v < m.extremeValue) {
                m.extremeValue = v;
                m.extremeIndex = i;
            } else if (v > m.extremeValue + Hysteresis(m)) {
                TakeTrough(m, m.extremeIndex, m.extremeValue);
                m.lastTurn = i;
                m.seekingCrest = true;
                m.extremeValue = v;
                m.extremeIndex = i;
            }
        } else {
            if (v > m.extremeValue) {
                m.extremeValue = v;
                m.extremeIndex = i;
            } else if (v < m.extremeValue - Hysteresis(m)) {
                m.crestIndex = m.extremeIndex;
                m.crestValue = m.extremeValue;
                m.lastTurn = i;
                m.seekingCrest = false;
                m.extremeValue = v;
                m.extremeIndex = i;
            }
        }
        if (i - m.lastTurn > quietAfter)
            m.swing = 0;
        if (m.window.size() > longestKept) {
            m.longCycle = true;
            size_t drop = m.window.size() - longestKept / 2;
            m.window.erase(m.window.begin(), m.window.begin() + long(drop));
            m.windowStart += int64_t(drop);
        }
    }
}

void FinishCycleMeter(CycleMeter& m)
{
    double end = double(m.index);
    if (!m.troughSeen) {
        m.pendingOpen = true;
        m.pendingStart = 0;
        m.lastTrough = 0;
    }
    if (m.pendingOpen) {
        // The pulse still open runs to the trough last seen, and the time
        // after it is the last pulse.
        ClosePending(m, m.lastTrough);
    }
    if (end - m.lastTrough >= 1)
        m.pulses.push_back(end - m.lastTrough);
}
