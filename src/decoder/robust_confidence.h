// decoder/robust_confidence.h
// The confidence that the sequence detector gives a bit, from the max-log
// likelihood ratio of its cycle. The ratio comes from a model of the noise
// (Gaussian, its level measured around the cycle) that the recordings only
// approach; what a bit of a given ratio is worth was measured against the
// true programs of noisy recordings, and the confidence is set so that the
// block repair, which takes a share of it as the bit's log-odds of being
// right, takes the log-odds measured.
#pragma once

// The log-odds of being right that a bit of this likelihood ratio showed:
// about half the ratio up to a ratio of 20, and beyond it only a tenth of
// the rest more (there, rare slips of the sequence by a cycle, which no
// single ratio sees, are what is left: about one bit in 30000).
double DetectedLogOdds(double likelihoodRatio);

// The confidence to give such a bit (DetectedLogOdds over the repair's
// share, at most robustBitConfidenceCap).
float DetectedConfidence(double likelihoodRatio);

constexpr float robustBitConfidenceCap = 40.0f;
