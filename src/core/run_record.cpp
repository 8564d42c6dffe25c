// core/run_record.cpp
#include "core/run_record.h"

#include "core/session.h"
#include "core/text.h"

void StartCycleCounts() { session.record.cycleCounts.assign(256 * 256, 0); }

namespace {

// The counts of the cells added up by `key` (the cell's length or crest).
HistogramCounts AddedUp(const RunRecord& record, size_t (*key)(size_t cell))
{
    HistogramCounts counts{};
    for (size_t cell = 0; cell < record.cycleCounts.size(); cell++)
        counts[key(cell)] += record.cycleCounts[cell];
    return counts;
}

} // namespace

HistogramCounts CycleLengthHistogram(const RunRecord& record)
{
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
    if (program.verdict.known)
        return program.verdict.data;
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
    if (!program.headerRead || program.headerFailed)
        return HeaderState::failed;
    return program.verdict.known ? program.verdict.header : HeaderState::good;
}

StatusCounts CountStatuses(const RunRecord& record)
{
    StatusCounts counts{};
    for (const ProgramNote& program : record.programs)
        counts[int(program.status)]++;
    return counts;
}

ProgramNote& CurrentProgram() { return session.record.programs.back(); }

void NoteHeader(int64_t sample, int64_t shown)
{
    RunRecord& r = session.record;
    r.inDataBlock = false;
    r.programs.emplace_back();
    r.programs.back().headerSample = sample;
    r.programs.back().headerAt = shown;
}

void NoteHeaderFields(const std::string& file)
{
    const Session& s = session;
    if (s.record.programs.empty())
        return;
    ProgramNote& program = CurrentProgram();
    program.headerRead = true;
    program.loadAddress = s.program.startAddress;
    program.endAddress = s.program.endAddress;
    program.size = s.program.programSize;
    program.file = file;
    program.name = HeaderNameText(s.program.headerBlock).text;
}

void NoteDataBlock(int64_t sample, int64_t shown)
{
    RunRecord& r = session.record;
    if (r.programs.empty())
        return;
    r.inDataBlock = r.enabled;      // the bits are noted for the reports alone
    ProgramNote& program = CurrentProgram();
    program.dataSample = sample;
    program.dataAt = shown;
    program.positionOffset = r.positionOffset;
    program.status = ProgramStatus::incomplete;
}

void NoteDataEnd(int64_t sample, bool loaded)
{
    const Session& s = session;
    RunRecord& r = session.record;
    r.inDataBlock = false;
    if (r.programs.empty())
        return;
    ProgramNote& program = CurrentProgram();
    program.dataEndSample = sample;
    program.computedChecksum = s.program.checksum;
    program.checksumRead = s.program.byteIndex >= s.program.programSize;
    if (program.checksumRead)
        program.expectedChecksum = s.program.tapeChecksum;
    if (loaded)
        program.status = ProgramStatus::ok;
    else if (s.stop.quitRequested)
        program.status = ProgramStatus::skipped;
    else if (program.checksumRead && s.program.tapeChecksum != s.program.checksum)
        program.status = ProgramStatus::failed;
    else
        program.status = ProgramStatus::incomplete;
}

void NoteStatus(ProgramStatus status)
{
    RunRecord& r = session.record;
    if (!r.programs.empty())
        CurrentProgram().status = status;
}

void NoteHeaderRejected(bool skipped)
{
    RunRecord& r = session.record;
    if (r.programs.empty())
        return;
    CurrentProgram().status = skipped ? ProgramStatus::skipped : ProgramStatus::failed;
    CurrentProgram().headerFailed = !skipped;
}

void NoteRepaired() { NoteStatus(ProgramStatus::repaired); }

void NoteDoubtfulRepair() { NoteStatus(ProgramStatus::doubtful); }

void NoteUncertainBit(int32_t byte, uint8_t bit, uint8_t value, uint8_t crest, int64_t length, int64_t sample,
                      int64_t shown)
{
    RunRecord& r = session.record;
    if (r.inDataBlock)
        CurrentProgram().uncertainBits.push_back({byte, bit, value, crest, length, sample, shown});
}

void NoteLengthError(int32_t byte, uint8_t bit, int64_t length, int64_t sample, int64_t shown)
{
    RunRecord& r = session.record;
    if (r.inDataBlock)
        CurrentProgram().lengthErrors.push_back({byte, bit, length, sample, shown});
}

void NoteRepairedBit(int32_t byte, uint8_t bit)
{
    RunRecord& r = session.record;
    if (!r.enabled || r.programs.empty())
        return;
    std::vector<RepairedBitNote>& bits = CurrentProgram().repairedBits;
    for (const RepairedBitNote& note : bits)
        if (note.byte == byte && note.bit == bit)
            return;
    bits.push_back({byte, bit});
}

void NoteVerdict(const ProgramVerdict& verdict)
{
    RunRecord& r = session.record;
    if (!r.programs.empty())
        CurrentProgram().verdict = verdict;
}

void NoteWarningLine(const std::string& line, bool first)
{
    RunRecord& r = session.record;
    if (!r.enabled)
        return;
    if (first || r.warnings.empty())
        r.warnings.emplace_back();
    r.warnings.back().push_back(line);
}

void NoteResumedPosition(int64_t streamPosition)
{
    Session& s = session;
    if (!s.record.enabled)
        return;
    int64_t frame = (s.sound.sixteenBit ? 2 : 1) * (s.sound.stereo ? 2 : 1);
    s.record.positionOffset = streamPosition - s.counters.samplePos * frame;
}
