// assessment/assessment.cpp  (placeholder until the assessment lands)
#include "assessment/assessment.h"

#include "decoder/session.h"

void AssessRecording() { session.endOfInput = false; }
SliceResult AnalyseSlice(int64_t) { return SliceResult{}; }
