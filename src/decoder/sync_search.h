// decoder/sync_search.h
// The one search for a block's synchronisation sequence, for the classic
// decoding and for the robust decoding's silent probes alike: the bits read
// into an 80-bit window until it holds the pattern, from where the decoder
// stands or from a given frame, up to a limit.
#pragma once
#include <cstdint>
#include <limits>

#include "decoder/sync.h"

struct SyncSearch {
    SyncPattern pattern;
    int64_t start = -1;                                     // frame to seek to first; -1: from where it stands
    int64_t limit = std::numeric_limits<int64_t>::max();    // no match counts from this frame on
};

// The frame right after the sync, or -1 when the input ends, a quit comes or
// the limit is passed first, in the run `s` whose bit decoder reads the
// samples. Outside a block no cycle is reported, so the search says nothing.
int64_t SearchSync(Session& s, const SyncSearch& search);
