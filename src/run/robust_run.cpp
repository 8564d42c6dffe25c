// run/robust_run.cpp
#include "run/robust_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "decoder/robust_analysis.h"
#include "files/output_file.h"
#include "input/frame_layout.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"
#include "input/tap_source.h"
#include "run/repair.h"
#include "run/present.h"
#include "run/rom_run.h"
#include "run/takes_run.h"

namespace {

const char* VerdictText(RobustVerdict verdict)
{
    switch (verdict) {
    case RobustVerdict::classicClean: return "data good: read cleanly by the classic decoding";
    case RobustVerdict::classicConfirmed: return "data good: the classic reading, confirmed";
    case RobustVerdict::classicRepaired: return "data repaired: the classic reading's crest-decided bits";
    case RobustVerdict::loaded: return "data good: its checksum matches as read";
    case RobustVerdict::loadedDoubtful: return "data probably good: its checksum matches as read, but unsure bits could cancel";
    case RobustVerdict::repaired: return "data repaired";
    case RobustVerdict::dataGoodHeaderDoubtful: return "data good, header doubtful: its addresses are not all clear";
    case RobustVerdict::dataGoodNameDoubtful: return "data good, name doubtful: a character of it is not clear";
    case RobustVerdict::failed: return "failed";
    case RobustVerdict::incomplete: return "failed: the data block is incomplete";
    case RobustVerdict::noData: return "failed: no data block";
    }
    return "failed";
}

// The verdict for the run's account: what it knows of the data block and
// of the header, with the detail line's words.
ProgramVerdict VerdictNote(const FoundProgram& p)
{
    ProgramVerdict note;
    note.known = true;
    note.detail = VerdictText(p.verdict);
    switch (p.verdict) {
    case RobustVerdict::classicClean:
    case RobustVerdict::classicConfirmed:
    case RobustVerdict::loaded:
    case RobustVerdict::dataGoodHeaderDoubtful:
    case RobustVerdict::dataGoodNameDoubtful: note.data = DataState::good; break;
    case RobustVerdict::loadedDoubtful: note.data = DataState::probablyGood; break;
    case RobustVerdict::classicRepaired:
    case RobustVerdict::repaired: note.data = DataState::repaired; break;
    case RobustVerdict::failed: note.data = DataState::failed; break;
    case RobustVerdict::incomplete: note.data = DataState::incomplete; break;
    case RobustVerdict::noData: note.data = DataState::missing; break;
    }
    if (p.headerDoubt >= headerDoubtLimit)
        note.header = p.nameDoubt >= p.headerDoubt - p.nameDoubt ? HeaderState::nameDoubtful : HeaderState::doubtful;
    return note;
}

// Why a header has no data block, and the words for it.
enum class MissingData : uint8_t { nextHeader, recordingEnded };
const char* const missingDataTexts[] = {
    "Data block not found before the next header",
    "Data block not found before the end of the recording",
};

// The recording as the robust decoding sees it.
RobustLayout LayoutOfSession()
{
    const Session& s = session;
    RobustLayout layout;
    int32_t rate = s.sound.wavFormat.sampleRate;
    layout.sampleRate = rate >= 4000 ? double(rate) : 44100.0;
    layout.frames = SessionFrames(InstalledProducer().size);
    layout.stereo = s.sound.stereo;
    layout.channel = s.options.channel;
    layout.exactPulses = s.sound.tapInput;
    return layout;
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Between the long steps of the analysis: the progress bar moves, and Esc
// or Q stops the run as it does during the classic decoding.
bool QuitAsked()
{
    Session& s = session;
    ShowProgress(s.console, s.sound);
    LookForKey(s.console, s.console.lastKey);
    if (IsQuitKey(s.console.lastKey))
        s.stop.quitRequested = true;
    return s.stop.quitRequested;
}

// The progress bar follows the analysis through the recording.
void Reached(int64_t frame)
{
    Session& s = session;
    s.sound.bytesConsumed = frame * (s.sound.soundFileSize / std::max<int64_t>(1, LayoutOfSession().frames));
}

// The whole recording read by the robust decoding, without a word.
std::vector<FoundProgram> Analyse()
{
    Session& s = session;
    RobustEvents events;
    events.reached = Reached;
    events.quitAsked = QuitAsked;
    RobustAnalysis analysis = AnalyseRecording(LayoutOfSession(), events);
    s.stop.quitRequested = analysis.quit;
    s.stop.endOfInput = false;
    return std::move(analysis.programs);
}

void ReportDecision(const FoundProgram& p)
{
    if (p.fromClassic && p.confirmed) {
        DetailLine(session.console, "Robust: read by the classic decoding; the robust reading from " + p.how +
                   " agrees on every bit it is sure of.");
        return;
    }
    if (p.fromClassic) {
        DetailLine(session.console, "Robust: read cleanly by the classic decoding.");
        return;
    }
    DetailLine(session.console, "Robust: read from " + p.how + ".");
    DetailLine(session.console, "Robust: 0 bit " + Fixed(p.signal.zeroLength, 1) + " and 1 bit " + Fixed(p.signal.oneLength, 1) +
               " samples at the start, lengths followed through the recording.");
}

std::string ChanceText(double chance)
{
    if (chance <= 1e-9)
        return "below 1 in 1000000000";
    return "about 1 in " + std::to_string(int64_t(std::llround(1.0 / chance)));
}

// Writes the repaired program over its file, as the classic recovery does:
// the load address as saved, then the repaired bytes; false when it cannot.
bool WriteRepaired(const FoundProgram& p)
{
    Session& s = session;
    std::vector<uint8_t> buffer(p.repaired.size() + 2);
    std::copy(p.repaired.begin(), p.repaired.end(), buffer.begin());
    ShortString name = s.options.longNames ? ShortPathOf(s.output.outputName) : s.output.outputName;
    return WriteRepairedProgram(s.output, s.counters, buffer.data(), uint32_t(p.repaired.size()), name);
}

// The bits a written repair changed, for the run's account.
void NoteRobustRepair(const RepairResult& r)
{
    for (const RepairResult::Change& c : r.changes)
        NoteRepairedBit(session.record, int32_t(c.byteIndex), uint8_t(c.bitNumber));
    NoteRepaired(session.record);
}

void Repair(const FoundProgram& p)
{
    ReportLine(session.console, "Attempting to recover..." + session.output.outputName + " press S to skip.");
    const RepairResult& r = p.repair;
    if (r.passed) {
        for (const RepairResult::Change& c : r.changes)
            DetailLine(session.console, "Robust: byte " + NumberText(c.byteIndex) + " bit " + NumberText(c.bitNumber) +
                       " changed from " + NumberText(c.from) + " to " + NumberText(1 - c.from) +
                       (p.classicRepair ? " (decided by its crest in the classic decoding)"
                        : c.swapped     ? " (read the other way round with its neighbour)"
                                        : " (least confident of its bit position)"));
        DetailLine(session.console, "Robust: " + std::to_string(r.changes.size()) + " bit(s) changed, chance of a wrong pass " +
                   ChanceText(r.chanceWrong) + ".");
    } else {
        DetailLine(session.console, "Robust: the data block is incomplete; nothing to repair.");
    }
    const RobustRepairOutcome outcome = RepairOutcomeOf(p);
    if (outcome == RobustRepairOutcome::easy) {
        ReportLine(session.console, "  Easy recovery was successful - Program is probably OK.");
        if (WriteRepaired(p))
            NoteRobustRepair(r);
        return;
    }
    ReportLine(session.console, "  Easy recovery was unsuccessful");
    switch (outcome) {
    case RobustRepairOutcome::hard:
        ReportLine(session.console, "  Hard recovery was successful");
        if (WriteRepaired(p))
            NoteRobustRepair(r);
        return;
    case RobustRepairOutcome::dataGoodHeaderDoubtful:
        // The file gets the good data, the status stays failed.
        if (WriteRepaired(p))
            DetailLine(session.console, "Robust: the header's bits are not all clear; the file holds the repaired data.");
        break;
    case RobustRepairOutcome::headerDoubtful:
        DetailLine(session.console, "Robust: the header's bits are not all clear; the file is kept as read.");
        break;
    case RobustRepairOutcome::chancePass:
        DetailLine(session.console, "Robust: a chance pass is too likely; the file is kept as read.");
        break;
    case RobustRepairOutcome::easy:
    case RobustRepairOutcome::failed:
        break;
    }
    ReportLine(session.console, "  Hard recovery was unsuccessful");
}

// A header whose data block is missing: looked for up to the next header;
// after the last header, up to the end of the recording, which cut it off.
void PresentMissingData(FoundProgram& p, bool lastHeader)
{
    Session& s = session;
    p.verdict = RobustVerdict::noData;
    ReportOutcomeLine(s.console, s.program.programName + " - ?Load error: " +
                      missingDataTexts[int(lastHeader ? MissingData::recordingEnded : MissingData::nextHeader)]);
    NoteStatus(s.record, lastHeader ? ProgramStatus::incomplete : ProgramStatus::failed);
    CloseProgramFile();
}

// The data block loaded from the bytes the robust decoding settled on,
// judged as read, repaired where it did not load, and its verdict said.
void PresentData(FoundProgram& p)
{
    Session& s = session;
    s.counters.samplePos = p.dataFrame;
    PresentDataFound(s.counters.samplePos, ShownFramePosition(s.counters.samplePos));
    std::vector<uint8_t> bytes = p.data;
    if (bytes.size() < size_t(std::max(0, s.program.programSize)) + 1)
        bytes.resize(size_t(std::max(0, s.program.programSize)) + 1, 0);
    bool loaded = LoadData(&bytes);
    const AsReadJudgement asRead = JudgeAsRead(p);
    const bool looseAsRead = asRead.loose;
    bool checksumRead = s.program.byteIndex >= s.program.programSize;
    if (asRead.doubtful && checksumRead) {
        loaded = false;
        NoteOutcome(StepOutcome::failedChecksum);
    }
    NoteDataEnd(s.record, s.program, s.stop, p.dataEndFrame, loaded);
    if (asRead.doubtful && checksumRead && !s.stop.endOfInput && !s.stop.quitRequested)
        NoteStatus(s.record, ProgramStatus::failed);
    ReportLoadOutcome(loaded);
    s.counters.filesFound++;
    CloseProgramFile();
    if (!s.program.loadOk && !s.stop.quitRequested)
        Repair(p);
    p.verdict = VerdictOf(p, looseAsRead);
    // Data that is probably good, or good under a header or name that is
    // not all clear, is neither ok nor failed.
    if (VerdictDoubtful(p.verdict))
        NoteStatus(s.record, ProgramStatus::doubtful);
    if (looseAsRead)
        DetailLine(s.console, "Robust: unsure bits of the data block could still cancel in its checksum, chance of a "
                   "wrong pass " + ChanceText(p.repair.chanceWrong) + ".");
    if (!s.stop.quitRequested) {
        DetailLine(s.console, std::string("Robust: ") + VerdictText(p.verdict) + ".");
        NoteVerdict(s.record, VerdictNote(p));
    }
}

// One program through the stages every reading's program goes through,
// with the robust decoding's detail lines between them.
void PresentProgram(FoundProgram& p, bool lastHeader)
{
    Session& s = session;
    s.program.blockSynced = false;
    s.program.bitErrorSeen = false;
    s.counters.samplePos = p.headerFrame;
    PresentHeaderFound(s.counters.samplePos, ShownFramePosition(s.counters.samplePos));
    if (s.record.enabled && !s.record.programs.empty())
        CurrentProgram(s.record).takes = p.takeUse;
    ReportDecision(p);
    if (!p.takesConflict.empty())
        ReportOutcomeLine(s.console, p.takesConflict);
    bool headerRead = ReadHeader(HeaderFile{}, &p.header);
    NoteHeaderStep(headerRead);
    if (headerRead && !p.hasData)
        PresentMissingData(p, lastHeader);
    else if (headerRead)
        PresentData(p);
    if (!p.takesNote.empty())
        DetailLine(s.console, "Takes: " + s.program.programName.text + p.takesNote);
    ForgetOutputName(headerRead);
}

// With further takes: the main input's programs matched with theirs and
// combined; the takes that brought nothing say so in a line each.
void MergeInTakes(RobustRun& run)
{
    std::vector<TakeResult>& takes = run.takes;
    CollectTakes(takes);
    takes[0].readings.clear();
    for (const FoundProgram& p : run.programs)
        takes[0].readings.push_back(ReadingOf(p));
    std::vector<MergedProgram> merged = MergeAllTakes(takes);
    ReportTakeOutcomes(takes);
    std::vector<FoundProgram> programs;
    for (const MergedProgram& m : merged) {
        FoundProgram p = ChooseMerged(m, run.programs, takes);
        if (!m.conflicting.empty())
            p.takesConflict = ConflictLine(m.conflicting);
        p.takesNote = TakesNote(m, takes.size());
        programs.push_back(std::move(p));
    }
    run.programs = std::move(programs);
    run.takes.clear();
}

} // namespace

std::vector<TakeReading> ReadTakePrograms()
{
    std::vector<TakeReading> readings;
    for (const FoundProgram& p : Analyse())
        readings.push_back(ReadingOf(p));
    return readings;
}

void RobustSearchPass(RobustRun& run)
{
    Session& s = session;
    if (!run.analysed) {
        run.programs = Analyse();
        run.next = 0;
        run.analysed = true;
        MeasureRomPulses();
        if (!run.takes.empty())
            MergeInTakes(run);
    }

    ShowSeeking(s.console);

    bool more = run.next < run.programs.size();
    PresentRomFiles(more ? run.programs[run.next].headerFrame : romEverything);
    if (s.stop.quitRequested || run.next >= run.programs.size()) {
        ReportLine(s.console, "-----------");
        s.stop.endOfInput = true;
        return;
    }
    FoundProgram& p = run.programs[run.next++];
    PresentProgram(p, run.next >= run.programs.size());
    ShowNewStatus();
    ReportLine(s.console, "-----------");
}
