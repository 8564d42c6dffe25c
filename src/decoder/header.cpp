// decoder/header.cpp
#include "decoder/header.h"

#include <string>

#include "console/lines.h"
#include "core/text.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "files/output_file.h"
#include "platform/console.h"

namespace {

constexpr int headerBytes = 31;        // stored at indices 1..31
constexpr size_t shortNameLength = 8;
const char* const noName = "NO_NAME";
const char* const namePrompt = "  Please enter new file name: ";   // 30 characters
// The most names, the program's own and its numbered ones, that automatic
// mode tries before it gives up.
constexpr int numberedNameLimit = 999;

// The header's name cleaned for use as a file name.
ShortString NameFromHeader()
{
    ShortString name = SanitizeName(HeaderNameText(session.headerBlock));
    return name.empty() ? ShortString(noName) : name;
}

// Prints the prompt and reads the answer right behind it, the cursor shown
// while the user types. Input that has ended gives an empty line, and
// `ended` tells it apart from an empty line typed.
ShortString AskForName(bool& ended)
{
    Session& s = session;
    ReportLine(namePrompt);
    s.statusRow--;
    SetCursorShape(0);
    MoveCursor(s.statusColumn + 30, s.statusRow);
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
ShortString NumberedName(const ShortString& name, const ShortString& number)
{
    std::string_view text = name;
    size_t nameStart = text.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = text.find_last_of('.');
    if (dot == std::string_view::npos || dot < nameStart)
        dot = text.size();
    std::string_view stem = text.substr(nameStart, dot - nameStart);
    if (!session.longNames)
        stem = stem.substr(0, number.size() < shortNameLength ? shortNameLength - number.size() : 0);
    return ShortString(text.substr(0, nameStart)) + ShortString(stem) + number + ShortString(text.substr(dot));
}

bool AnswerExistingFile()
{
    Session& s = session;
    while (s.lastKey != 'N' && s.lastKey != 'Q' && s.lastKey != 'S' && s.lastKey != 'Y') {
        ReportLine("  File " + s.outputName + " exists. Overwrite (y/n/s/q)? ");
        s.lastKey = ReadAnswerKey();
    }
    switch (s.lastKey) {
    case 'S':
        return FailWith(StepOutcome::fileSkipped);
    case 'Q':
        s.quitRequested = true;
        return FailWith(StepOutcome::userQuit);
    case 'N': {
        // Taken exactly as typed; an empty name is no name, so it is asked
        // for again. Input that ends without one answers as it does the
        // question itself: the file is skipped.
        bool ended = false;
        do
            s.outputName = AskForName(ended);
        while (s.outputName.empty() && !ended);
        ReportLine("");
        if (s.outputName.empty())
            return FailWith(StepOutcome::fileSkipped);
        if (NamesRunOutput(s.outputName) || CreateOutputFile(s.outputFile, false, s.outputName) != 0)
            return FailWith(StepOutcome::cannotCreate);
        return true;
    }
    default:                              // 'Y'
        if (CreateOutputFile(s.outputFile, true, s.outputName) != 0)
            return FailWith(StepOutcome::cannotCreate);
        return true;
    }
}

// Creates the file as automatic mode does: an existing file is replaced
// without a question.
uint8_t CreateUnasked(const ShortString& name)
{
    Session& s = session;
    uint8_t result = CreateOutputFile(s.outputFile, false, name);
    if (result == accessDenied) {
        s.lastKey = 'Y';
        result = CreateOutputFile(s.outputFile, true, name);
    }
    return result;
}

// In automatic mode a program never replaces a file that this run has
// written, nor the run's TAP image or report, and a name that is blocked (a
// folder, the sound file, the log, a read-only file) gives way to the first
// numbered name that can be created. When none can, the line says which
// name failed and why, and the run ends as a failure.
bool CreateInAutomaticMode()
{
    Session& s = session;
    ShortString name = s.outputName;
    for (int number = 1; number <= numberedNameLimit; number++) {
        if (number > 1)
            name = NumberedName(s.outputName, NumberText(number));
        if (WrittenThisRun(name) || NamesRunOutput(name))
            continue;
        uint8_t result = CreateUnasked(name);
        if (result == fileOk) {
            s.outputName = name;
            return true;
        }
        // A folder that refuses one new name refuses every other.
        if (result != accessDenied)
            break;
    }
    s.writeFailed = true;
    s.lastOutcome = StepOutcome::cannotCreateNamed;
    s.lastError = ShortString(MessageOf(s.lastOutcome)) + name + " (" +
                  ShortString(CreationFailure(s.outputFile)) + ").";
    return false;
}

} // namespace

bool ReadHeader(const HeaderFile& file)
{
    Session& s = session;
    NoteOutcome(StepOutcome::userInterrupt);
    int index = 1;
    while (index <= headerBytes && !s.quitRequested && !s.endOfInput) {
        s.headerBlock[index] = ReadTapeByte();
        index++;
    }
    // A header cut short is left alone; the data search that follows stops
    // at once on the same flag.
    if (index <= headerBytes)
        return true;

    s.startAddress = s.headerBlock[1] + 256 * s.headerBlock[2];
    s.endAddress = s.headerBlock[3] + 256 * s.headerBlock[4];
    s.programSize = s.endAddress - s.startAddress;
    s.programName = NameFromHeader();

    ReportLine("FOUND:            ");
    ReportLine("  Program name: " + s.programName);
    DetailLine("  Program begin address: " + NumberText(s.startAddress));
    DetailLine("  Program end address: " + NumberText(s.endAddress));
    ReportLine("  Program size: " + NumberText(s.programSize));

    bool numbered = false;
    if (s.programName == noName) {
        ReportLine("  File was saved without a name.");
        bool ended = false;
        s.programName = s.autoMode ? ShortString() : AskForName(ended);
        ReportLine("");
        s.programName = UpperCaseText(s.programName);
        size_t extension = SplitPath(s.programName).extension.size();
        if (extension > 0)
            s.programName = s.programName.Left(s.programName.size() - extension);
        // No name (none asked for, an empty line, input that has ended, an
        // extension alone) gives the numbered name of automatic mode.
        if (s.programName.empty()) {
            s.programName = ShortString(noName) + NumberText(s.filesFound);
            numbered = true;
        }
    }

    if (s.programSize < 0)
        return FailWith(StepOutcome::headerError);
    DetailLine("  Program load address: basic start");

    if (s.outputName.empty()) {
        if (s.longNames)
            s.outputName = s.programName + file.extension;
        else if (numbered)
            s.outputName = NumberedShortName(NumberText(s.filesFound)) + file.extension;
        else
            s.outputName = s.programName.Left(shortNameLength) + file.extension;
    }

    s.lastKey = '@';
    if (s.autoMode) {
        if (!CreateInAutomaticMode())
            return false;
    } else {
        // The run's TAP image or report under the name counts as an existing
        // file: the question decides.
        uint8_t result = NamesRunOutput(s.outputName) ? uint8_t(accessDenied)
                                                      : CreateOutputFile(s.outputFile, false, s.outputName);
        if (result == accessDenied) {
            if (!AnswerExistingFile())
                return false;
        } else if (result != fileOk) {
            return FailWith(StepOutcome::cannotCreate);
        }
    }

    NoteWrittenFile(s.outputFile);
    DetailLine("  " + s.outputName + " assigned as MS-DOS name.");
    s.outputOpen = true;
    if (file.loadAddress) {
        WriteByte(s.outputFile, s.headerBlock[1]);
        WriteByte(s.outputFile, s.headerBlock[2]);
    }
    ReportLine("Seeking for program start...");
    return true;
}
