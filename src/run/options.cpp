// run/options.cpp
#include "run/options.h"

#include <cstring>
#include <utility>

#include "core/session.h"
#include "decoder/takes.h"
#include "files/output_file.h"
#include "info/info_screen.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/process.h"

const char* const versionLine = "Orvenda V1.3";

namespace {

constexpr int argumentRoom = 10;

// Writes the lines at the cursor, each followed by a line end, and prints
// them plainly too when the output is not a terminal.
void WriteDirectLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        WriteText(line);
        LineEnd();
        PlainLine(line.c_str());
    }
}

[[noreturn]] void ShowLinesAndEnd(const std::vector<std::string>& lines)
{
    WriteDirectLines(lines);
    Present();
    EndProcess(0);
}

int CompareBytes(const ShortString& left, const ShortString& right)
{
    size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; i++) {
        unsigned char a = (unsigned char)left[i], b = (unsigned char)right[i];
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

bool StartsWith(const ShortString& text, const char* prefix)
{
    return std::string_view(text).substr(0, strlen(prefix)) == prefix;
}

int DigitValue(char c, int base)
{
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    return value < base ? value : -1;
}

// A whole number: leading spaces, an optional sign, then decimal digits or
// '$' and hexadecimal digits, and nothing after them. The value saturates
// far above any accepted threshold, so long digit strings cannot overflow.
bool ParseWholeNumber(std::string_view text, long& value)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        at++;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int base = 10;
    if (at < text.size() && text[at] == '$') {
        base = 16;
        at++;
    }
    if (at == text.size())
        return false;
    long number = 0;
    for (; at < text.size(); at++) {
        int digit = DigitValue(text[at], base);
        if (digit < 0)
            return false;
        number = number * base + digit;
        if (number > 1000000)
            number = 1000000;
    }
    value = negative ? -number : number;
    return true;
}

// The options that extend the classic command line. They are taken out
// before the classic options are upper-cased and sorted, and their values
// are kept as typed. -R is the one short one.
enum class LongOption { none, robust, tap, report, html, take, unknown };

LongOption ReadLongOption(const char* argument, std::string& value)
{
    std::string_view text = argument;
    if (text == "-R" || text == "-r" || text == "--robust")
        return LongOption::robust;
    if (text.substr(0, 2) != "--")
        return LongOption::none;
    struct Named { const char* prefix; LongOption option; };
    const Named named[] = {
        {"--tap=", LongOption::tap},
        {"--report=", LongOption::report},
        {"--html=", LongOption::html},
        {"--take=", LongOption::take},
    };
    for (const Named& n : named) {
        size_t length = strlen(n.prefix);
        if (text.substr(0, length) == n.prefix && text.size() > length) {
            value = std::string(text.substr(length));
            return n.option;
        }
    }
    return LongOption::unknown;
}

bool ApplyLongOption(LongOption option, std::string value)
{
    Session& s = session;
    switch (option) {
    case LongOption::robust:
        s.robust = true;
        return true;
    case LongOption::tap:
        s.tapOutputName = std::move(value);
        return true;
    case LongOption::report:
        s.reportName = std::move(value);
        return true;
    case LongOption::html:
        s.htmlName = std::move(value);
        return true;
    case LongOption::take:
        // Further takes are read by the robust decoding alone.
        if (s.takeNames.size() >= size_t(mostTakes))
            return false;
        s.takeNames.push_back(std::move(value));
        s.robust = true;
        return true;
    case LongOption::none:
    case LongOption::unknown:
        break;
    }
    return false;
}

bool IsHelpOrVersion(const char* argument, bool& version)
{
    version = strcmp(argument, "--version") == 0;
    return version || strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           strcmp(argument, "-?") == 0;
}

ShortString LaunchNameOf(const char* path)
{
    if (!path)
        return "";
    const char* last = strrchr(path, '/');
    return SplitPath(Cp437OfUtf8(last ? last + 1 : path)).name;
}

// The arguments as typed beside their upper-cased, marked forms.
using TypedArguments = std::vector<std::pair<ShortString, std::string>>;

ArgumentsVerdict ApplySoundFileName(const ShortString& argument, const TypedArguments& typedArguments)
{
    Session& s = session;
    if (!s.soundFileName.empty())
        return ArgumentsVerdict::usage;
    s.soundFileName = argument;
    // The file is found under the name as typed when one has exactly that
    // name; the upper-cased name, shown in the lines, finds it otherwise.
    for (const auto& [marked, typed] : typedArguments) {
        if (marked == argument && !typed.empty() && typed[0] != '-') {
            s.soundFilePath = ResolveExisting(typed.c_str());
            break;
        }
    }
    PathParts parts = SplitPath(argument);
    ShortString joined = parts.directory + parts.name + parts.extension;
    if (joined.size() < s.soundFileName.size() || s.longNames)
        s.soundFileName = s.soundFilePath.empty() ? ShortPathOf(s.soundFileName) : ShortString(s.soundFilePath);
    return ArgumentsVerdict::run;
}

ArgumentsVerdict ApplyArgument(const ShortString& a, const TypedArguments& typedArguments)
{
    Session& s = session;
    if (a == "!INFO")
        return ArgumentsVerdict::info;
    if (StartsWith(a, "!T")) {
        long number = 0;
        // A negative number is no threshold either.
        if (!ParseWholeNumber(std::string_view(a).substr(2), number) || number < 0 || number >= 64)
            return ArgumentsVerdict::usage;
        s.volumeThreshold = uint8_t(number);
        s.thresholdGiven = true;
    } else if (StartsWith(a, "!S:")) {
        s.outputName = std::string_view(a).substr(3);
        if (SplitPath(s.outputName).extension.empty())
            s.outputName += ".PRG";
    } else if (a == "!95") {
        s.longNames = true;
    } else if (StartsWith(a, "!L:")) {
        s.logFileName = std::string_view(a).substr(3);
    } else if (StartsWith(a, "!A")) {
        s.autoMode = true;
    } else if (StartsWith(a, "!I")) {
        s.invertMask = 255;
    } else if (StartsWith(a, "!C")) {
        // -C alone has no letter, which is as wrong as a letter other than B, L or R.
        char letter = a.size() > 2 ? a[2] : '\0';
        if (letter != 'B' && letter != 'L' && letter != 'R')
            return ArgumentsVerdict::usage;
        s.channel = letter;
    } else {
        return ApplySoundFileName(a, typedArguments);
    }
    return ArgumentsVerdict::run;
}

} // namespace

ArgumentsVerdict ReadArguments(int argc, const char* const* argv)
{
    Session& s = session;
    s.launchName = LaunchNameOf(argc > 0 ? argv[0] : nullptr);

    for (int i = 1; i < argc; i++) {
        bool version = false;
        if (IsHelpOrVersion(argv[i], version))
            return version ? ArgumentsVerdict::version : ArgumentsVerdict::help;
    }
    std::vector<ShortString> arguments;
    TypedArguments typedArguments;
    for (int i = 1; i < argc; i++) {
        std::string value;
        LongOption option = ReadLongOption(argv[i], value);
        if (option == LongOption::none) {
            // Arguments come as UTF-8; inside they are code page 437 text.
            std::string typed = Cp437OfUtf8(argv[i]);
            arguments.push_back(MarkOption(UpperCaseText(typed)));
            typedArguments.emplace_back(arguments.back(), typed);
        } else if (!ApplyLongOption(option, std::move(value)))
            return ArgumentsVerdict::usage;
    }
    // The classic list has room for ten; more cannot be a valid command line.
    if (arguments.size() > size_t(argumentRoom))
        return ArgumentsVerdict::usage;
    SortArguments(arguments, 0, int(arguments.size()) - 1);

    s.soundFileName = "";
    s.soundFilePath = "";
    s.outputName = "";
    for (const ShortString& argument : arguments) {
        ArgumentsVerdict verdict = ApplyArgument(argument, typedArguments);
        if (verdict != ArgumentsVerdict::run)
            return verdict;
    }
    return s.soundFileName.empty() ? ArgumentsVerdict::noSoundFile : ArgumentsVerdict::run;
}

void ParseCommandLine(int argc, const char* const* argv)
{
    switch (ReadArguments(argc, argv)) {
    case ArgumentsVerdict::run:
        return;
    case ArgumentsVerdict::info:
        ShowInfoScreen();
        EndProcess(0);
    case ArgumentsVerdict::version:
        ShowLinesAndEnd({versionLine});
    case ArgumentsVerdict::noSoundFile:
        WriteDirectLines({"Error: No sound file name."});
        ShowUsage(session.launchName);
    case ArgumentsVerdict::help:
        WriteUsage(session.launchName);
        ShowLinesAndEnd(ExtendedHelpLines());
    case ArgumentsVerdict::usage:
        break;
    }
    ShowUsage(session.launchName);
}

const std::vector<std::string>& ExtendedHelpLines()
{
    static const std::vector<std::string> lines = {
        "",
        "",
        "Further options (given in full, kept as typed):",
        "",
        "  -R, --robust    robust decoding of worn, noisy, lossy or off-speed tapes",
        "  --tap=FILE      also write every cycle of the recording, from its first",
        "                  sample to its last, as a TAP image (version 1, PAL) that",
        "                  emulators load, loader and all; silences as long pulses",
        "  --report=FILE   write an account of the run as JSON",
        "  --html=FILE     write a page with plots of the run",
        "  --take=FILE     another take of the same tape, merged bit by bit (up to 8)",
        "  --help          this text; --version: the program's name and version",
        "",
        "Sound files: PCM WAV of 8 or 16 bits; through libsndfile, whatever the name,",
        "WAV of 24/32-bit or float samples or the extensible tag, FLAC, AIFF/AIFC, W64,",
        "RF64, CAF, Ogg Vorbis and Opus, MP3; other files (not TAP) as raw 8-bit mono.",
        "TAP images (C64-TAPE-RAW or C16-TAPE-RAW, versions 0, 1 and 2, PAL or NTSC)",
        "are known by their first bytes whatever their name and decoded like a",
        "recording; positions in their lines count pulses, not samples.",
    };
    return lines;
}

void ShowUsage(const ShortString& launchName)
{
    WriteUsage(launchName);
    Present();
    EndProcess(0);
}

void WriteUsage(const ShortString& launchName)
{
    const std::string name = launchName.text;
    const std::string indent(name.size() < 18 ? name.size() : 18, ' ');
    WriteDirectLines({
        "Usage:",
        "",
        "",
        name + " [-Tn] [-C[l,r,b]] [-I] [-A]",
        indent + " [-S:Save as name] [-L:Log file name] [-95] INPUTSOUNDFILE.WAV",
        "",
        "or",
        "",
        name + " -info for copyright info and disclaimer",
        "",
        "",
        "",
        "For example:",
        "",
        name + " -95 -A mytape.wav",
        "",
        "To process mytape.wav and use long (Windows95/98) filenames",
        "and non-interactive (automatic) mode.",
        "",
        "",
        name + " -a -95 -S:pacman.prg mytape.wav",
        "",
        "To process mytape.wav using long filenames,",
        "automatic mode and save first found program as pacman.prg.",
        "",
        "",
        name + " -T1 -Cl -I -95 -L:logfile.txt mytape.wav",
        "",
        "To process mytape.wav using threshold 1, only left stereo channel,",
        "inverse waveform, use long filenames and write log to logfile.txt.",
    });
}

ShortString MarkOption(const ShortString& text)
{
    ShortString result = text;
    if (!result.empty() && result[0] == '-')
        result[0] = '!';
    return result;
}

// Quick sort around the middle element; texts compare as unsigned bytes.
void SortArguments(std::vector<ShortString>& arguments, int first, int last)
{
    if (first >= last)
        return;
    int i = first, j = last;
    const ShortString pivot = arguments[size_t(first + (last - first) / 2)];
    while (i <= j) {
        while (CompareBytes(arguments[size_t(i)], pivot) < 0)
            i++;
        while (CompareBytes(pivot, arguments[size_t(j)]) < 0)
            j--;
        if (i <= j) {
            std::swap(arguments[size_t(i)], arguments[size_t(j)]);
            i++;
            j--;
        }
    }
    if (first < j)
        SortArguments(arguments, first, j);
    if (i < last)
        SortArguments(arguments, i, last);
}
