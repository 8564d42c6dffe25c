// tests/platform/files_test.cpp
// Files that are not regular files: a pipe or a device given as the sound
// file is refused like a missing file instead of blocking or never ending.
#include <gtest/gtest.h>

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
        BinaryRun run = RunBinary(ORVENDA_BINARY, {name});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_NE(std::string::npos, run.output.find("Error: sound file not found.\n")) << run.output;
    }
    // A pipe is not written either; a character device such as /dev/null may be.
    FileHandle file;
    EXPECT_EQ(accessDenied, CreateFile(file, "PIPE.RAW"));
    EXPECT_EQ(fileOk, CreateFile(file, "/dev/null"));
    CloseFile(file);
}

} // namespace
