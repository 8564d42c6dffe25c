// run/rom_run.h
// The programs and files in the C64's own (ROM) tape format, in the same
// run as the fast-save ones: the bit decoder logs the cycles long enough
// for that format as it reads the recording, and the search hands them
// over here at each fast-save header (and at the end), so that the ROM
// files before it are reported and saved first, in tape order.
#pragma once
#include <cstdint>
#include <limits>

#include "core/session.h"

constexpr int64_t romEverything = std::numeric_limits<int64_t>::max();

// Reports and saves the ROM-format files whose header lies before sample
// position `before` among the cycles logged so far, and forgets those
// cycles. The decoder's position and block state are kept.
void PresentRomFiles(Session& s, int64_t before);

// The same cycles measured again for the robust decoding, each on its own
// with a hysteresis that follows the signal (noise does not split them),
// in place of those the decoder logged: a pass of its own over the
// recording, made only where the decoder's log shows a leader of the format.
void MeasureRomPulses(const Session& s);
