// run/robust_run.h
// The robust decoding (-R). The classic decoding reads the whole recording
// first without a word; the programs it read cleanly stand. Every stretch
// between them is decoded again from the samples: each channel and both
// polarities, the best reading of each program kept, data blocks repaired
// from the confidences of their bits. Then the programs are reported and
// saved one search pass at a time, with the classic decoding's lines,
// statuses and files, and detail lines that say what was decided.
#pragma once
#include <vector>

#include "decoder/takes.h"

// One search pass: the next program found, or the closing pass that sets
// endOfInput.
void RobustSearchPass();
// The robust run's own state record afresh (StartAfresh calls it).
void ResetRobustRun();

// A further take, open as the input: read as the robust decoding reads,
// without a word; its programs as plain readings, the run's own state
// record left afresh.
std::vector<TakeReading> ReadTakePrograms();
// The takes read before the main input (the first entry stands for it),
// to be matched and combined with its programs once it is read.
void KeepTakes(std::vector<TakeResult> takes);
