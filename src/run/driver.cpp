// run/driver.cpp
#include "run/driver.h"

#include <string>
#include <utility>

#include "run/assess.h"
#include "console/lines.h"
#include "run/options.h"
#include "run/tap_output.h"
#include "core/session.h"
#include "decoder/sync.h"
#include "files/output_file.h"
#include "input/sample_source.h"
#include "input/sound_check.h"
#include "input/sound_library.h"
#include "input/tap_source.h"
#include "input/wav_reader.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/stream_spool.h"
#include "run/repair.h"
#include "run/batch.h"
#include "run/present.h"
#include "run/report.h"
#include "run/robust_run.h"
#include "run/rom_run.h"
#include "run/takes_run.h"

namespace {

const char* const noLog = "**no log**";

void ReportSettings(ConsoleLog& console, const Options& options, const SoundInput& sound,
                    const TapeCalibration& calibration)
{
    ReportLine(console, "Using volume treshold: " + NumberText(calibration.volumeThreshold));
    if (calibration.volumeThreshold != 0)
        ReportLine(console, "If loading persistently fails, try volume treshold 0.");
    if (sound.stereo) {
        if (options.channel == 'B')
            ReportLine(console, "Using left and right stereo channels");
        else if (options.channel == 'L')
            ReportLine(console, "Using left channel only");
        else if (options.channel == 'R')
            ReportLine(console, "Using right channel only");
    }
    if (options.invertMask == 255)
        ReportLine(console, "Inversing waveform");
    ReportLine(console, "Current (save) directory:" + ShortString(CurrentDirectory()));
    if (options.longNames)
        ReportLine(console, "Using long (Windows 95/98) filenames");
    else
        ReportLine(console, "Using short (DOS) filenames (use the -95 option for long WIN95 names)");
    if (options.autoMode)
        ReportLine(console, "Automatic mode");
    if (console.logEnabled)
        ReportLine(console, "Output recorded to log: " + options.logFileName);
}

// Closes the sound file, repairs the saved program, and reopens the sound
// file at the position that the reader reported before the repair. A
// sound file that cannot be opened again ends the run as any unexpected
// file failure does: one line naming it and the error, and the error number
// as the exit code. True when the repair was found and written.
bool RecoverSavedProgram(Session& s)
{
    ReportLine(s.console, "Attempting to recover..." + s.output.outputName + " press S to skip.");
    int64_t savedPosition = SourcePosition();
    CloseFile(s.sound.soundFile);
    int64_t savedConsumed = s.sound.bytesConsumed;
    bool repaired = RecoverProgram(s, s.output.outputName, s.program.dodgyCount);
    if (!OpenSource(s.sound.soundFile, ShortString(SoundFilePath(s.sound))))
        FileFailure(s.sound.soundFile.failure, "reopen", SoundFilePath(s.sound));
    if (s.sound.librarySound)
        OpenSourceWith(LibraryProducer());
    ReinstallTapSource(s.sound);
    SeekEven(savedPosition);
    s.sound.bytesConsumed += savedConsumed;
    return repaired;
}

} // namespace

void SearchAll(Session& s, std::vector<TakeResult> takes)
{
    RobustRun robust;
    robust.takes = std::move(takes);
    while (!s.stop.quitRequested && !s.stop.endOfInput) {
        if (s.options.robust)
            RobustSearchPass(robust);
        else
            SearchPass(s);
    }
}

namespace {

// The data block of a program whose header step made its file: the sync
// search, the load, and a repair where the load failed on doubts alone.
void ClassicDataStep(Session& s)
{
    if (!FindSync(s, 0)) {
        ReportLine(s.console, s.counters.lastError);
        NoteStatus(s.record, s.stop.quitRequested ? ProgramStatus::skipped : ProgramStatus::incomplete);
        return;
    }
    PresentDataFound(s, s.counters.samplePos, ShownPosition(s.counters.samplePos));
    ReportLoadOutcome(s, LoadData(s));
    NoteDataEnd(s.record, s.program, s.stop, s.counters.samplePos, s.program.loadOk);
    s.counters.filesFound++;
    CloseProgramFile(s.output);
    bool repaired = false;
    if (!s.program.loadOk && !s.program.bitErrorSeen && !s.stop.quitRequested && !s.stop.endOfInput) {
        repaired = RecoverSavedProgram(s);
        NoteResumedPosition(s.record, s.sound, s.counters, SourcePosition());
    }
    if (!s.program.loadOk && !repaired)
        s.counters.programFailed = true;
}

} // namespace

void SearchPass(Session& s)
{
    s.program.blockSynced = false;
    s.program.bitErrorSeen = false;

    ShowSeeking(s.console);

    bool headerFound = FindSync(s, 1);
    // The ROM-format files before this header (or all, at the end) first.
    PresentRomFiles(s, headerFound ? s.counters.samplePos : romEverything);
    if (headerFound && !s.stop.quitRequested) {
        s.program.blockSynced = false;
        PresentHeaderFound(s, s.counters.samplePos, ShownPosition(s.counters.samplePos));
        bool headerRead = ReadHeader(s);
        NoteHeaderStep(s, headerRead);
        if (headerRead)
            ClassicDataStep(s);
        ForgetOutputName(s.output, s.counters, headerRead);
    }
    ShowNewStatus(s.record, s.console);
    ReportSoundFault(s.console, s.sound);
    ReportLine(s.console, "-----------");
}

namespace {

// The exit code of a run that went through: a failed output first, then
// any program the user should look at, or none found at all.
int OutcomeCode(const Session& s, const StatusCounts& counts)
{
    if (s.counters.outputFailed)
        return exitCannotCreate;
    // A program lost for want of a file (s.counters.writeFailed) is a failed one.
    if (s.record.programs.empty() || NeedsAttention(counts) || s.counters.programFailed || s.counters.writeFailed)
        return exitAttention;
    return 0;
}

// The summary and the end of the process. `inputCode` is the exit code of an
// input that could not be read or used (0: it was).
[[noreturn]] void EndOfRun(Session& s, bool drawBar, int inputCode)
{
    if (drawBar)
        ShowProgressEnd();
    ReportSoundFault(s.console, s.sound);
    // A program whose data block never came keeps the file it has; a file
    // it replaces takes its name now, before the reports look at it.
    if (s.output.outputOpen) {
        CloseFile(s.output.outputFile);
        s.output.outputOpen = false;
    }
    WriteReports(s);
    StatusCounts counts = CountStatuses(s.record);
    // A hint for the screen and plain output: the log stays that of the
    // classic run.
    if (drawBar && !s.options.robust) {
        if (NeedsAttention(counts) || s.counters.programFailed)
            NoticeLine(s.console, "Some programs failed to load: the -R (--robust) decoding may get them back.");
        else if (s.record.programs.empty() && !s.stop.quitRequested)
            NoticeLine(s.console, "No program was found: the -R (--robust) decoding may find what this one missed.");
    }
    // The count is of every program whose data block was found, loaded or not,
    // as the line's "or found" says; the statuses tell which were loaded.
    ReportOutcomeLine(s.console, "END. " + NumberText(s.counters.filesFound) + " file(s) extracted or found. Press enter.");
    // The wait is for a user who reads the screen: output to a pipe or a
    // file shows nobody the prompt, so nothing waits for the Enter.
    if (!PlainOutput()) {
        std::string line;
        ReadLine(line, 255);
    }
    SetCursorShape(0);
    if (s.console.logEnabled)
        CloseFile(s.console.logFile);
    int exitCode = inputCode != 0 ? inputCode : OutcomeCode(s, counts);
    WriteBatchRow(s, exitCode);
    EndProcess(exitCode);
}

} // namespace

void ReportFormatLines(ConsoleLog& console, RunRecord& record, const FormatLines& lines)
{
    ReportLines(console, lines);
    for (const ShortString& line : lines)
        record.formatLines.push_back(line.text);
}

bool SpoolStreamInput(SoundInput& sound)
{
    const std::string name = sound.soundFileName == "-" ? std::string("-") : HostPathOf(SoundFilePath(sound).c_str());
    StreamKind kind = KindOfInput(name);
    if (kind == StreamKind::file)
        return true;
    if (kind == StreamKind::terminal)
        return false;
    std::string spool;
    int failure = 0;
    if (!SpoolStream(name, spool, failure))
        return false;
    sound.soundFilePath = spool;
    // Standard input has no name of its own: it is shown by the file's.
    if (sound.soundFileName == "-")
        sound.soundFileName = ShortString(spool);
    return true;
}

namespace {

// The log, when one is asked for; one that cannot be created ends the run.
void OpenLog(const Options& options, const SoundInput& sound, ConsoleLog& console)
{
    if (options.logFileName == noLog)
        return;
    if (CreateLogFile(RunFiles{options, sound, console}, console.logFile, options.logFileName) != 0) {
        ReportLine(console, "Error: Could not create log file");
        EndProcess(exitCannotCreate);
    }
    console.logEnabled = true;
}

// The sound file opened and its format reported; a file that cannot be
// opened ends the run with its summary, one that cannot be decoded at once.
void OpenSoundFile(Session& s)
{
    if (!SpoolStreamInput(s.sound) || !OpenSource(s.sound.soundFile, ShortString(SoundFilePath(s.sound)))) {
        s.stop.quitRequested = true;
        NoteOutcome(s.counters, StepOutcome::soundFileNotFound);
        ReportLine(s.console, "Loading was unsuccessful.");
        ReportLine(s.console, "Error: " + s.counters.lastError);
        EndOfRun(s, false, exitNoInput);
    }
    ReportLine(s.console, s.sound.soundFileName);

    if (IsTapFile(s.sound)) {
        FormatLines lines;
        bool usable = OpenTapSource(s.options, s.sound, s.record.input, lines);
        ReportFormatLines(s.console, s.record, lines);
        if (!usable)
            EndProcess(exitNoInput);
    } else if (!ReportSoundFormat(s)) {
        EndProcess(exitNoInput);
    }
}

} // namespace

void StartFromOptions(const Options& o, Session& s)
{
    s.sound.soundFileName = o.soundName;
    s.sound.soundFilePath = o.soundPath;
    s.output.outputName = o.saveName;
    s.calibration.volumeThreshold = o.threshold;
    s.console.quiet = o.quiet;
    s.console.automatic = o.autoMode;
}

void RunSession(Session& s, int argc, const char* const* argv)
{
    ResetBitDecoder(ConsoleDecoderEvents(s));
    SetTextMode();
    s.options.logFileName = noLog;
    ParseCommandLine(argc, argv, s.options);
    // Fixed from here on: what follows reads them only.
    const Options& options = s.options;
    StartFromOptions(options, s);
    if (!options.recordings.empty())
        RunBatch(options, s.console, argc, argv);
    StartReports(options, s.record);
    OpenLog(options, s.sound, s.console);

    s.stop.quitRequested = false;
    SetCursorShape(32);
    std::vector<TakeResult> takes = ReadTakes();
    OpenSoundFile(s);

    WriteTapOutput();
    PrepareDecoding(s);
    SearchAll(s, std::move(takes));
    // An empty file is decoded as the classic run does, but it held nothing.
    EndOfRun(s, true, s.sound.soundFileSize == 0 ? exitNoInput : 0);
}

bool ReportSoundFormat(Session& s)
{
    FormatLines lines;
    bool usable = CheckSoundFile(s.options, s.sound, s.record.input, lines);
    ReportFormatLines(s.console, s.record, lines);
    ReportSoundFault(s.console, s.sound);
    return usable;
}

void ReportSoundFault(ConsoleLog& console, SoundInput& sound)
{
    if (sound.soundFault.empty())
        return;
    ReportLine(console, sound.soundFault);
    sound.soundFault = "";
}

int32_t ReportWavFormat(Session& s)
{
    FormatLines lines;
    int32_t rate = CheckWavFile(s.sound, s.record.input, lines);
    ReportFormatLines(s.console, s.record, lines);
    return rate;
}

void PrepareDecoding(Session& s)
{
    s.sound.soundFileSize = s.sound.sourceSize;
    if (!s.options.thresholdGiven)
        s.calibration.volumeThreshold = 0;
    AssessRecording(s);
    ReportSettings(s.console, s.options, s.sound, s.calibration);
    DeriveThresholds(s.calibration);
    ReportLine(s.console, "Press Q to quit anytime.");
    SeekEven(0);
    s.counters.samplePos = 0;
    ReportLine(s.console, "Processing file: " + s.sound.soundFileName);
}
