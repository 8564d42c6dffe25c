// decoder/robust_blocks.h
// Blocks and programs in the robust decoding's bit stream, and the repair of
// a data block from the confidences of its bits. A header's data block is
// looked for only up to the next header: a header whose data block is lost
// stays without one. The repair searches error events, each with its own
// cost from the bits' confidences: a single bit read wrong (an erased bit
// costs nothing), and two neighbouring bits read the other way round (a
// lossy copy or noise smears the boundary between a 0 cycle and a 1 cycle,
// so that 01 reads as 10). It takes the cheapest combination that meets the
// XOR checksum and says how likely it is that the result is wrong, counting
// every other combination that would meet it too, those that cancel in the
// XOR (two swaps on one bit pair) included.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/robust_signal.h"

constexpr int robustHeaderBytes = 31;   // the header bytes the decoding reads
// The share of a bit's confidence that counts as its log-odds of being
// right: the confidences come from a model of the noise that real
// recordings only approach, so a bit counts as less safe than it says.
constexpr double robustConfidenceWeight = 0.6;

struct RobustBlock {
    int64_t syncFrame = 0;            // frame where the block's first byte begins
    int64_t endFrame = 0;             // frame where the bit after its last byte begins
    std::vector<uint8_t> bytes;       // header: 31; data: the data bytes and the checksum
    std::vector<float> confidence;    // 8 per byte in tape order; 0 = erased
    bool complete = false;            // every byte was there
    bool slipRisk = false;            // odd cycles or erasures inside
    bool trailerSeen = false;         // pilot bytes right behind the checksum, in step
    bool trailerAskew = false;        // pilot bytes behind it a few bits early or late: out of step
    int erasedBits = 0;
    // The bits lie in the order of their cycles on the tape: two neighbours
    // may have been read the other way round.
    bool cyclesInOrder = true;
    // With further takes: the bits read behind the block as leanings (the
    // sign the value, the size the confidence, 0 erased), up to
    // `robustBitsBeyond`, for a take whose count of a dropout's bits was off.
    std::vector<float> beyond;
};
constexpr int robustBitsBeyond = 40;

struct RobustProgram {
    RobustBlock header;
    bool hasData = false;
    RobustBlock data;
};

std::vector<RobustProgram> FindPrograms(const std::vector<RobustBit>& bits);

// The program size that a header's first four bytes give (end - begin).
int32_t HeaderProgramSize(const uint8_t* header);

struct RepairResult {
    bool passed = false;              // the XOR holds after the changes
    double chanceWrong = 1;           // how likely the result is still wrong
    struct Change {
        uint32_t byteIndex = 0;
        uint8_t bitNumber = 0;
        uint8_t from = 0;
        bool swapped = false;          // one of two neighbours read the other way round
    };
    std::vector<Change> changes;      // the bits changed
};

// Repairs the data bytes of a complete data block (the checksum last) in
// place; the result says what changed and how far to trust it.
RepairResult RepairDataBlock(RobustBlock& block);

// The largest chance of a wrong pass with which a repaired (or confirmed)
// data block is taken as the program.
constexpr double acceptedChanceWrong = 1e-3;

// True when the result may be taken as the program: a chance pass unlikely.
bool RepairTrusted(const RepairResult& result);
