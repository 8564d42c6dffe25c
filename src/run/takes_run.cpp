// run/takes_run.cpp
#include "run/takes_run.h"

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
#include "run/present.h"
#include "run/robust_run.h"

namespace {

std::string TakeNumber(size_t take) { return "take " + std::to_string(take + 1); }

// Opens the take as the input and reads it; false when it cannot be read.
bool ReadTake(const std::string& name, TakeResult& take)
{
    Session& s = session;
    // Found as the main input is: by the name as typed, in the screen's code page.
    s.soundFileName = ShortString(Cp437OfUtf8(name));
    s.soundFilePath = ResolveExisting(s.soundFileName.c_str());
    if (!OpenSource(s.soundFile, ShortString(SoundFilePath())))
        return false;
    FormatLines lines;
    bool usable = IsTapFile() ? OpenTapSource(lines) : CheckSoundFile(lines);
    for (const ShortString& line : lines)
        take.formatLines.push_back(line.text);
    take.input = s.record.input;
    if (usable) {
        s.soundFileSize = s.sourceSize;
        if (!s.thresholdGiven)
            s.volumeThreshold = 0;
        AssessRecording();
        DeriveThresholds();
        SeekEven(0);
        s.samplePos = 0;
        take.readings = ReadTakePrograms();
    }
    if (s.librarySound)
        CloseLibrarySound();
    CloseFile(s.soundFile);
    return usable;
}

} // namespace

void ReadTakes()
{
    Session& s = session;
    if (s.takeNames.empty())
        return;
    std::vector<TakeResult> takes(1);
    takes[0].name = SoundFilePath();
    // Each take is read from the state the command line left, and the main
    // input starts from it again: only the readings are carried over.
    const Session start = s;
    for (const std::string& name : start.takeNames) {
        s.silentLines = true;
        s.record.enabled = false;
        TakeResult take;
        take.name = name;
        if (!ReadTake(name, take))
            take.outcome = TakeOutcome::unreadable;
        bool quit = s.quitRequested;
        ResetSampleSource();
        ResetBitDecoder(consoleDecoderEvents);
        ResetRobustRun();
        session = start;
        takes.push_back(std::move(take));
        if (quit) {
            s.quitRequested = true;
            break;
        }
    }
    KeepTakes(std::move(takes));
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
            ReportOutcomeLine(head + " cannot be read; the run goes on without it.");
            break;
        case TakeOutcome::noPrograms:
            ReportOutcomeLine(head + " holds none of the programs; the run goes on without it.");
            break;
        case TakeOutcome::otherTape:
            ReportOutcomeLine(head + " is of another tape: no header in common; the run goes on without it.");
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

std::string TakesNote(const MergedProgram& program, size_t takeCount)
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
        decided += (decided.empty() ? "; " : ", ") + TakeNumber(t) + " decided " +
                   std::to_string(program.decidedBits[t]) + (decided.empty() ? " bits" : "");
    }
    return note + decided;
}
