// Whole runs whose program names are taken already: by a file this run has
// written (and perhaps repaired), by the run's TAP image or report, by a
// link, or by something that cannot be replaced. A file of this run is never
// replaced in automatic mode, nothing is written through a link, and a
// blocked name gives way to a numbered one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

namespace fs = std::filesystem;
using recordings::Bytes;
using recordings::PrgBytes;
using recordings::RandomProgram;
using Lines = std::vector<std::string>;

// One bit decided wrongly: the checksum fails and an easy repair finds it.
const std::vector<recordings::UncertainBit> oneWrongBit = {{5, 2, 1, 0}};

// Starts the built program as a process of its own. The default input is a single Enter, and the
// time limit of 20 seconds keeps a run that waits for more keys from hanging the tests.
BinaryRun RunReal(const Lines& arguments, const std::string& input = "\n")
{
    BinaryOptions options;
    options.input = input;
    options.timeoutSeconds = 20;
    return RunBinary(ORVENDA_BINARY, arguments, options);
}

// The size is checked first because std::equal walks the whole text and would read past the end of
// shorter bytes.
bool StartsWith(const Bytes& bytes, const std::string& text)
{
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

} // namespace

// Each case puts a program that needs a repair before one that wants the same file name. The later
// program must take a numbered name, and the repaired file must keep its own contents.
TEST(ProgramFilesTest, AFileThisRunRepairedIsNeverReplacedInAutomaticMode)
{
    struct Case {
        const char* what;
        Lines options;
        std::vector<encode::TapeProgram> programs;
        Lines files;                  // where each program is saved, in tape order
    };
    // The number goes in front of the extension. Short names hold eight characters: GAMEPART1 and
    // GAMEPART2 are both cut to GAMEPART, and the second gives up its last letter for the digit,
    // GAMEPAR2. With "-S:GAME" only the first program takes the given name; the second collides
    // through its own name on the tape.
    const Case cases[] = {
        {"a repaired GAME, then GAME", {}, {RandomProgram("GAME", 300, 1, oneWrongBit), RandomProgram("GAME", 200, 2)},
         {"GAME.PRG", "GAME2.PRG"}},
        {"the same with long names", {"-95"},
         {RandomProgram("GAME", 300, 1, oneWrongBit), RandomProgram("GAME", 200, 2)}, {"GAME.PRG", "GAME2.PRG"}},
        {"a save-as name, then a program of that name", {"-S:GAME"},
         {RandomProgram("FIRST", 300, 3, oneWrongBit), RandomProgram("GAME", 200, 4)}, {"GAME.PRG", "GAME2.PRG"}},
        {"names that short names cut alike", {},
         {RandomProgram("GAMEPART1", 300, 5, oneWrongBit), RandomProgram("GAMEPART2", 200, 6)},
         {"GAMEPART.PRG", "GAMEPAR2.PRG"}},
        {"a third GAME after a repaired second one", {},
         {RandomProgram("GAME", 100, 7), RandomProgram("GAME", 300, 8, oneWrongBit), RandomProgram("GAME", 200, 9)},
         {"GAME.PRG", "GAME2.PRG", "GAME3.PRG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        recordings::WriteRecording("TAPE.WAV", c.programs);
        Lines arguments = {"-A", "--report=R.JSON"};
        // The case's options go in before the recording, which stays the last argument.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("TAPE.WAV");
        BinaryRun run = RunReal(arguments);
        EXPECT_EQ(0, run.exitCode);
        // Makes sure that the repair took place; without it the case would pass without testing a
        // repaired file.
        EXPECT_TRUE(HasLine(run.lines, "  Easy recovery was successful - Program is probably OK."));
        Bytes report = ReadFileBytes("R.JSON");
        // The final false turns exceptions off, so a report that is not valid JSON gives a
        // discarded value instead of a parse error thrown here.
        nlohmann::json account = nlohmann::json::parse(std::string(report.begin(), report.end()), nullptr, false);
        // Stops the test on a mismatch, because the loop below uses one index for the programs,
        // the expected files and the report's entries.
        ASSERT_EQ(c.files.size(), account["programs"].size());
        Lines expected = {"R.JSON", "TAPE.WAV"};
        for (size_t i = 0; i < c.files.size(); i++) {
            // Compares the full contents in tape order, so a later program saved over the repaired
            // one shows up here even if the set of names is right.
            EXPECT_EQ(PrgBytes(c.programs[i]), ReadFileBytes(c.files[i])) << c.files[i];
            EXPECT_EQ(c.files[i], account["programs"][i]["file"]);
            expected.push_back(c.files[i]);
        }
        // Sorted to match the order in which the folder's entries are listed: GAME.PRG comes
        // before GAME2.PRG because '.' sorts before '2'.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, FolderEntries());
    }
}

// The other output is given the very name that the program GAME would take. Automatic mode moves
// the program on to GAME2.PRG, while without "-A" the user is asked and can skip it.
TEST(ProgramFilesTest, AProgramNeverReplacesTheRunsTapImageOrReport)
{
    struct Case {
        const char* what;
        Lines arguments;
        std::string keys;
        // Only the beginning of that output, enough to tell it from a program saved in its place.
        const char* output;           // the run's other output, at GAME.PRG
        const char* saved;            // where the program goes; nullptr: nowhere
        const char* line;             // a line of the run
    };
    const Case cases[] = {
        {"automatic, a TAP image", {"-A", "--tap=GAME.PRG"}, "\n", "C64-TAPE-RAW", "GAME2.PRG",
         "  Program name: GAME"},
        {"automatic, a report", {"-A", "--report=GAME.PRG"}, "\n", "{", "GAME2.PRG", "  Program name: GAME"},
        {"automatic, a page", {"-A", "--html=GAME.PRG"}, "\n", "<!DOCTYPE", "GAME2.PRG", "  Program name: GAME"},
        // Otherwise the question decides, as for any file that exists.
        {"asked, skipped", {"--tap=GAME.PRG"}, "s\n\n", "C64-TAPE-RAW", nullptr,
         "  File GAME.PRG exists. Overwrite (y/n/s/q)? "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        encode::TapeProgram game = RandomProgram("GAME", 300, 1);
        recordings::WriteRecording("TAPE.WAV", {game});
        Lines arguments = c.arguments;
        arguments.push_back("TAPE.WAV");
        BinaryRun run = RunReal(arguments, c.keys);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        // Holds for the skipped case too: whatever becomes of the program, the other output still
        // stands at its name.
        EXPECT_TRUE(StartsWith(ReadFileBytes("GAME.PRG"), c.output));
        if (c.saved) {
            EXPECT_EQ(PrgBytes(game), ReadFileBytes(c.saved));
        } else {
            EXPECT_TRUE(HasLine(run.lines, "File skipped"));
            // Skipping must not save the program under a numbered name either, so only the
            // recording and the TAP image remain.
            EXPECT_EQ((Lines{"GAME.PRG", "TAPE.WAV"}), FolderEntries());
        }
    }
}

// A link at an output name must give way to a plain file, while the file it leads to stays as it
// was. The repair cases also cover a program that needs correcting before its file is final.
TEST(ProgramFilesTest, ALinkAtAnOutputNameIsReplacedNeverWrittenThrough)
{
    struct Case {
        const char* what;
        const char* link;             // the name the link stands under
        const char* to;               // where it leads (inside OTHER)
        Lines arguments;
        std::string keys;
        bool repair;                  // the program needs an easy repair
        bool replaced;                // a plain file stands at the link's name afterwards
    };
    const Case cases[] = {
        {"a program file", "GAME.PRG", "OTHER/VICTIM", {"-A"}, "\n", false, true},
        {"a program file with a repair", "GAME.PRG", "OTHER/VICTIM", {"-A"}, "\n", true, true},
        {"a program file, long names", "GAME.PRG", "OTHER/VICTIM", {"-A", "-95"}, "\n", true, true},
        {"a dangling link", "GAME.PRG", "OTHER/NEW", {"-A"}, "\n", true, true},
        {"the log", "LOG.TXT", "OTHER/VICTIM", {"-A", "-L:LOG.TXT"}, "\n", false, true},
        {"the report", "R.JSON", "OTHER/VICTIM", {"-A", "--report=R.JSON"}, "\n", false, true},
        {"asked, replaced", "GAME.PRG", "OTHER/VICTIM", {}, "y\n\n", true, true},
        {"asked, skipped", "GAME.PRG", "OTHER/VICTIM", {}, "s\n\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        // With a repair the recording carries one wrong bit, yet the saved file is still compared
        // with the right bytes further down.
        encode::TapeProgram game = RandomProgram("GAME", 300, 1, c.repair ? oneWrongBit : std::vector<recordings::UncertainBit>{});
        recordings::WriteRecording("TAPE.WAV", {game});
        fs::create_directory("OTHER");
        const Bytes victim = {'m', 'i', 'n', 'e'};
        WriteFileBytes("OTHER/VICTIM", victim);
        // A link can be made to a target that does not exist, which is how the dangling case
        // points at OTHER/NEW.
        fs::create_symlink(c.to, c.link);
        Lines arguments = c.arguments;
        arguments.push_back("TAPE.WAV");
        BinaryRun run = RunReal(arguments, c.keys);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(victim, ReadFileBytes("OTHER/VICTIM"));
        // Also catches a write through the dangling link, which would have created NEW beside
        // VICTIM.
        EXPECT_EQ((Lines{"VICTIM"}), FolderEntries("OTHER"));
        // symlink_status looks at the entry itself. Plain status would follow a link to VICTIM and
        // report a regular file although the link was still there.
        EXPECT_EQ(c.replaced, fs::is_regular_file(fs::symlink_status(c.link)));
        // In the log and report cases the link's name holds other output, so only GAME.PRG can be
        // compared with the program.
        if (std::string(c.link) == "GAME.PRG" && c.replaced) {
            EXPECT_EQ(PrgBytes(game), ReadFileBytes("GAME.PRG"));
        }
    }
}

TEST(ProgramFilesTest, ABlockedNameInAutomaticModeGivesWayToTheNextNumberedName)
{
    struct Case {
        const char* what;
        // Runs inside the case's own directory, so its relative names land beside the recording.
        // Lambdas without captures convert to this plain function pointer.
        void (*prepare)();
        const char* saved;
    };
    // A link to the recording counts as blocked, unlike the links to other files above, which are
    // replaced. The last case blocks GAME2.PRG as well, so the search has to go on to GAME3.PRG.
    const Case cases[] = {
        {"a folder", [] { fs::create_directory("GAME.PRG"); }, "GAME2.PRG"},
        {"a read-only file", [] { WriteFileBytes("GAME.PRG", {1, 2}); chmod("GAME.PRG", 0444); }, "GAME2.PRG"},
        {"a link to the sound file", [] { fs::create_symlink("TAPE.WAV", "GAME.PRG"); }, "GAME2.PRG"},
        {"a folder, then a read-only file",
         [] {
             fs::create_directory("GAME.PRG");
             WriteFileBytes("GAME2.PRG", {1, 2});
             chmod("GAME2.PRG", 0444);
         },
         "GAME3.PRG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        encode::TapeProgram game = RandomProgram("GAME", 300, 1);
        recordings::WriteRecording("TAPE.WAV", {game});
        // Read before the name is blocked, so that a write through the link to the recording would
        // show as a difference after the run.
        const Bytes sound = ReadFileBytes("TAPE.WAV");
        c.prepare();
        BinaryRun run = RunReal({"-A", "TAPE.WAV"});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, "GAME - Loading ready - Checksum OK")) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(PrgBytes(game), ReadFileBytes(c.saved));
        EXPECT_EQ(sound, ReadFileBytes("TAPE.WAV"));
        // The entry itself is tested, so the folder and the link are passed over and only the
        // read-only file is checked for its two bytes.
        if (fs::is_regular_file(fs::symlink_status("GAME.PRG"))) {
            EXPECT_EQ((Bytes{1, 2}), ReadFileBytes("GAME.PRG"));
        }
    }
}
