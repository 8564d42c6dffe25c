// core/key_poll.h
// The counting half of the key poll and the clock test of the progress bar:
// the bit decoder's runs use them to know how far they may go before a
// look at the keyboard or a redraw is due (console/lines.h does both).
#pragma once
#include <cstdint>

#include "core/session.h"
#include "platform/console.h"

// The polls that only count before the one that looks at the keyboard,
// for the poll counter `counter` (the one that looks comes at 0): 256 -
// counter, and 0 for 0.
inline uint32_t PollsBeforeLook(uint8_t counter) { return uint8_t(0u - counter); }
// Whether the progress bar would redraw now (the clock has ticked since its
// last redraw): a caller that skips it while this is false loses nothing.
inline bool ProgressRedrawDue() { return uint16_t(ClockTicks()) != session.console.lastTick; }
