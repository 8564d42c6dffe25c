// run/takes_run.h
// Further takes of the tape (--take=FILE). Before the main input is opened,
// each take is read by the robust decoding without a word, in a worker
// process of its own or in this one, and only its programs' readings are
// kept (never its samples); the run starts afresh on the main input, whose
// robust reading matches and combines them with its own.
#pragma once
#include <string>
#include <vector>

#include "decoder/takes.h"

// Reads every take for the robust run: in worker processes beside the main
// input's reading where they can be started, else here, one after the
// other, before it. The first entry stands for the main input (none without
// further takes).
std::vector<TakeResult> ReadTakes();
// Waits for the workers' takes and puts their readings in place; a take
// whose worker failed counts as unreadable.
void CollectTakes(std::vector<TakeResult>& takes);
// The takes' programs matched and combined (MergeTakes), where a take
// lost a program's header or its data block's sync, with that block read
// again from the take where the programs around it put it.
std::vector<MergedProgram> MergeAllTakes(std::vector<TakeResult>& takes);
// One line for each take that brought nothing: unreadable, without programs,
// or of another tape.
void ReportTakeOutcomes(const std::vector<TakeResult>& takes);
// The line that reports takes passing with different bytes.
std::string ConflictLine(const std::vector<int>& takes);
// The detail line's text behind the program's name: which takes held it and
// how many bits each decided in the reading chosen (`use`, as the program's
// account has them).
std::string TakesNote(const MergedProgram& program, const std::vector<TakeUseNote>& use, size_t takeCount);
