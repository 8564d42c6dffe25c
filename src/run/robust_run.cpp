// run/robust_run.cpp
#include "run/robust_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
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
#include "platform/files.h"
#include "platform/process.h"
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
    layout.costlyReads = s.sound.librarySound;
    // Such a file's piece is held as its bytes while it is read: a second
    // core's list of bits beside them would take the run past its memory.
    layout.twoCores = !layout.costlyReads;
    return layout;
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

constexpr int robustMapThreshold = 4 << 20;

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

// What the robust decoding may hold in all its processes together, and
// what a worker holds while it decodes a piece: the crossings, bits and
// packed readings of the piece, which grow with its cycles (as measured,
// about 60 bytes for each 0 bit's length of it), beside what every process
// holds. This process keeps the programs handed back, packed, meanwhile.
constexpr int64_t robustMemoryBudget = int64_t(64) << 20;
constexpr int64_t workerBaseBytes = int64_t(6) << 20;
constexpr double workerBytesPerZeroCycle = 64.0;
constexpr double keptBytesPerZeroCycle = 1.5;

// How many workers decode the pieces of a stretch: none with -j 1, in a
// recording's run of a batch (whose runs share the processors already), for
// a sound file read through a library (its reader cannot be shared), or
// while further takes are read beside; else as many as fit in the memory
// that this process leaves of the budget, a worker taking what the longest
// piece needs, up to as many as -j gives or one per processor, never more
// than there are pieces. Fewer than two: the pieces are decoded here.
size_t PieceWorkerCount(const RobustLayout& layout, const std::vector<FrameSpan>& pieces)
{
    const Session& s = session;
    if (s.options.jobs == 1 || std::getenv(childSummaryVariable) != nullptr || s.sound.librarySound || !s.options.takeNames.empty())
        return 0;
    const size_t most = std::min(pieces.size(), size_t(std::max(1, s.options.jobs > 0 ? s.options.jobs : ProcessorCount())));
    int64_t longest = 0, total = 0;
    for (const FrameSpan& piece : pieces) {
        longest = std::max(longest, piece.second - piece.first);
        total += piece.second - piece.first;
    }
    const double zero = ZeroGuess(layout);
    const int64_t worker = workerBaseBytes + int64_t(workerBytesPerZeroCycle * double(longest) / zero);
    const int64_t kept = OwnMemoryShare() + int64_t(keptBytesPerZeroCycle * double(total) / zero);
    const int64_t room = robustMemoryBudget - kept;
    return std::min(most, room > 0 ? size_t(room / worker) : size_t(0));
}

// In a worker: decodes its pieces and hands them back in that order; ends
// the worker.
[[noreturn]] void DecodeInWorker(int file, const RobustLayout& layout, const std::vector<FrameSpan>& pieces,
                                 const std::vector<size_t>& mine, bool lookEverywhere)
{
    // The worker reads the sound file beside the others: at a position of
    // its own, or not at all.
    if (!OwnFilePosition(session.sound.soundFile))
        EndProcess(1);
    RobustEvents quiet;
    quiet.reached = [](int64_t) {};
    quiet.quitAsked = [] { return false; };
    // Each piece's programs are handed on as soon as they are decoded; the
    // other workers have the other cores.
    RobustLayout alone = layout;
    alone.twoCores = false;
    for (size_t k : mine) {
        std::string part;
        AppendEncodedPrograms(part, DecodeStretch(alone, quiet, pieces[k].first, pieces[k].second, lookEverywhere));
        if (!AddWorkerResult(file, part))
            EndProcess(1);
    }
    EndWorker(file, "");
}

// The pieces of each of n workers, in their order: the longest first, each
// to the worker with the fewest frames so far, so that they end together.
std::vector<std::vector<size_t>> ShareOut(const std::vector<FrameSpan>& pieces, size_t n)
{
    std::vector<size_t> order(pieces.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    auto length = [&](size_t k) { return pieces[k].second - pieces[k].first; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length(a) > length(b); });
    std::vector<std::vector<size_t>> shares(n);
    std::vector<int64_t> load(n, 0);
    for (size_t k : order) {
        const size_t w = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        shares[w].push_back(k);
        load[w] += length(k);
    }
    return shares;
}

// The pieces shared out among workers; this process meanwhile takes each piece's programs as a
// worker hands them on (the progress bar moves with them), keeps the screen
// alive and hears Esc or Q, which stops them all. A worker that could not be
// started, or failed, leaves the pieces it did not hand on to the caller.
void DecodePiecesInWorkers(const RobustLayout& layout, const std::vector<FrameSpan>& pieces, bool lookEverywhere,
                           std::vector<std::vector<FoundProgram>>& decoded, std::vector<bool>& done)
{
    Session& s = session;
    const size_t workers = PieceWorkerCount(layout, pieces);
    if (workers < 2)
        return;
    struct Worker {
        int pid = -1;
        int file = -1;
        bool ended = false;
        int exitCode = -1;
        int64_t taken = 0;   // bytes of its file taken so far
        std::vector<size_t> pieces;
        size_t next = 0;     // the next of its pieces to take
    };
    const std::vector<std::vector<size_t>> shares = ShareOut(pieces, workers);
    std::vector<Worker> started;
    for (size_t w = 0; w < workers; w++) {
        Worker worker;
        worker.pid = StartWorker(worker.file);
        if (worker.pid == 0)
            DecodeInWorker(worker.file, layout, pieces, shares[w], lookEverywhere);
        if (worker.pid < 0)
            break;
        worker.pieces = shares[w];
        started.push_back(worker);
    }
    int64_t framesDone = 0;
    // The pieces a worker has handed on whole since the last look.
    auto take = [&](Worker& worker) {
        const std::string text = ChildTextFrom(worker.file, worker.taken);
        size_t at = 0;
        while (worker.next < worker.pieces.size() && at < text.size()) {
            size_t from = at;
            std::vector<FoundProgram> programs;
            if (!DecodeProgramsAt(text, at, programs)) {
                at = from;   // not all there yet
                break;
            }
            const size_t k = worker.pieces[worker.next++];
            decoded[k] = std::move(programs);
            done[k] = true;
            framesDone += pieces[k].second - pieces[k].first;
        }
        worker.taken += int64_t(at);
    };
    for (size_t left = started.size(); left > 0 && !s.stop.quitRequested;) {
        for (Worker& worker : started) {
            if (worker.ended)
                continue;
            worker.ended = AwaitWorker(worker.pid, left == started.size() ? 20 : 5, worker.exitCode);
            take(worker);
            if (worker.ended) {
                left--;
                TakeChildText(worker.file);
            }
        }
        Reached(pieces.front().first + framesDone);
        QuitAsked();
    }
    // After a quit: what the workers still at work have handed on so far.
    for (Worker& worker : started) {
        if (worker.ended)
            continue;
        StopWorker(worker.pid);
        take(worker);
        TakeChildText(worker.file);
    }
}

// The whole recording read by the robust decoding, without a word.
std::vector<FoundProgram> Analyse()
{
    Session& s = session;
    RobustEvents events;
    events.reached = Reached;
    events.quitAsked = QuitAsked;
    events.decodePieces = DecodePiecesInWorkers;
    // The decoding's large lists (crossings, cycles, bits of a piece) are
    // given back to the system as soon as they are let go, so that the
    // memory held is what is in use, not what once was.
    mallopt(M_MMAP_THRESHOLD, robustMapThreshold);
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
    return WriteRepairedProgram(s.console, s.output, s.counters, buffer.data(), uint32_t(p.repaired.size()), name);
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
    CloseProgramFile(s.output);
}

// The data block loaded from the bytes the robust decoding settled on,
// judged as read, repaired where it did not load, and its verdict said.
void PresentData(FoundProgram& p)
{
    Session& s = session;
    s.counters.samplePos = p.dataFrame;
    PresentDataFound(s, s.counters.samplePos, ShownFramePosition(s.counters.samplePos));
    std::vector<uint8_t> bytes = p.data;
    if (bytes.size() < size_t(std::max(0, s.program.programSize)) + 1)
        bytes.resize(size_t(std::max(0, s.program.programSize)) + 1, 0);
    bool loaded = LoadData(s, &bytes);
    const AsReadJudgement asRead = JudgeAsRead(p);
    const bool looseAsRead = asRead.loose;
    bool checksumRead = s.program.byteIndex >= s.program.programSize;
    if (asRead.doubtful && checksumRead) {
        loaded = false;
        NoteOutcome(s.counters, StepOutcome::failedChecksum);
    }
    NoteDataEnd(s.record, s.program, s.stop, p.dataEndFrame, loaded);
    if (asRead.doubtful && checksumRead && !s.stop.endOfInput && !s.stop.quitRequested)
        NoteStatus(s.record, ProgramStatus::failed);
    ReportLoadOutcome(s, loaded);
    s.counters.filesFound++;
    CloseProgramFile(s.output);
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
    PresentHeaderFound(s, s.counters.samplePos, ShownFramePosition(s.counters.samplePos));
    if (s.record.enabled && !s.record.programs.empty())
        CurrentProgram(s.record).takes = p.takeUse;
    ReportDecision(p);
    if (!p.takesConflict.empty())
        ReportOutcomeLine(s.console, p.takesConflict);
    bool headerRead = ReadHeader(s, HeaderFile{}, &p.header);
    NoteHeaderStep(s, headerRead);
    if (headerRead && !p.hasData)
        PresentMissingData(p, lastHeader);
    else if (headerRead)
        PresentData(p);
    if (!p.takesNote.empty())
        DetailLine(s.console, "Takes: " + s.program.programName.text + p.takesNote);
    ForgetOutputName(s.output, s.counters, headerRead);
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
        p.takesNote = TakesNote(m, p.takeUse, takes.size());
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
        MeasureRomPulses(s);
        if (!run.takes.empty())
            MergeInTakes(run);
    }

    ShowSeeking(s.console);

    bool more = run.next < run.programs.size();
    PresentRomFiles(s, more ? run.programs[run.next].headerFrame : romEverything);
    if (s.stop.quitRequested || run.next >= run.programs.size()) {
        ReportLine(s.console, "-----------");
        s.stop.endOfInput = true;
        return;
    }
    FoundProgram& p = run.programs[run.next++];
    PresentProgram(p, run.next >= run.programs.size());
    ShowNewStatus(s.record, s.console);
    ReportLine(s.console, "-----------");
}
