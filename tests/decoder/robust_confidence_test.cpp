// The detector's confidences against what bits of each likelihood ratio
// were worth on noisy recordings (white, pink and band-limited noise from
// 6 to 30 dB, three sets of eight programs, every bit of every block the
// detector read compared with the true programs, 3.9 million bits): the
// log-odds that the block repair takes from a confidence stay near those
// measured, never well above them, and grow with the ratio up to the cap.
// Past a ratio of about 24 the bits still went wrong about once in 30000
// up to a ratio of 48 (slips of the sequence that no single ratio sees);
// none went wrong beyond.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/robust_blocks.h"
#include "decoder/robust_confidence.h"

TEST(RobustConfidenceTest, TheRepairTakesTheLogOddsMeasuredOnNoisyRecordings)
{
    struct Measured {
        double ratio;
        double logOdds;   // log(right / wrong) of the bits around that ratio
    };
    // Ratios 0-8, 8-16, ..., 40-48 (the middle of each).
    const Measured measured[] = {{4, 2.8}, {12, 6.9}, {20, 9.2}, {28, 9.9}, {36, 10.3}, {44, 10.6}};
    for (const Measured& m : measured) {
        SCOPED_TRACE(m.ratio);
        const double taken = robustConfidenceWeight * double(DetectedConfidence(m.ratio));
        EXPECT_LT(taken, m.logOdds + 2.0);
        EXPECT_GT(taken, m.logOdds - 2.0);
    }
    float before = -1;
    for (double ratio = 0; ratio < 200; ratio += 0.5) {
        const float c = DetectedConfidence(ratio);
        EXPECT_GE(c, before);
        EXPECT_LE(c, robustBitConfidenceCap);
        before = c;
    }
    EXPECT_EQ(DetectedConfidence(-3), 0.0f);
    EXPECT_EQ(DetectedConfidence(1e6), robustBitConfidenceCap);
}
