// run/present.h
// Presents what the readers hand back: the lines of a program, its status
// and the status lines, in the order the user sees them.
#pragma once

// The status of a program whose header step failed: skipped by the user or
// failed.
void NoteHeaderFailure();
// The status lines of the programs noted since the last ones shown.
void ShowNewStatus();
