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

}  // namespace
