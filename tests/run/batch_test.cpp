// Many recordings in one run: a folder per recording, summary.csv, the
// closing table, and the same outcome whatever the number of jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "run/batch.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace fs = std::filesystem;

namespace {

using recordings::RandomProgram;
using Lines = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

Lines FileLines(const std::string& name)
{
    std::ifstream file(name);
    Lines lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Every file below the folder with its bytes, by relative path.
std::map<std::string, Bytes> Tree(const std::string& folder)
{
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
    return files;
}

// The recording's row without its seconds (which come from the encoder).
std::string WithoutSeconds(const std::string& row)
{
    size_t status = row.rfind(',');
    size_t seconds = row.rfind(',', status - 1);
    return row.substr(0, seconds) + row.substr(status);
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recordings::WriteRecording("a.wav", {RandomProgram("GAME", 300, 1), RandomProgram("NEXT", 200, 2)});
        fs::create_directory("sub");
        recordings::WriteRecording("sub/a.wav", {RandomProgram("OTHER", 100, 3)});
        encode::TapeProgram broken = RandomProgram("BROKEN", 40, 3, {{2, 1, 0, 0}});
        recordings::BreakChecksum(broken);
        recordings::WriteRecording("broken.raw", {broken});
    }
    TempDirectory dir;
};

TEST_F(BatchTest, AFolderPerRecordingAndTheSummary)
{
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "--out=out/box", "-L:logs/run.log", "--report=r.json", "a.wav",
                                               "sub/a.wav", "broken.raw", "missing.wav"});
    // The first code other than 0 and 1, in the order of the arguments.
    EXPECT_EQ(66, run.exitCode);
    Lines csv = FileLines("out/box/summary.csv");
    ASSERT_EQ(5u, csv.size());
    EXPECT_EQ(summaryHeader, csv[0]);
    EXPECT_EQ("a.wav,WAV,2,2,0,0,0,0,0,ok", WithoutSeconds(csv[1]));
    EXPECT_EQ("sub/a.wav,WAV,1,1,0,0,0,0,0,ok", WithoutSeconds(csv[2]));
    EXPECT_EQ("broken.raw,RAW,1,0,0,0,1,0,0,failed", WithoutSeconds(csv[3]));
    EXPECT_EQ("missing.wav,,0,0,0,0,0,0,0,,unreadable", csv[4]);

    // NAME is the file name without its extension, numbered when two meet;
    // the log and the report are named inside each folder.
    for (const char* file : {"a/GAME.PRG", "a/NEXT.PRG", "a/RUN.LOG", "a/r.json", "a-2/OTHER.PRG", "broken/BROKEN.PRG",
                             "missing/RUN.LOG"})
        EXPECT_TRUE(fs::is_regular_file(std::string("out/box/") + file)) << file;
    EXPECT_EQ(recordings::PrgBytes(RandomProgram("OTHER", 100, 3)), ReadFileBytes("out/box/a-2/OTHER.PRG"));
    EXPECT_FALSE(fs::exists("GAME.PRG"));

    // The blocks in the order of the arguments, then the table.
    size_t game = run.output.find("GAME - Loading ready - Checksum OK");
    size_t other = run.output.find("OTHER - Loading ready - Checksum OK");
    size_t broken = run.output.find("BROKEN - ?Load error: Failed checksum");
    size_t missing = run.output.find("Error: sound file not found.");
    size_t table = run.output.find("\nrecording    format  programs");
    EXPECT_TRUE(game < other && other < broken && broken < missing && missing < table) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("\nmissing.wav          0         0   0"));
    EXPECT_EQ("Error: sound file not found.\n", run.errors);
}

TEST_F(BatchTest, OneJobOrManyGiveTheSameOutputs)
{
    std::vector<std::string> outputs;
    std::vector<std::map<std::string, Bytes>> trees;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        // The same folder each time: the log names it.
        fs::remove_all("out");
        BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "-j", jobs, "-L:run.log", "--out=out", "a.wav", "sub/a.wav",
                                                   "broken.raw", "a.wav"});
        EXPECT_EQ(1, run.exitCode);   // BROKEN fails
        outputs.push_back(run.output);
        trees.push_back(Tree("out"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(trees[0], trees[1]);
    EXPECT_EQ(11u, trees[0].size());   // summary.csv; a and a-3: two programs and a log; a-2, broken: one
}

TEST(BatchNamesTest, FoldersAndTheArgumentsOfEachRecording)
{
    std::vector<Recording> recordings = {{"t/side1.flac", {}}, {"side1.wav", {}}, {"x/side1", {}},
                                         {".hidden", {}},      {"a.b.wav", {}},   {"side1-2.wav", {}},
                                         {"summary.csv.wav", {}}};
    EXPECT_EQ((Lines{"side1", "side1-2", "side1-3", ".hidden", "a.b", "side1-2-2", "summary.csv-2"}),
              FolderNames(recordings));

    const char* const argv[] = {"orvenda", "-A",         "--out=o",  "t.wav",        "-j",     "4",
                                "-j2",     "--jobs=3",   "-L:a/b.log", "--report=/x/r.json", "-q", "u.wav"};
    EXPECT_EQ((Lines{"-A", "-L:b.log", "--report=r.json", "-q"}), CommonArguments(int(std::size(argv)), argv));
}

} // namespace
