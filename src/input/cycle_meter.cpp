// input/cycle_meter.cpp
#include "input/cycle_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// The steps of taking a trough below are inlined into the search's loop,
// which takes one about every tenth sample: as calls they cost about a
// tenth of the meter's time.

// The trough's position to a fraction of a sample: the vertex of the
// parabola through the lowest sample and its neighbours (where a long
// cycle has kept them).
[[gnu::always_inline]] inline double TroughPosition(const CycleMeter& m, int64_t i)
{
    if (i - 1 < m.state.keptFrom || i + 1 >= m.state.index)
        return double(i);
    double a = At(m, i - 1), b = At(m, i), c = At(m, i + 1);
    double bend = a - 2 * b + c;
    if (bend <= 0)
        return double(i);
    return double(i) + std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
}

// Where the samples from `from` to `to` first cross `level` upwards (or
// downwards), interpolated between the two samples around it; -1 if never.
[[gnu::always_inline]] inline double Crossing(const CycleMeter& m, int64_t from, int64_t to, double level, bool upwards)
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
[[gnu::always_inline]] inline void ClosePending(CycleMeter& m, double end)
{
    if (m.state.pendingOpen && end - m.state.pendingStart > 0)
        m.pulses.push_back(end - m.state.pendingStart);
    m.state.pendingOpen = false;
}

[[gnu::always_inline]] inline void EndCycle(CycleMeter& m, int64_t troughIndex, float troughValue)
{
    const double trough = TroughPosition(m, troughIndex);
    // The cycle before was a wave up to its closing trough; if this one is a
    // silence or gap, that trough was the silence's edge, and the wave's own
    // timing stands.
    if (m.state.pendingOpen && m.state.edgeWave > 0 && trough - m.state.lastTrough > 2 * m.state.edgeWave) {
        m.pulses.push_back(m.state.edgeWave);
        m.state.pendingOpen = false;
        m.state.lastTrough = m.state.edgeEnd;
    }
    m.state.edgeWave = 0;
    if (!m.state.longCycle) {
        double level = (m.state.crestValue + (m.state.lastTroughValue + troughValue) / 2.0) / 2.0;
        double up = Crossing(m, m.state.lastTroughIndex, m.state.crestIndex, level, true);
        double down = Crossing(m, m.state.crestIndex, troughIndex, level, false);
        m.state.swing = m.state.crestValue - std::min(m.state.lastTroughValue, troughValue);
        m.state.loudest = std::max(m.state.loudest, m.state.swing);
        double halves = 2 * (down - up);
        // A wave has its troughs a quarter of its length outside its
        // crossings. Where that holds, the crossings time the cycle best,
        // unmoved by its neighbours, and place its ends; the side after a
        // silence or gap is not looked at, as its trough is the edge of
        // the silence.
        double quarter = halves / 4;
        bool afterGap = m.state.pendingOpen && m.state.lastTrough - m.state.pendingStart > 2 * halves;
        bool crossed = up >= 0 && down >= 0 && halves > 0;
        bool waveStart =
            crossed && (afterGap || std::abs((up - m.state.lastTrough) - quarter) <= agreement * halves);
        bool waveEnd = crossed && std::abs((trough - down) - quarter) <= agreement * halves;
        if (waveStart && waveEnd) {
            ClosePending(m, up - quarter);
            m.pulses.push_back(halves);
            m.state.lastTrough = down + quarter;
            return;
        }
        if (waveStart) {
            m.state.edgeWave = halves;
            m.state.edgeEnd = down + quarter;
        }
    }
    // Not a wave: a pulse from this cycle's start to where the next pulse
    // starts, once that is known.
    ClosePending(m, m.state.lastTrough);
    m.state.pendingOpen = true;
    m.state.pendingStart = m.state.lastTrough;
    m.state.lastTrough = trough;
}

// The lowest sample since the last crest, `troughIndex`, is a trough.
[[gnu::always_inline]] inline void TakeTrough(CycleMeter& m, int64_t troughIndex, float troughValue)
{
    if (m.state.troughSeen) {
        EndCycle(m, troughIndex, troughValue);
    } else {
        // The time before the first trough is a pulse of its own.
        m.state.pendingOpen = true;
        m.state.pendingStart = double(m.firstIndex);
        m.state.lastTrough = TroughPosition(m, troughIndex);
        m.state.troughSeen = true;
    }
    m.state.lastTroughIndex = troughIndex;
    m.state.lastTroughValue = troughValue;
    // A trough found in a long silence may lie before the samples kept (the
    // lowest sample came early): the cycle it opens has lost its start, so it
    // is measured trough to trough too.
    m.state.longCycle = troughIndex < m.state.keptFrom;
    // The samples before the trough's neighbour are no longer needed.
    m.state.keptFrom = std::max(m.state.keptFrom, troughIndex - 1);
}

[[gnu::always_inline]] inline double Hysteresis(const CycleMeter& m)
{
    return std::max(m.leastSwing, std::max(loudestShare * m.state.loudest, swingShare * m.state.swing));
}

// The first sample at which the swing of the cycles before stops counting
// (a silence) or the window holds more than it keeps.
[[gnu::always_inline]] inline int64_t NextCheck(const CycleMeter& m, int64_t lastTurn)
{
    int64_t quiet = m.state.swing != 0 ? lastTurn + quietAfter + 1 : INT64_MAX;
    return std::min(quiet, m.state.keptFrom + int64_t(longestKept));
}

} // namespace

void StartCycleMeter(CycleMeter& meter, double leastSwing, int64_t firstIndex)
{
    meter = CycleMeter{};
    meter.leastSwing = leastSwing;
    meter.firstIndex = firstIndex;
    meter.windowStart = firstIndex;
    CycleMeterState& m = meter.state;
    m.index = m.keptFrom = m.lastTroughIndex = m.extremeIndex = m.crestIndex = m.lastTurn = firstIndex;
    m.lastTrough = m.pendingStart = double(firstIndex);
}

void MeterSamples(CycleMeter& m, const float* values, size_t count)
{
    // The values come into the window all at once, after the samples no
    // longer needed have gone, so that the window moves once per call.
    m.window.erase(m.window.begin(), m.window.begin() + (m.state.keptFrom - m.windowStart));
    m.windowStart = m.state.keptFrom;
    m.window.insert(m.window.end(), values, values + count);
    // The state the loop changes at every sample is kept in locals and
    // written back before a trough is taken (which reads it) and at the end.
    // The hysteresis changes only with a trough taken or a silence.
    double hysteresis = Hysteresis(m);
    double leastHysteresis = std::min(m.leastHysteresis, hysteresis);
    int64_t i = m.state.index;
    bool seekingCrest = m.state.seekingCrest;
    float extremeValue = m.state.extremeValue;
    int64_t extremeIndex = m.state.extremeIndex;
    int64_t lastTurn = m.state.lastTurn;
    const float* at = values;
    const float* const end = values + count;
    if (at < end && i == m.firstIndex) {
        extremeIndex = i;
        extremeValue = *at++;
        i++;
    }
    // A turn passes the extreme by the hysteresis (never negative), so a
    // sample that makes no turn may move the extreme, and does so without
    // a branch.
    int64_t checkAt = NextCheck(m, lastTurn);
    for (; at < end; at++, i++) {
        const float v = *at;
        if (!seekingCrest) {
            if (v > extremeValue + hysteresis) {
                m.state.index = i + 1;
                TakeTrough(m, extremeIndex, extremeValue);
                hysteresis = Hysteresis(m);
                leastHysteresis = std::min(leastHysteresis, hysteresis);
                lastTurn = i;
                seekingCrest = true;
                extremeValue = v;
                extremeIndex = i;
                checkAt = NextCheck(m, lastTurn);
            } else {
                const bool lower = v < extremeValue;
                extremeValue = lower ? v : extremeValue;
                extremeIndex = lower ? i : extremeIndex;
            }
        } else {
            if (v < extremeValue - hysteresis) {
                m.state.crestIndex = extremeIndex;
                m.state.crestValue = extremeValue;
                lastTurn = i;
                seekingCrest = false;
                extremeValue = v;
                extremeIndex = i;
                checkAt = NextCheck(m, lastTurn);
            } else {
                const bool higher = v > extremeValue;
                extremeValue = higher ? v : extremeValue;
                extremeIndex = higher ? i : extremeIndex;
            }
        }
        if (i >= checkAt) [[unlikely]] {
            if (i - lastTurn > quietAfter && m.state.swing != 0) {
                m.state.swing = 0;
                hysteresis = Hysteresis(m);
                leastHysteresis = std::min(leastHysteresis, hysteresis);
            }
            if (i + 1 - m.state.keptFrom > int64_t(longestKept)) {
                m.state.longCycle = true;
                m.state.keptFrom = i + 1 - int64_t(longestKept / 2);
            }
            checkAt = NextCheck(m, lastTurn);
        }
    }
    m.state.index = i;
    m.state.seekingCrest = seekingCrest;
    m.state.extremeValue = extremeValue;
    m.state.extremeIndex = extremeIndex;
    m.state.lastTurn = lastTurn;
    m.leastHysteresis = leastHysteresis;
}

void FinishCycleMeter(CycleMeter& m)
{
    double end = double(m.state.index);
    if (!m.state.troughSeen) {
        m.state.pendingOpen = true;
        m.state.pendingStart = double(m.firstIndex);
        m.state.lastTrough = double(m.firstIndex);
    }
    if (m.state.pendingOpen) {
        // The pulse still open runs to the trough last seen, and the time
        // after it is the last pulse.
        ClosePending(m, m.state.lastTrough);
    }
    if (end - m.state.lastTrough >= 1)
        m.pulses.push_back(end - m.state.lastTrough);
}

bool MeterAgrees(const CycleMeterState& meter, const CycleMeterState& other)
{
    CycleMeterState alike = meter;
    alike.loudest = other.loudest;
    return alike == other && meter.loudest >= other.loudest;
}

bool LoudestChangesNothing(double loudest, const CycleMeterState& other, double leastHysteresis)
{
    // The hysteresis is the largest of three terms, one of them the
    // loudest's share (rounded alike for both, as the product grows with
    // its factor). With a larger loudest that term only grows: the
    // hysteresis stays what it was wherever the larger share is not above
    // it. Swings after `other` raise both loudests alike.
    return loudest == other.loudest || (loudest > other.loudest && loudestShare * loudest <= leastHysteresis);
}
