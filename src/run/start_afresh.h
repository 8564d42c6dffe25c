// run/start_afresh.h
// Puts the whole run's state back to its start: a new run's record, each of
// its records (options, sound input, console, ..., the bit decoder's) made
// anew, and the run's own input installed afresh.
#pragma once

// session = Session{}, the own input reset and the decoder's events given.
// Test fixtures, fuzz targets and benchmarks call it where a run starts.
void StartAfresh();
