// platform/process.cpp
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

ExitHook exitHook = nullptr;
PendingWrites pendingWrites = nullptr;
FinalWrites finalWrites = nullptr;

namespace {
int savedStandardError = -1;       // the real standard error while muted
}

void MuteStandardError(bool muted)
{
    if (muted == (savedStandardError >= 0))
        return;
    std::fflush(stderr);
    if (muted) {
        int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0)
            return;
        savedStandardError = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (savedStandardError >= 0)
            dup2(nowhere, 2);
        close(nowhere);
    } else {
        dup2(savedStandardError, 2);
        close(savedStandardError);
        savedStandardError = -1;
    }
}

void WritePendingBytes()
{
    PendingWrites hook = pendingWrites;
    pendingWrites = nullptr;           // a failing write must not come back here
    if (hook)
        hook();
}

void EndProcess(int exitCode)
{
    MuteStandardError(false);
    WritePendingBytes();
    // A program file being written is whole now: it takes its name.
    FinishOpenReplacement();
    FinalWrites final = finalWrites;
    finalWrites = nullptr;
    if (final)
        final();
    ExitHook hook = exitHook;
    exitHook = nullptr;            // a failure inside the hook must not loop
    if (hook)
        hook(exitCode);
    std::exit(exitCode);
}
