// platform/process.cpp
#include "platform/process.h"

#include <cstdlib>

ExitHook exitHook = nullptr;

void EndProcess(int exitCode)
{
    ExitHook hook = exitHook;
    exitHook = nullptr;            // a failure inside the hook must not loop
    if (hook)
        hook(exitCode);
    std::exit(exitCode);
}
