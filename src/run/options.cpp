// run/options.cpp
#include "run/options.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "core/session.h"
#include "decoder/takes.h"
#include "files/output_file.h"
#include "info/info_screen.h"
#include "input/wav_reader.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/process.h"
#include "run/batch.h"

namespace {

// The version line; its number follows the name and the V.
constexpr char versionText[] = "Orvenda V1.3";
constexpr size_t versionNumberAt = sizeof "Orvenda V" - 1;

} // namespace

const char* const versionLine = versionText;
const char* const versionNumber = versionText + versionNumberAt;

namespace {

constexpr int argumentRoom = 10;
// The exit code of a command line that is refused before the run starts.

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

// Ends a rejected command line with exit code 64 after `show` has written
// its lines. The reason (`why`) goes to standard error: before
// the lines when the output is plain, after the terminal is restored
// otherwise, so that it stays readable.
template <typename Show> [[noreturn]] void EndRejected(const std::string& why, Show show)
{
    if (PlainOutput() && !why.empty())
        StandardErrorLine(why.c_str());
    show();
    Present();
    if (!PlainOutput() && !why.empty()) {
        ExitHook hook = exitHook;
        exitHook = nullptr;
        if (hook)
            hook(exitUsage);
        StandardErrorLine(why.c_str());
    }
    EndProcess(exitUsage);
}

// A command line refused for the outputs it names: the one line, which is
// also the reason.
[[noreturn]] void RefuseOutputs(Options& o, const std::string& line)
{
    o.rejection = line;
    EndRejected(o.rejection, [&] { WriteDirectLines({line}); });
}

[[noreturn]] void ShowLinesAndEnd(const std::vector<std::string>& lines)
{
    WriteDirectLines(lines);
    Present();
    EndProcess(0);
}

// Negative, zero or positive, as the left text sorts before, with or after the right. When one
// text begins the other, the shorter comes first, so "!I" precedes "!INFO".
int CompareBytes(const ShortString& left, const ShortString& right)
{
    size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; i++) {
        // Where plain char is signed, a letter above 127 would count as negative and a file name
        // starting with it would sort ahead of the '!' options.
        unsigned char a = (unsigned char)left[i], b = (unsigned char)right[i];
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

// substr stops at the end of a text shorter than the prefix, so such a text compares unequal
// without a length check.
bool StartsWith(const ShortString& text, const char* prefix)
{
    return std::string_view(text).substr(0, strlen(prefix)) == prefix;
}

int DigitValue(char c, int base)
{
    // 99 lies above both bases, so a character that is no digit fails the same final test as a
    // digit too large for the base: 'A' is 10, valid in base 16 and refused in base 10.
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
    // Nothing after the spaces, sign or '$' is no number, so a bare "-T" is refused instead of
    // counting as 0.
    if (at == text.size())
        return false;
    long number = 0;
    for (; at < text.size(); at++) {
        int digit = DigitValue(text[at], base);
        if (digit < 0)
            return false;
        number = number * base + digit;
        // Capping after each digit keeps the next step small: at most 1000000 * 16 + 15 =
        // 16000015, which fits a 32-bit long.
        if (number > 1000000)
            number = 1000000;
    }
    value = negative ? -number : number;
    return true;
}

// Notes why the command line is rejected; gives the caller its verdict.
ArgumentsVerdict Reject(Options& o, const std::string& argument, const char* why)
{
    o.rejection = "Error: " + argument + ": " + why;
    return ArgumentsVerdict::usage;
}

// The options that extend the classic command line. They are taken out
// before the classic options are upper-cased and sorted, and their values
// are kept as typed. -R, -q and -j are the short ones.
enum class LongOption {
    none, robust, quiet, jobs, tap, report, html, out, take, rawRate, rawBits, rawChannels, missingValue, unknown
};

LongOption ReadLongOption(const char* argument, std::string& value)
{
    std::string_view text = argument;
    if (text == "-R" || text == "-r" || text == "--robust")
        return LongOption::robust;
    if (text == "-q" || text == "--quiet")
        return LongOption::quiet;
    if (text.substr(0, 2) == "-j") {
        value = std::string(text.substr(2));      // empty: the number is the next argument
        return LongOption::jobs;
    }
    if (text.substr(0, 2) != "--")
        return LongOption::none;
    struct Named { const char* prefix; LongOption option; };
    const Named named[] = {
        {"--tap=", LongOption::tap},
        {"--report=", LongOption::report},
        {"--html=", LongOption::html},
        {"--out=", LongOption::out},
        {"--jobs=", LongOption::jobs},
        {"--take=", LongOption::take},
        {"--raw-rate=", LongOption::rawRate},
        {"--raw-bits=", LongOption::rawBits},
        {"--raw-channels=", LongOption::rawChannels},
    };
    for (const Named& n : named) {
        size_t length = strlen(n.prefix);
        if (text.substr(0, length) == n.prefix) {
            value = std::string(text.substr(length));
            return value.empty() ? LongOption::missingValue : n.option;
        }
        // The name without its '=' and value.
        if (text == std::string_view(n.prefix).substr(0, length - 1))
            return LongOption::missingValue;
    }
    return LongOption::unknown;
}

// Applies the option; false with o.rejection set when it is rejected.
bool ApplyLongOption(Options& o, LongOption option, const char* argument, std::string value)
{
    switch (option) {
    case LongOption::robust:
        o.robust = true;
        return true;
    case LongOption::quiet:
        o.quiet = true;
        return true;
    case LongOption::jobs: {
        long number = 0;
        if (!ParseWholeNumber(value, number) || number < 1 || number > 1024) {
            Reject(o, argument, "the number of recordings at a time is a whole number from 1 to 1024");
            return false;
        }
        o.jobs = int(number);
        return true;
    }
    case LongOption::tap:
        o.tapOutputName = std::move(value);
        return true;
    case LongOption::report:
        o.reportName = std::move(value);
        return true;
    case LongOption::html:
        o.htmlName = std::move(value);
        return true;
    case LongOption::take:
        // Further takes are read by the robust decoding alone.
        if (o.takeNames.size() >= size_t(mostTakes)) {
            Reject(o, argument, "at most 8 further takes");
            return false;
        }
        o.takeNames.push_back(std::move(value));
        o.robust = true;
        return true;
    case LongOption::out:
        o.outDirectory = std::move(value);
        return true;
    case LongOption::rawRate: {
        long number = 0;
        if (!ParseWholeNumber(value, number) || number < 1 || number >= rateLimit) {
            Reject(o, argument, "the rate is a whole number of samples a second from 1 to 806399");
            return false;
        }
        o.rawRate = int32_t(number);
        return true;
    }
    case LongOption::rawBits: {
        long number = 0;
        if (!ParseWholeNumber(value, number) || (number != 8 && number != 16)) {
            Reject(o, argument, "the bits of a raw sample are 8 or 16");
            return false;
        }
        o.rawBits = uint8_t(number);
        return true;
    }
    case LongOption::rawChannels: {
        long number = 0;
        if (!ParseWholeNumber(value, number) || (number != 1 && number != 2)) {
            Reject(o, argument, "a raw input has 1 or 2 channels");
            return false;
        }
        o.rawChannels = uint8_t(number);
        return true;
    }
    case LongOption::missingValue:
        Reject(o, argument, "the option needs a value after its '='");
        return false;
    case LongOption::none:
    case LongOption::unknown:
        break;
    }
    Reject(o, argument, "no such option (--help lists them)");
    return false;
}

// The comparison is exact and case-sensitive. version is set on each call, also when the answer is
// false.
bool IsHelpOrVersion(const char* argument, bool& version)
{
    version = strcmp(argument, "--version") == 0;
    return version || strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           strcmp(argument, "-?") == 0;
}

// The name shown in the usage text: what follows the last '/', reduced to SplitPath's name part. A
// null path, as when argc is 0, gives an empty name.
ShortString LaunchNameOf(const char* path)
{
    if (!path)
        return "";
    const char* last = strrchr(path, '/');
    return SplitPath(Cp437OfUtf8(last ? last + 1 : path)).name;
}

// A -S: name must be a whole file name: not empty, and with the .PRG it
// may get no longer than a name can be, which would cut it silently.
ArgumentsVerdict CheckSaveName(const std::string& typed)
{
    if (typed.size() < 3 || typed[0] != '-' || UpperCaseLetter(uint8_t(typed[1])) != 'S' || typed[2] != ':')
        return ArgumentsVerdict::run;
    std::string name = typed.substr(3);
    if (name.empty())
        return ArgumentsVerdict::emptySaveName;
    size_t folder = name.find_last_of("\\/");
    size_t dot = name.find_last_of('.');
    bool extension = dot != std::string::npos && (folder == std::string::npos || dot > folder);
    return name.size() + (extension ? 0 : 4) > ShortString::limit ? ArgumentsVerdict::longSaveName
                                                                 : ArgumentsVerdict::run;
}

// Two of the run's outputs under one name would replace each other: the
// run is refused before anything is written.
void RefuseSharedOutputNames(Options& o)
{
    struct Output { const char* option; const std::string& name; };
    const Output outputs[] = {{"--tap", o.tapOutputName}, {"--report", o.reportName}, {"--html", o.htmlName}};
    for (size_t i = 0; i < std::size(outputs); i++)
        for (size_t j = i + 1; j < std::size(outputs); j++)
            if (!outputs[i].name.empty() && !outputs[j].name.empty() &&
                HostPathsMeet(outputs[i].name, outputs[j].name)) {
                RefuseOutputs(o, std::string("Error: ") + outputs[i].option + " and " + outputs[j].option +
                              " name the same file " + Cp437OfUtf8(outputs[j].name) + ".");
            }
}

// The arguments as typed beside their upper-cased, marked forms.
using TypedArguments = std::vector<std::pair<ShortString, std::string>>;

// The argument as the user typed it, for the line that names it.
std::string TypedForm(const ShortString& marked, const TypedArguments& typedArguments)
{
    for (const auto& [form, typed] : typedArguments)
        if (form == marked)
            return typed;
    return marked.text;
}


ArgumentsVerdict ApplySoundFileName(Options& o, const ShortString& argument, const TypedArguments& typedArguments)
{
    if (!o.soundName.empty())
        return Reject(o, TypedForm(argument, typedArguments),
                      "a second sound file name; one run takes one (or many with --out=DIR)");
    o.soundName = argument;
    // The file is found under the name as typed when one has exactly that
    // name; the upper-cased name, shown in the lines, finds it otherwise.
    for (const auto& [marked, typed] : typedArguments) {
        if (marked == argument && !typed.empty() && typed[0] != '-') {
            o.soundPath = ResolveExisting(typed.c_str());
            break;
        }
    }
    PathParts parts = SplitPath(argument);
    ShortString joined = parts.directory + parts.name + parts.extension;
    if (joined.size() < o.soundName.size() || o.longNames)
        o.soundName = o.soundPath.empty() ? ShortPathOf(o.soundName) : ShortString(o.soundPath);
    return ArgumentsVerdict::run;
}

ArgumentsVerdict ApplyArgument(Options& o, const ShortString& a, const TypedArguments& typedArguments)
{
    if (a == "!INFO")
        return ArgumentsVerdict::info;
    if (StartsWith(a, "!T")) {
        long number = 0;
        // A negative number is no threshold either.
        if (!ParseWholeNumber(std::string_view(a).substr(2), number) || number < 0 || number >= 64)
            return Reject(o, TypedForm(a, typedArguments), "the threshold is a whole number from 0 to 63");
        o.threshold = uint8_t(number);
        o.thresholdGiven = true;
    } else if (StartsWith(a, "!S:")) {
        o.saveName = std::string_view(a).substr(3);
        if (SplitPath(o.saveName).extension.empty())
            o.saveName += ".PRG";
    } else if (a == "!95") {
        o.longNames = true;
    } else if (StartsWith(a, "!L:")) {
        o.logFileName = std::string_view(a).substr(3);
    } else if (StartsWith(a, "!A")) {
        o.autoMode = true;
    } else if (StartsWith(a, "!I")) {
        o.invertMask = 255;
    } else if (StartsWith(a, "!C")) {
        // -C alone has no letter, which is as wrong as a letter other than B, L or R.
        char letter = a.size() > 2 ? a[2] : '\0';
        if (letter != 'B' && letter != 'L' && letter != 'R')
            return Reject(o, TypedForm(a, typedArguments), "the channel is l, r or b");
        o.channel = letter;
    } else {
        return ApplySoundFileName(o, a, typedArguments);
    }
    return ArgumentsVerdict::run;
}

} // namespace

ArgumentsVerdict ReadArguments(int argc, const char* const* argv, Options& o)
{
    o.launchName = LaunchNameOf(argc > 0 ? argv[0] : nullptr);
    // The reports give the command line as it was typed, before any reading.
    o.arguments = TypedCommandLine(argc, argv);

    for (int i = 1; i < argc; i++) {
        bool version = false;
        if (IsHelpOrVersion(argv[i], version))
            return version ? ArgumentsVerdict::version : ArgumentsVerdict::help;
    }
    // With --out every argument that is not an option is a recording.
    bool batch = false;
    for (int i = 1; i < argc; i++) {
        std::string value;
        if (ReadLongOption(argv[i], value) == LongOption::out)
            batch = true;
    }
    o.rejection = "";
    o.recordings.clear();
    std::vector<ShortString> arguments;
    TypedArguments typedArguments;
    std::string rawLayoutOption;      // the first --raw-bits or --raw-channels, as typed
    for (int i = 1; i < argc; i++) {
        std::string value;
        LongOption option = ReadLongOption(argv[i], value);
        if (option == LongOption::none) {
            if (batch && argv[i][0] != '-') {
                o.recordings.push_back({argv[i], {}});
                continue;
            }
            // Arguments come as UTF-8; inside they are code page 437 text.
            // A lone '-' is standard input, a sound file name, not an option.
            std::string typed = Cp437OfUtf8(argv[i]);
            if (ArgumentsVerdict verdict = CheckSaveName(typed); verdict != ArgumentsVerdict::run)
                return verdict;
            arguments.push_back(typed == "-" ? ShortString("-") : MarkOption(UpperCaseText(typed)));
            typedArguments.emplace_back(arguments.back(), typed);
            continue;
        }
        std::string typed = argv[i];
        // With --out a take belongs to the recording before it.
        if (batch && option == LongOption::take) {
            if (o.recordings.empty())
                return Reject(o, typed, "with --out=DIR a take follows the recording it belongs to");
            std::vector<std::string>& own = o.recordings.back().own;
            if (own.size() >= size_t(mostTakes))
                return Reject(o, typed, "at most 8 further takes");
            own.push_back(typed);
            continue;
        }
        if (option == LongOption::jobs && value.empty()) {
            if (i + 1 >= argc)
                return Reject(o, typed, "the number of recordings at a time follows it (as in -j 4)");
            value = argv[++i];
            typed += " " + value;
        }
        if (!ApplyLongOption(o, option, typed.c_str(), std::move(value)))
            return ArgumentsVerdict::usage;
        if ((option == LongOption::rawBits || option == LongOption::rawChannels) && rawLayoutOption.empty())
            rawLayoutOption = typed;
    }
    // Without its rate a raw input stays the classic one; a layout alone
    // would be ignored without a word.
    if (!rawLayoutOption.empty() && o.rawRate == 0)
        return Reject(o, rawLayoutOption, "a raw input's layout needs its rate too (--raw-rate=HZ)");
    // The classic list has room for ten; more cannot be a valid command line.
    // With --out each recording's run takes its recording as one more.
    size_t room = size_t(batch ? argumentRoom - 1 : argumentRoom);
    if (arguments.size() > room)
        return Reject(o, typedArguments[room].second, batch ? "with --out=DIR the classic options are at most nine"
                                                         : "the classic command line takes at most ten arguments");
    SortArguments(arguments, 0, int(arguments.size()) - 1);

    o.soundName = "";
    o.soundPath = "";
    o.saveName = "";
    for (const ShortString& argument : arguments) {
        ArgumentsVerdict verdict = ApplyArgument(o, argument, typedArguments);
        if (verdict != ArgumentsVerdict::run)
            return verdict;
    }
    if (batch && !o.soundName.empty())
        return Reject(o, TypedForm(o.soundName, typedArguments),
                      "no such option; with --out=DIR every recording is a file");
    if (batch)
        return o.recordings.empty() ? ArgumentsVerdict::noSoundFile : ArgumentsVerdict::batch;
    return o.soundName.empty() ? ArgumentsVerdict::noSoundFile : ArgumentsVerdict::run;
}

void ParseCommandLine(int argc, const char* const* argv, Options& o)
{
    switch (ReadArguments(argc, argv, o)) {
    case ArgumentsVerdict::run:
    case ArgumentsVerdict::batch:
        RefuseSharedOutputNames(o);
        return;
    case ArgumentsVerdict::emptySaveName:
        RefuseOutputs(o, "Error: The save-as name (-S:) is empty.");
    case ArgumentsVerdict::longSaveName:
        RefuseOutputs(o, "Error: The save-as name (-S:) with its extension is longer than 255 characters.");
    case ArgumentsVerdict::info:
        ShowInfoScreen();
        EndProcess(0);
    case ArgumentsVerdict::version:
        ShowLinesAndEnd({versionLine});
    case ArgumentsVerdict::noSoundFile:
        WriteDirectLines({"Error: No sound file name."});
        o.rejection = "Error: No sound file name.";
        ShowUsage(o);
    case ArgumentsVerdict::help:
        WriteUsage(o.launchName);
        ShowLinesAndEnd(ExtendedHelpLines());
    case ArgumentsVerdict::usage:
        break;
    }
    ShowUsage(o);
}

const std::vector<std::string>& ExtendedHelpLines()
{
    static const std::vector<std::string> lines = {
        "",
        "Further options (given in full, kept as typed):",
        "  -R, --robust    robust decoding of worn, noisy, lossy or off-speed tapes",
        "  -q, --quiet     print only the status lines, the errors and the END line",
        "  --out=DIR       recordings to DIR/NAME/, table DIR/summary.csv; -j N at once",
        "  --tap=FILE      also write every cycle of the recording, from its first",
        "                  sample to its last, as a TAP image (version 1, PAL) that",
        "                  emulators load, loader and all; silences as long pulses",
        "  --report=FILE   an account of the run as JSON; --html=FILE: a page of plots",
        "  --take=FILE     another take of the tape, merged bit by bit (up to 8; -j N)",
        "  --raw-rate=HZ   raw samples at HZ, as WAV: --raw-bits=8|16 --raw-channels=1|2",
        "  --help          this text; --version: the program's name and version",
        "",
        "Sound files: PCM WAV of 8 or 16 bits; through libsndfile, whatever the name,",
        "WAV of 24/32-bit or float samples or the extensible tag, FLAC, AIFF/AIFC, W64,",
        "RF64, CAF, Ogg Vorbis and Opus, MP3; other files (not TAP) as raw samples.",
        "TAP images (C64-TAPE-RAW or C16-TAPE-RAW, versions 0, 1 and 2, PAL or NTSC)",
        "are known by their first bytes whatever their name and decoded like a",
        "recording; positions in their lines count pulses, not samples.",
    };
    return lines;
}

void ShowUsage(const Options& o)
{
    EndRejected(o.rejection, [&] { WriteUsage(o.launchName); });
}

void WriteUsage(const ShortString& launchName)
{
    const std::string name = launchName.text;
    // Puts the second line's options under the first's: a 7-character name gives 7 spaces. Beyond
    // 18 characters the indent stops growing.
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

// '!' sorts before digits and letters, while '-' would not sort before every mark a file name may
// start with. This puts "!95" ahead of "TAPE.WAV".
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
    // A copy, since the swaps below can move the middle element. With "TAPE.WAV", "!95", "!A" the
    // pivot is "!95"; the first swap puts it in front, and the call for the last two gives "!95",
    // "!A", "TAPE.WAV".
    const ShortString pivot = arguments[size_t(first + (last - first) / 2)];
    while (i <= j) {
        while (CompareBytes(arguments[size_t(i)], pivot) < 0)
            i++;
        while (CompareBytes(pivot, arguments[size_t(j)]) < 0)
            j--;
        if (i <= j) {
            std::swap(arguments[size_t(i)], arguments[size_t(j)]);
            // Both indices move even after swapping equal texts; otherwise duplicates of the pivot
            // would keep the loop running forever.
            i++;
            j--;
        }
    }
    if (first < j)
        SortArguments(arguments, first, j);
    if (i < last)
        SortArguments(arguments, i, last);
}
