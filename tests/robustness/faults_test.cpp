// tests/robustness/faults_test.cpp
// Runs that meet files they cannot use: a log or an output file that cannot
// be created or written, a sound file or a saved program that vanishes while
// a program is repaired, and sound files cut short anywhere in their header.
// Each ends with its clear line, its exit code and every file as it should
// be; none crashes or hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run/driver.h"
#include "platform/console.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/test_recordings.h"

namespace {

namespace fs = std::filesystem;
using recordings::Bytes;
using recordings::PrgBytes;
using recordings::RandomProgram;
using recordings::UncertainBit;
using Lines = std::vector<std::string>;

using RealRun = BinaryRun;
using RunLimits = BinaryOptions;

// The built program in the current directory, its output a pipe (plain lines)
// and its input "\n", so that the final question is answered. A run that has
// not ended after 20 seconds is killed (exit code 137).
RealRun RunReal(const Lines& arguments, RunLimits limits = {})
{
    limits.input = "\n";
    limits.timeoutSeconds = 20;
    return RunBinary(ORVENDA_BINARY, arguments, limits);
}

Lines Tail(const Lines& lines, size_t count)
{
    return Lines(lines.end() - std::min(count, lines.size()), lines.end());
}

const char* const noFiles = "END. 0 file(s) extracted or found. Press enter.";
const char* const oneFile = "END. 1 file(s) extracted or found. Press enter.";
const char* const nothingFoundHint = "No program was found: the -R (--robust) decoding may find what this one missed.";
const char* const failedHint = "Some programs failed to load: the -R (--robust) decoding may get them back.";
// The end of a run whose one program could not be saved.
const Lines notSaved = {"Could not create MS-DOS file.", "  Status: failed", "-----------", "Seeking...", "-----------",
                        failedHint, noFiles};

TEST(FaultTest, LogAndOutputFilesThatCannotBeCreatedOrWritten)
{
    encode::TapeProgram game = RandomProgram("GAME", 300, 1);
    const Bytes gamePrg = PrgBytes(game);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        Lines arguments;
        int exitCode;
        Lines lastLines;              // the end of standard output
        const char* error;            // in standard error; "" for none at all
        Lines entries;                // the directory afterwards
    };
    const Case cases[] = {
        // A device opens like a file; the first line logged fails to be written.
        {"/dev/full as the log", nullptr, {"-L:/dev/full", "TAPE.WAV"}, 28, {"TAPE.WAV"},
         "Runtime error 28: write failed on /dev/full", {"TAPE.WAV"}},
        {"/dev/null as the log", nullptr, {"-A", "-L:/dev/null", "TAPE.WAV"}, 0,
         {"GAME - Loading ready - Checksum OK", "  Status: ok", "-----------", "Seeking...", "-----------", oneFile}, "",
         {"GAME.PRG", "TAPE.WAV"}},
        {"a directory as the log", [] { fs::create_directory("LOGS"); }, {"-L:logs", "TAPE.WAV"}, 73,
         {"Error: Could not create log file"}, "Error: Could not create log file", {"LOGS", "TAPE.WAV"}},
        {"the log under a regular file", nullptr, {"-L:TAPE.WAV/LOG.TXT", "TAPE.WAV"}, 73,
         {"Error: Could not create log file"}, "Error: Could not create log file", {"TAPE.WAV"}},
        // Replacing a log in long-name mode deletes the old one: a pipe is not deleted.
        {"a pipe as the log, long names", [] { ASSERT_EQ(0, mkfifo("PIPE", 0644)); }, {"-95", "-L:PIPE", "TAPE.WAV"},
         73, {"Error: Could not create log file"}, "Error: Could not create log file", {"PIPE", "TAPE.WAV"}},
        // Automatic mode saves the program under the next numbered name.
        {"a directory where the program goes", [] { fs::create_directory("GAME.PRG"); }, {"-A", "TAPE.WAV"}, 0,
         {"GAME - Loading ready - Checksum OK", "  Status: ok", "-----------", "Seeking...", "-----------", oneFile}, "",
         {"GAME.PRG", "GAME2.PRG", "TAPE.WAV"}},
        // ...unless no name in that folder can be made: the line says why.
        {"the program under a regular file", nullptr, {"-A", "-S:TAPE.WAV/GAME", "TAPE.WAV"}, 1,
         {"Could not create MS-DOS file TAPE.WAV/GAME.PRG (Not a directory).", "  Status: failed", "-----------",
          "Seeking...", "-----------", failedHint, noFiles},
         "", {"TAPE.WAV"}},
        {"the program in a folder that is not there", nullptr, {"-A", "-S:NONE/GAME", "TAPE.WAV"}, 1,
         {"Could not create MS-DOS file NONE/GAME.PRG (No such file or directory).", "  Status: failed", "-----------",
          "Seeking...", "-----------", failedHint, noFiles},
         "", {"TAPE.WAV"}},
        {"a device as the sound file", nullptr, {"/dev/zero"}, 66,
         {"Loading was unsuccessful.", "Error: sound file not found.", noFiles}, "Error: sound file not found.",
         {"TAPE.WAV"}},
        {"a directory as the sound file", [] { fs::create_directory("DIR.WAV"); }, {"dir.wav"}, 66,
         {"Loading was unsuccessful.", "Error: sound file not found.", noFiles}, "Error: sound file not found.",
         {"DIR.WAV", "TAPE.WAV"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        recordings::WriteRecording("TAPE.WAV", {game});
        Bytes sound = ReadFileBytes("TAPE.WAV");
        if (c.prepare)
            c.prepare();
        RealRun run = RunReal(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.lastLines, Tail(run.lines, c.lastLines.size())) << ::testing::PrintToString(run.lines);
        if (*c.error) {
            EXPECT_NE(std::string::npos, run.errors.find(c.error)) << run.errors;
        } else {
            EXPECT_EQ("", run.errors);
        }
        EXPECT_EQ(c.entries, FolderEntries());
        EXPECT_EQ(sound, ReadFileBytes("TAPE.WAV"));
        if (fs::is_regular_file("GAME.PRG")) {
            EXPECT_EQ(gamePrg, ReadFileBytes("GAME.PRG"));
        }
        if (fs::exists("PIPE")) {
            EXPECT_TRUE(fs::is_fifo("PIPE"));
        }
    }
}

TEST(FaultTest, ReadOnlyCurrentDirectory)
{
    // As root, permission bits do not stop writes; the run then drops to an
    // unprivileged user, for whom the directory and the sound file must be
    // reachable (the sound file is opened for reading and writing).
    TempDirectory dir;
    fs::permissions(dir.path, fs::perms(0755));
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("GAME", 300, 1)});
    fs::permissions("TAPE.WAV", fs::perms(0666));
    Bytes sound = ReadFileBytes("TAPE.WAV");
    fs::permissions(dir.path, fs::perms(0555));
    struct Case {
        Lines arguments;
        int exitCode;        // 73: no log; 1: the program is not saved (failed)
        Lines lastLines;
    };
    // Automatic mode names the file it cannot make and why, and the run fails.
    const char* const refused = "Could not create MS-DOS file GAME.PRG (Permission denied).";
    const Case cases[] = {
        {{"-L:LOG.TXT", "TAPE.WAV"}, 73, {"Error: Could not create log file"}},
        {{"-A", "TAPE.WAV"}, 1, {refused, "  Status: failed", "-----------", "Seeking...", "-----------", failedHint, noFiles}},
        {{"-A", "-95", "TAPE.WAV"}, 1,
         {refused, "  Status: failed", "-----------", "Seeking...", "-----------", failedHint, noFiles}},
        // A refused new name is no file that exists: nothing asks to overwrite it.
        {{"TAPE.WAV"}, 1, notSaved},
        {{"-95", "TAPE.WAV"}, 1, notSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RealRun run = RunReal(c.arguments, {.asNobody = true});
        if (run.exitCode == 126)
            GTEST_SKIP() << "cannot run as an unprivileged user";
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.lastLines, Tail(run.lines, c.lastLines.size())) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(Lines{"TAPE.WAV"}, FolderEntries());
        EXPECT_EQ(sound, ReadFileBytes("TAPE.WAV"));
    }
}

TEST(FaultTest, ReadOnlyRecordingIsDecoded)
{
    // Nobody may write the recording; it is only ever read, by an ordinary
    // user as by root (for whom read-only is a matter of the mode bits).
    encode::TapeProgram game = RandomProgram("GAME", 300, 1);
    for (bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "as an ordinary user" : "as the user running the tests");
        TempDirectory dir;
        fs::permissions(dir.path, fs::perms(0777));
        recordings::WriteRecording("TAPE.WAV", {game});
        fs::permissions("TAPE.WAV", fs::perms(0444));
        RealRun run = RunReal({"-A", "TAPE.WAV"}, {.asNobody = asNobody});
        if (run.exitCode == 126)
            GTEST_SKIP() << "cannot run as an unprivileged user";
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, "GAME - Loading ready - Checksum OK")) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
    }
}

TEST(FaultTest, SoundFileNameAsTypedWinsOverAnotherCase)
{
    TempDirectory dir;
    recordings::WriteRecording("tape.wav", {RandomProgram("LOWER", 40, 1)});
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("UPPER", 40, 2)});
    struct Case { Lines arguments; const char* program; };
    const Case cases[] = {
        {{"-A", "tape.wav"}, "LOWER"},
        {{"-A", "TAPE.WAV"}, "UPPER"},
        {{"-A", "-95", "tape.wav"}, "LOWER"},
        // No exact match: the first name in byte order that matches in any case.
        {{"-A", "Tape.wav"}, "UPPER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RealRun run = RunReal(c.arguments);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, std::string("  Program name: ") + c.program))
            << ::testing::PrintToString(run.lines);
        fs::remove(std::string(c.program) + ".PRG");
    }
}

TEST(FaultTest, LongNameOnAnotherFileSystem)
{
    // The folder lies on another file system than the current directory, so
    // a temporary file made here could not be renamed into it.
    TempDirectory dir;
    char far[] = "/dev/shm/orvenda-far-XXXXXX";
    struct stat here, there;
    if (mkdtemp(far) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    if (stat(".", &here) != 0 || stat(far, &there) != 0 || here.st_dev == there.st_dev) {
        fs::remove_all(far);
        GTEST_SKIP() << "/dev/shm is on the file system of the current directory";
    }
    encode::TapeProgram game = RandomProgram("GAME", 300, 1);
    recordings::WriteRecording("TAPE.WAV", {game});
    RealRun run = RunReal({"-95", std::string("-S:") + far + "/far.prg", "TAPE.WAV"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(HasLine(run.lines, "GAME - Loading ready - Checksum OK")) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(Lines{"FAR.PRG"}, FolderEntries(far));
    EXPECT_EQ(PrgBytes(game), ReadFileBytes(std::string(far) + "/FAR.PRG"));
    EXPECT_EQ(Lines{"TAPE.WAV"}, FolderEntries());
    fs::remove_all(far);
}

TEST(FaultTest, OutputThatNobodyReads)
{
    // A reader that stops early (`| head -2`) takes the lines away, not the
    // programs; output to a pipe or a file waits for no Enter at the end.
    encode::TapeProgram first = RandomProgram("FIRST", 300, 1);
    encode::TapeProgram second = RandomProgram("SECOND", 200, 2);
    struct Case { const char* what; RunLimits limits; };
    const Case cases[] = {
        {"output closed by its reader", {.outputUnread = true}},
        {"input that never ends", {.inputOpen = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        recordings::WriteRecording("TAPE.WAV", {first, second});
        RealRun run = RunReal({"-A", "TAPE.WAV"}, c.limits);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("", run.errors);
        EXPECT_EQ(PrgBytes(first), ReadFileBytes("FIRST.PRG"));
        EXPECT_EQ(PrgBytes(second), ReadFileBytes("SECOND.PRG"));
    }
}

TEST(FaultTest, ClosedStandardStreams)
{
    // Started with standard input, output or error closed, the program must
    // not give their numbers to the files it opens: the lines would go into
    // the log (or a program being saved or repaired), and the name of a
    // nameless program would be read from the recording. Every file is as
    // after a run with all three open.
    const std::vector<UncertainBit> wrongBit = {{5, 3, 1, 0}};
    encode::TapeProgram game = RandomProgram("GAME", 40, 3, wrongBit);
    encode::TapeProgram nameless = RandomProgram("", 20, 5);
    encode::TapeProgram next = RandomProgram("NEXT", 30, 4);
    TempDirectory dir;                   // one folder: its name is in the log
    recordings::WriteRecording("TAPE.WAV", {game, nameless, next});
    const Bytes sound = ReadFileBytes("TAPE.WAV");
    std::string log;
    for (bool withLog : {true, false})
        for (const char* closing : {"", "<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
            SCOPED_TRACE(std::string(closing) + (withLog ? " with a log" : ""));
            for (const char* name : {"GAME.PRG", "NO_NAME1.PRG", "NEXT.PRG", "LOG.TXT"})
                fs::remove(name);
            const std::string script =
                std::string("exec \"$0\" ") + (withLog ? "-L:LOG.TXT " : "") + "TAPE.WAV " + closing;
            RealRun run = RunBinary("/bin/sh", {"-c", script, ORVENDA_BINARY}, {.timeoutSeconds = 20});
            EXPECT_EQ(0, run.exitCode);
            Lines entries = {"GAME.PRG", "NEXT.PRG", "NO_NAME1.PRG", "TAPE.WAV"};
            if (withLog)
                entries.insert(entries.begin() + 1, "LOG.TXT");
            EXPECT_EQ(entries, FolderEntries());
            EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
            EXPECT_EQ(PrgBytes(nameless), ReadFileBytes("NO_NAME1.PRG"));
            EXPECT_EQ(PrgBytes(next), ReadFileBytes("NEXT.PRG"));
            EXPECT_EQ(sound, ReadFileBytes("TAPE.WAV"));
            if (withLog) {
                const Bytes written = ReadFileBytes("LOG.TXT");
                if (log.empty())
                    log.assign(written.begin(), written.end());   // the run with every stream open
                EXPECT_EQ(log, std::string(written.begin(), written.end()));
            }
        }
    EXPECT_FALSE(log.empty());
}

TEST(FaultTest, FullDiskEndsTheRunAndKeepsWhatWasSaved)
{
    // A file size limit stands in for a full disk: the first program fits,
    // the second is cut at the limit when its write fails.
    TempDirectory dir;
    encode::TapeProgram first = RandomProgram("FIRST", 50, 2);
    encode::TapeProgram game = RandomProgram("GAME", 300, 1);
    recordings::WriteRecording("TAPE.WAV", {first, game});
    Bytes sound = ReadFileBytes("TAPE.WAV");
    RealRun run = RunReal({"-A", "TAPE.WAV"}, {.fileSizeLimit = 100});
    EXPECT_EQ(27, run.exitCode);     // EFBIG; a full disk gives ENOSPC, 28
    EXPECT_NE(std::string::npos, run.errors.find("Runtime error 27: write failed on GAME.PRG")) << run.errors;
    EXPECT_TRUE(HasLine(run.lines, "FIRST - Loading ready - Checksum OK"));
    EXPECT_FALSE(HasLine(run.lines, oneFile));
    EXPECT_EQ(PrgBytes(first), ReadFileBytes("FIRST.PRG"));
    Bytes cut = PrgBytes(game);
    cut.resize(100);
    EXPECT_EQ(cut, ReadFileBytes("GAME.PRG"));
    EXPECT_EQ(sound, ReadFileBytes("TAPE.WAV"));
}

// A console whose plain lines go to standard error (for the death test's
// look at them) and that runs an action when a given line appears.
std::string triggerLine;
std::function<void()> triggerAction;
uint32_t clockNow = 0;

void LineToErrors(const char* text)
{
    fprintf(stderr, "%s\n", text);
    if (triggerAction && text == triggerLine) {
        triggerAction();
        triggerAction = nullptr;
    }
}
bool NoKeyWaiting() { return false; }
int EnterKey() { return 13; }
uint32_t RunningClock() { return clockNow++; }
const ConsoleDevice triggerDevice = {NoKeyWaiting, EnterKey, RunningClock, nullptr, nullptr, LineToErrors, nullptr};

// Lines as a regular expression for the end of standard error.
std::string EndsWith(const Lines& lines)
{
    std::string pattern;
    for (const std::string& line : lines) {
        for (char c : line) {
            if (std::string("\\.[]()*+?{}|^$").find(c) != std::string::npos)
                pattern += '\\';
            pattern += c;
        }
        pattern += '\n';
    }
    return pattern + "$";
}

// A whole automatic run of TAPE.WAV in which `name` is deleted (or replaced
// by a directory) once the line `when` has been printed.
void RunVanishing(const std::string& when, const std::string& name, bool asDirectory)
{
    UseFakeConsole();
    consoleDevice = &triggerDevice;
    triggerLine = when;
    triggerAction = [name, asDirectory] {
        fs::remove(name);
        if (asDirectory)
            fs::create_directory(name);
    };
    const char* argv[] = {"ORVENDA", "-A", "TAPE.WAV", nullptr};
    RunSession(session, 3, argv);
}

TEST(FaultTest, FilesVanishingDuringARecovery)
{
    const std::vector<UncertainBit> wrongBit = {{5, 3, 1, 0}};
    const std::string attempt = "Attempting to recover...GAME.PRG press S to skip.";
    const std::string easy = "  Easy recovery was successful - Program is probably OK.";
    struct Case {
        const char* what;
        std::string when;               // the line after which it happens
        const char* vanishing;
        bool asDirectory;               // replaced by a directory instead of deleted
        Lines lastLines;
        int exitCode;
        bool repaired;                  // GAME.PRG holds the program as on tape
    };
    const Case cases[] = {
        // The repair is written back, then the sound file cannot be reopened:
        // the run ends at once with one line that names the file and the
        // error, and the error number as its exit code.
        {"the sound file", attempt, "TAPE.WAV", false,
         {"Trying to flip byte 5 bit 3 from 0 to 1", easy,
          "Runtime error 2: reopen failed on TAPE.WAV (No such file or directory)"},
         2, true},
        {"the sound file turned into a directory", attempt, "TAPE.WAV", true,
         {"Trying to flip byte 5 bit 3 from 0 to 1", easy, "Runtime error 21: reopen failed on TAPE.WAV (Is a directory)"},
         21, true},
        // The plain lines go to standard error here, where an error line
        // of plain output also goes.
        {"the saved program before it is read", attempt, "GAME.PRG", false,
         {attempt, "Error: File (GAME.PRG) to be recovered not found", "Error: File (GAME.PRG) to be recovered not found"},
         0, false},
        {"the saved program before the repair is written", easy, "GAME.PRG", false,
         {easy, "Error: File in recovery not found.", "Error: File in recovery not found."}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        encode::TapeProgram game = RandomProgram("GAME", 40, 3, wrongBit);
        recordings::WriteRecording("TAPE.WAV", {game, RandomProgram("NEXT", 30, 4)});
        EXPECT_EXIT(RunVanishing(c.when, c.vanishing, c.asDirectory), ::testing::ExitedWithCode(c.exitCode),
                    EndsWith(c.lastLines));
        EXPECT_FALSE(fs::exists("NEXT.PRG"));
        if (c.repaired) {
            EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
        } else {
            EXPECT_FALSE(fs::exists("GAME.PRG"));
        }
    }
}

TEST(FaultTest, TruncatedEmptyAndTinySoundFiles)
{
    TempDirectory dir;
    recordings::WriteRecording("FULL.WAV", {RandomProgram("GAME", 20, 1)});
    const Bytes full = ReadFileBytes("FULL.WAV");
    fs::remove("FULL.WAV");
    const Lines format = {"T.WAV", "Format:PCM", "Bits:8", "Rate:44100", "Channels:1 (Mono)"};
    // Every cut of the header and a little beyond: the header needs 52 bytes.
    for (size_t size = 0; size <= 64; size++) {
        SCOPED_TRACE(size);
        Bytes cut(full.begin(), full.begin() + ptrdiff_t(size));
        WriteFileBytes("T.WAV", cut);
        ProgramRun run = RunProgram({"T.WAV"}, "\n", true, false);
        EXPECT_EQ(size < 52 ? 66 : 1, run.exitCode);   // no usable header; nothing found
        if (size < 52) {
            EXPECT_EQ((Lines{"T.WAV", "ERROR: file not found."}), run.lines);
        } else {
            ASSERT_LE(format.size(), run.lines.size());
            EXPECT_EQ(format, Lines(run.lines.begin(), run.lines.begin() + ptrdiff_t(format.size())));
            EXPECT_EQ(noFiles, run.lines.back());
        }
        EXPECT_EQ(cut, ReadFileBytes("T.WAV"));
        EXPECT_EQ(Lines{"T.WAV"}, FolderEntries());
    }
    // Raw files of no, one and two samples run to the summary.
    for (size_t size : {0, 1, 2}) {
        SCOPED_TRACE(size);
        fs::remove("T.WAV");
        Bytes bytes(size, 0x80);
        WriteFileBytes("T.RAW", bytes);
        ProgramRun run = RunProgram({"T.RAW"}, "\n", true, false);
        EXPECT_EQ(size == 0 ? 66 : 1, run.exitCode);   // an empty input; nothing found
        EXPECT_EQ((Lines{"Processing file: T.RAW", "Seeking...", "-----------", nothingFoundHint, noFiles}),
                  Tail(run.lines, 5));
        EXPECT_EQ(bytes, ReadFileBytes("T.RAW"));
        EXPECT_EQ(Lines{"T.RAW"}, FolderEntries());
    }
}

// One bit decided wrongly: the checksum fails and an easy repair finds it.
const std::vector<UncertainBit> oneWrongBit = {{5, 2, 1, 0}};

TEST(FaultTest, AnOldFileStaysWholeUntilItsSuccessorIs)
{
    // The new program is longer than the limit of the file size (or than
    // the room left on a small disk): its write fails, the old file stays.
    encode::TapeProgram game = RandomProgram("GAME", 6000, 1);
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        Lines options;
        unsigned long fileSizeLimit;
        bool smallDisk;
        int exitCode;
    };
    const Case cases[] = {
        {"automatic", {"-A"}, 4096, false, 27},
        {"automatic, long names", {"-A", "-95"}, 4096, false, 27},
        {"asked, replaced", {}, 4096, false, 27},
        {"a full disk", {"-A"}, 0, true, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        recordings::WriteRecording("TAPE.WAV", {game});
        SmallDisk disk(64);
        std::string folder = ".";
        if (c.smallDisk) {
            if (!disk.usable) {
                std::cout << "[  SKIPPED ] " << c.what << ": " << disk.why << "\n";
                continue;
            }
            folder = disk.path;
        }
        WriteFileBytes(folder + "/GAME.PRG", old);
        if (c.smallDisk)
            disk.LeaveFree(0);
        Lines arguments = c.options;
        if (c.smallDisk)
            arguments.push_back("-S:" + folder + "/GAME");
        arguments.push_back("TAPE.WAV");
        RunLimits limits;
        limits.input = "y\n\n";
        limits.fileSizeLimit = c.fileSizeLimit;
        limits.timeoutSeconds = 20;
        RealRun run = RunBinary(ORVENDA_BINARY, arguments, limits);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.errors;
        EXPECT_EQ(old, ReadFileBytes(folder + "/GAME.PRG"));
        Lines expected = c.smallDisk ? Lines{"FILLER", "GAME.PRG"} : Lines{"GAME.PRG", "TAPE.WAV"};
        EXPECT_EQ(expected, FolderEntries(folder));
    }
}

TEST(FaultTest, AnInterruptLeavesTheOldFileOrTheWholeNewOne)
{
    // Ctrl-C at moments spread over the load of a long program: whenever it
    // comes, GAME.PRG is the old file or the whole new one, and no
    // temporary file is left.
    TempDirectory dir;
    encode::TapeProgram game = RandomProgram("GAME", 50000, 1);
    recordings::WriteRecording("TAPE.WAV", {game});
    const Bytes old = {'o', 'l', 'd'};
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(k);
        WriteFileBytes("GAME.PRG", old);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int nowhere = open("/dev/null", O_RDWR);
            for (int stream : {0, 1, 2})
                dup2(nowhere, stream);
            execl(ORVENDA_BINARY, ORVENDA_BINARY, "-A", "TAPE.WAV", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(useconds_t(2000 * (k + 1)));
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        Bytes now = ReadFileBytes("GAME.PRG");
        EXPECT_TRUE(now == old || now == PrgBytes(game)) << now.size() << " bytes";
        EXPECT_EQ((Lines{"GAME.PRG", "TAPE.WAV"}), FolderEntries());
    }
}

TEST(FaultTest, ARepairThatCannotBeWrittenKeepsTheFileAsReadAndTheRunGoesOn)
{
    // The first program's file takes the last free page of a small disk, so
    // that its repaired successor finds no room.
    TempDirectory dir;
    SmallDisk disk(64);
    if (!disk.usable)
        GTEST_SKIP() << disk.why;
    encode::TapeProgram first = RandomProgram("FIRST", 300, 1, oneWrongBit);
    encode::TapeProgram second = RandomProgram("SECOND", 200, 2);
    recordings::WriteRecording("TAPE.WAV", {first, second});
    disk.LeaveFree(1);
    const std::string saved = disk.path + "/FIRST.PRG";
    RealRun run = RunReal({"-A", "-S:" + saved, "TAPE.WAV"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(HasLine(run.lines, "  Easy recovery was successful - Program is probably OK."));
    EXPECT_TRUE(HasLine(run.lines, "Error: Could not write recovered file.")) << ::testing::PrintToString(run.lines);
    EXPECT_TRUE(HasLine(run.lines, "SECOND - Loading ready - Checksum OK"));
    // FIRST stays as read, failed; both were found.
    EXPECT_EQ("END. 2 file(s) extracted or found. Press enter.", run.lines.back());
    EXPECT_EQ(PrgBytes(first, oneWrongBit), ReadFileBytes(saved));
    EXPECT_EQ(PrgBytes(second), ReadFileBytes("SECOND.PRG"));
    EXPECT_EQ((Lines{"FILLER", "FIRST.PRG"}), FolderEntries(disk.path));
}

TEST(FaultTest, TemporaryFilesAreTheRunsOwn)
{
    // Files under the names that temporary files once had are the user's;
    // runs at once in one folder each keep to their own files.
    TempDirectory dir;
    encode::TapeProgram game = RandomProgram("GAME", 300, 1, oneWrongBit);
    recordings::WriteRecording("TAPE.WAV", {game});
    const Bytes mine = {'m', 'i', 'n', 'e'};
    WriteFileBytes("!1z4x5v9.tmp", mine);
    WriteFileBytes("!1z4x5v9.new", mine);
    WriteFileBytes("GAME.PRG", mine);
    for (const Lines& options : {Lines{"-A"}, Lines{"-A", "-95"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        Lines arguments = options;
        arguments.push_back("TAPE.WAV");
        RealRun run = RunReal(arguments);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
        EXPECT_EQ(mine, ReadFileBytes("!1z4x5v9.tmp"));
        EXPECT_EQ(mine, ReadFileBytes("!1z4x5v9.new"));
    }
    constexpr int runs = 6;
    std::vector<std::thread> threads;
    std::vector<RealRun> results(runs);
    for (int k = 0; k < runs; k++)
        threads.emplace_back([k, &results] {
            results[size_t(k)] = RunReal({"-A", k % 2 ? "-95" : "-L:RUN" + std::to_string(k) + ".LOG",
                                          "-S:P" + std::to_string(k), "TAPE.WAV"});
        });
    for (std::thread& thread : threads)
        thread.join();
    Lines expected = {"!1z4x5v9.new", "!1z4x5v9.tmp", "GAME.PRG", "TAPE.WAV"};
    for (int k = 0; k < runs; k++) {
        EXPECT_EQ(0, results[size_t(k)].exitCode);
        EXPECT_EQ(PrgBytes(game), ReadFileBytes("P" + std::to_string(k) + ".PRG")) << k;
        expected.push_back("P" + std::to_string(k) + ".PRG");
        if (k % 2 == 0)
            expected.push_back("RUN" + std::to_string(k) + ".LOG");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, FolderEntries());
}

TEST(FaultTest, ReportsAndTapImagesNeverReplaceWhatIsNoPlainFile)
{
    // A device, or a link to one, is written as it is; a pipe or a folder is
    // left alone.
    TempDirectory dir;
    recordings::WriteRecording("TAPE.WAV", {RandomProgram("GAME", 40, 1)});
    bool devices = mknod("full", S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                   mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0 && access("null", W_OK) == 0;
    if (devices) {
        FILE* probe = fopen("null", "w");
        devices = probe != nullptr;
        if (probe)
            fclose(probe);
    }
    ASSERT_EQ(0, mkfifo("pipe", 0644));
    fs::create_directory("dir");
    if (devices) {
        fs::create_symlink("null", "to-null");
        fs::create_symlink("null", "TO-NULL.PRG");
    }
    struct Case {
        const char* option;
        const char* target;
        bool device;
        const char* line;             // nullptr: written
    };
    const Case cases[] = {
        {"--report=", "full", true, "Error: Could not write report full (No space left on device)."},
        {"--tap=", "full", true, "Error: Could not write TAP image full: No space left on device"},
        {"--html=", "null", true, nullptr},
        {"--report=", "to-null", true, nullptr},
        {"-S:", "TO-NULL.PRG", true, nullptr},
        {"--report=", "pipe", false, "Error: Could not write report pipe (it is not a regular file)."},
        {"--tap=", "dir", false, "Error: Could not write TAP image dir: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + c.target);
        if (c.device && !devices) {
            std::cout << "[  SKIPPED ] " << c.option << c.target << ": cannot make a device node here\n";
            continue;
        }
        RealRun run = RunReal({"-A", c.option + std::string(c.target), "TAPE.WAV"});
        EXPECT_EQ(c.line ? 73 : 0, run.exitCode);   // an output that cannot be written
        if (c.line) {
            EXPECT_TRUE(HasLine(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        } else {
            EXPECT_EQ(run.lines.end(), std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
                          return line.rfind("Error:", 0) == 0 || line.rfind("Could not", 0) == 0;
                      })) << ::testing::PrintToString(run.lines);
        }
    }
    if (devices) {
        EXPECT_TRUE(fs::is_character_file("full"));
        EXPECT_TRUE(fs::is_character_file("null"));
        EXPECT_TRUE(fs::is_symlink("to-null"));
        EXPECT_TRUE(fs::is_symlink("TO-NULL.PRG"));
    }
    EXPECT_TRUE(fs::is_fifo("pipe"));
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_TRUE(fs::is_empty("dir"));
    Lines expected = {"GAME.PRG", "TAPE.WAV", "dir", "pipe"};
    if (devices)
        expected = {"GAME.PRG", "TAPE.WAV", "TO-NULL.PRG", "dir", "full", "null", "pipe", "to-null"};
    EXPECT_EQ(expected, FolderEntries());
}

} // namespace
