// run/takes_run.h
// Further takes of the tape (--take=FILE). Before the main input is opened,
// each take is opened and read by the robust decoding in turn, without a
// word, and only its programs' readings are kept (never its samples); the
// run then starts afresh on the main input, whose robust reading matches
// and combines them with its own.
#pragma once
#include <string>
#include <vector>

#include "decoder/takes.h"

// Reads every take: the readings for the robust run, the first entry
// standing for the main input (empty without further takes).
std::vector<TakeResult> ReadTakes();
// One line for each take that brought nothing: unreadable, without programs,
// or of another tape.
void ReportTakeOutcomes(const std::vector<TakeResult>& takes);
// The line that reports takes passing with different bytes.
std::string ConflictLine(const std::vector<int>& takes);
// The detail line's text behind the program's name: which takes held it and
// how many bits each decided.
std::string TakesNote(const MergedProgram& program, size_t takeCount);
