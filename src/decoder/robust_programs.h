// decoder/robust_programs.h
// The robust decoding's account of one program: its bytes as read and, after
// a repair, as repaired, with what was decided about them; made from a
// robust reading, from the classic reading or from the takes, scored against
// the other readings of it, and judged for acceptance. Pure computation: the
// run presents the records and their outcomes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/robust_blocks.h"
#include "decoder/robust_scan.h"
#include "decoder/robust_signal.h"
#include "core/run_record.h"
#include "decoder/takes.h"

// The largest chance of a wrong bit among the header's that still lets its
// name and addresses be announced.
constexpr double headerDoubtLimit = 1e-3;
// The largest chance of a wrong pass with which a block whose checksum
// matches as read, in step with its trailer, is still reported as loaded.
constexpr double asReadPassLimit = 1e-2;
// A bit whose confidence is at most this is one the robust reading is unsure of.
constexpr float unsureConfidence = 6.0f;
// The confidence of a bit that the classic decoding read from a cycle of a
// clear length, where the robust reading has none of its own.
constexpr float classicPlainConfidence = 8.0f;

// What the robust decoding knows of a program, for its detail line and the
// run's account: the data block good (as read, repaired, or as read though a
// chance pass is not quite unlikely), good but under a doubtful header or
// name, or failed, cut short, or missing.
enum class RobustVerdict {
    classicClean,
    classicConfirmed,
    classicRepaired,
    loaded,
    loadedDoubtful,
    repaired,
    dataGoodHeaderDoubtful,
    dataGoodNameDoubtful,
    failed,
    incomplete,
    noData,
};

// A reading's confidences held compactly, every value kept to the bit: most
// bits of a reading share a few values (the limits of its decisions), so
// each bit is a byte naming one of up to 255 values in `values`, and the
// rest follow in bit order in `others`. A quarter of the floats' room, and
// Unpack gives back exactly the list that was packed.
struct PackedConfidences {
    std::vector<float> values;
    std::vector<uint8_t> codes;    // per bit: its index in values, or packedOther
    std::vector<float> others;
};
constexpr uint8_t packedOther = 255;
PackedConfidences PackConfidences(const std::vector<float>& confidence);
std::vector<float> UnpackConfidences(const PackedConfidences& packed);

// One program as it will be reported.
struct FoundProgram {
    int64_t headerFrame = 0;
    int64_t dataFrame = 0;
    int64_t dataEndFrame = 0;           // where the data block's reading ended
    std::vector<uint8_t> header;        // 31 bytes
    std::vector<float> headerConfidence; // of the header bits, 8 per byte (empty: the classic reading's)
    bool hasData = false;
    std::vector<uint8_t> data;          // as read: data bytes and the checksum
    std::vector<uint8_t> repaired;      // the data bytes after the repair
    std::vector<float> confidence;      // of the data bits as read, 8 per byte
    std::vector<float> beyond;          // with further takes: the bits behind the block
    bool inStep = false;                // the trailer follows the data block in step
    bool lostBits = false;              // erasures or cycles of no kind inside the data block
    bool fromClassic = false;
    bool classicRepair = false;         // the classic reading, repaired from its crest-decided bits
    bool confirmed = false;             // the classic reading, lined up with a robust one that agrees
    bool trusted = false;               // to be announced as loaded or repaired
    double headerDoubt = 0;             // how likely a bit of its addresses or name is wrong
    double nameDoubt = 0;               // that share of it that lies in the name
    RobustVerdict verdict = RobustVerdict::failed;
    RepairResult repair;
    std::string how;                    // channel and polarity
    SignalReport signal;
    std::string takesNote;              // with further takes: which held it, what each decided
    std::string takesConflict;          // takes that pass with different bytes
    std::vector<TakeUseNote> takeUse;   // the takes that held it, for the run's account
    // As DecodeStretch hands a program on: its data bits' confidences
    // packed, `confidence` empty, until they are looked at again (UnpackProgram
    // gives them back; ReadingOf reads either).
    PackedConfidences packed;
};
void PackProgram(FoundProgram& p);
void UnpackProgram(FoundProgram& p);

// How likely the file that a reading of a program writes is right, its
// header and its data block together (0 where its checksum fails as kept).
double ChanceRight(const FoundProgram& p);
// How much a reading of a program is worth against another reading of it:
// a trusted data block far above all, then the chance that the file is
// right, then a repair that passes, a header.
double ScoreOf(const FoundProgram& p);

// A program as a robust reading found it, repaired and judged.
FoundProgram FromRobust(const RobustProgram& rp, const std::string& how, const SignalReport& report);
// The same from a reading no longer wanted: its data block is repaired in
// place rather than copied, and it is let go.
FoundProgram FromRobust(RobustProgram&& rp, const std::string& how, const SignalReport& report);
// A program as the classic decoding read it, trusted as it stands.
FoundProgram FromClassic(const ScannedProgram& sp);
// The classic reading of a program whose checksum failed, made to pass the
// way its recovery would: by changing bits that it decided by their crests.
// False where that is not safe.
bool ClassicRepair(const ScannedProgram& sp, FoundProgram& out);

// Where no reading of a program in all[from, to) is good enough alone, the
// readings whose blocks stayed in step taken together, each bit by the
// surest reading of it less the surest reading against it; all[best]
// becomes that when it scores better.
void CombineReadings(std::vector<FoundProgram>& all, size_t from, size_t to, size_t best);

// One reading of a program's header.
struct HeaderLook {
    std::vector<uint8_t> bytes;
    std::vector<float> confidence;
};
// A program whose header is in doubt takes the header of all its readings
// taken together bit by bit the same way, where that is clearer and gives
// the same program size; its trust follows.
void TakeSurestHeader(FoundProgram& p, const std::vector<HeaderLook>& readings);

// How a data block whose checksum matches as read is taken: loaded though
// unsure bits could cancel (`loose`), or saved as read and failed (`doubtful`).
struct AsReadJudgement {
    bool loose = false;
    bool doubtful = false;
};
AsReadJudgement JudgeAsRead(const FoundProgram& p);

// What the robust repair of a program that did not load comes to.
enum class RobustRepairOutcome {
    easy,                   // one bit changed: the easy recovery succeeds
    hard,                   // more bits changed: the hard recovery succeeds
    dataGoodHeaderDoubtful, // the data repaired, the header in doubt: written, still failed
    headerDoubtful,         // the header in doubt: the file kept as read
    chancePass,             // a chance pass too likely: the file kept as read
    failed,                 // nothing to take
};
RobustRepairOutcome RepairOutcomeOf(const FoundProgram& p);

// The verdict on a program once presented; `looseAsRead` as JudgeAsRead said.
RobustVerdict VerdictOf(const FoundProgram& p, bool looseAsRead);
// Probably good, or good under a header or name not all clear: neither ok nor failed.
bool VerdictDoubtful(RobustVerdict verdict);

// A program as a plain reading for the takes, and back: a take's or the
// takes' combined reading, judged by the robust repair and acceptance
// unless a take passed it by itself (`standing`); then it is that take's bytes.
TakeReading ReadingOf(const FoundProgram& p);
FoundProgram FromReading(const RobustProgram& reading, const TakeReading* standing, int64_t frame);
// The program to present for one program merged across the takes, from the
// main input's programs and the takes' readings (before the takes' notes).
FoundProgram ChooseMerged(const MergedProgram& m, const std::vector<FoundProgram>& programs,
                          const std::vector<TakeResult>& takes);


// The programs as bytes, and back, exactly as they are (for a worker that
// decodes pieces of the recording beside the run); decoding reads from `at`
// on and moves it past them, false on bytes that are not such a list.
void AppendEncodedPrograms(std::string& out, const std::vector<FoundProgram>& programs);
bool DecodeProgramsAt(const std::string& in, size_t& at, std::vector<FoundProgram>& programs);
