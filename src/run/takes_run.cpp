// run/takes_run.cpp
#include "run/takes_run.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "run/assess.h"
#include "console/lines.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "input/sample_source.h"
#include "input/sound_check.h"
#include "input/sound_library.h"
#include "input/tap_source.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/present.h"
#include "run/robust_run.h"

namespace {

std::string TakeNumber(size_t take) { return "take " + std::to_string(take + 1); }

// Opens the take as the input and checks its format (its lines and
// description go to `take`); false when it cannot be read.
bool OpenTake(const std::string& name, TakeResult& take)
{
    Session& s = session;
    // Found as the main input is: by the name as typed, in the screen's code page.
    s.sound.soundFileName = ShortString(Cp437OfUtf8(name));
    s.sound.soundFilePath = ResolveExisting(s.sound.soundFileName.c_str());
    if (!OpenSource(s.sound.soundFile, ShortString(SoundFilePath(s.sound))))
        return false;
    FormatLines lines;
    bool usable = IsTapFile(s.sound) ? OpenTapSource(s.options, s.sound, s.record.input, lines)
                                     : CheckSoundFile(s.options, s.sound, s.record.input, lines);
    for (const ShortString& line : lines)
        take.formatLines.push_back(line.text);
    take.input = s.record.input;
    return usable;
}

void CloseTake()
{
    Session& s = session;
    if (s.sound.librarySound)
        CloseLibrarySound();
    CloseFile(s.sound.soundFile);
}

// Opens the take as the input and reads it; false when it cannot be read.
bool ReadTake(const std::string& name, TakeResult& take)
{
    Session& s = session;
    bool usable = OpenTake(name, take);
    if (usable) {
        s.sound.soundFileSize = s.sound.sourceSize;
        if (!s.options.thresholdGiven)
            s.calibration.volumeThreshold = 0;
        AssessRecording(s);
        DeriveThresholds(s.calibration);
        SeekEven(0);
        s.counters.samplePos = 0;
        take.readings = ReadTakePrograms();
    }
    CloseTake();
    return usable;
}

// The data blocks that take `t` lost, read again from it in this process
// beside the input being read (in an input record of their own, the
// session as it was afterwards): each one that lines up with the other
// takes' readings of it is put in place.
void ReadLostBlocksOf(size_t t, const std::vector<LostBlock>& lost, std::vector<MergedProgram>& merged,
                      std::vector<TakeResult>& takes)
{
    Session& s = session;
    const Session start = s;
    Input& before = InstalledInput();
    std::vector<std::pair<const LostBlock*, TakeReading>> found;
    {
        Input input;
        InstallInput(input);
        s.console.silentLines = true;
        s.record.enabled = false;
        s.sound.librarySound = false;
        s.sound.soundFile = FileHandle{};   // the input's own file stays open
        TakeResult scratch;
        if (OpenTake(takes[t].name, scratch)) {
            const int32_t rate = s.sound.wavFormat.sampleRate;
            for (const LostBlock& block : lost) {
                TakeReading reading;
                if (block.take == t && ReadLostBlock(block, rate >= 4000 ? double(rate) : 44100.0, s.sound.stereo, reading))
                    found.push_back({&block, std::move(reading)});
            }
        }
        CloseTake();
        InstallInput(before);
    }
    session = start;
    for (auto& [block, reading] : found)
        AddLostReading(merged, takes, *block, std::move(reading));
}
// Reads one take in this process from the state the command line left,
// and goes back to it: only the take's readings are carried over. True when
// the user asked to quit.
bool ReadTakeHere(TakeResult& take, const Session& start)
{
    Session& s = session;
    s.console.silentLines = true;
    s.record.enabled = false;
    if (!ReadTake(take.name, take))
        take.outcome = TakeOutcome::unreadable;
    for (TakeReading& r : take.readings)
        KeepWhatIsNeeded(r);
    bool quit = s.stop.quitRequested;
    ResetSampleSource();
    ResetBitDecoder(ConsoleDecoderEvents(s));
    session = start;
    if (quit)
        s.stop.quitRequested = true;
    return quit;
}

// How many worker processes read the takes beside the main input: none
// with -j 1 or in a recording's run of a batch (whose runs share the
// processors already): the takes are read here, one after the other; else
// one less than -j gives, or one per two takes (each worker reads two in
// turn: about the time of two robust readings, with one process fewer
// holding a reading's memory at once) and at most one per two processors
// (a robust reading keeps two busy).
size_t WorkerCount(size_t takeCount)
{
    const Session& s = session;
    if (s.options.jobs == 1 || std::getenv(childSummaryVariable) != nullptr)
        return 0;
    if (s.options.jobs > 0)
        return std::min(takeCount, size_t(s.options.jobs - 1));
    const size_t free = size_t(std::max(1, ProcessorCount() / 2));
    return std::min((takeCount + 1) / 2, free);
}

} // namespace

std::vector<TakeResult> ReadTakes()
{
    Session& s = session;
    if (s.options.takeNames.empty())
        return {};
    std::vector<TakeResult> takes(1 + s.options.takeNames.size());
    takes[0].name = SoundFilePath(s.sound);
    for (size_t t = 1; t < takes.size(); t++)
        takes[t].name = s.options.takeNames[t - 1];
    const Session start = s;
    // Worker w reads the takes w + 1, w + 1 + workers, ... while this
    // process reads the main input; a take whose worker could not be
    // started is read here first.
    const size_t workers = WorkerCount(takes.size() - 1);
    for (size_t w = 0; w < workers; w++) {
        int file = -1;
        int pid = StartWorker(file);
        if (pid == 0) {
            std::string result;
            for (size_t t = w + 1; t < takes.size(); t += workers) {
                ReadTakeHere(takes[t], start);
                AppendEncodedTake(result, takes[t]);
            }
            EndWorker(file, result);
        }
        if (pid < 0)
            break;
        for (size_t t = w + 1; t < takes.size(); t += workers)
            takes[t].workerPid = pid;
        takes[w + 1].workerFile = file;
    }
    for (size_t t = 1; t < takes.size(); t++) {
        if (takes[t].workerPid >= 0)
            continue;
        if (ReadTakeHere(takes[t], start)) {
            // Quit: the takes not read yet are left out.
            for (size_t u = takes.size(); u-- > t + 1;)
                if (takes[u].workerPid < 0)
                    takes.erase(takes.begin() + long(u));
            break;
        }
    }
    return takes;
}

void CollectTakes(std::vector<TakeResult>& takes)
{
    Session& s = session;
    std::vector<bool> left(takes.size(), false);
    for (size_t t = 1; t < takes.size(); t++) {
        if (takes[t].workerFile < 0)
            continue;
        const int pid = takes[t].workerPid;
        int exitCode = -1;
        // The screen stays alive and Esc or Q still stops the run.
        while (!s.stop.quitRequested && !AwaitWorker(pid, 50, exitCode)) {
            ShowProgress(s.console, s.sound);
            LookForKey(s.console, s.console.lastKey);
            if (IsQuitKey(s.console.lastKey))
                s.stop.quitRequested = true;
        }
        const bool ended = !s.stop.quitRequested;
        if (!ended)
            StopWorker(pid);
        std::string result = TakeChildText(takes[t].workerFile);
        size_t at = 0;
        for (size_t u = t; u < takes.size(); u++) {
            if (takes[u].workerPid != pid)
                continue;
            takes[u].workerPid = -1;
            if (!ended)
                left[u] = true;
            else if (exitCode != 0 || !DecodeTakeAt(result, at, takes[u])) {
                takes[u].outcome = TakeOutcome::unreadable;
                takes[u].readings.clear();
            }
        }
    }
    // After a quit the takes not read to the end are left out.
    for (size_t t = takes.size(); t-- > 1;)
        if (left[t])
            takes.erase(takes.begin() + long(t));
}

std::vector<MergedProgram> MergeAllTakes(std::vector<TakeResult>& takes)
{
    std::vector<MergedProgram> merged = MatchTakes(takes);
    const std::vector<LostBlock> lost = LostBlocks(merged, takes);
    for (size_t t = 0; t < takes.size() && !session.stop.quitRequested; t++)
        if (std::any_of(lost.begin(), lost.end(), [t](const LostBlock& block) { return block.take == t; }))
            ReadLostBlocksOf(t, lost, merged, takes);
    CombineTakes(merged, takes);
    return merged;
}

void ReportTakeOutcomes(const std::vector<TakeResult>& takes)
{
    static const char* const outcomeNames[] = {"used", "unreadable", "no programs", "another tape"};
    for (size_t t = 1; t < takes.size(); t++) {
        if (session.record.enabled)
            session.record.takes.push_back(
                {takes[t].name, outcomeNames[size_t(takes[t].outcome)], takes[t].formatLines, takes[t].input});
        const std::string head = "Take " + std::to_string(t + 1) + " (" + Cp437OfUtf8(takes[t].name) + ")";
        switch (takes[t].outcome) {
        case TakeOutcome::used:
            break;
        case TakeOutcome::unreadable:
            ReportOutcomeLine(session.console, head + " cannot be read; the run goes on without it.");
            break;
        case TakeOutcome::noPrograms:
            ReportOutcomeLine(session.console, head + " holds none of the programs; the run goes on without it.");
            break;
        case TakeOutcome::otherTape:
            ReportOutcomeLine(session.console, head + " is of another tape: no header in common; the run goes on without it.");
            break;
        }
    }
}

std::string ConflictLine(const std::vector<int>& takes)
{
    std::string line = "Takes: ";
    for (size_t k = 0; k < takes.size(); k++)
        line += (k == 0 ? "" : k + 1 == takes.size() ? " and " : ", ") + TakeNumber(size_t(takes[k]));
    return line + " pass their checksums with different bytes; none of them is taken.";
}

std::string TakesNote(const MergedProgram& program, const std::vector<TakeUseNote>& use, size_t takeCount)
{
    int holding = 0, first = -1;
    for (size_t t = 0; t < takeCount; t++)
        if (program.readingOf[t] >= 0) {
            holding++;
            if (first < 0)
                first = int(t);
        }
    std::string note = " from " + std::to_string(holding) + (holding == 1 ? " take" : " takes");
    if (holding == 1)
        return note + " (" + TakeNumber(size_t(first)) + " alone)";
    if (!program.conflicting.empty())
        return note;
    if (program.standing >= 0)
        return note + "; " + TakeNumber(size_t(program.standing)) + " passed it by itself";
    std::string decided;
    for (size_t t = 0; t < takeCount; t++) {
        if (program.readingOf[t] < 0 || int(t) == first)
            continue;
        int bits = 0;
        for (const TakeUseNote& note : use)
            if (note.take == int(t) + 1)
                bits = note.decided;
        decided += (decided.empty() ? "; " : ", ") + TakeNumber(t) + " decided " + std::to_string(bits) +
                   (decided.empty() ? " bits" : "");
    }
    return note + decided;
}
