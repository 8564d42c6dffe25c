// The detector's confidences against what bits of each likelihood ratio
// were worth on noisy recordings (white, pink and band-limited noise from
// 6 to 16 dB, three sets of eight programs, every bit of every block the
// detector read compared with the true programs): the log-odds that the
// block repair takes from a confidence stay near those measured, never
// well above them, and grow with the ratio up to the cap.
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
    const Measured measured[] = {{6, 3.8}, {10, 5.3}, {14, 7.1}, {18, 8.6}, {22, 9.2}, {26, 10.0}, {30, 11.1}};
    for (const Measured& m : measured) {
        SCOPED_TRACE(m.ratio);
        const double taken = robustConfidenceWeight * double(DetectedConfidence(m.ratio));
        EXPECT_LT(taken, m.logOdds + 1.5);
        EXPECT_GT(taken, m.logOdds - 1.5);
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
