// fuzz/names_fuzz.cpp
// Any name bytes through the header step: the header block is played to
// ReadHeader as a small recording of exact bit cycles, so the name rules,
// the nameless-program naming, the output name and the file creation run as
// in a real decode, in both name modes. Every input also goes through
// SanitizeName on its own.
//
// Input: byte 0 chooses the run, byte 1 is the count of programs found so
// far, the next 31 bytes are the header block after its type byte (the
// addresses, a spare byte, the 16 name bytes, 10 more; missing bytes are
// spaces), the rest are the keys a user types at the prompts.
//   bit 0  long names
//   bit 1  automatic mode
//   bit 2  the same header twice, so that the second finds its file
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assessment/assessment.h"
#include "run/options.h"
#include "run/driver.h"
#include "run/present.h"
#include "core/session.h"
#include "files/output_file.h"
#include "fuzz_support.h"
#include "input/sample_source.h"
#include "platform/files.h"

namespace {

constexpr size_t nameFirst = 5;       // offsets in the 31 bytes
constexpr size_t nameLength = 16;
const char* const soundName = "T.RAW";
// Short cycles keep the recording small: a header is about 1400 samples.
constexpr int zeroCycle = 4;
constexpr int oneCycle = 7;

// The calibration that the cycles below are made for.
void UseCalibration()
{
    session.calibration.zeroLength = zeroCycle;
    session.calibration.oneLength = oneCycle;
    session.calibration.zeroPeakLevel = 150;
    session.calibration.onePeakLevel = 200;
    DeriveThresholds(session.calibration);
}

// One cycle per bit, most significant first, rising to 250 and falling from
// the crest (150 for a 0, 200 for a 1) to 20, then a rising sample that
// closes the last cycle and a flat tail.
std::vector<uint8_t> HeaderSamples(const uint8_t (&bytes)[headerBytes])
{
    std::vector<uint8_t> samples;
    for (uint8_t value : bytes) {
        for (int bit = 0; bit < 8; bit++) {
            bool one = (value & BitMasks[bit]) != 0;
            int length = one ? oneCycle : zeroCycle, crest = one ? 200 : 150;
            int up = length / 2, down = length - up;
            for (int k = 1; k <= up; k++)
                samples.push_back(uint8_t(20 + 230 * k / up));
            for (int k = 0; k < down; k++)
                samples.push_back(uint8_t(crest - (crest - 20) * k / (down - 1)));
        }
    }
    samples.insert(samples.end(), 9, uint8_t(96));
    return samples;
}

bool KeptCharacter(char c)
{
    return c == '!' || c == '~' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

void CheckSanitizeName(const uint8_t* data, size_t size)
{
    ShortString text(std::string_view(reinterpret_cast<const char*>(data), size));
    ShortString clean = SanitizeName(text);
    if (clean.size() != text.size())
        FuzzFailure("SanitizeName changed the length");
    for (size_t i = 0; i < clean.size(); i++) {
        if (!KeptCharacter(clean[i]))
            FuzzFailure("SanitizeName kept a character that is not allowed");
        if (text[i] != '_' && KeptCharacter(text[i]) && clean[i] != text[i])
            FuzzFailure("SanitizeName changed an allowed character");
        if (!KeptCharacter(text[i]) && clean[i] != '_')
            FuzzFailure("SanitizeName did not replace a character by '_'");
    }
}

// The program name that the 16 name bytes give: bytes outside 32..95 are
// '~', trailing spaces go, every character but '!', digits, letters and '~'
// becomes '_'; an empty name is NO_NAME.
std::string NameOfBytes(const uint8_t* name)
{
    std::string text;
    for (size_t i = 0; i < nameLength; i++)
        text.push_back(name[i] >= 32 && name[i] <= 95 ? char(name[i]) : '~');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    for (char& c : text)
        if (!(c == '!' || c == '~' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            c = '_';
    return text.empty() ? "NO_NAME" : text;
}

// The names an automatic run gives a program from the tape.
void ExpectedAutomaticNames(const uint8_t* name, uint16_t filesFound, bool longNames, std::string& program,
                            std::string& output)
{
    program = NameOfBytes(name);
    if (program == "NO_NAME") {
        std::string number = std::to_string(filesFound);
        program += number;
        if (longNames)
            output = program + ".PRG";
        else
            output = std::string("NO_NAME").substr(0, number.size() < 8 ? 8 - number.size() : 0) + number +
                     ".PRG";
    } else {
        output = (longNames ? program : program.substr(0, 8)) + ".PRG";
    }
}

void RunHeader(const uint8_t (&header)[headerBytes], uint8_t choices, uint16_t filesFound,
               const std::vector<uint8_t>& keys, bool again)
{
    Session& s = session;
    ResetRun(keys);
    s.options.longNames = (choices & 1) != 0;
    s.options.autoMode = (choices & 2) != 0;
    s.console.automatic = s.options.autoMode;
    s.counters.filesFound = filesFound;
    UseCalibration();

    std::vector<uint8_t> samples = HeaderSamples(header);
    WriteBytes(soundName, samples.data(), samples.size());
    s.sound.soundFileName = soundName;
    if (!OpenSource(s.sound.soundFile, s.sound.soundFileName))
        FuzzFailure("cannot open the recording");
    s.sound.soundFileSize = s.sound.sourceSize;
    SeekEven(0);

    std::vector<std::string> before = WorkDirectoryNames();
    bool read = ReadHeader(session);

    int begin = header[0] + 256 * header[1], end = header[2] + 256 * header[3];
    if (s.program.startAddress != begin || s.program.endAddress != end || s.program.programSize != end - begin)
        FuzzFailure("the addresses were read wrongly");
    // A name from the tape is checked in both modes; a nameless program is
    // named at the prompt in interactive mode, from the count in automatic mode.
    std::string fromTape = NameOfBytes(header + nameFirst), program, output;
    if (s.options.autoMode) {
        ExpectedAutomaticNames(header + nameFirst, filesFound, s.options.longNames, program, output);
        if (!(s.program.programName == program.c_str()))
            FuzzFailure("program name " + s.program.programName.text + ", expected " + program);
    } else if (fromTape != "NO_NAME" && !(s.program.programName == fromTape.c_str())) {
        FuzzFailure("program name " + s.program.programName.text + ", expected " + fromTape);
    }

    if (end < begin) {
        if (read || s.counters.lastOutcome != StepOutcome::headerError)
            FuzzFailure("a header with its end below its begin was not rejected");
        if (WorkDirectoryNames() != before)
            FuzzFailure("a rejected header created a file");
    } else if (s.options.autoMode) {
        if (!read)
            FuzzFailure("an automatic run could not create " + s.output.outputName.text + ": " + s.counters.lastError.text);
        if (!(s.output.outputName == output.c_str()))
            FuzzFailure("output name " + s.output.outputName.text + ", expected " + output);
    } else if (!again && !read && s.counters.lastOutcome == StepOutcome::fileSkipped) {
        FuzzFailure("the first header of a clean directory found its file existing");
    }
    if (read != s.output.outputOpen)
        FuzzFailure("the output file is open after a failure, or closed after a success");
    if (s.output.outputOpen) {
        if (FilePosition(s.output.outputFile) != 2 || FileSize(s.output.outputFile) != 2)
            FuzzFailure("the new output file does not hold exactly the load address");
        CloseFile(s.output.outputFile);
    }
    CloseFile(s.sound.soundFile);
    CheckNothingOutside();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    EnterFuzzDirectory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckSanitizeName(data, size);
    if (size < 2)
        return 0;
    uint8_t choices = data[0];
    uint16_t filesFound = data[1];
    uint8_t header[headerBytes];
    for (size_t i = 0; i < size_t(headerBytes); i++)
        header[i] = 2 + i < size ? data[2 + i] : uint8_t(' ');
    // Typed names stay in the working directory: separators are a user's
    // deliberate choice of another directory, not a name from the tape.
    std::vector<uint8_t> keys;
    for (size_t i = 2 + size_t(headerBytes); i < size; i++)
        if (data[i] != '/' && data[i] != '\\')
            keys.push_back(data[i]);

    RunHeader(header, choices, filesFound, keys, false);
    if (choices & 4)
        RunHeader(header, choices, filesFound, keys, true);
    FinishRun();
    CleanWorkDirectory();
    return 0;
}
