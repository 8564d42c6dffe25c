// decoder/robust_scan.h
// The robust decoding's fast first look: the classic decoding run over the
// whole recording without a line or a file, noting every program it reads
// and whether it read it cleanly (no uncertain cycle, no length error,
// checksum matched). Where it did, the robust decoding has nothing to add.
#pragma once
#include <cstdint>
#include <vector>

#include "core/session.h"

struct ScannedProgram {
    int64_t headerFrame = 0;          // sample position right after the header's sync
    int64_t headerEndFrame = 0;       // behind its 31 bytes
    uint8_t header[31] = {};
    bool headerClean = false;         // no uncertain cycle, no length error
    bool headerPassed = false;        // all read
    bool hasData = false;
    int64_t dataFrame = 0;            // right after the data block's sync
    int64_t dataEndFrame = 0;         // behind its checksum byte
    std::vector<uint8_t> data;        // data bytes and the checksum byte
    bool dataClean = false;           // all read, no uncertain cycle, no error, checksum matched
    bool dataPassed = false;          // all read, checksum matched
    // The data block's cycles that the classic decoding decided by their
    // crests, as its recovery would change them, and whether a cycle of a
    // wrong length (or more uncertain cycles than the list holds) came.
    std::vector<DodgyBit> dodgy;
    bool dataLengthError = false;
};

// All read and the checksum matched, header and data block.
inline bool ClassicPassed(const ScannedProgram& p) { return p.headerPassed && p.hasData && p.dataPassed; }
// Passed, and without an uncertain cycle or a length error.
inline bool ClassicClean(const ScannedProgram& p) { return p.headerClean && p.dataClean; }

// From the start of the samples to their end, as the classic main loop
// searches; leaves the sound file at its end.
std::vector<ScannedProgram> ScanClassic();

// Looks with the classic decoding for a block sync of the given type from
// frame `from` on, silently; the frame right after it, or -1 when none ends
// before about `limit`. Leaves the decoder and the sound file elsewhere.
int64_t ProbeSync(int64_t from, int64_t limit, uint8_t blockType);
