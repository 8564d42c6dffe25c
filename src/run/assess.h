// run/assess.h
// The assessment of the recording (assessment/) on the console: its running
// display, then its lines, the warnings also kept for the run's account.
#pragma once

#include "assessment/assessment.h"

void AssessRecording();
// The calibration from the slices, and its lines shown.
void CondenseSlices(const SliceResult (&slices)[sliceCount]);
void ShowAssessment(const Assessment& assessment);
