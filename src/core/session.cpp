// core/session.cpp
#include "core/session.h"

// The run's one state record (see session.h); `session = Session{}` starts
// afresh. Its parts are still reached through it rather than passed.
Session session;

const uint8_t BitMasks[8] = {128, 64, 32, 16, 8, 4, 2, 1};
const char* const BitDigits[2] = {"0", "1"};
