// Bytes kept back for a block write reach their file on every way out, and
// a failure's one line reaches standard error even while it is muted.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/files.h"
#include "platform/host.h"
#include "platform/process.h"
#include "support/run_program.h"

namespace {

FileHandle pendingFile;

void WriteKeptBytes() { WriteByte(pendingFile, 'K'); }

} // namespace

TEST(ProcessTest, PendingBytesAreWrittenWhenTheProcessEnds)
{
    TempDirectory dir;
    struct Case { const char* what; void (*end)(); int exitCode; };
    const Case cases[] = {
        {"EndProcess", [] { EndProcess(3); }, 3},
        {"Ctrl-C", [] { StartHostConsole(); raise(SIGINT); }, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("KEPT.BIN");
        EXPECT_EXIT(
            {
                CreateFile(pendingFile, "KEPT.BIN");
                pendingWrites = WriteKeptBytes;
                c.end();
            },
            ::testing::ExitedWithCode(c.exitCode), "");
        EXPECT_EQ(std::vector<unsigned char>{'K'}, ReadFileBytes("KEPT.BIN"));
    }
}

TEST(ProcessTest, FileFailureWhileStandardErrorIsMutedIsStillReported)
{
    EXPECT_EXIT(
        {
            MuteStandardError(true);
            FileFailure(5, "size", "TAPE.FLA");
        },
        ::testing::ExitedWithCode(5), "^Runtime error 5: size failed on TAPE.FLA \\(Input/output error\\)\n$");
}
