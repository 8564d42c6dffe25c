// platform/wall_clock.cpp
#include "platform/wall_clock.h"

#include <ctime>

// Gives the time in whole seconds, consulting the replaceable hook afresh on each call.
WallClock wallClock = nullptr;

int64_t WallClockSeconds()
{
    return wallClock ? wallClock() : int64_t(std::time(nullptr));
}
