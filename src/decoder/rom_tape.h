// decoder/rom_tape.h
// The C64's own (ROM) tape format, read from the lengths of whole cycles:
// pulses of three classes (short, medium, long) measured from each block's
// leader, a bit a pair of pulses (0 = short, medium; 1 = medium, short), a
// byte a marker (long, medium), 8 bits least significant first and a check
// bit that makes the count of ones odd. Every block is sent twice, the
// first copy behind the countdown 89h..81h, the second behind 09h..01h,
// each ending with the payload's XOR checksum and an end marker (long,
// short). The two copies vote byte by byte; what neither gives is repaired
// from the checksum only where a chance pass is unlikely.
//
// Nothing here prints or writes: the reads are records for the run.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bit_decoder_state.h"

// Cycles longer than this many fast-save 1 bits (oneLength) may be pulses
// of the format: its short pulse is about 1.23 of them. Once the recording
// has shown such pulses (romWideAfter of them, each right behind the one
// before), the bound drops to romWideFactor, which leaves room for a ROM
// program recorded 10 % faster than the fast-save ones, or for jitter;
// until then the fast-save bits a little too long stay on the fast path.
constexpr double romRangeFactor = 1.12;
constexpr double romWideFactor = 1.05;
constexpr uint32_t romWideAfter = 200;

// One cycle of the recording (RomPulse, core/bit_decoder_state.h): the
// bit decoder logs them as it reads.

// Where a voted byte came from.
enum class RomByteSource : uint8_t {
    bothCopies,     // both passed their check bits and agree
    firstCopy,      // only the first copy's passed
    secondCopy,     // only the second copy's passed
    checksum,       // the checksum chose or repaired it
    lost,           // neither gives it, and no trusted repair does
};

enum class RomOutcome : uint8_t {
    ok,             // every byte voted, the checksum holds
    repaired,       // the checksum settled some bytes, a chance pass unlikely
    checksumFailed, // every byte voted, but the checksum does not hold
    lost,           // bytes lost that no trusted repair gives back
};

// One block, both copies voted.
struct RomBlockRead {
    int64_t position = 0;             // sample where its first byte marker begins
    int64_t endPosition = 0;          // sample where its last pulse ends
    bool copySeen[2] = {false, false};
    std::vector<uint8_t> bytes;       // the payload, without the checksum
    // Per payload byte and then the checksum byte: its source, and which
    // copies failed their check bit there (1 the first, 2 the second; a copy
    // that does not reach the byte counts as failed).
    std::vector<RomByteSource> source;
    std::vector<uint8_t> checkFailures;
    uint8_t tapeChecksum = 0;         // the checksum byte as voted
    RomOutcome outcome = RomOutcome::lost;
    double chanceWrong = 0;           // of a repair, how likely it is still wrong
};

// How many bytes (checksum included) each source decided.
struct RomSourceCounts {
    uint32_t bothCopies = 0, firstCopy = 0, secondCopy = 0, checksum = 0, lost = 0;
};
RomSourceCounts CountSources(const RomBlockRead& block);

constexpr size_t romHeaderPayload = 192;
constexpr size_t romNameLength = 16;

enum RomFileType : uint8_t {
    romBasicProgram = 1,     // loaded at the BASIC start
    romDataBlock = 2,        // a block of a data file
    romProgram = 3,          // loaded at its own address
    romDataHeader = 4,       // a data file's header
    romEndOfTape = 5,
};

// A header and what belongs to it: a program's data block, or the type-2
// blocks of a data file.
struct RomFileRead {
    RomBlockRead header;
    uint8_t type = 0;
    uint16_t startAddress = 0;
    uint16_t endAddress = 0;                  // end + 1
    std::array<uint8_t, romNameLength> name{};
    std::vector<RomBlockRead> data;
};

// Adds a pulse to a log of them that the format's reader will take. Long
// stretches that hold no leader (silence, noise) would fill it for nothing:
// as long as no run of pulses in it could be a leader, the pulses before
// one that breaks the run it follows (it does not start where the last
// ended) are let go, as the reader would pass over them without a trace.
// The reader finds in what is left exactly what it would in all of it.
void KeepRomPulse(std::vector<RomPulse>& log, RomLogTrim& trim, const RomPulse& pulse);

// The files in the pulses, in tape order. Pulses need not be contiguous:
// one that does not start where the last ended breaks the block read there.
std::vector<RomFileRead> ReadRomFiles(const RomPulse* pulses, size_t count);

// Whether the pulses hold a leader of the format anywhere.
bool HasRomLeader(const RomPulse* pulses, size_t count);

// The blocks alone, in tape order (what ReadRomFiles groups).
std::vector<RomBlockRead> ReadRomBlocks(const RomPulse* pulses, size_t count);
