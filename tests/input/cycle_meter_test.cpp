// The cycle meter behind --tap: sine cycles of known, unrounded lengths come
// back to a small fraction of a sample each, the silences and the time
// before the first and after the last trough are pulses of their own, noise
// in a silence makes no cycles, and a quieter part after a silence is
// followed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "input/cycle_meter.h"

namespace {

struct Piece {
    double length;        // samples
    bool silence;
    double amplitude = 100;
};

// Pure sine cycles from trough to trough at their exact places, rounded to
// whole levels as an 8-bit file holds them; `noise` levels of hiss in the
// silences after the first (before any cycle the meter cannot know the
// signal's swing).
std::vector<float> Render(const std::vector<Piece>& pieces, double noise)
{
    std::vector<float> out;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> spread(-noise, noise);
    double start = 0;
    for (const Piece& p : pieces) {
        double end = start + p.length;
        for (double n = double(out.size()); n < end; n = double(out.size())) {
            double hiss = &p == &pieces.front() ? 0.0 : spread(random);
            double v = p.silence ? hiss : -p.amplitude * std::cos(2 * std::numbers::pi * (n - start) / p.length);
            out.push_back(float(std::round(v)));
        }
        start = end;
    }
    out.push_back(0);
    return out;
}

TEST(CycleMeter, TimesEveryCycleOnItsOwn)
{
    std::vector<Piece> pieces = {{30.4, true}};
    const double lengths[] = {10.05, 13.98, 17.2, 23.6, 30.1, 9.7};
    for (int i = 0; i < 300; i++)
        pieces.push_back({lengths[(i * 7 + i / 5) % 6], false});
    pieces.push_back({4410.3, true});
    // A quieter part after the silence: a fifth of the swing before it.
    for (int i = 0; i < 50; i++)
        pieces.push_back({lengths[i % 2], false, 20});
    for (double noise : {0.0, 6.0}) {
        SCOPED_TRACE(noise);
        std::vector<float> samples = Render(pieces, noise);
        CycleMeter meter;
        StartCycleMeter(meter, 10);
        // In uneven parts, as a reader delivers them.
        for (size_t at = 0; at < samples.size(); at += 1000)
            MeterSamples(meter, samples.data() + at, std::min<size_t>(1000, samples.size() - at));
        FinishCycleMeter(meter);
        ASSERT_EQ(pieces.size() + 1, meter.pulses.size());
        double total = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            SCOPED_TRACE(i);
            // A pulse next to a silence or the end has the edge as a trough.
            bool edge = pieces[i].silence || (i > 0 && pieces[i - 1].silence) || i + 1 == pieces.size() ||
                        pieces[i + 1].silence;
            // A fifth of a sample is about half a unit of 8 clock cycles at 44.1 kHz.
            EXPECT_NEAR(pieces[i].length, meter.pulses[i], edge ? 0.8 : 0.2);
            total += meter.pulses[i];
        }
        // The last pulse runs from the last trough to the last sample.
        EXPECT_NEAR(double(samples.size()), total + meter.pulses.back(), 1.0);
    }
}

TEST(CycleMeter, SilenceAloneIsOnePulse)
{
    std::vector<float> flat(5000, 0.0f);
    CycleMeter meter;
    StartCycleMeter(meter, 6);
    MeterSamples(meter, flat.data(), flat.size());
    FinishCycleMeter(meter);
    EXPECT_EQ(std::vector<double>{5000}, meter.pulses);
}

// A silence longer than the meter keeps, held just above the trough before
// it (within the hysteresis, so no turn), leaves that trough behind the
// samples kept; the cycle it opens is measured trough to trough. The pulses
// are the same however the samples come in, the silence and its cycle are
// one pulse, and the waves after it are timed as before it.
TEST(CycleMeter, ATroughLeftBehindByALongSilence)
{
    std::vector<float> samples;
    auto waves = [&samples](int count) {
        for (int c = 0; c < count; c++)
            for (int k = 0; k < 12; k++)
                samples.push_back(float(std::round(-100 * std::cos(2 * std::numbers::pi * k / 12))));
    };
    waves(40);
    samples.push_back(-100);
    samples.insert(samples.end(), 100000, -95.0f);
    waves(40);
    samples.push_back(-100);
    std::vector<std::vector<double>> runs;
    for (size_t part : {samples.size(), size_t(4096), size_t(1000)}) {
        CycleMeter meter;
        StartCycleMeter(meter, 10);
        std::vector<double> pulses;
        for (size_t at = 0; at < samples.size(); at += part) {
            MeterSamples(meter, samples.data() + at, std::min(part, samples.size() - at));
            pulses.insert(pulses.end(), meter.pulses.begin(), meter.pulses.end());
            meter.pulses.clear();
        }
        FinishCycleMeter(meter);
        pulses.insert(pulses.end(), meter.pulses.begin(), meter.pulses.end());
        runs.push_back(pulses);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // The last pulse runs from the last trough to the last sample.
    const std::vector<double>& pulses = runs[0];
    ASSERT_EQ(80u, pulses.size());
    double total = 0;
    for (size_t i = 0; i < pulses.size(); i++) {
        total += pulses[i];
        if (i == 40) {
            EXPECT_NEAR(100000 + 13, pulses[i], 0.5);
        } else if (i + 1 < pulses.size()) {
            EXPECT_NEAR(12, pulses[i], 0.5) << i;
        }
    }
    EXPECT_NEAR(double(samples.size()), total, 1.0);
}

}  // namespace
