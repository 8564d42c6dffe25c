// run/rom_run.cpp
#include "run/rom_run.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/rom_tape.h"
#include "input/stream_meter.h"
#include "input/tap_source.h"
#include "platform/files.h"
#include "run/present.h"

namespace {

constexpr size_t fastHeaderBytes = 31;

const char* TypeText(uint8_t type)
{
    return type == romBasicProgram ? "type 1, loaded at the BASIC start" : "type 3, loaded at its own address";
}

// Which copy decided how many bytes, for the detail line.
std::string SourceText(const RomBlockRead& block)
{
    RomSourceCounts c = CountSources(block);
    std::string text = "both copies " + std::to_string(c.bothCopies) + ", first copy " + std::to_string(c.firstCopy) +
                       ", second copy " + std::to_string(c.secondCopy);
    if (c.checksum > 0)
        text += ", checksum " + std::to_string(c.checksum);
    if (c.lost > 0)
        text += ", lost " + std::to_string(c.lost);
    return text;
}

// The header as the header step reads a fast-save one: the addresses, the
// type byte where the spare byte stands, the name and the first bytes after it.
std::vector<uint8_t> HeaderBytes(const RomFileRead& file)
{
    std::vector<uint8_t> bytes(fastHeaderBytes, 0);
    const std::vector<uint8_t>& h = file.header.bytes;
    bytes[0] = h[1];
    bytes[1] = h[2];
    bytes[2] = h[3];
    bytes[3] = h[4];
    bytes[4] = h[0];
    for (size_t i = 5; i < fastHeaderBytes && i < h.size(); i++)
        bytes[i] = h[i];
    return bytes;
}

// The end of a program's or a data file's load: its outcome line, the
// detail line of the format, the count and the file closed.
void FinishLoad(Session& s, bool loaded, const std::string& detail)
{
    ReportLoadOutcome(s, loaded);
    DetailLine(s.console, detail);
    s.counters.filesFound++;
    CloseProgramFile(s.output);
    if (!loaded)
        s.counters.programFailed = true;
}

// The report's note of the format and the copies' votes.
void NoteRomFormat(Session& s, const std::vector<RomBlockRead>& blocks)
{
    if (s.record.programs.empty())
        return;
    ProgramNote& p = CurrentProgram(s.record);
    p.format = "rom";
    for (const RomBlockRead& block : blocks) {
        RomSourceCounts c = CountSources(block);
        p.romBothCopies += c.bothCopies;
        p.romFirstCopy += c.firstCopy;
        p.romSecondCopy += c.secondCopy;
        p.romChecksum += c.checksum;
        p.romLost += c.lost;
    }
}

// The data block of a program whose header step made its file.
void LoadRomProgram(Session& s, const RomFileRead& file)
{
    if (file.data.empty()) {
        ReportOutcomeLine(s.console, s.program.programName + " - ?Load error: " + MessageOf(StepOutcome::noDataBeforeNextHeader));
        NoteStatus(s.record, ProgramStatus::incomplete);
        CloseProgramFile(s.output);
        s.counters.programFailed = true;
        return;
    }
    const RomBlockRead& data = file.data.front();
    s.counters.samplePos = data.position;
    PresentDataFound(s, s.counters.samplePos, ShownPosition(s.counters.samplePos));
    std::vector<uint8_t> bytes = data.bytes;
    bytes.push_back(data.tapeChecksum);
    bool loaded = LoadData(s, &bytes);
    // Bytes that neither copy gave are kept as read, but the program
    // has failed even where they happen to meet the checksum.
    bool voted = data.outcome == RomOutcome::ok || data.outcome == RomOutcome::repaired;
    if (loaded && !voted) {
        loaded = false;
        NoteOutcome(s.counters, StepOutcome::failedChecksum);
    }
    s.counters.samplePos = data.endPosition;
    NoteDataEnd(s.record, s.program, s.stop, s.counters.samplePos, loaded);
    if (!loaded && !voted && !s.stop.quitRequested)
        NoteStatus(s.record, ProgramStatus::failed);
    else if (loaded && data.outcome == RomOutcome::repaired)
        NoteRepaired(s.record);
    FinishLoad(s, loaded, std::string("  Tape format: C64 ROM, ") + TypeText(file.type) + "; bytes decided by " +
                           SourceText(data) + ".");
}

void PresentProgram(Session& s, const RomFileRead& file)
{
    s.counters.samplePos = file.header.position;
    PresentHeaderFound(s, s.counters.samplePos, ShownPosition(s.counters.samplePos));
    NoteRomFormat(s, file.data);
    std::vector<uint8_t> header = HeaderBytes(file);
    bool headerRead = ReadHeader(s, HeaderFile{}, &header);
    NoteHeaderStep(s, headerRead);
    if (headerRead)
        LoadRomProgram(s, file);
    ForgetOutputName(s.output, s.counters, headerRead);
}

// A data file: its header as a program's, then the bytes of its blocks
// behind their type byte, as NAME.SEQ.
void PresentDataFile(Session& s, const RomFileRead& file)
{
    s.counters.samplePos = file.header.position;
    PresentHeaderFound(s, s.counters.samplePos, ShownPosition(s.counters.samplePos));
    NoteRomFormat(s, file.data);
    std::vector<uint8_t> header = HeaderBytes(file);
    HeaderFile seq;
    seq.extension = ".SEQ";
    seq.loadAddress = false;
    bool headerRead = ReadHeader(s, seq, &header);
    NoteHeaderStep(s, headerRead);
    if (headerRead) {
        bool loaded = !file.data.empty();
        RomBlockRead all;
        for (const RomBlockRead& block : file.data) {
            for (size_t i = 1; i < block.bytes.size(); i++)
                WriteByte(s.output.outputFile, block.bytes[i]);
            loaded = loaded && (block.outcome == RomOutcome::ok || block.outcome == RomOutcome::repaired);
            all.source.insert(all.source.end(), block.source.begin(), block.source.end());
        }
        if (file.data.empty())
            NoteOutcome(s.counters, StepOutcome::noDataBeforeNextHeader);
        else if (!loaded)
            NoteOutcome(s.counters, StepOutcome::failedChecksum);
        if (!file.data.empty())
            NoteDataBlock(s.record, file.data.front().position, ShownPosition(file.data.front().position));
        NoteDataEnd(s.record, s.program, s.stop, file.data.empty() ? s.counters.samplePos : file.data.back().endPosition, loaded);
        if (!loaded && !s.stop.quitRequested)
            NoteStatus(s.record, file.data.empty() ? ProgramStatus::incomplete : ProgramStatus::failed);
        ReportLine(s.console, "");
        FinishLoad(s, loaded, "  Tape format: C64 ROM, data file of " + std::to_string(file.data.size()) +
                               " block(s); bytes decided by " + SourceText(all) + ".");
    }
    ForgetOutputName(s.output, s.counters, headerRead);
}

void PresentFile(Session& s, const RomFileRead& file)
{
    if (file.type == romEndOfTape) {
        ReportLine(s.console, "End-of-tape header (C64 ROM format) at " + NumberText(ShownPosition(file.header.position)) + ".");
    } else if (file.type == romBasicProgram || file.type == romProgram) {
        PresentProgram(s, file);
    } else if (file.type == romDataHeader) {
        PresentDataFile(s, file);
    } else {
        return;
    }
    s.program.blockSynced = false;
    ShowNewStatus(s.record, s.console);
    ReportLine(s.console, "-----------");
    ShowSeeking(s.console);
}

// The meter's pulses long enough for the format, as the decoder logs its
// cycles: whole samples, each ending where the next begins.
struct MeteredPulses {
    std::vector<RomPulse>* log;
    RomLogTrim trim;
    double floor;
    double position;      // where the next pulse begins
    int64_t lastEnd;
};

void TakeMetered(CycleMeter& meter, void* context)
{
    MeteredPulses& m = *static_cast<MeteredPulses*>(context);
    for (double pulse : meter.pulses) {
        int64_t start = std::llround(m.position);
        m.position += pulse;
        int64_t end = std::llround(m.position);
        if (pulse > m.floor && end - start < (int64_t(1) << 32) && end > start)
            KeepRomPulse(*m.log, m.trim, RomPulse{end, uint32_t(end - start)});
    }
    meter.pulses.clear();
}

} // namespace

void MeasureRomPulses(const Session& s)
{
    std::vector<RomPulse>& log = LoggedRomPulses();
    // An image's pulses are exact, and a recording whose log shows neither
    // a leader of the format nor the many cycles of one split by noise
    // holds none: the log stands.
    constexpr size_t splitLeaderHint = 1000;
    if (TapSourceActive() || (LoggedRomPulseCount() < splitLeaderHint && !HasRomLeader(log.data(), log.size())))
        return;
    log.clear();
    // A stream in which the meter finds no cycle holds no leader: reading it
    // through the meter would only confirm that.
    if (StreamMakesNoCycle())
        return;
    MeteredPulses m{&log, {}, romWideFactor * s.calibration.oneLength, 0, 0};
    // The pulses begin at the first sample of the stream's data.
    std::vector<RomPulse> pulses;
    m.log = &pulses;
    int64_t first = MeterStream(TakeMetered, &m);
    for (RomPulse& p : pulses)
        p.end += first;
    log = std::move(pulses);
}

void PresentRomFiles(Session& s, int64_t before)
{
    std::vector<RomPulse>& log = LoggedRomPulses();
    auto cut = std::lower_bound(log.begin(), log.end(), before,
                                [](const RomPulse& p, int64_t at) { return p.end < at; });
    size_t count = size_t(cut - log.begin());
    if (count == 0)
        return;
    std::vector<RomFileRead> files = ReadRomFiles(log.data(), count);
    log.erase(log.begin(), cut);
    if (files.empty())
        return;
    const int64_t samplePos = s.counters.samplePos;
    const bool blockSynced = s.program.blockSynced;
    const bool bitErrorSeen = s.program.bitErrorSeen;
    // At the end of the recording the files are still to be read from
    // their bytes: the steps stop at the end of input.
    const bool endOfInput = s.stop.endOfInput;
    s.stop.endOfInput = false;
    for (const RomFileRead& file : files) {
        if (s.stop.quitRequested)
            break;
        s.program.bitErrorSeen = false;
        s.program.blockSynced = false;
        PresentFile(s, file);
    }
    s.counters.samplePos = samplePos;
    s.program.blockSynced = blockSynced;
    s.program.bitErrorSeen = bitErrorSeen;
    s.stop.endOfInput = endOfInput;
}
