// run/repair.h
// Repairs a saved program that failed its checksum (recovery/ does the
// search): reads the saved file back, shows the search's lines on the
// console, takes the S and Q keys, and writes the repair beside the saved
// file, renamed over it only when complete, so a failure on the way never
// leaves a half-written program.
#pragma once
#include <cstdint>

#include "core/session.h"
#include "core/short_string.h"
#include "recovery/recovery.h"

// LoadProgramFile's answer for a file that holds no program it can repair
// (shorter than its load address, or longer than the largest program).
constexpr uint32_t unrecoverableFile = 0xFFFFFFFF;

// The lines of the search on the console and the keyboard polled as the
// run's key poll does.
RepairEvents ConsoleRepairEvents(ConsoleLog& console);

// True when a repair was found and written back; a repair that cannot be
// written is one line and leaves the saved file as it was. The uncertain
// bits are the run's program record's; a quit key stops the run.
bool RecoverProgram(Session& s, const ShortString& name, uint8_t count);
// The data bytes at offset 0 of a buffer of recoveryBufferSize bytes; their
// number, or unrecoverableFile after a line that says why.
uint32_t LoadProgramFile(ConsoleLog& console, uint8_t* buffer, const ShortString& name);
// The two searches over the program's dodgy bits (its first `count`
// entries) and tapeChecksum, their lines on the console; a quit key ends
// the run's search too.
bool EasyRecovery(ConsoleLog& console, ProgramState& program, uint8_t* buffer, uint16_t count, uint32_t n);
bool HardRecovery(ConsoleLog& console, ProgramState& program, StopFlags& stop, uint8_t* buffer, uint16_t count,
                  uint32_t n);
// Writes a repaired program over the saved file `name`: the load address as
// stored in it, then the n data bytes at the start of buffer, which has room
// for n + 2. The file is written under a temporary name of the run's own
// beside it and renamed over it once complete. False after the one line
// when it cannot be written (counters.writeFailed); the saved file is then
// untouched. The repaired file stays among the output's files of this run.
bool WriteRepairedProgram(ConsoleLog& console, OutputFiles& output, RunCounters& counters, uint8_t* buffer, uint32_t n,
                          const ShortString& name);
