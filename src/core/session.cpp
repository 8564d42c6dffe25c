// core/session.cpp
#include "core/session.h"

// The run's record: one record per concern (see session.h). File-scope
// because the classic bit loops and the steps they share with every reader
// reach the decoder's position, the calibration, the installed input and
// its counters through it rather than as parameters (a parameter on each of
// their calls would cost the hottest code of the program); the steps above
// them take the records they use as parameters. `session = Session{}`
// starts afresh (StartAfresh).
Session session;

const uint8_t BitMasks[8] = {128, 64, 32, 16, 8, 4, 2, 1};
// Indexed by a bit's value, which must be 0 or 1.
const char* const BitDigits[2] = {"0", "1"};
