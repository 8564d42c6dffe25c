// assessment/assessment.h
// Measures the recording at 100 evenly spread places before decoding and
// condenses the measurements into the calibration of the bit decoder.
#pragma once
#include <cstdint>

struct SliceResult {          // one slice's measurements; 0 means no value
    uint8_t crestMean = 0;
    uint8_t troughMean = 0;
    uint8_t zeroLen = 0;
    uint8_t oneLen = 0;
    uint8_t zeroCrest = 0;
    uint8_t oneCrest = 0;
};

void AssessRecording();
SliceResult AnalyseSlice(int64_t offset);
