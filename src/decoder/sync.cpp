// decoder/sync.cpp
#include "decoder/sync.h"

#include <cstring>

#include "decoder/bits.h"
#include "decoder/sync_search.h"
#include "core/session.h"

namespace {

constexpr int syncBytes = 10;

} // namespace

SyncPattern SyncPatternOf(uint8_t blockType)
{
    const uint8_t sequence[syncBytes] = {9, 8, 7, 6, 5, 4, 3, 2, 1, blockType};
    SyncPattern pattern;
    // Eight shifts fill the word exactly, so 9 ends in the top byte: 0x0908070605040302.
    for (int i = 0; i < 8; i++)
        pattern.older = pattern.older << 8 | sequence[i];
    // A header gives 0x0101, a data block 0x0100.
    pattern.newer = uint16_t(sequence[8] << 8 | sequence[9]);
    return pattern;
}

bool FindSync(Session& s, uint8_t blockType)
{
    // Cleared for a data block too, so callers must take what they need from the header first.
    std::memset(s.program.headerBlock, 0, sizeof s.program.headerBlock);
    SyncSearch search;
    search.pattern = SyncPatternOf(blockType);
    bool found = SearchSync(s, search) >= 0;
    if (found)
        s.program.blockSynced = true;
    // Set on success too: the steps that follow set their own texts.
    if (!s.stop.quitRequested)
        NoteOutcome(s.counters, StepOutcome::endOfFile);
    // A match still returns false if the input ended during it, though blockSynced is already set.
    return found && !s.stop.quitRequested && !s.stop.endOfInput;
}
