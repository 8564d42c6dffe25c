// decoder/sync.cpp
#include "decoder/sync.h"

#include <cstring>

#include "decoder/bits.h"
#include "core/session.h"

namespace {

constexpr int syncBytes = 10;

} // namespace

SyncPattern SyncPatternOf(uint8_t blockType)
{
    const uint8_t sequence[syncBytes] = {9, 8, 7, 6, 5, 4, 3, 2, 1, blockType};
    SyncPattern pattern;
    for (int i = 0; i < 8; i++)
        pattern.older = pattern.older << 8 | sequence[i];
    pattern.newer = uint16_t(sequence[8] << 8 | sequence[9]);
    return pattern;
}

bool FindSync(uint8_t blockType)
{
    Session& s = session;
    // The 80-bit window as two integers shifted together, the oldest bit at
    // the top of `older` and the newest at the bottom of `newer`: the bytes
    // 9..2 are the older 64 bits, 1 and the block type the newer 16.
    const SyncPattern pattern = SyncPatternOf(blockType);
    const uint64_t patternOlder = pattern.older;
    const uint16_t patternNewer = pattern.newer;

    // The window starts as zero bits, so a match can come after 76 bits.
    uint64_t older = 0;
    uint16_t newer = 0;
    std::memset(s.headerBlock, 0, sizeof s.headerBlock);
    ResetDecoder();

    bool found = false;
    while (!s.endOfInput && !s.quitRequested && !found) {
        ReadTapeBits(older, newer, patternOlder, patternNewer);
        if (older == patternOlder && newer == patternNewer) {
            found = true;
            s.blockSynced = true;
        }
    }
    // Set on success too: the steps that follow set their own texts.
    if (!s.quitRequested)
        NoteOutcome(StepOutcome::endOfFile);
    return found && !s.quitRequested && !s.endOfInput;
}
