// platform/process.h
// The one way the program ends: the terminal is restored first (and a test
// harness gets its look at the final state), then the process exits.
#pragma once

using ExitHook = void (*)(int exitCode);
extern ExitHook exitHook;          // run before exiting; set by main() and by tests

[[noreturn]] void EndProcess(int exitCode);
