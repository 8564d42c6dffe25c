// decoder/takes.h
// Several takes of one tape taken together. Each take's programs come as
// plain readings (header and data bits with their confidences); they are
// matched across the takes by their headers and their order on the tape,
// and the readings of one program are lined up bit by bit (a take that
// slipped is realigned) and combined by their confidences. What comes out
// is one reading per program, in tape order, for the robust decoding's
// repair and acceptance to judge.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/run_record.h"
#include "decoder/robust_blocks.h"

constexpr int mostTakes = 8;   // further takes beside the main input

// The confidences a take's reading keeps: a byte a bit, in quarters (up to
// 63.75), so that the readings of long tapes stay small.
using KeptConfidences = std::vector<uint8_t>;
KeptConfidences KeptFrom(const std::vector<float>& confidence);
std::vector<float> Unkept(const KeptConfidences& kept);

// One program as one take read it.
struct TakeReading {
    int64_t headerFrame = 0;          // in the take's own frames
    int64_t dataFrame = 0;
    std::vector<uint8_t> header;      // 31 bytes
    KeptConfidences headerConfidence; // 8 per header byte; empty: all clear
    bool hasData = false;
    std::vector<uint8_t> data;        // as read: data bytes and the checksum
    KeptConfidences confidence;       // 8 per data byte; empty: all clear
    std::vector<float> beyond;        // the bits read behind the block, as leanings
    bool inStep = false;              // the trailer follows the data block in step
    bool trusted = false;             // passes by itself (as read or repaired)
    std::vector<uint8_t> good;        // when trusted: the program's bytes
    bool fromClassic = false;         // the classic decoding's reading
    std::string how;                  // the channel and polarity it was read from
    SignalReport signal;
};

// A reading that passes by itself keeps only what the matching and the
// combination need of it: its header and the program's bytes, which stand
// for its data block as a block of clear bits (the bits as read, their
// confidences and those behind the block are let go).
void KeepWhatIsNeeded(TakeReading& reading);

// What one take brought: its readings in tape order, or why it brought none.
enum class TakeOutcome { used, unreadable, noPrograms, otherTape };

struct TakeResult {
    std::string name;                 // as typed
    TakeOutcome outcome = TakeOutcome::used;
    std::vector<TakeReading> readings;
    std::vector<std::string> formatLines;   // the lines that describe it
    InputDescription input;                 // as its format check described it
    // While a worker process reads it: the worker's pid, and on the first
    // take it reads, the memory file it hands its takes back in (-1: none).
    int workerPid = -1;
    int workerFile = -1;
};

// A take's outcome, format lines, description and readings as bytes, for a worker that
// read it to hand back: appended to `out`; read back from `in` at `at`,
// which moves behind them (false when they are not whole).
void AppendEncodedTake(std::string& out, const TakeResult& take);
bool DecodeTakeAt(const std::string& in, size_t& at, TakeResult& take);

// One program of the tape, from every take that held it.
struct MergedProgram {
    // Index of the reading per take (0: the main input), -1: not on it.
    std::vector<int> readingOf;
    int64_t headerFrame = 0;          // on the main input, or its place there
    // Takes that pass by themselves with different bytes: not to be chosen.
    std::vector<int> conflicting;
    // The take whose trusted reading stands as it is (-1: none stands alone).
    int standing = -1;
    // The readings combined, for the repair: header and data blocks.
    RobustProgram combined;
    std::vector<int> decidedBits;     // per take: bits it decided against the first holding take
};

// Matches the takes' programs with the main input's (take 0) and combines
// them; the takes' outcomes are set where a take holds nothing in common.
// The same as MatchTakes, then CombineTakes.
std::vector<MergedProgram> MergeTakes(std::vector<TakeResult>& takes);
// The matching alone: programs, the takes that hold them, and which take
// passes one alone or conflicts (the readings not combined yet).
std::vector<MergedProgram> MatchTakes(std::vector<TakeResult>& takes);
// Combines the readings of every program that no take passes alone.
void CombineTakes(std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes);
// Per take, the bits that take `chosen`'s own reading of the program
// decided where it stands for the program: those it reads otherwise than
// the first take holding it, or that take lost (none: it is the first).
std::vector<int> DecidedByReading(const MergedProgram& m, const std::vector<TakeResult>& takes, size_t chosen);

// A data block that a take holds but brought no reading of (its header was
// lost, or its data sync was hit): where to look for it on that take. Its
// place comes from the programs found around it on both that take and one
// that read it; its length from the header found on the other.
struct LostBlock {
    size_t program = 0;               // index of the merged program
    size_t take = 0;                  // the take to read it from
    int64_t from = 0, to = 0;         // frames of the take to read
    int64_t expected = 0;             // the frame where its first data bit should lie
    int64_t tolerance = 0;            // a data sync this near the expected frame is its own
    int64_t headerFrame = 0;          // where its header lies (or lay) on the take
    size_t wantedBits = 0;            // the data bytes and the checksum, in bits
    // The other takes' leanings of its first bits, summed: what the bits
    // read on this take are lined up with and checked against.
    std::vector<float> reference;
};
std::vector<LostBlock> LostBlocks(const std::vector<MergedProgram>& merged, const std::vector<TakeResult>& takes);
// Reads the lost block from the installed input (the take's recording, of
// `sampleRate` frames a second): the data sync near the expected frame, or
// where it was hit, the bits from the expected frame on, lined up with the
// reference. False when no reading agrees with the reference well enough.
bool ReadLostBlock(const LostBlock& lost, double sampleRate, bool stereo, TakeReading& reading);
// Puts the block's reading in place on its take for the combination.
void AddLostReading(std::vector<MergedProgram>& merged, std::vector<TakeResult>& takes, const LostBlock& lost,
                    TakeReading reading);
