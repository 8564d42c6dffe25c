// platform/wall_clock.h
// The date and time of day, for the reports' note of when a run started.
// Tests set the hook to a fixed time so that a report comes out the same on
// every run; the console's tick clock (console.h) is a separate thing.
#pragma once
#include <cstdint>

using WallClock = int64_t (*)();     // seconds since 1970-01-01 00:00 UTC
extern WallClock wallClock;          // null: the system's clock

int64_t WallClockSeconds();
