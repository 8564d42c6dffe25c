// The robust decoding's signal reading: each polarity is reported from its
// own cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "decoder/robust_signal.h"

namespace {

// Half waves of 6 samples, the first one positive, between half waves of 4
// and 8 samples in turn: the cycles are 10 and 14 samples long (0 and 1 bits
// at 44.1 kHz), but only the halves of one polarity tell them apart.
std::vector<float> UnevenHalves(float sign)
{
    std::vector<float> signal;
    for (int half = 0; half < 4000; half++) {
        int length = half % 2 == 0 ? 6 : (half / 2) % 2 == 0 ? 4 : 8;
        float polarity = half % 2 == 0 ? sign : -sign;
        for (int t = 0; t < length; t++)
            signal.push_back(polarity * 0.5f * float(std::sin(std::numbers::pi * (t + 0.5) / length)));
    }
    return signal;
}

struct Decoded {
    std::vector<RobustBit> bits[2];
    SignalReport reports[2];
};

Decoded Decode(const std::vector<float>& signal)
{
    Decoded d;
    DecodeSignal(signal, 0, 44100.0 / 4405.0, Reading{}, d.bits[0], d.reports[0], d.bits[1], d.reports[1]);
    return d;
}

TEST(RobustSignalTest, EachPolarityIsReportedFromItsOwnCycles)
{
    // The signal turned over swaps the two pairings of its crossings.
    Decoded upright = Decode(UnevenHalves(1.0f));
    Decoded turned = Decode(UnevenHalves(-1.0f));
    EXPECT_GT(std::fabs(upright.reports[0].zeroLength - upright.reports[1].zeroLength) +
                  std::fabs(upright.reports[0].oneLength - upright.reports[1].oneLength),
              1.0);
    for (int polarity = 0; polarity < 2; polarity++) {
        SCOPED_TRACE(polarity);
        const SignalReport& a = upright.reports[polarity];
        const SignalReport& b = turned.reports[1 - polarity];
        EXPECT_NEAR(a.zeroLength, b.zeroLength, 1e-6);
        EXPECT_NEAR(a.oneLength, b.oneLength, 1e-6);
        EXPECT_EQ(a.oddCycles, b.oddCycles);
        EXPECT_EQ(upright.bits[polarity].size(), turned.bits[1 - polarity].size());
    }
}

} // namespace
