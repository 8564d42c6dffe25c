// The command line: text helpers, the argument sort, the options applied to
// the session, and every way the parse ends the program with a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "run/options.h"
#include "core/session.h"
#include "platform/console.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "run/start_afresh.h"

namespace {

// Put into the session before a parse, so that a log name nobody touched can be told from the
// empty one that a bare "-L:" leaves behind.
const char* const noLog = "**no log**";

// The usage text for a program started as `name`, line by line, from the
// golden copy (tests/run/usage.txt): "<name>" at a line's start stands for
// the name, "<indent>" for as many spaces.
std::vector<std::string> UsageLines(const std::string& name)
{
    // The folder is joined to the rest at compile time, so the macro has to expand to a string
    // literal.
    std::ifstream golden(ORVENDA_TESTS_DIR "/run/usage.txt");
    // An EXPECT rather than an ASSERT, because gtest's ASSERT macros return without a value and
    // this function has to return a list. When the file cannot be opened the loop reads nothing
    // and the list comes back empty.
    EXPECT_TRUE(golden.is_open()) << "tests/run/usage.txt is missing";
    std::vector<std::string> lines;
    for (std::string line; std::getline(golden, line);) {
        // Searching backwards from position 0 can match only at the start, so a marker further
        // along a line is left as it is. The 6 and 8 are the lengths of the two markers. For
        // "tapetool", "<indent>" becomes eight spaces, which keeps continuation lines aligned
        // under a name of any length.
        if (line.rfind("<name>", 0) == 0)
            line = name + line.substr(6);
        else if (line.rfind("<indent>", 0) == 0)
            line = std::string(name.size(), ' ') + line.substr(8);
        lines.push_back(line);
    }
    return lines;
}

// The list is taken by value, so the error line goes into a copy and the caller's list stays
// unchanged.
std::vector<std::string> WithError(std::vector<std::string> lines)
{
    lines.insert(lines.begin(), "Error: No sound file name.");
    return lines;
}

// The screen shows exactly the lines from the top row down, nothing after.
void ExpectScreen(const std::vector<std::string>& lines, const ProgramRun& run)
{
    // The row count is checked first because the loop runs over the captured screen. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(size_t(screenRows), run.screen.size());
    for (size_t row = 0; row < run.screen.size(); row++)
        EXPECT_EQ(row < lines.size() ? lines[row] : "", run.screen[row]) << "row " << row + 1;
}

// Reads a command line straight into the shared session. It returns no verdict, so it suits lines
// that the parser accepts; VerdictOf is the helper for those that may be refused.
void Parse(std::vector<std::string> arguments, const char* launch = "orvenda")
{
    // The program's name has to go in before the pointers are collected: inserting at the front
    // moves the strings, which would leave pointers taken earlier dangling.
    arguments.insert(arguments.begin(), launch);
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    ParseCommandLine(int(argv.size()), argv.data(), session.options);
}

// The verdict on a command line of `arguments` after the program's name,
// read into a session started afresh.
ArgumentsVerdict VerdictOf(const std::vector<std::string>& arguments)
{
    // The options live in the one global session, so without this an earlier case would leak into
    // the next: a "-q" would still be set where a later row expects quiet to be false.
    StartAfresh();
    std::vector<const char*> argv = {"orvenda"};
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    return ReadArguments(int(argv.size()), argv.data(), session.options);
}

// The marker is stored after UseFakeConsole, so nothing that call does to the session can replace
// it. Tests that call UseFakeConsole again and look at the log name have to store the marker again
// too.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        session.options.logFileName = noLog;
    }
};

} // namespace

// MarkOption turns a leading '-' into '!' and touches nothing else: "-T1 -X" becomes "!T1 -X", and
// "X-" stays. As '!' is a lower byte than any letter or digit, marked options sort ahead of
// ordinary file names.
TEST_F(OptionsTest, TextHelpers)
{
    struct Case { std::string in, upper, marked; };
    // In the last row only a and z change. The characters just outside the letter range and the
    // high byte 0xE1 stay as they are, so upper-casing must not depend on a locale.
    const Case cases[] = {
        {"", "", ""},
        {"-t1 -x", "-T1 -X", "!T1 -X"},
        {"!a", "!A", "!A"},
        {"x-", "X-", "X-"},
        {"--", "--", "!-"},
        {std::string("az{@[`\xE1", 7), std::string("AZ{@[`\xE1", 7), std::string("AZ{@[`\xE1", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.upper, UpperCaseText(c.in).text);
        EXPECT_EQ(c.marked, MarkOption(UpperCaseText(c.in)).text);
    }
}

// The parts are cut to fixed lengths: 67 characters of directory, 8 of name, and 4 of extension
// with its dot. Text beyond a limit is dropped without an error.
TEST_F(OptionsTest, SplitPathKeepsTheDosLimits)
{
    struct Case { std::string path, directory, name, extension; };
    const std::string longDirectory = std::string(70, 'D') + "\\";
    // A directory ends after the last backslash, slash or colon, so the dot in "DIR.X\GAME" starts
    // no extension. After that the first dot counts: "MY.TAPE.WAV" gives "MY" and ".TAPE.WAV", cut
    // to ".TAP". The directory of 70 letters and a backslash is cut to 67 letters and loses its
    // backslash.
    const Case cases[] = {
        {"", "", "", ""},
        {"C:\\TAPES\\MYTAPE.WAV", "C:\\TAPES\\", "MYTAPE", ".WAV"},
        {"MY.TAPE.WAV", "", "MY", ".TAP"},
        {"VERYLONGNAME.WAVE", "", "VERYLONG", ".WAV"},
        {"A:GAME", "A:", "GAME", ""},
        {"DIR.X\\GAME", "DIR.X\\", "GAME", ""},
        {"/home/tapes/a.wav", "/home/tapes/", "a", ".wav"},
        {longDirectory + "N.E", std::string(67, 'D'), "N", ".E"},
        {"NAME.", "", "NAME", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PathParts parts = SplitPath(c.path);
        EXPECT_EQ(c.directory, parts.directory.text);
        EXPECT_EQ(c.name, parts.name.text);
        EXPECT_EQ(c.extension, parts.extension.text);
    }
}

// The order decides which option the parser meets first, so it is part of the behaviour and not
// just tidiness.
TEST_F(OptionsTest, SortIsAscendingByUnsignedBytes)
{
    struct Case { std::vector<std::string> in, out; };
    // Comparison goes byte by byte, not by number: "!T12" comes before "!T5" because '1' is below
    // '5'. The empty string comes first and a prefix precedes the longer text, as "!A" does
    // "!AUTO". Byte 0xC8 must come last; read as a signed char it would be negative and land
    // before 'A'.
    const Case cases[] = {
        {{}, {}},
        {{"B"}, {"B"}},
        {{"MYTAPE.WAV", "!T5", "!95", "!A", "!T12", "!CL", "!S:X", "!L:Y", "!I"},
         {"!95", "!A", "!CL", "!I", "!L:Y", "!S:X", "!T12", "!T5", "MYTAPE.WAV"}},
        {{"!AUTO", "!A", "", "\xC8", "A"}, {"", "!A", "!AUTO", "A", "\xC8"}},
        {{"X", "X", "!A", "X"}, {"!A", "X", "X", "X"}},
    };
    for (const Case& c : cases) {
        std::vector<ShortString> list(c.in.begin(), c.in.end());
        // The upper bound is inclusive, so an empty list is passed as 0 to -1 and the sort has to
        // accept a range that ends before it starts.
        SortArguments(list, 0, int(list.size()) - 1);
        std::vector<std::string> got;
        for (const ShortString& s : list)
            got.push_back(s.text);
        EXPECT_EQ(c.out, got);
    }

    // Every order of a set with repeats and high bytes comes out the same.
    std::vector<std::string> items = {"!T5", "!T12", "\xE0", "B", "!T5", "A.WAV", "!"};
    std::vector<std::string> sorted = items;
    // The expected order comes from the standard library with the unsigned comparison spelled out,
    // independent of the sort under test.
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
    // next_permutation stops after the highest order, so the walk covers all of them only when it
    // starts from the lowest. Seven items with one pair alike give 7! / 2 = 2520 orders.
    std::sort(items.begin(), items.end());
    do {
        std::vector<ShortString> list(items.begin(), items.end());
        SortArguments(list, 0, int(list.size()) - 1);
        std::vector<std::string> got;
        for (const ShortString& s : list)
            got.push_back(s.text);
        // An ASSERT, so that a broken sort stops at its first wrong order instead of reporting
        // thousands.
        ASSERT_EQ(sorted, got);
    } while (std::next_permutation(items.begin(), items.end()));
}

// Each row is one accepted command line with the settings it must leave, defaults included, so an
// option that disturbs a neighbouring setting fails as well.
TEST_F(OptionsTest, OptionsSetTheSession)
{
    struct Case {
        std::vector<std::string> arguments;
        int threshold;               // -1: not given
        char channel;
        bool invert, automatic, longNames;
        const char* sound;
        const char* output;
        const char* log;
    };
    // "$3F" is hexadecimal, 3 * 16 + 15 = 63. Options apply in sorted order and the last one wins:
    // "-T5" with "-T12" gives 5, as "!T12" sorts first, and "-Cl" beats "-CB". "-INFO2" is not the
    // exact word INFO, so its first letter makes it the invert option. ".PRG" is added only when
    // the name itself has no dot; the one in "games.d\pacman" belongs to the directory. Nine
    // options and a file name, ten arguments together, are still accepted.
    const Case cases[] = {
        {{"mytape.wav"}, -1, 'B', false, false, false, "MYTAPE.WAV", "", noLog},
        {{"-t$3F", "a.wav"}, 63, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-T0", "a.wav"}, 0, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-T5", "a.wav", "-T12"}, 5, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-T   +7", "a.wav"}, 7, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-T0063", "a.wav"}, 63, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-T-0", "a.wav"}, 0, 'B', false, false, false, "A.WAV", "", noLog},
        {{"-INFO2", "a.wav"}, -1, 'B', true, false, false, "A.WAV", "", noLog},
        {{"a.wav", "-AUTO", "-Invert"}, -1, 'B', true, true, false, "A.WAV", "", noLog},
        {{"!a", "a.wav"}, -1, 'B', false, true, false, "A.WAV", "", noLog},
        {{"-Cl", "a.wav"}, -1, 'L', false, false, false, "A.WAV", "", noLog},
        {{"-crx", "a.wav"}, -1, 'R', false, false, false, "A.WAV", "", noLog},
        {{"-CB", "-Cl", "a.wav"}, -1, 'L', false, false, false, "A.WAV", "", noLog},
        {{"-S:pacman", "a.wav"}, -1, 'B', false, false, false, "A.WAV", "PACMAN.PRG", noLog},
        {{"-S:pacman.p", "a.wav"}, -1, 'B', false, false, false, "A.WAV", "PACMAN.P", noLog},
        {{"-s:games.d\\pacman", "a.wav"}, -1, 'B', false, false, false, "A.WAV", "GAMES.D\\PACMAN.PRG", noLog},
        {{"-L:run.log", "a.wav"}, -1, 'B', false, false, false, "A.WAV", "", "RUN.LOG"},
        {{"-L:", "a.wav"}, -1, 'B', false, false, false, "A.WAV", "", ""},
        {{"-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "a.wav"},
         -1, 'B', false, true, false, "A.WAV", "", noLog},
        // Names beyond the DOS limits, and every name in long-name mode, are
        // replaced by the path the existing file is found under.
        {{"-95", "mytape.wav"}, -1, 'B', false, false, true, "mytape.wav", "", noLog},
        {{"My.Tape.wav"}, -1, 'B', false, false, false, "My.Tape.wav", "", noLog},
        {{"A Long Tape Name.wav"}, -1, 'B', false, false, false, "A Long Tape Name.wav", "", noLog},
        {{"-95", "missing.wav"}, -1, 'B', false, false, true, "*error*", "", noLog},
        {{"Missing.Long.Name"}, -1, 'B', false, false, false, "*error*", "", noLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The files have to exist before the parse, which already looks up long names on disk and
        // stores "*error*" when none is found. One byte of content is enough, since nothing is
        // decoded here.
        TempDirectory dir;
        for (const char* name : {"mytape.wav", "My.Tape.wav", "A Long Tape Name.wav"})
            WriteFileBytes(name, {1});
        UseFakeConsole();
        session.options.logFileName = noLog;
        Parse(c.arguments);
        // The number is compared only when one was given, because 0 is a valid threshold and
        // cannot stand for "none"; thresholdGiven carries that.
        EXPECT_EQ(c.threshold >= 0, session.options.thresholdGiven);
        if (c.threshold >= 0) {
            EXPECT_EQ(c.threshold, session.options.threshold);
        }
        EXPECT_EQ(c.channel, session.options.channel);
        // The option is held as a mask of 255 or 0, not as a flag of 1 or 0.
        EXPECT_EQ(c.invert ? 255 : 0, session.options.invertMask);
        EXPECT_EQ(c.automatic, session.options.autoMode);
        EXPECT_EQ(c.longNames, session.options.longNames);
        EXPECT_EQ(c.sound, session.options.soundName.text);
        EXPECT_EQ(c.output, session.options.saveName.text);
        EXPECT_EQ(c.log, session.options.logFileName.text);
        EXPECT_EQ(1, grid.cursorRow);   // nothing was written
    }
}

// The launch name goes through the same kind of cut as a path: folder and extension are dropped
// and eight characters kept, so "recover-tapes" becomes "recover-". Unlike the sound file name, it
// keeps its case.
TEST_F(OptionsTest, LaunchNameIsTheProgramsOwnName)
{
    struct Case { const char* argv0; const char* launchName; };
    const Case cases[] = {
        {"orvenda", "orvenda"},
        {"./build/orvenda", "orvenda"},
        {"/opt/tape-tools/recover-tapes", "recover-"},
        {"C:\\TOOLS\\ORVENDA.EXE", "ORVENDA"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        UseFakeConsole();
        Parse({"a.wav"}, c.argv0);
        EXPECT_EQ(c.launchName, session.options.launchName.text);
    }
}

TEST_F(OptionsTest, NoSoundFileNameShowsTheErrorAndTheUsageText)
{
    TempDirectory dir;
    // The first element names its type because the element type of the whole list is deduced from
    // it; bare braces would give the compiler nothing to deduce from.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-95"}, {"-A", "-L:RUN.LOG"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProgramRun run = RunProgram(arguments, "", true);
        EXPECT_EQ(64, run.exitCode);
        EXPECT_EQ(WithError(UsageLines("ORVENDA")), run.lines);
        ExpectScreen(WithError(UsageLines("ORVENDA")), run);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));   // no log was created
    }
}

// Output names are checked before any file is opened, so a refused line leaves an empty folder
// even when it also asks for a log.
TEST_F(OptionsTest, UnusableOutputNamesAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* line;             // nullptr: accepted
    };
    // The limit counts the added extension: 251 + 4 = 255 is accepted, while one more letter makes
    // 256 and is refused.
    const std::string longest(251, 'A');   // with .PRG the 255 characters a name may have
    // Two outputs clash when their paths lead to the same file, so "x" equals "./x", but names
    // that differ in case are separate. The message lists the options in a fixed order, --tap
    // before --report, however they were typed.
    const Case cases[] = {
        {{"-S:", "a.wav"}, "Error: The save-as name (-S:) is empty."},
        {{"-s:", "-L:RUN.LOG", "a.wav"}, "Error: The save-as name (-S:) is empty."},
        {{"-S:" + std::string(300, 'A'), "a.wav"},
         "Error: The save-as name (-S:) with its extension is longer than 255 characters."},
        {{"-S:" + longest + "B", "a.wav"},
         "Error: The save-as name (-S:) with its extension is longer than 255 characters."},
        {{"-S:" + longest, "a.wav"}, nullptr},
        {{"--report=x", "--tap=x", "a.wav"}, "Error: --tap and --report name the same file x."},
        {{"--report=x", "--html=./x", "-L:RUN.LOG", "a.wav"}, "Error: --report and --html name the same file ./x."},
        {{"--tap=t.tap", "--html=T.TAP", "a.wav"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        TempDirectory dir;
        // The newline answers the closing prompt that the accepted rows reach.
        ProgramRun run = RunProgram(c.arguments, "\n", true);
        if (c.line) {
            EXPECT_EQ(64, run.exitCode);   // a rejected command line
            EXPECT_EQ(std::vector<std::string>{c.line}, run.lines);
            EXPECT_TRUE(std::filesystem::is_empty(dir.path));   // not even the log
        } else {
            EXPECT_EQ(66, run.exitCode);   // a.wav is not there
            EXPECT_TRUE(HasLine(run.lines, "Loading was unsuccessful.")) << ::testing::PrintToString(run.lines);
        }
    }
}

// The second sound file name is what gets this line refused. The text shows the last part of the
// path, in the case it was typed, and has no error line above it.
TEST_F(OptionsTest, UsageTextCarriesTheLaunchName)
{
    ProgramRun run = RunProgram({"/usr/local/bin/tapetool", "a.wav", "b.wav"}, "", true);
    EXPECT_EQ(64, run.exitCode);
    EXPECT_EQ(UsageLines("tapetool"), run.lines);
    ExpectScreen(UsageLines("tapetool"), run);
    // Written out in full to check the indent without the helper: eight spaces for "tapetool" and
    // the one that follows a name.
    EXPECT_EQ("         [-S:Save as name] [-L:Log file name] [-95] INPUTSOUNDFILE.WAV", run.screen[4]);
}

TEST_F(OptionsTest, RejectedArgumentsShowTheUsageText)
{
    // 64 is one past the highest threshold, and 256 and the twenty-digit number must not wrap
    // round to a small valid one. Spaces may come before the number but not after it. "-TAPE.WAV"
    // is taken as a threshold of "APE.WAV". "-CX" sorts before "-info", so the bad channel is met
    // first. Ten options and a name make eleven arguments, one too many.
    const std::vector<std::vector<std::string>> cases = {
        {"-T64", "a.wav"},
        {"-T", "a.wav"},
        {"-T$40", "a.wav"},
        {"-T255", "a.wav"},
        {"-T256", "a.wav"},
        {"-T99999999999999999999", "a.wav"},
        {"-T-1", "a.wav"},
        {"-T-$3F", "a.wav"},
        {"-T$", "a.wav"},
        {"-T5X", "a.wav"},
        {"-T5 ", "a.wav"},
        {"-T 5 5", "a.wav"},
        {"-T1.5", "a.wav"},
        {"-TAPE.WAV"},
        {"-CX", "a.wav"},
        {"-C", "a.wav"},
        {"-CX", "-info"},
        {"a.wav", "b.wav"},
        {"-X", "a.wav"},
        {"-950", "a.wav"},
        {"-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "a.wav"},
    };
    TempDirectory dir;
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProgramRun run = RunProgram(arguments, "", true);
        EXPECT_EQ(64, run.exitCode);
        EXPECT_EQ(UsageLines("ORVENDA"), run.lines);
        ExpectScreen(UsageLines("ORVENDA"), run);
    }
}

TEST_F(OptionsTest, InfoOptionComesBeforeLaterArguments)
{
    // !INFO sorts before !T99, so the info screen runs and the bad threshold
    // is never looked at; -INFO2 is no info option and runs on to decoding.
    TempDirectory dir;
    // Code 0 also shows that the info screen needs no sound file name.
    ProgramRun info = RunProgram({"-T99", "-info"}, "x", true);
    EXPECT_EQ(0, info.exitCode);
    EXPECT_TRUE(std::find(info.lines.begin(), info.lines.end(), "Usage:") == info.lines.end());

    ProgramRun notInfo = RunProgram({"-INFO2", "NOSUCH.WAV"}, "\n", true);
    EXPECT_EQ(66, notInfo.exitCode);
    // Stops here when nothing was printed, since the next line reads the first entry.
    ASSERT_FALSE(notInfo.lines.empty());
    EXPECT_EQ("Loading was unsuccessful.", notInfo.lines[0]);
}

// These options are found before the arguments are sorted or judged, so a bad channel, a bad
// threshold or a second file name does not get in their way. With both present, as in the last
// row, the version is shown and the help is not.
TEST_F(OptionsTest, HelpAndVersionBeforeAnythingElse)
{
    struct Case { std::vector<std::string> arguments; bool version; };
    const Case cases[] = {
        {{"--help"}, false},
        {{"-h"}, false},
        {{"a.wav", "b.wav", "-?"}, false},
        {{"-CX", "--help"}, false},
        {{"--version"}, true},
        {{"-T99", "a.wav", "--version", "--help"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ProgramRun run = RunProgram(c.arguments, "", true);
        EXPECT_EQ(0, run.exitCode);
        std::vector<std::string> expected =
            c.version ? std::vector<std::string>{"Orvenda V1.3"} : UsageLines("ORVENDA");
        // The two iterators come from separate calls, so ExtendedHelpLines has to return a
        // reference to one lasting list; returned by value, they would belong to different lists.
        if (!c.version)
            expected.insert(expected.end(), ExtendedHelpLines().begin(), ExtendedHelpLines().end());
        EXPECT_EQ(expected, run.lines);
        ExpectScreen(expected, run);
    }
}

// Runs the real executable, whose own file name gives the lower-case "orvenda". The error line is
// expected twice: above the usage text on standard output, and alone on standard error.
TEST_F(OptionsTest, BuiltProgramPrintsTheUsageIntoAPipe)
{
    BinaryRun run = RunBinary(ORVENDA_BINARY, {});
    EXPECT_EQ(64, run.exitCode);
    std::string expected;
    for (const std::string& line : WithError(UsageLines("orvenda")))
        expected += line + "\n";
    EXPECT_EQ(expected, run.output);
    EXPECT_EQ("Error: No sound file name.\n", run.errors);
}

TEST_F(OptionsTest, ARejectedCommandLineNamesTheArgumentOnStandardError)
{
    struct Case { std::vector<std::string> arguments; const char* error; };
    // The message quotes the argument as typed, so "-cx" keeps its lower case although parsing
    // ignores case. For "b.wav a.wav" it names b.wav, because after sorting a.wav is the first
    // name and b.wav the second. A value given as a separate argument is quoted with its option,
    // as in "-j 0".
    const Case cases[] = {
        {{"-T99", "a.wav"}, "Error: -T99: the threshold is a whole number from 0 to 63"},
        {{"-cx", "a.wav"}, "Error: -cx: the channel is l, r or b"},
        {{"b.wav", "a.wav"}, "Error: b.wav: a second sound file name; one run takes one (or many with --out=DIR)"},
        {{"--bogus", "a.wav"}, "Error: --bogus: no such option (--help lists them)"},
        {{"--report", "a.wav"}, "Error: --report: the option needs a value after its '='"},
        {{"--out=", "a.wav"}, "Error: --out=: the option needs a value after its '='"},
        {{"-j", "0", "a.wav"}, "Error: -j 0: the number of recordings at a time is a whole number from 1 to 1024"},
        {{"a.wav", "-j"}, "Error: -j: the number of recordings at a time follows it (as in -j 4)"},
        {{"--raw-bits=12", "a.raw"}, "Error: --raw-bits=12: the bits of a raw sample are 8 or 16"},
        {{"--raw-channels=3", "a.raw"}, "Error: --raw-channels=3: a raw input has 1 or 2 channels"},
        {{"--raw-rate=0", "a.raw"},
         "Error: --raw-rate=0: the rate is a whole number of samples a second from 1 to 806399"},
        {{"--raw-rate=44.1k", "a.raw"},
         "Error: --raw-rate=44.1k: the rate is a whole number of samples a second from 1 to 806399"},
        {{"--raw-channels=2", "a.raw"},
         "Error: --raw-channels=2: a raw input's layout needs its rate too (--raw-rate=HZ)"},
        {{"--out=o"}, "Error: No sound file name."},
        {{"--out=o", "-"}, "Error: -: no such option; with --out=DIR every recording is a file"},
        {{"--out=o", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "-A", "a.wav"},
         "Error: -A: with --out=DIR the classic options are at most nine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        BinaryRun run = RunBinary(ORVENDA_BINARY, c.arguments);
        EXPECT_EQ(64, run.exitCode);
        EXPECT_EQ(std::string(c.error) + "\n", run.errors);
        // The usage text goes to standard output, so standard error holds just the one line
        // compared above.
        EXPECT_NE(std::string::npos, run.output.find("Usage:\n"));
    }
}

TEST_F(OptionsTest, QuietJobsAndAnOutputFolder)
{
    struct Case {
        std::vector<std::string> arguments;
        ArgumentsVerdict verdict;
        bool quiet;
        // 0 means that no number of jobs was given; a typed 0 is refused.
        int jobs;
        std::vector<std::string> recordings;
    };
    // "$10" is hexadecimal here too, giving 16. Without --out the recordings list stays empty, as
    // the single name goes to soundName instead.
    const Case cases[] = {
        {{"-q", "a.wav"}, ArgumentsVerdict::run, true, 0, {}},
        {{"a.wav", "--quiet", "-j", "3"}, ArgumentsVerdict::run, true, 3, {}},
        {{"-j8", "a.wav"}, ArgumentsVerdict::run, false, 8, {}},
        {{"--jobs=$10", "a.wav"}, ArgumentsVerdict::run, false, 16, {}},
        // With --out the recordings are kept as typed, in order, and the
        // classic options still apply.
        {{"b.flac", "-A", "--out=o", "a.wav", "-T3"}, ArgumentsVerdict::batch, false, 0, {"b.flac", "a.wav"}},
        {{"--out=o", "-T99", "a.wav"}, ArgumentsVerdict::usage, false, 0, {"a.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(c.verdict, VerdictOf(c.arguments));
        // A refused line may have filled the session partly, so the remaining columns of such a
        // row are not compared.
        if (c.verdict == ArgumentsVerdict::usage)
            continue;
        EXPECT_EQ(c.quiet, session.options.quiet);
        EXPECT_EQ(c.jobs, session.options.jobs);
        std::vector<std::string> recordings;
        for (const Recording& r : session.options.recordings)
            recordings.push_back(r.path);
        EXPECT_EQ(c.recordings, recordings);
        // The expected 3 is the "-T3" of the batch row, so another batch row would need the same
        // threshold.
        if (c.verdict == ArgumentsVerdict::batch) {
            EXPECT_EQ(3, session.options.threshold);
        }
    }
}

TEST_F(OptionsTest, LongOptionsStayOutsideTheClassicList)
{
    struct Case {
        std::vector<std::string> arguments;
        ArgumentsVerdict verdict;
        bool robust;
        const char* tap;
        const char* report;
        const char* html;
    };
    // The long row has nine classic options and a file name, exactly the ten arguments allowed.
    // "-R" and "--tap=" would make twelve, so it passes only if they are taken out before the
    // count. File names in long options keep their case, while the classic sound name is still
    // upper-cased.
    const Case cases[] = {
        {{"-R", "a.wav"}, ArgumentsVerdict::run, true, "", "", ""},
        {{"a.wav", "-r"}, ArgumentsVerdict::run, true, "", "", ""},
        {{"--robust", "a.wav"}, ArgumentsVerdict::run, true, "", "", ""},
        {{"--tap=out/Tape.tap", "--report=r.json", "--html=Page.html", "a.wav"},
         ArgumentsVerdict::run, false, "out/Tape.tap", "r.json", "Page.html"},
        {{"--tap=", "a.wav"}, ArgumentsVerdict::usage, false, "", "", ""},
        {{"--tap", "a.wav"}, ArgumentsVerdict::usage, false, "", "", ""},
        {{"--bogus", "a.wav"}, ArgumentsVerdict::usage, false, "", "", ""},
        {{"-R", "--tap=t.tap", "-A", "-I", "-A", "-T1", "-Cl", "-S:x", "-L:y", "-A", "-A", "a.wav"},
         ArgumentsVerdict::run, true, "t.tap", "", ""},
        {{"--robust"}, ArgumentsVerdict::noSoundFile, true, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(c.verdict, VerdictOf(c.arguments));
        if (c.verdict == ArgumentsVerdict::usage)
            continue;
        EXPECT_EQ(c.robust, session.options.robust);
        EXPECT_EQ(c.tap, session.options.tapOutputName);
        EXPECT_EQ(c.report, session.options.reportName);
        EXPECT_EQ(c.html, session.options.htmlName);
        // A noSoundFile row has no name to compare.
        if (c.verdict == ArgumentsVerdict::run) {
            EXPECT_EQ("A.WAV", session.options.soundName.text);
        }
    }
}
