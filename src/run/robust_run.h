// run/robust_run.h
// The robust decoding (-R) as the run presents it. The reading itself is
// decoder/robust_analysis.h: the classic decoding reads the whole recording
// first without a word, the programs it read cleanly stand, and every
// stretch between them is decoded again from the samples, the pieces of a
// long one by workers, as many as fit in the memory the run may hold, one
// per processor at most (-j sets the most). This side then
// reports and saves the programs one search pass at a time, with the classic
// decoding's lines, statuses and files, and detail lines that say what was
// decided.
#pragma once
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/takes.h"

// The robust run's own record, owned by the run that searches: afresh for
// every run.
struct RobustRun {
    bool analysed = false;
    std::vector<FoundProgram> programs;
    size_t next = 0;                  // the program the next search pass presents
    // With further takes: what each of them read, the main input's left empty.
    std::vector<TakeResult> takes;
};

// One search pass: the next program found, or the closing pass that sets
// endOfInput.
void RobustSearchPass(RobustRun& run);

// A further take, open as the input: read as the robust decoding reads,
// without a word; its programs as plain readings.
std::vector<TakeReading> ReadTakePrograms();
