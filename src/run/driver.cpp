// run/driver.cpp
#include "run/driver.h"

#include <string>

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

void ReportSettings()
{
    Session& s = session;
    ReportLine("Using volume treshold: " + NumberText(s.volumeThreshold));
    if (s.volumeThreshold != 0)
        ReportLine("If loading persistently fails, try volume treshold 0.");
    if (s.stereo) {
        if (s.channel == 'B')
            ReportLine("Using left and right stereo channels");
        else if (s.channel == 'L')
            ReportLine("Using left channel only");
        else if (s.channel == 'R')
            ReportLine("Using right channel only");
    }
    if (s.invertMask == 255)
        ReportLine("Inversing waveform");
    ReportLine("Current (save) directory:" + ShortString(CurrentDirectory()));
    if (s.longNames)
        ReportLine("Using long (Windows 95/98) filenames");
    else
        ReportLine("Using short (DOS) filenames (use the -95 option for long WIN95 names)");
    if (s.autoMode)
        ReportLine("Automatic mode");
    if (s.logEnabled)
        ReportLine("Output recorded to log: " + s.logFileName);
}

// Closes the sound file, repairs the saved program, and reopens the sound
// file at the position that the reader reported before the repair. A
// sound file that cannot be opened again ends the run as any unexpected
// file failure does: one line naming it and the error, and the error number
// as the exit code. True when the repair was found and written.
bool RecoverSavedProgram()
{
    Session& s = session;
    ReportLine("Attempting to recover..." + s.outputName + " press S to skip.");
    int64_t savedPosition = SourcePosition();
    CloseFile(s.soundFile);
    int64_t savedConsumed = s.bytesConsumed;
    bool repaired = RecoverProgram(s.outputName, s.dodgyCount);
    if (!OpenSource(s.soundFile, ShortString(SoundFilePath())))
        FileFailure(s.soundFile.failure, "reopen", SoundFilePath());
    if (s.librarySound)
        OpenSourceWith(LibraryProducer());
    ReinstallTapSource();
    SeekEven(savedPosition);
    s.bytesConsumed += savedConsumed;
    return repaired;
}

} // namespace

void SearchAll()
{
    Session& s = session;
    while (!s.quitRequested && !s.endOfInput) {
        if (s.robust)
            RobustSearchPass();
        else
            SearchPass();
    }
}

namespace {

// The data block of a program whose header step made its file: the sync
// search, the load, and a repair where the load failed on doubts alone.
void ClassicDataStep()
{
    Session& s = session;
    if (!FindSync(0)) {
        ReportLine(s.lastError);
        NoteStatus(s.quitRequested ? ProgramStatus::skipped : ProgramStatus::incomplete);
        return;
    }
    PresentDataFound(s.samplePos, ShownPosition(s.samplePos));
    ReportLoadOutcome(LoadData());
    NoteDataEnd(s.samplePos, s.loadOk);
    s.filesFound++;
    CloseProgramFile();
    bool repaired = false;
    if (!s.loadOk && !s.bitErrorSeen && !s.quitRequested && !s.endOfInput) {
        repaired = RecoverSavedProgram();
        NoteResumedPosition(SourcePosition());
    }
    if (!s.loadOk && !repaired)
        s.programFailed = true;
}

} // namespace

void SearchPass()
{
    Session& s = session;
    s.blockSynced = false;
    s.bitErrorSeen = false;

    ShowSeeking();

    bool headerFound = FindSync(1);
    // The ROM-format files before this header (or all, at the end) first.
    PresentRomFiles(headerFound ? s.samplePos : romEverything);
    if (headerFound && !s.quitRequested) {
        s.blockSynced = false;
        PresentHeaderFound(s.samplePos, ShownPosition(s.samplePos));
        bool headerRead = ReadHeader();
        NoteHeaderStep(headerRead);
        if (headerRead)
            ClassicDataStep();
        ForgetOutputName(headerRead);
    }
    ShowNewStatus();
    ReportSoundFault();
    ReportLine("-----------");
}

namespace {

// The exit code of a run that went through: a failed output first, then
// any program the user should look at, or none found at all.
int OutcomeCode(const StatusCounts& counts)
{
    const Session& s = session;
    if (s.outputFailed)
        return exitCannotCreate;
    // A program lost for want of a file (s.writeFailed) is a failed one.
    if (s.record.programs.empty() || NeedsAttention(counts) || s.programFailed || s.writeFailed)
        return exitAttention;
    return 0;
}

// The summary and the end of the process. `inputCode` is the exit code of an
// input that could not be read or used (0: it was).
[[noreturn]] void EndOfRun(bool drawBar, int inputCode)
{
    Session& s = session;
    if (drawBar)
        ShowProgressEnd();
    ReportSoundFault();
    // A program whose data block never came keeps the file it has; a file
    // it replaces takes its name now, before the reports look at it.
    if (s.outputOpen) {
        CloseFile(s.outputFile);
        s.outputOpen = false;
    }
    WriteReports();
    StatusCounts counts = CountStatuses(s.record);
    // A hint for the screen and plain output: the log stays that of the
    // classic run.
    if (drawBar && !s.robust) {
        if (NeedsAttention(counts) || s.programFailed)
            NoticeLine("Some programs failed to load: the -R (--robust) decoding may get them back.");
        else if (s.record.programs.empty() && !s.quitRequested)
            NoticeLine("No program was found: the -R (--robust) decoding may find what this one missed.");
    }
    // The count is of every program whose data block was found, loaded or not,
    // as the line's "or found" says; the statuses tell which were loaded.
    ReportOutcomeLine("END. " + NumberText(s.filesFound) + " file(s) extracted or found. Press enter.");
    // The wait is for a user who reads the screen: output to a pipe or a
    // file shows nobody the prompt, so nothing waits for the Enter.
    if (!PlainOutput()) {
        std::string line;
        ReadLine(line, 255);
    }
    SetCursorShape(0);
    if (s.logEnabled)
        CloseFile(s.logFile);
    int exitCode = inputCode != 0 ? inputCode : OutcomeCode(counts);
    WriteBatchRow(exitCode);
    EndProcess(exitCode);
}

} // namespace

void ReportFormatLines(const FormatLines& lines)
{
    ReportLines(lines);
    for (const ShortString& line : lines)
        session.record.formatLines.push_back(line.text);
}

bool SpoolStreamInput()
{
    Session& s = session;
    const std::string name = s.soundFileName == "-" ? std::string("-") : HostPathOf(SoundFilePath().c_str());
    StreamKind kind = KindOfInput(name);
    if (kind == StreamKind::file)
        return true;
    if (kind == StreamKind::terminal)
        return false;
    std::string spool;
    int failure = 0;
    if (!SpoolStream(name, spool, failure))
        return false;
    s.soundFilePath = spool;
    // Standard input has no name of its own: it is shown by the file's.
    if (s.soundFileName == "-")
        s.soundFileName = ShortString(spool);
    return true;
}

namespace {

// The log, when one is asked for; one that cannot be created ends the run.
void OpenLog()
{
    Session& s = session;
    if (s.logFileName == noLog)
        return;
    if (CreateLogFile(s.logFile, s.logFileName) != 0) {
        ReportLine("Error: Could not create log file");
        EndProcess(exitCannotCreate);
    }
    s.logEnabled = true;
}

// The sound file opened and its format reported; a file that cannot be
// opened ends the run with its summary, one that cannot be decoded at once.
void OpenSoundFile()
{
    Session& s = session;
    if (!SpoolStreamInput() || !OpenSource(s.soundFile, ShortString(SoundFilePath()))) {
        s.quitRequested = true;
        NoteOutcome(StepOutcome::soundFileNotFound);
        ReportLine("Loading was unsuccessful.");
        ReportLine("Error: " + s.lastError);
        EndOfRun(false, exitNoInput);
    }
    ReportLine(s.soundFileName);

    if (IsTapFile()) {
        FormatLines lines;
        bool usable = OpenTapSource(lines);
        ReportFormatLines(lines);
        if (!usable)
            EndProcess(exitNoInput);
    } else if (!ReportSoundFormat()) {
        EndProcess(exitNoInput);
    }
}

} // namespace

void RunSession(int argc, const char* const* argv)
{
    Session& s = session;
    ResetBitDecoder(consoleDecoderEvents);
    SetTextMode();
    s.logFileName = noLog;
    ParseCommandLine(argc, argv);
    if (!s.recordings.empty())
        RunBatch(argc, argv);
    StartReports();
    OpenLog();

    s.quitRequested = false;
    SetCursorShape(32);
    ReadTakes();
    OpenSoundFile();

    WriteTapOutput();
    PrepareDecoding();
    SearchAll();
    // An empty file is decoded as the classic run does, but it held nothing.
    EndOfRun(true, s.soundFileSize == 0 ? exitNoInput : 0);
}

bool ReportSoundFormat()
{
    FormatLines lines;
    bool usable = CheckSoundFile(lines);
    ReportFormatLines(lines);
    ReportSoundFault();
    return usable;
}

void ReportSoundFault()
{
    Session& s = session;
    if (s.soundFault.empty())
        return;
    ReportLine(s.soundFault);
    s.soundFault = "";
}

int32_t ReportWavFormat()
{
    FormatLines lines;
    int32_t rate = CheckWavFile(lines);
    ReportFormatLines(lines);
    return rate;
}

void PrepareDecoding()
{
    Session& s = session;
    s.soundFileSize = s.sourceSize;
    if (!s.thresholdGiven)
        s.volumeThreshold = 0;
    AssessRecording();
    ReportSettings();
    DeriveThresholds();
    ReportLine("Press Q to quit anytime.");
    SeekEven(0);
    s.samplePos = 0;
    ReportLine("Processing file: " + s.soundFileName);
}
