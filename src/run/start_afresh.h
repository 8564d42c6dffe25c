// run/start_afresh.h
// Puts the whole run's state back to its start: the Session record and the
// state record of every unit that keeps one of its own.
#pragma once

// session = Session{} and each unit's reset (the sample reader's, ...).
// Test fixtures, fuzz targets and benchmarks call it where a run starts.
void StartAfresh();
