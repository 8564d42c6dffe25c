// tests/platform/files_test.cpp
// Files that are not regular files: a pipe or a device given as the sound
// file is refused like a missing file instead of blocking or never ending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/run_program.h"

namespace {

TEST(HostFiles, RefusesPipesAndDevicesAsInput)
{
    TempDirectory directory;
    ASSERT_EQ(0, mkfifo("PIPE.RAW", 0644));
    ASSERT_EQ(0, symlink("/dev/zero", "ZERO.RAW"));
    for (const char* name : {"PIPE.RAW", "ZERO.RAW"}) {
        SCOPED_TRACE(name);
        FileHandle file;
        EXPECT_EQ(accessDenied, OpenExisting(file, name));
        EXPECT_FALSE(IsOpen(file));
    }
    // The run reads a pipe as a stream (see the stream input tests); an
    // endless device stays refused.
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"ZERO.RAW"});
    EXPECT_EQ(66, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("Error: sound file not found.\n")) << run.output;
    // A pipe is not written either; a character device such as /dev/null may be.
    FileHandle file;
    EXPECT_EQ(accessDenied, CreateFile(file, "PIPE.RAW"));
    EXPECT_EQ(fileOk, CreateFile(file, "/dev/null"));
    CloseFile(file);
}

TEST(HostFiles, AsksAboutNamesWithoutOpeningThem)
{
    TempDirectory directory;
    WriteFileBytes("PLAIN.PRG", {1});
    WriteFileBytes("RO.PRG", {2});
    chmod("RO.PRG", 0444);
    ASSERT_EQ(0, symlink("PLAIN.PRG", "LINK.PRG"));
    struct Case { const char* name; bool readOnly; bool device; bool sameAsPlain; };
    const Case cases[] = {
        {"plain.prg", false, false, true},
        {"LINK.PRG", false, false, true},
        {"RO.PRG", true, false, false},
        {"/dev/null", false, true, false},
        {"NONE.PRG", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.readOnly, NamesReadOnlyFile(c.name));
        EXPECT_EQ(c.device, NamesDevice(c.name));
        EXPECT_EQ(c.sameAsPlain, NamesSameFile(c.name, "PLAIN.PRG"));
    }
    FileHandle file;
    ASSERT_EQ(fileOk, OpenExisting(file, "RO.PRG"));      // read-only files are read
    EXPECT_TRUE(IsReadOnly(file));
    CloseFile(file);
}

TEST(HostFiles, RenamesKeepTheirCodesApart)
{
    TempDirectory directory;
    WriteFileBytes("A.TMP", {1});
    WriteFileBytes("B.PRG", {2});
    EXPECT_EQ(accessDenied, RenameNoReplace("A.TMP", "b.prg"));     // the name exists
    EXPECT_EQ(fileNotFound, RenameNoReplace("NONE.TMP", "C.PRG"));
    EXPECT_EQ(pathNotFound, RenameNoReplace("A.TMP", "NODIR/C.PRG"));
    EXPECT_EQ(fileOk, RenameReplacing("A.TMP", "b.prg"));           // over the file as found
    EXPECT_EQ(std::vector<unsigned char>{1}, ReadFileBytes("B.PRG"));
    EXPECT_FALSE(std::filesystem::exists("A.TMP"));

    // Across file systems a rename is refused with a code of its own.
    char far[] = "/dev/shm/orvenda-rename-XXXXXX";
    struct stat here, there;
    if (mkdtemp(far) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    bool apart = stat(".", &here) == 0 && stat(far, &there) == 0 && here.st_dev != there.st_dev;
    std::string target = std::string(far) + "/C.PRG";
    int noReplace = RenameNoReplace("B.PRG", target.c_str());
    int replacing = RenameReplacing("B.PRG", target.c_str());
    std::filesystem::remove_all(far);
    if (!apart)
        GTEST_SKIP() << "/dev/shm is on the file system of the current directory";
    EXPECT_EQ(notSameDevice, noReplace);
    EXPECT_EQ(notSameDevice, replacing);
}

} // namespace
