// recovery/recovery.h
// Repairs the data bytes of a program that failed its checksum by changing
// its uncertain bits: each one alone first (easy), then every combination
// (hard). Works on bytes in memory; the lines it reports and the keys it
// polls go through RepairEvents, so the caller decides where they appear.
#pragma once
#include <cstdint>

#include "core/session.h"
#include "core/short_string.h"

// Room for the largest program: a load address and 65,535 data bytes. During
// the search every listed bit lies inside it, the checksum byte's included.
constexpr uint32_t recoveryBufferSize = 65537;

// Where a line of the repair goes: the screen and the log, the log alone
// (the screen too in automatic mode), or the screen alone; "over" lines are
// written over the line before them.
enum class RepairLine { report, detail, screenOver, reportOver };

struct RepairEvents {
    void (*line)(void* context, RepairLine where, const ShortString& text) = nullptr;
    // One look at the keyboard: the key pressed, upper-cased, or '@'.
    uint8_t (*pollKey)(void* context) = nullptr;
    void* context = nullptr;
};

// The uncertain bits of one data block and the checksum the tape gave.
// The hard search leaves in every entry's decidedValue the value of the
// last combination it tried.
struct RepairTask {
    DodgyBit* list = nullptr;
    int entries = 0;              // at most dodgyListSize
    uint8_t tapeChecksum = 0;
    uint8_t lastKey = '@';        // the key the hard search saw last
};

// The list holds at most dodgyListSize entries, whatever count a caller passes.
inline int ListedEntries(uint16_t count) { return count < dodgyListSize ? int(count) : dodgyListSize; }
inline uint8_t MaskOf(const DodgyBit& entry) { return uint8_t(128 >> (entry.bitNumber & 7)); }
uint8_t XorChecksum(const uint8_t* buffer, uint32_t n);
// The n data bytes at the start of a buffer of recoveryBufferSize bytes;
// true when the buffer then passes the task's checksum.
bool RepairBySingleFlips(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events);
bool RepairByCombinations(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events);
enum class RepairOutcome {
    failed,                   // neither search met the checksum
    repaired,
    doubtful,                 // met by so many changed bits that a chance pass is likely
};
// The easy search, then the hard one where it fails, each with the line of
// its verdict.
RepairOutcome RepairData(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events);
// S, Esc or Q: the keys that end the hard search.
bool StopsRepair(uint8_t key);
