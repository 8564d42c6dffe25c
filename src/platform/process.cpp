// platform/process.cpp
#include "platform/process.h"

#include <cstdlib>

ExitHook exitHook = nullptr;
PendingWrites pendingWrites = nullptr;
FinalWrites finalWrites = nullptr;

void WritePendingBytes()
{
    PendingWrites hook = pendingWrites;
    pendingWrites = nullptr;           // a failing write must not come back here
    if (hook)
        hook();
}

void EndProcess(int exitCode)
{
    WritePendingBytes();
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
