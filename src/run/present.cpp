// run/present.cpp
// The header step: its lines, the name (asked for where needed) and the
// program's file; the data step: the running count, the bytes written as
// they come and the outcome.
#include "run/present.h"

#include <string>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "files/output_file.h"
#include "input/sample_source.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr size_t shortNameLength = 8;
const char* const noName = "NO_NAME";
const char* const namePrompt = "  Please enter new file name: ";   // 30 characters
// The most names, the program's own and its numbered ones, that automatic
// mode tries before it gives up.
constexpr int numberedNameLimit = 999;

// The header's name cleaned for use as a file name.
ShortString NameFromHeader(const HeaderReading& header)
{
    ShortString name = SanitizeName(header.storedName);
    return name.empty() ? ShortString(noName) : name;
}

// Prints the prompt and reads the answer right behind it, the cursor shown
// while the user types. Input that has ended gives an empty line, and
// `ended` tells it apart from an empty line typed.
ShortString AskForName(ConsoleLog& console, bool& ended)
{
    ReportLine(console, namePrompt);
    console.statusRow--;
    SetCursorShape(0);
    MoveCursor(console.statusColumn + 30, console.statusRow);
    std::string line;
    ended = !ReadLine(line, 255);
    SetCursorShape(32);
    return ShortString(line);
}

// One answer, upper-cased: a key, or from a pipe or a file the first
// character of a line; an extended key gives its scan code. Input that has
// ended answers S, so that nothing is overwritten and nothing waits.
uint8_t ReadAnswerKey()
{
    int key = ReadAnswer();
    if (key == 0)
        key = ReadKey();
    if (key < 0)
        return 'S';
    return UpperCaseLetter(uint8_t(key));
}

// The output name of a numbered nameless program under short names. Cutting
// NO_NAME10 to 8 characters would give NO_NAME1 again and replace the file of
// the second nameless program, so the number is kept whole and the stem is
// cut instead (NO_NAM10, NO_NA100).
ShortString NumberedShortName(const ShortString& number)
{
    size_t stem = number.size() < shortNameLength ? shortNameLength - number.size() : 0;
    return ShortString(noName).Left(stem) + number;
}

// The name with a number behind its stem ("TWIN.PRG", 2: "TWIN2.PRG"); under
// short names the stem is cut so that stem and number fit 8 characters
// ("GAMEPAR2.PRG", "GAMEPA10.PRG"), the number kept whole.
ShortString NumberedName(const Options& options, const ShortString& name, const ShortString& number)
{
    std::string_view text = name;
    size_t nameStart = text.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = text.find_last_of('.');
    if (dot == std::string_view::npos || dot < nameStart)
        dot = text.size();
    std::string_view stem = text.substr(nameStart, dot - nameStart);
    if (!options.longNames)
        stem = stem.substr(0, number.size() < shortNameLength ? shortNameLength - number.size() : 0);
    return ShortString(text.substr(0, nameStart)) + ShortString(stem) + number + ShortString(text.substr(dot));
}

bool AnswerExistingFile(Session& s)
{
    while (s.console.lastKey != 'N' && s.console.lastKey != 'Q' && s.console.lastKey != 'S' && s.console.lastKey != 'Y') {
        ReportLine(s.console, "  File " + s.output.outputName + " exists. Overwrite (y/n/s/q)? ");
        s.console.lastKey = ReadAnswerKey();
    }
    switch (s.console.lastKey) {
    case 'S':
        return FailWith(s.counters, StepOutcome::fileSkipped);
    case 'Q':
        s.stop.quitRequested = true;
        return FailWith(s.counters, StepOutcome::userQuit);
    case 'N': {
        // Taken exactly as typed; an empty name is no name, so it is asked
        // for again. Input that ends without one answers as it does the
        // question itself: the file is skipped.
        bool ended = false;
        do
            s.output.outputName = AskForName(s.console, ended);
        while (s.output.outputName.empty() && !ended);
        ReportLine(s.console, "");
        if (s.output.outputName.empty())
            return FailWith(s.counters, StepOutcome::fileSkipped);
        if (NamesRunOutput(s.options, s.output.outputName) ||
            CreateOutputFile(RunFilesOf(s), s.output.outputFile, false, s.output.outputName) != 0)
            return FailWith(s.counters, StepOutcome::cannotCreate);
        return true;
    }
    default:                              // 'Y'
        if (CreateOutputFile(RunFilesOf(s), s.output.outputFile, true, s.output.outputName) != 0)
            return FailWith(s.counters, StepOutcome::cannotCreate);
        return true;
    }
}

// Creates the file as automatic mode does: an existing file is replaced
// without a question.
uint8_t CreateUnasked(Session& s, const ShortString& name)
{
    uint8_t result = CreateOutputFile(RunFilesOf(s), s.output.outputFile, false, name);
    if (result == accessDenied) {
        s.console.lastKey = 'Y';
        result = CreateOutputFile(RunFilesOf(s), s.output.outputFile, true, name);
    }
    return result;
}

// In automatic mode a program never replaces a file that this run has
// written, nor the run's TAP image or report, and a name that is blocked (a
// folder, the sound file, the log, a read-only file) gives way to the first
// numbered name that can be created. When none can, the line says which
// name failed and why, and the run ends as a failure.
bool CreateInAutomaticMode(Session& s)
{
    ShortString name = s.output.outputName;
    for (int number = 1; number <= numberedNameLimit; number++) {
        if (number > 1)
            name = NumberedName(s.options, s.output.outputName, NumberText(number));
        if (WrittenThisRun(s.output, name) || NamesRunOutput(s.options, name))
            continue;
        uint8_t result = CreateUnasked(s, name);
        if (result == fileOk) {
            s.output.outputName = name;
            return true;
        }
        // A folder that refuses one new name refuses every other.
        if (result != accessDenied)
            break;
    }
    s.counters.writeFailed = true;
    s.counters.lastOutcome = StepOutcome::cannotCreateNamed;
    s.counters.lastError = ShortString(MessageOf(s.counters.lastOutcome)) + name + " (" +
                  ShortString(CreationFailure(s.output.outputFile)) + ").";
    return false;
}

// The lines of a header read whole.
void ShowHeaderLines(ConsoleLog& console, const ProgramState& program)
{
    ReportLine(console, "FOUND:            ");
    ReportLine(console, "  Program name: " + program.programName);
    DetailLine(console, "  Program begin address: " + NumberText(program.startAddress));
    DetailLine(console, "  Program end address: " + NumberText(program.endAddress));
    ReportLine(console, "  Program size: " + NumberText(program.programSize));
}

// A header saved without a name: the name is asked for (none in automatic
// mode), its extension dropped. No name (none asked for, an empty line,
// input that has ended, an extension alone) gives the numbered name of
// automatic mode; true then.
bool NameNamelessProgram(const Options& options, ConsoleLog& console, ProgramState& program,
                         const RunCounters& counters)
{
    ReportLine(console, "  File was saved without a name.");
    bool ended = false;
    program.programName = options.autoMode ? ShortString() : AskForName(console, ended);
    ReportLine(console, "");
    program.programName = UpperCaseText(program.programName);
    size_t extension = SplitPath(program.programName).extension.size();
    if (extension > 0)
        program.programName = program.programName.Left(program.programName.size() - extension);
    if (!program.programName.empty())
        return false;
    program.programName = ShortString(noName) + NumberText(counters.filesFound);
    return true;
}

// The output name from the program's name, unless one was given (-S:) or
// typed for this program already.
void ChooseOutputName(const Options& options, OutputFiles& output, const ProgramState& program,
                      const RunCounters& counters, bool numbered, const HeaderFile& file)
{
    if (!output.outputName.empty())
        return;
    if (options.longNames)
        output.outputName = program.programName + file.extension;
    else if (numbered)
        output.outputName = NumberedShortName(NumberText(counters.filesFound)) + file.extension;
    else
        output.outputName = program.programName.Left(shortNameLength) + file.extension;
}

// Creates the program's file: in automatic mode under the first name that
// can be created, else asking about an existing file.
bool CreateProgramFile(Session& s)
{
    s.console.lastKey = '@';
    if (s.options.autoMode)
        return CreateInAutomaticMode(s);
    // The run's TAP image or report under the name counts as an existing
    // file: the question decides.
    uint8_t result = NamesRunOutput(s.options, s.output.outputName)
                         ? uint8_t(accessDenied)
                         : CreateOutputFile(RunFilesOf(s), s.output.outputFile, false, s.output.outputName);
    if (result == accessDenied)
        return AnswerExistingFile(s);
    if (result != fileOk)
        return FailWith(s.counters, StepOutcome::cannotCreate);
    return true;
}

// The program's file as the run's own, with its load address first.
void StartProgramFile(Session& s, const HeaderFile& file)
{
    NoteWrittenFile(s.output, s.output.outputFile);
    DetailLine(s.console, "  " + s.output.outputName + " assigned as MS-DOS name.");
    s.output.outputOpen = true;
    if (file.loadAddress) {
        WriteByte(s.output.outputFile, s.program.headerBlock[1]);
        WriteByte(s.output.outputFile, s.program.headerBlock[2]);
    }
}

// The header's fields in the program's state, which the reports and the
// steps after it read.
void KeepHeader(ProgramState& program, const HeaderReading& header)
{
    for (int i = 1; i <= header.received; i++)
        program.headerBlock[i] = header.block[i];
    if (!header.Complete())
        return;
    program.startAddress = header.startAddress;
    program.endAddress = header.endAddress;
    program.programSize = header.programSize;
    program.programName = NameFromHeader(header);
}

// The loaded bytes reach the file in blocks: one write per byte costs more
// than the decoding of the byte. Whatever is left is written when the load
// ends, also when the process is ended in the middle of it.
constexpr size_t writeBlock = 4096;

struct ProgramWriter {
    ConsoleLog* console = nullptr;     // where the saving line goes
    FileHandle* file = nullptr;
    const DataReading* reading = nullptr;
    size_t written = 0;                // bytes of the reading in the file
    ShortString savingText;            // the saving line before its byte count
};

void WriteFrom(ProgramWriter& w, size_t end)
{
    if (end > w.written)
        WriteBlock(*w.file, w.reading->bytes.data() + w.written, uint32_t(end - w.written));
    w.written = end;
}

void WriteRestOnExit()
{
    ProgramWriter& w = *static_cast<ProgramWriter*>(pendingContext);
    WriteFrom(w, w.reading->bytes.size());
}

// The block's bytes are all in the file before its checksum byte is read.
void WriteRest(void* context, const DataReading& reading)
{
    pendingWrites = nullptr;
    pendingContext = nullptr;
    ProgramWriter& w = *static_cast<ProgramWriter*>(context);
    WriteFrom(w, reading.bytes.size());
}

// The running byte count replaces its previous line unless another line
// came in between (every line operation clears transientLine); the full
// blocks before it reach the file.
void ShowSavingLine(void* context, const DataReading& reading, int32_t index)
{
    ProgramWriter& w = *static_cast<ProgramWriter*>(context);
    while (reading.bytes.size() - w.written >= writeBlock)
        WriteFrom(w, w.written + writeBlock);
    ConsoleLog& console = *w.console;
    if (console.transientLine)
        console.statusRow--;
    ScreenCountLine(console, w.savingText, index + 1);
    console.transientLine = true;
}

// A doubt's two lines, and its note in the run's account.
void ShowDoubt(void* context, const CycleDoubt& d)
{
    Session& s = *static_cast<Session*>(context);
    switch (d.kind) {
    case DoubtKind::dodgyBit:
        DetailLine(s.console, ShortString("WARNING: Dodgy bit, decided ") + BitDigits[d.decided] + " on volume.");
        break;
    case DoubtKind::tooLong:
        DetailLine(s.console, "ERROR: Too long bit sequence:" + NumberText(d.length));
        break;
    case DoubtKind::tooShort:
        DetailLine(s.console, "ERROR: Too short bit sequence:" + NumberText(d.length));
        break;
    }
    DetailLine(s.console, "  " + PositionText(d.shownAt, uint16_t(d.byteIndex), d.bitNumber));
    if (d.kind == DoubtKind::dodgyBit)
        NoteUncertainBit(s.record, d.byteIndex, d.bitNumber, d.decided, d.crest, d.length, d.sample, d.shownAt);
    else
        NoteLengthError(s.record, d.byteIndex, d.bitNumber, d.length, d.sample, d.shownAt);
}

void LookAtKeyboard(void* context, uint8_t& key) { LookForKey(static_cast<Session*>(context)->console, key); }

void ShowDecoderProgress(void* context)
{
    Session& s = *static_cast<Session*>(context);
    ShowProgress(s.console, s.sound);
}

} // namespace

DecoderEvents ConsoleDecoderEvents(Session& s)
{
    return DecoderEvents{ShowDoubt, LookAtKeyboard, ShowDecoderProgress, &s};
}

bool PresentHeader(Session& s, const HeaderReading& header, const HeaderFile& file)
{
    NoteOutcome(s.counters, StepOutcome::userInterrupt);
    KeepHeader(s.program, header);
    // A header cut short is left alone; the data search that follows stops
    // at once on the same flag.
    if (!header.Complete())
        return true;
    ShowHeaderLines(s.console, s.program);
    bool numbered = s.program.programName == noName && NameNamelessProgram(s.options, s.console, s.program, s.counters);
    if (header.outcome == StepOutcome::headerError)
        return FailWith(s.counters, StepOutcome::headerError);
    DetailLine(s.console, "  Program load address: basic start");
    ChooseOutputName(s.options, s.output, s.program, s.counters, numbered, file);
    if (!CreateProgramFile(s))
        return false;
    StartProgramFile(s, file);
    ReportLine(s.console, "Seeking for program start...");
    return true;
}

bool ReadHeader(Session& s, const HeaderFile& file, const std::vector<uint8_t>* fed)
{
    TapeBytes source{fed};
    return PresentHeader(s, ReadHeaderBlock(source, s.stop), file);
}

bool LoadData(Session& s, const std::vector<uint8_t>* fed)
{
    s.program.checksum = 0;
    ScreenLine(s.console, "");
    DataReading reading;
    ProgramWriter writer{&s.console, &s.output.outputFile, &reading, 0, "Saving " + s.output.outputName + ", bytes:"};
    pendingContext = &writer;
    pendingWrites = WriteRestOnExit;
    TapeBytes source{fed};
    ReadDataBlock(s.program, s.stop, s.program.programSize, source, DataEvents{ShowSavingLine, WriteRest, &writer},
                  reading);
    s.program.checksum = reading.checksum;
    if (reading.checksumRead)
        s.program.tapeChecksum = reading.checksumOnTape;
    NoteOutcome(s.counters, reading.outcome);
    ReportLine(s.console, "");
    // A failed load is followed by a recovery that saves the file position.
    SyncSourcePosition();
    return reading.outcome == StepOutcome::ok;
}

void PresentHeaderFound(Session& s, int64_t sample, int64_t shown)
{
    DetailLine(s.console, "Header found at " + NumberText(shown) + ".");
    NoteHeader(s.record, sample, shown);
}

void NoteHeaderStep(Session& s, bool headerRead)
{
    // Every false answer comes after the whole header; a true one without
    // an open file is a header cut short.
    if (!headerRead || s.output.outputOpen)
        NoteHeaderFields(s.record, s.program, s.output.outputOpen ? s.output.outputName.text : std::string());
    if (!headerRead) {
        ReportLine(s.console, s.counters.lastError);
        NoteHeaderFailure(s.record, s.stop, s.counters);
    }
}

void PresentDataFound(Session& s, int64_t sample, int64_t shown)
{
    DetailLine(s.console, "Program found at " + NumberText(shown) + ".");
    NoteDataBlock(s.record, sample, shown);
    s.program.dodgyCount = 0;
}

void ReportLoadOutcome(Session& s, bool loaded)
{
    if (loaded)
        ReportOutcomeLine(s.console, s.program.programName + " - Loading ready - Checksum OK");
    else
        ReportOutcomeLine(s.console, s.program.programName + " - ?Load error: " + s.counters.lastError);
    s.program.loadOk = loaded;
}

void CloseProgramFile(OutputFiles& output)
{
    if (output.outputOpen) {
        CloseFile(output.outputFile);
        output.outputOpen = false;
    }
}

void ForgetOutputName(OutputFiles& output, const RunCounters& counters, bool headerRead)
{
    // A save-as name or a typed name belongs to the program whose header
    // step used it; the next program is named from its own header. A
    // header rejected for its addresses never got as far as its name.
    if (headerRead || counters.lastOutcome != StepOutcome::headerError)
        output.outputName = "";
}

void NoteHeaderFailure(RunRecord& record, const StopFlags& stop, const RunCounters& counters)
{
    bool skipped = stop.quitRequested || counters.lastOutcome == StepOutcome::fileSkipped;
    NoteHeaderRejected(record, skipped);
}

void ShowNewStatus(RunRecord& record, ConsoleLog& console)
{
    for (; record.statusesShown < record.programs.size(); record.statusesShown++)
        NoticeLine(console, ShortString("  Status: ") + StatusName(record.programs[record.statusesShown].status), true);
}
