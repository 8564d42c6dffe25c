// decoder/sync_search.cpp
#include "decoder/sync_search.h"

#include "core/session.h"
#include "decoder/bits.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"

int64_t SearchSync(Session& s, const SyncSearch& search)
{
    if (search.start >= 0) {
        int64_t frameBytes = int64_t(LayoutOf(s.options, s.sound).BytesPerFrame());
        // SeekEven rounds an odd offset up; a frame of one byte may start at one.
        int64_t frame = frameBytes == 1 && search.start % 2 != 0 ? search.start + 1 : search.start;
        SeekEven(frame * frameBytes);
        s.counters.samplePos = frame;
        s.stop.endOfInput = false;
        s.program.blockSynced = false;
    }
    ResetDecoder();
    // The window as two integers shifted together, the oldest bit at the top
    // of `older` and the newest at the bottom of `newer`; it starts as zero
    // bits, so a match can come after 76 bits.
    const uint64_t patternOlder = search.pattern.older;
    const uint16_t patternNewer = search.pattern.newer;
    uint64_t older = 0;
    uint16_t newer = 0;
    while (!s.stop.endOfInput && !s.stop.quitRequested && s.counters.samplePos < search.limit) {
        ReadTapeBits(older, newer, patternOlder, patternNewer);
        if (older == patternOlder && newer == patternNewer)
            return s.counters.samplePos;
    }
    return -1;
}
