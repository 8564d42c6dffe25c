// decoder/header.h
// Reads a header block (the 31 bytes after its sync) and hands back what it
// holds: the addresses, the size and the name as stored. Naming the file,
// the questions and the lines are the run's (run/present.h).
#pragma once
#include <cstdint>

#include "core/outcome.h"
#include "core/session.h"
#include "core/short_string.h"
#include "decoder/bits.h"

constexpr int headerBytes = 31;        // stored at indices 1..31

struct HeaderReading {
    uint8_t block[32] = {};            // the header's bytes at 1..31
    int received = 0;                  // bytes read; fewer than 31: the input ended or the user quit
    int32_t startAddress = 0;
    int32_t endAddress = 0;
    int32_t programSize = 0;           // negative: the end lies before the start
    ShortString storedName;            // the name bytes as text, not yet cleaned for a file name
    // ok; headerError for a negative size; userInterrupt for a header cut short.
    StepOutcome outcome = StepOutcome::userInterrupt;
    bool Complete() const { return received == headerBytes; }
};

// Stops early when `stop` says the input has ended or the user quit (the
// run's flags, which the bit decoder raises as it reads).
HeaderReading ReadHeaderBlock(TapeBytes& source, const StopFlags& stop);
