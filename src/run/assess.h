// run/assess.h
// The assessment of the recording (assessment/) on the console: its running
// display, then its lines, the warnings also kept for the run's account.
#pragma once

#include "assessment/assessment.h"

void AssessRecording(Session& s);
// The calibration from the slices, and its lines shown.
void CondenseSlices(Session& s, const SliceResult (&slices)[sliceCount]);
void ShowAssessment(ConsoleLog& console, RunRecord& record, const Assessment& assessment);
