// core/run_record.cpp
#include "core/run_record.h"

#include "core/session.h"
#include "core/text.h"

// Builds the run's account as the decoding goes along and answers questions about it at the end.
// NoteHeader appends an entry to the programs, and the later notes write to the last one: header
// fields, data block, bits, data end, then repairs and verdict. Notes that find no entry are
// dropped. The inDataBlock flag, raised at the data block and lowered at its end or at the next
// header, decides whether doubtful bits are kept. Cycles are counted in one flat table, which
// stays empty, and so counts nothing, until it is zeroed here.
void StartCycleCounts(RunRecord& record) { record.cycleCounts.assign(256 * 256, 0); }

namespace {

// The counts of the cells added up by `key` (the cell's length or crest).
HistogramCounts AddedUp(const RunRecord& record, size_t (*key)(size_t cell))
{
    // The 32-bit cells are summed in 64 bits, so the sums cannot wrap; an empty table gives all
    // zeros.
    HistogramCounts counts{};
    for (size_t cell = 0; cell < record.cycleCounts.size(); cell++)
        counts[key(cell)] += record.cycleCounts[cell];
    return counts;
}

} // namespace

HistogramCounts CycleLengthHistogram(const RunRecord& record)
{
    // CycleIndex puts the length in the high byte: cell 2624 is 10 * 256 + 64, so length 10 and
    // crest 64.
    return AddedUp(record, [](size_t cell) { return cell >> 8; });
}

HistogramCounts CrestLevelHistogram(const RunRecord& record)
{
    return AddedUp(record, [](size_t cell) { return cell & 255; });
}

const char* StatusName(ProgramStatus status)
{
    switch (status) {
    case ProgramStatus::ok: return "ok";
    case ProgramStatus::repaired: return "repaired";
    case ProgramStatus::doubtful: return "doubtful";
    case ProgramStatus::failed: return "failed";
    case ProgramStatus::incomplete: return "incomplete";
    case ProgramStatus::skipped: return "skipped";
    }
    return "skipped";
}

const char* DataStateName(DataState state)
{
    switch (state) {
    case DataState::good: return "good";
    case DataState::probablyGood: return "probably good";
    case DataState::repaired: return "repaired";
    case DataState::doubtfulRepair: return "repaired, doubtful";
    case DataState::failed: return "failed";
    case DataState::incomplete: return "incomplete";
    case DataState::missing: return "missing";
    case DataState::notRead: return "not read";
    }
    return "not read";
}

const char* HeaderStateName(HeaderState state)
{
    switch (state) {
    case HeaderState::good: return "good";
    case HeaderState::doubtful: return "doubtful";
    case HeaderState::nameDoubtful: return "name doubtful";
    case HeaderState::failed: return "failed";
    }
    return "failed";
}

DataState DataStateOf(const ProgramNote& program)
{
    // A known verdict outranks the status; the status is only the fallback.
    if (program.verdict.known)
        return program.verdict.data;
    // dataSample stays -1 until NoteDataBlock sets it, so a program failed at its header shows its
    // data as missing, not failed.
    bool dataRead = program.dataSample >= 0;
    switch (program.status) {
    case ProgramStatus::ok: return DataState::good;
    case ProgramStatus::repaired: return DataState::repaired;
    case ProgramStatus::doubtful: return DataState::doubtfulRepair;
    case ProgramStatus::failed: return dataRead ? DataState::failed : DataState::missing;
    case ProgramStatus::incomplete: return dataRead ? DataState::incomplete : DataState::missing;
    case ProgramStatus::skipped: return DataState::notRead;
    }
    return DataState::notRead;
}

HeaderState HeaderStateOf(const ProgramNote& program)
{
    // Tested before the verdict, so that a verdict cannot make an unread or rejected header look
    // good.
    if (!program.headerRead || program.headerFailed)
        return HeaderState::failed;
    return program.verdict.known ? program.verdict.header : HeaderState::good;
}

StatusCounts CountStatuses(const RunRecord& record)
{
    StatusCounts counts{};
    // The status value is the index, so programStatusCount must grow with the enumeration.
    for (const ProgramNote& program : record.programs)
        counts[int(program.status)]++;
    return counts;
}

// Needs at least one entry. The reference must not be held across NoteHeader, whose append may
// move the entries.
ProgramNote& CurrentProgram(RunRecord& r) { return r.programs.back(); }

void NoteHeader(RunRecord& r, int64_t sample, int64_t shown)
{
    r.inDataBlock = false;
    r.programs.emplace_back();
    r.programs.back().headerSample = sample;
    r.programs.back().headerAt = shown;
}

void NoteHeaderFields(RunRecord& r, const ProgramState& p, const std::string& file)
{
    if (r.programs.empty())
        return;
    ProgramNote& program = CurrentProgram(r);
    program.headerRead = true;
    program.loadAddress = p.startAddress;
    program.endAddress = p.endAddress;
    program.size = p.programSize;
    program.file = file;
    program.name = HeaderNameText(p.headerBlock).text;
}

void NoteDataBlock(RunRecord& r, int64_t sample, int64_t shown)
{
    if (r.programs.empty())
        return;
    r.inDataBlock = r.enabled;      // the bits are noted for the reports alone
    ProgramNote& program = CurrentProgram(r);
    program.dataSample = sample;
    program.dataAt = shown;
    // Copied now, because a later NoteResumedPosition changes the run's offset while this block's
    // positions still need the old one.
    program.positionOffset = r.positionOffset;
    // Provisional: it stands if the reading never gets as far as NoteDataEnd.
    program.status = ProgramStatus::incomplete;
}

void NoteDataEnd(RunRecord& r, const ProgramState& p, const StopFlags& stop, int64_t sample, bool loaded)
{
    // Lowered before the empty check, so it falls in either case.
    r.inDataBlock = false;
    if (r.programs.empty())
        return;
    ProgramNote& program = CurrentProgram(r);
    program.dataEndSample = sample;
    program.computedChecksum = p.checksum;
    // Data bytes have indexes 0 to size - 1, so an index at the size means the checksum byte was
    // reached.
    program.checksumRead = p.byteIndex >= p.programSize;
    if (program.checksumRead)
        program.expectedChecksum = p.tapeChecksum;
    // The order matters: a loaded program is ok even if a quit was requested, and a quit hides a
    // wrong checksum. With size 100, stopping at byte 60 without a quit gives incomplete.
    if (loaded)
        program.status = ProgramStatus::ok;
    else if (stop.quitRequested)
        program.status = ProgramStatus::skipped;
    else if (program.checksumRead && p.tapeChecksum != p.checksum)
        program.status = ProgramStatus::failed;
    else
        program.status = ProgramStatus::incomplete;
}

void NoteStatus(RunRecord& r, ProgramStatus status)
{
    if (!r.programs.empty())
        CurrentProgram(r).status = status;
}

void NoteHeaderRejected(RunRecord& r, bool skipped)
{
    if (r.programs.empty())
        return;
    CurrentProgram(r).status = skipped ? ProgramStatus::skipped : ProgramStatus::failed;
    CurrentProgram(r).headerFailed = !skipped;
}

void NoteRepaired(RunRecord& r) { NoteStatus(r, ProgramStatus::repaired); }

void NoteDoubtfulRepair(RunRecord& r) { NoteStatus(r, ProgramStatus::doubtful); }

void NoteUncertainBit(RunRecord& r, int32_t byte, uint8_t bit, uint8_t value, uint8_t crest, int64_t length,
                      int64_t sample, int64_t shown)
{
    // NoteDataBlock raises the flag only when an entry exists and reports are enabled, so neither
    // is tested again here.
    if (r.inDataBlock)
        CurrentProgram(r).uncertainBits.push_back({byte, bit, value, crest, length, sample, shown});
}

void NoteLengthError(RunRecord& r, int32_t byte, uint8_t bit, int64_t length, int64_t sample, int64_t shown)
{
    if (r.inDataBlock)
        CurrentProgram(r).lengthErrors.push_back({byte, bit, length, sample, shown});
}

void NoteRepairedBit(RunRecord& r, int32_t byte, uint8_t bit)
{
    // Tests enabled rather than inDataBlock, so repairs found after the block's end are kept too.
    if (!r.enabled || r.programs.empty())
        return;
    std::vector<RepairedBitNote>& bits = CurrentProgram(r).repairedBits;
    // A bit already listed is not added twice.
    for (const RepairedBitNote& note : bits)
        if (note.byte == byte && note.bit == bit)
            return;
    bits.push_back({byte, bit});
}

void NoteVerdict(RunRecord& r, const ProgramVerdict& verdict)
{
    if (!r.programs.empty())
        CurrentProgram(r).verdict = verdict;
}

void NoteWarningLine(RunRecord& r, const std::string& line, bool first)
{
    if (!r.enabled)
        return;
    // A continuation line with no warning before it starts one, since back() needs an element.
    if (first || r.warnings.empty())
        r.warnings.emplace_back();
    r.warnings.back().push_back(line);
}

void NoteResumedPosition(RunRecord& r, const SoundInput& sound, const RunCounters& counters, int64_t streamPosition)
{
    if (!r.enabled)
        return;
    // Bytes per sample position: 1 for 8-bit mono, 4 for 16-bit stereo.
    int64_t frame = (sound.sixteenBit ? 2 : 1) * (sound.stereo ? 2 : 1);
    // With 4 bytes a position, stream position 5000 at sample 1000 gives offset 1000; stream
    // position 3000 gives -1000, so the offset may be negative.
    r.positionOffset = streamPosition - counters.samplePos * frame;
}
