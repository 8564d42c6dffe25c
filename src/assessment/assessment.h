// assessment/assessment.h
// Measures the recording at 100 evenly spread places before decoding and
// condenses the measurements into the calibration of the bit decoder: the
// typical 0- and 1-bit cycle lengths and the typical crest and trough levels.
// Doubts are warnings, handed back as lines for the run to show; the
// assessment itself never fails.
#pragma once
#include <cstdint>
#include <vector>

#include "core/session.h"
#include "core/short_string.h"

struct SliceResult {          // one slice's measurements; 0 means no value
    uint8_t crestMean = 0;
    uint8_t troughMean = 0;
    uint8_t zeroLen = 0;
    uint8_t oneLen = 0;
    uint8_t zeroCrest = 0;
    uint8_t oneCrest = 0;
};

constexpr int sliceCount = 100;

enum class AssessmentLineKind {
    warningStart,             // the first line of a warning
    warning,                  // a further line of it
    detail,                   // a line of the log (and of the screen in automatic mode)
};
struct AssessmentLine {
    AssessmentLineKind kind = AssessmentLineKind::detail;
    ShortString text;
};
struct Assessment {
    std::vector<AssessmentLine> lines;   // in the order they are shown
};

// The running display: before the first slice (assessingStarts), then the
// percentage after each.
constexpr int assessingStarts = -1;
struct AssessmentEvents {
    void (*progress)(void* context, int percent) = nullptr;
    void* context = nullptr;
};

// Measures the slices of the installed input and sets the calibration from
// them; the options and the sound input say which warnings apply and what
// the fallback bit lengths are. The slices may read the input to its end:
// `stop` (the run's, whose end of input the reader raises) is cleared after.
void MeasureRecording(const AssessmentEvents& events, const Options& options, const SoundInput& sound,
                      TapeCalibration& calibration, StopFlags& stop, Assessment& out);
// At most 20000 samples or 255 cycles of the sound file from the offset on.
SliceResult AnalyseSlice(int64_t offset);
// The calibration, the warnings and the fallback lengths from the slices.
void CondenseSlicesInto(const SliceResult (&slices)[sliceCount], const Options& options, const SoundInput& sound,
                        TapeCalibration& calibration, Assessment& out);

// The decoder's thresholds from the calibrated bit lengths: the boundary
// between 0 and 1, half the gap between them, and the band around the
// boundary in which a cycle is dodgy.
void DeriveThresholds(TapeCalibration& calibration);

// The most frequent length of a slice's length histogram: the highest
// count wins, on a tie the longest length; 0 when every count is 0.
uint8_t HistogramMode(const uint8_t (&histogram)[256]);
// The most frequent value in 1..255 among the values: on a tie the smallest;
// 0 when every value is 0.
uint8_t CommonValue(const uint8_t* values, int count);
