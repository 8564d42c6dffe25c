// decoder/data.h
// Reads a data block of a known size and its XOR checksum and hands back the
// bytes. The lines, the file and the repair are the run's (run/present.h);
// the running count reaches it through DataEvents, in time order with the
// bit decoder's own lines.
#pragma once
#include <cstdint>
#include <vector>

#include "core/outcome.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "core/decoder_events.h"

struct DataReading {
    std::vector<uint8_t> bytes;        // every byte read, also of a block cut short
    uint8_t checksum = 0;              // XOR of the bytes read
    uint8_t checksumOnTape = 0;
    bool checksumRead = false;         // the whole block came, and the checksum byte behind it
    // The bit decoder's doubts inside the block, in tape order: dodgy bits
    // with their decisions, and cycle-length errors.
    std::vector<CycleDoubt> doubts;
    // ok; failedChecksum; interruptedOrEnded when the input ended or the user quit.
    StepOutcome outcome = StepOutcome::interruptedOrEnded;
};

struct DataEvents {
    // Before the byte of index `index` is kept, at the first byte, every
    // 16th and each of the last 15: the running count. `reading` holds the
    // bytes before it.
    void (*progress)(void* context, const DataReading& reading, int32_t index) = nullptr;
    // After the last byte the block gave, before its checksum byte.
    void (*bytesEnd)(void* context, const DataReading& reading) = nullptr;
    void* context = nullptr;
};

// Reads `size` bytes and the checksum into `out`, until `stop` says the
// input has ended or the user quit. program.byteIndex follows the byte being
// read, for the bit decoder's notes of its doubts: `program` and `stop` are
// the records of the run whose bit decoder reads the samples.
void ReadDataBlock(ProgramState& program, const StopFlags& stop, int32_t size, TapeBytes& source,
                   const DataEvents& events, DataReading& out);
