// Output file creation in both naming modes, the short-path query and the
// cleaning of names read from tape.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "core/session.h"
#include "files/output_file.h"
#include "support/fake_console.h"
#include "support/run_program.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Three bytes, while the creation tests write at most one byte of their own, so the contents alone
// tell an untouched file from a replaced one or one appended to.
const Bytes oldContents = {'o', 'l', 'd'};

// Returns bare file names without descending into subfolders. The set puts them in a fixed order,
// because a directory iterator promises none, so results can be compared directly with a literal
// set.
std::set<std::string> DirectoryEntries(const std::string& path = ".")
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

// What a case lays out before the call: nothing, or "old" in a file.
enum class Existing { none, plain, readOnly };

void Lay(const std::string& name, Existing existing)
{
    // Leaves before the name is used, so cases without an existing file can give an empty name.
    if (existing == Existing::none)
        return;
    WriteFileBytes(name, oldContents);
    // The write comes first because the mode 0444 set here would normally refuse it afterwards.
    if (existing == Existing::readOnly)
        chmod(name.c_str(), 0444);
}

struct FileCase {
    const char* what;
    bool longNames;
    const char* onDisk;          // the existing file's name
    Existing existing;
    bool overwrite;
    const char* name;            // the name handed to CreateOutputFile
    // In the table 0 is success, 3 goes with a directory that does not exist, and 5 with a name
    // that is taken without overwrite or whose file is read-only.
    int result;
    // Compared with the whole directory, so a temporary file left behind or a second file in
    // another spelling fails the case as well.
    std::set<std::string> after; // the directory's entries afterwards
    bool emptied;                // the existing file is now empty (else it is untouched)
};

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeConsole(); }
};

} // namespace

// Letters, digits, '!', '~' and '_' come through, and each other character in the table becomes
// one underscore, so the length stays the same: the six characters of "{}[]@`" give six
// underscores. Dot and hyphen are replaced too, which is why "PAC MAN.V2-X" becomes
// "PAC_MAN_V2_X".
TEST_F(OutputFileTest, SanitizeKeepsOnlyNameCharacters)
{
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {"PAC MAN.V2-X", "PAC_MAN_V2_X"},
        {"ab_CD!~09", "ab_CD!~09"},
        {std::string("A\xC8Z\x7F/ ", 6), "A_Z___"},
        {"{}[]@`", "______"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, SanitizeName(c.in).text);
    }
}

TEST_F(OutputFileTest, ShortPathIsTheNameTheFileIsFoundUnder)
{
    TempDirectory dir;
    std::filesystem::create_directory("Tapes");
    WriteFileBytes("Tapes/My Long Tape.wav", oldContents);
    // The query differs from the disk in case and uses backslashes. The result has the spelling
    // found on disk, for the folder as well as the file, with forward slashes.
    EXPECT_EQ("Tapes/My Long Tape.wav", ShortPathOf("TAPES\\MY LONG TAPE.WAV").text);
    EXPECT_EQ("Tapes/My Long Tape.wav", ShortPathOf("Tapes/My Long Tape.wav").text);
    // A missing file, a missing folder and an empty path all give the same marker text instead of
    // a path.
    EXPECT_EQ("*error*", ShortPathOf("TAPES\\NONE.WAV").text);
    EXPECT_EQ("*error*", ShortPathOf("NODIR\\MY LONG TAPE.WAV").text);
    EXPECT_EQ("*error*", ShortPathOf("").text);
}

TEST_F(OutputFileTest, CreatesInBothModesWithTheirResultCodes)
{
    const FileCase cases[] = {
        {"short, new file", false, "", Existing::none, false, "NEW.PRG", 0, {"NEW.PRG"}, false},
        {"short, new file, overwrite", false, "", Existing::none, true, "NEW.PRG", 0, {"NEW.PRG"}, false},
        {"short, exists", false, "OLD.PRG", Existing::plain, false, "OLD.PRG", 5, {"OLD.PRG"}, false},
        {"short, exists in other case", false, "old.prg", Existing::plain, false, "OLD.PRG", 5, {"old.prg"}, false},
        {"short, exists, overwrite", false, "OLD.PRG", Existing::plain, true, "OLD.PRG", 0, {"OLD.PRG"}, true},
        {"short, other case, overwrite", false, "old.prg", Existing::plain, true, "OLD.PRG", 0, {"old.prg"}, true},
        {"short, read-only", false, "RO.PRG", Existing::readOnly, false, "RO.PRG", 5, {"RO.PRG"}, false},
        {"short, read-only, overwrite", false, "RO.PRG", Existing::readOnly, true, "RO.PRG", 5, {"RO.PRG"}, false},
        {"short, missing directory", false, "", Existing::none, true, "NODIR\\NEW.PRG", 3, {}, false},
        {"long, new name", true, "", Existing::none, false, "Pac Man Deluxe.prg", 0, {"Pac Man Deluxe.prg"}, false},
        {"long, exists", true, "Pac Man Deluxe.prg", Existing::plain, false, "PAC MAN DELUXE.PRG", 5,
         {"Pac Man Deluxe.prg"}, false},
        {"long, exists, overwrite", true, "Pac Man Deluxe.prg", Existing::plain, true, "PAC MAN DELUXE.PRG", 0,
         {"Pac Man Deluxe.prg"}, true},
        {"long, read-only, overwrite", true, "RO.PRG", Existing::readOnly, true, "RO.PRG", 5, {"RO.PRG"}, false},
        {"long, missing directory", true, "", Existing::none, false, "NODIR\\Long Name.prg", 3, {}, false},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case: the names are relative and the check of the entries needs a
        // directory that starts out empty.
        TempDirectory dir;
        Lay(c.onDisk, c.existing);
        // The options live in the shared session and outlast a case, so each case has to set the
        // mode itself.
        session.options.longNames = c.longNames;
        FileHandle file;
        EXPECT_EQ(c.result, CreateOutputFile(RunFilesOf(session), file, c.overwrite, c.name));
        // The handle must be open exactly when the result is 0; a refused call may not leave it
        // open.
        EXPECT_EQ(c.result == 0, IsOpen(file));
        if (c.result == 0) {
            // A file being replaced keeps its old contents until the new
            // file is closed.
            if (c.existing != Existing::none) {
                EXPECT_EQ(oldContents, ReadFileBytes(c.onDisk));
            }
            WriteByte(file, 0x2A);
            CloseFile(file);
            // A replaced file keeps its spelling on disk: asking for "OLD.PRG" over "old.prg"
            // leaves the new contents under "old.prg".
            std::string written = c.existing == Existing::none ? c.name : c.onDisk;
            // Exactly one byte, so nothing of the three old ones survives behind the new contents.
            EXPECT_EQ(Bytes{0x2A}, ReadFileBytes(written));
        } else if (c.existing != Existing::none) {
            EXPECT_EQ(c.emptied ? Bytes{} : oldContents, ReadFileBytes(c.onDisk));
        }
        EXPECT_EQ(c.after, DirectoryEntries());
    }
}

TEST_F(OutputFileTest, FilesUnderTheOldFixedTemporaryNamesAreNeverTouched)
{
    for (bool longNames : {false, true}) {
        SCOPED_TRACE(longNames ? "long names" : "short names");
        TempDirectory dir;
        WriteFileBytes("!1z4x5v9.tmp", oldContents);
        WriteFileBytes("!1z4x5v9.new", oldContents);
        WriteFileBytes("Taken Name.prg", oldContents);
        session.options.longNames = longNames;
        FileHandle file;
        // The three calls take the three ways through creation: a refusal, a new name and a
        // replacement. None of them may use or clear away the two files laid out above.
        EXPECT_EQ(5, CreateOutputFile(RunFilesOf(session), file, false, "Taken Name.prg"));
        EXPECT_EQ(0, CreateOutputFile(RunFilesOf(session), file, false, "Free Name.prg"));
        EXPECT_EQ(0, CreateOutputFile(RunFilesOf(session), file, true, "Taken Name.prg"));
        CloseFile(file);
        EXPECT_EQ((std::set<std::string>{"!1z4x5v9.new", "!1z4x5v9.tmp", "Taken Name.prg", "Free Name.prg"}),
                  DirectoryEntries());
        EXPECT_EQ(oldContents, ReadFileBytes("!1z4x5v9.tmp"));
        EXPECT_EQ(oldContents, ReadFileBytes("!1z4x5v9.new"));
        // Empty because nothing was written before the close; the close alone puts the new file in
        // place of the old one.
        EXPECT_EQ(Bytes{}, ReadFileBytes("Taken Name.prg"));
    }
}

TEST_F(OutputFileTest, AReplacementThatIsNotFinishedLeavesTheOldFile)
{
    // What a failure or a signal does to a replacement still being written.
    TempDirectory dir;
    WriteFileBytes("OLD.PRG", oldContents);
    FileHandle file;
    ASSERT_EQ(0, CreateOutputFile(RunFilesOf(session), file, true, "OLD.PRG"));
    WriteByte(file, 0x2A);
    // Called with the replacement still open and one byte written, so there is unfinished work to
    // remove; OLD.PRG must then be the only entry left.
    RemoveUnfinishedFile();
    EXPECT_EQ(oldContents, ReadFileBytes("OLD.PRG"));
    EXPECT_EQ((std::set<std::string>{"OLD.PRG"}), DirectoryEntries());
    // Giving up the handle after its file has already been removed must do no harm to the old file
    // either.
    AbandonFile(file);
    EXPECT_EQ(oldContents, ReadFileBytes("OLD.PRG"));
}

TEST_F(OutputFileTest, ExistenceTestLeavesNoFileOpen)
{
    // The existence test opens the file; a refused creation must close it
    // again, or every refused name would cost one descriptor.
    TempDirectory dir;
    WriteFileBytes("OLD.PRG", oldContents);
    // Counts the process's open descriptors through Linux's /proc. The iterator's own descriptor
    // is in this count and in the later one, so it cancels out.
    int before = int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
    FileHandle file;
    // Repeated so that a leak stands out: one lost descriptor a call would make the second count
    // 20 higher.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(5, CreateOutputFile(RunFilesOf(session), file, false, "OLD.PRG"));
    int after = int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
    EXPECT_EQ(before, after);
    EXPECT_FALSE(IsOpen(file));
}

TEST_F(OutputFileTest, LogFileIsReplacedThroughIt)
{
    for (bool longNames : {false, true}) {
        SCOPED_TRACE(longNames ? "long names" : "short names");
        TempDirectory dir;
        WriteFileBytes("RUN.LOG", oldContents);
        // The log is asked for in lower case but exists as RUN.LOG, and the sound file does not
        // exist, so the run fails after a short, known output.
        std::vector<std::string> args = {"-L:run.log", "NOSUCH.WAV"};
        if (longNames)
            args.push_back("-95");
        ProgramRun run = RunProgram(args, "\n", true);
        EXPECT_EQ(66, run.exitCode);
        Bytes log = ReadFileBytes("RUN.LOG");
        // The text is 25 characters plus CR and LF, hence 27. Comparing from the start shows that
        // the log was not appended to the old contents.
        EXPECT_EQ("Loading was unsuccessful.\r\n", std::string(log.begin(), log.end()).substr(0, 27));
    }
}

TEST_F(OutputFileTest, TheRunsOwnFilesAreThoseOfTheRecordsHandedIn)
{
    // Records of a run of their own, not the process's: the recording, an
    // open log and a report of theirs are what a created file may not take.
    Options options;
    // The names are set in local records only, so a check that looked at the process's session
    // instead would miss them and let the refused cases through.
    options.logFileName = "RUN.LOG";
    options.reportName = "R.JSON";
    SoundInput sound;
    sound.soundFileName = "TAPE.WAV";
    ConsoleLog console;
    console.logEnabled = true;
    struct Case { const char* name; bool logOpen; int result; };
    const Case cases[] = {
        {"TAPE.WAV", true, 5},
        {"RUN.LOG", true, 5},
        {"RUN.LOG", false, 0},     // a log that is not open is a file like any other
        {"OTHER.PRG", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        for (const char* existing : {"TAPE.WAV", "RUN.LOG", "OTHER.PRG"})
            WriteFileBytes(existing, oldContents);
        // The console record is shared by the cases, so the log's state is set again for each one.
        console.logEnabled = c.logOpen;
        FileHandle file;
        // Overwrite is on throughout, so a result of 5 here shows that the run's own files are
        // refused even when replacing is allowed.
        EXPECT_EQ(c.result, CreateOutputFile(RunFiles{options, sound, console}, file, true, c.name));
        // Abandoning instead of closing means that permitted names keep their old contents too, so
        // the check below holds for every case.
        AbandonFile(file);
        EXPECT_EQ(oldContents, ReadFileBytes(c.name));
    }
    // The same name counts as an output only under options that name it; default options do not.
    EXPECT_TRUE(NamesRunOutput(options, "R.JSON"));
    EXPECT_FALSE(NamesRunOutput(Options{}, "R.JSON"));
}
