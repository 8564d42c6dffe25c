// decoder/driver.h
// The run from start to end: start-up, the settings report, the search loop
// that finds one program after another, recovery of failed programs, and the
// closing summary. Every path ends the process through EndProcess.
#pragma once

[[noreturn]] void RunSession(int argc, const char* const* argv);
void DeriveThresholds();
