// decoder/robust_confidence.cpp
#include "decoder/robust_confidence.h"

#include <algorithm>

#include "decoder/robust_blocks.h"

namespace {

// Where the measured log-odds stop growing with half the ratio.
constexpr double steepUpTo = 20.0;
constexpr double steepShare = 0.5;
constexpr double flatShare = 0.1;

} // namespace

double DetectedLogOdds(double likelihoodRatio)
{
    const double r = std::max(0.0, likelihoodRatio);
    // Both branches give 10 at a ratio of 20, so the curve has no jump; a ratio of 30 gives 10 + 1
    // = 11.
    return r <= steepUpTo ? steepShare * r : steepShare * steepUpTo + flatShare * (r - steepUpTo);
}

float DetectedConfidence(double likelihoodRatio)
{
    // Log-odds of 6 become a confidence of 10; the cap takes hold from log-odds of 24, a ratio of
    // 160.
    return float(std::min(double(robustBitConfidenceCap), DetectedLogOdds(likelihoodRatio) / robustConfidenceWeight));
}
