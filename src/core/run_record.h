// core/run_record.h
// A plain account of what a run found, for the reports written at its end:
// the input as its format check described it, one entry per header with its
// addresses, positions, status (and what is known of its data and header),
// checksum and the uncertain bits, repaired bits and length errors of its
// data block, the assessment's warnings, and histograms of every cycle's
// length and crest level. The format check, the decoder, the recovery and
// the driver fill it; nothing here reads the sound file. Every run keeps its
// input's description and its programs' statuses; only a run that writes a
// report keeps the bits, the warnings and the histograms.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What became of a program whose header was found: loaded (ok), repaired
// with confidence (repaired), repaired by a combination of many uncertain
// bits that may well pass by chance (doubtful), saved as read with a wrong
// checksum or not saved at all (failed), cut off by the end of the recording
// (incomplete), or left by the user (skipped).
enum class ProgramStatus : uint8_t { ok, repaired, doubtful, failed, incomplete, skipped };
constexpr int programStatusCount = 6;
const char* StatusName(ProgramStatus status);   // "ok", "repaired", ...

// What is known of a program's data block, beside its status: good (its
// checksum matches, as read or as the classic decoding read it), probably
// good (it matches as read, but unsure bits could cancel in it), repaired,
// repaired by a combination that may well pass by chance, failed,
// incomplete, missing (no data block was read), or not read at all.
enum class DataState : uint8_t { good, probablyGood, repaired, doubtfulRepair, failed, incomplete, missing, notRead };
// And of its header: good, doubtful (its addresses are not all clear), its
// name doubtful (a character of it is not clear), or failed (not read).
enum class HeaderState : uint8_t { good, doubtful, nameDoubtful, failed };
const char* DataStateName(DataState state);       // "good", "probably good", ...
const char* HeaderStateName(HeaderState state);   // "good", "doubtful", "name doubtful", "failed"

// What a reading that knows more than the status decided of a program, as
// its detail line gives it.
struct ProgramVerdict {
    bool known = false;
    DataState data = DataState::notRead;
    HeaderState header = HeaderState::good;
    std::string detail;        // the detail line's words
};

struct UncertainBitNote {
    int32_t byte = 0;          // data byte index; the program size for the checksum byte
    uint8_t bit = 0;           // 0 = most significant
    uint8_t value = 0;         // the value the crest level decided
    uint8_t crest = 0;         // the crest level that decided it
    int64_t length = 0;        // the cycle's length in samples
    int64_t sample = 0;        // the decoder's position after the cycle
    int64_t at = 0;            // the position the detail line gives
};

struct LengthErrorNote {
    int32_t byte = 0;
    uint8_t bit = 0;
    int64_t length = 0;
    int64_t sample = 0;
    int64_t at = 0;
};

struct RepairedBitNote {
    int32_t byte = 0;
    uint8_t bit = 0;
};

// With further takes: a take that held the program, and the bits it decided.
struct TakeUseNote {
    int take = 0;              // 1: the main input
    int decided = 0;
    bool passed = false;       // its own reading passed and stands as the program
    bool conflicting = false;  // it passed with bytes other than another take's
};

// The input as its format check found it: the format it took the input
// for and the fields it read. An input that no check describes is read as
// raw 8-bit mono samples without a rate.
struct InputDescription {
    bool checked = false;      // a format check has described the input
    std::string format;        // "WAV", "RAW", "TAP" or the library's name ("FLAC", ...); empty: none named
    int64_t rate = -1;         // samples per second; -1: not read
    int64_t bits = 8;          // per sample; -1: not read
    int64_t channels = 1;      // 1 or 2; -1: not read, or a count that cannot be read
};

// With further takes: one of them as an input, and what became of it.
struct TakeInputNote {
    std::string file;
    std::string outcome;       // "used", "unreadable", "no programs", "another tape"
    std::vector<std::string> formatLines;
    InputDescription input;
};

struct ProgramNote {
    std::string name;          // the name on tape, trailing spaces removed
    std::string file;          // the file written; empty when none was opened
    bool headerRead = false;   // the addresses and the name are known
    bool headerFailed = false; // the header step rejected the header
    int32_t loadAddress = 0;
    int32_t endAddress = 0;
    int32_t size = 0;
    // The decoder's sample positions (-1 where not reached) and the ones the
    // detail lines give (pulses for a tape image, else the same).
    int64_t headerSample = -1;
    int64_t dataSample = -1;
    int64_t dataEndSample = -1; // where the data block's reading stopped
    int64_t headerAt = -1;
    int64_t dataAt = -1;
    ProgramStatus status = ProgramStatus::skipped;
    bool checksumRead = false;
    uint8_t expectedChecksum = 0;
    uint8_t computedChecksum = 0;   // over the bytes as decoded, before any repair
    // The byte offset in the sound file of sample position 0 while the data
    // block was read (see RunRecord::positionOffset).
    int64_t positionOffset = 0;
    std::vector<UncertainBitNote> uncertainBits;
    std::vector<RepairedBitNote> repairedBits;
    std::vector<LengthErrorNote> lengthErrors;
    // The tape format: "fast" (fast-save) or "rom" (the C64's own). For the
    // latter, how many bytes of the data block(s), checksums included, each
    // source decided: both copies alike, the first or the second copy alone,
    // the checksum, and how many neither gave.
    std::string format = "fast";
    uint32_t romBothCopies = 0, romFirstCopy = 0, romSecondCopy = 0, romChecksum = 0, romLost = 0;
    std::vector<TakeUseNote> takes;
    ProgramVerdict verdict;    // where the reading knows more than the status
};

// The data block's and the header's state: the verdict's where one is
// known, else what the status and the positions tell.
DataState DataStateOf(const ProgramNote& program);
HeaderState HeaderStateOf(const ProgramNote& program);

struct RunRecord {
    bool enabled = false;      // the details are kept only for a run that writes a report
    bool assessed = false;     // the calibration is known
    bool inDataBlock = false;  // the decoder is reading a data block
    int64_t startedAt = 0;     // seconds since 1970 UTC when the reports were asked for
    InputDescription input;    // kept in every run: the summary of a run of many recordings reads it
    std::vector<std::string> formatLines;   // the lines that describe the input, as shown
    bool reportsWritten = false;   // later requests to write the reports do nothing
    std::vector<std::vector<std::string>> warnings;   // the assessment's, line by line
    std::vector<ProgramNote> programs;
    std::vector<TakeInputNote> takes;     // the further takes, in order
    size_t statusesShown = 0;  // programs whose status line was shown
    // The byte position in the sample stream (for a file: the file offset)
    // of sample position 0: a repair makes the decoding resume at the
    // position it saved, so the positions after it map through a new offset.
    int64_t positionOffset = 0;
    // Every completed cycle of the decoding by its length in samples (255
    // for longer ones) and its crest level: 256 x 256 counts,
    // [length][crest]. Empty while no cycles are counted.
    std::vector<uint32_t> cycleCounts;
};

// Counts every cycle from now on, from zero.
void StartCycleCounts(RunRecord& record);
using HistogramCounts = std::array<uint64_t, 256>;
HistogramCounts CycleLengthHistogram(const RunRecord& record);   // 255: longer
HistogramCounts CrestLevelHistogram(const RunRecord& record);

// The index of a cycle in RunRecord::cycleCounts.
inline size_t CycleIndex(uint32_t length, uint8_t crest) { return size_t(length < 255 ? length : 255) << 8 | crest; }

// One completed cycle of the decoding, for the histograms.
inline void NoteCycle(RunRecord& record, int64_t length, uint8_t crest)
{
    if (!record.cycleCounts.empty())
        record.cycleCounts[CycleIndex(length >= 0 && length < 255 ? uint32_t(length) : 255, crest)]++;
}

using StatusCounts = std::array<int, programStatusCount>;   // by ProgramStatus
StatusCounts CountStatuses(const RunRecord& record);
// A failed, doubtful or incomplete program: one the user should look at.
inline bool NeedsAttention(const StatusCounts& counts)
{
    return counts[int(ProgramStatus::doubtful)] + counts[int(ProgramStatus::failed)] +
               counts[int(ProgramStatus::incomplete)] > 0;
}

// The notes go into the record given; the run's other records they read
// are those of core/session.h.
struct ProgramState;
struct StopFlags;
struct SoundInput;
struct RunCounters;

// The current program's entry; only valid after NoteHeader.
ProgramNote& CurrentProgram(RunRecord& record);
void NoteHeader(RunRecord& record, int64_t sample, int64_t shown);
// The addresses and the name of the header just read (the program's), and
// the file opened for it (empty: none).
void NoteHeaderFields(RunRecord& record, const ProgramState& program, const std::string& file);
void NoteDataBlock(RunRecord& record, int64_t sample, int64_t shown);   // the data block's sync was found
// The end of the data block's reading and its outcome: ok; skipped when the
// user stopped the run; failed when the checksum byte was read and differs;
// else incomplete (the recording ended first).
void NoteDataEnd(RunRecord& record, const ProgramState& program, const StopFlags& stop, int64_t sample, bool loaded);
void NoteRepaired(RunRecord& record);
void NoteDoubtfulRepair(RunRecord& record);    // repaired, but probably corrupted
// The header step rejected the current program's header: failed, or
// skipped when the user stopped the run or skipped the file.
void NoteHeaderRejected(RunRecord& record, bool skipped);
// The current program's status, when the run decides it outside the
// data block (a header that failed, a data block never reached).
void NoteStatus(RunRecord& record, ProgramStatus status);
// After a repair the decoding goes on at this byte position of the stream
// (the sound input's layout, the counters' sample position).
void NoteResumedPosition(RunRecord& record, const SoundInput& sound, const RunCounters& counters,
                         int64_t streamPosition);
void NoteUncertainBit(RunRecord& record, int32_t byte, uint8_t bit, uint8_t value, uint8_t crest, int64_t length,
                      int64_t sample, int64_t shown);
void NoteLengthError(RunRecord& record, int32_t byte, uint8_t bit, int64_t length, int64_t sample, int64_t shown);
void NoteRepairedBit(RunRecord& record, int32_t byte, uint8_t bit);
void NoteVerdict(RunRecord& record, const ProgramVerdict& verdict);   // for the current program
void NoteWarningLine(RunRecord& record, const std::string& line, bool first);   // first: a new warning starts
