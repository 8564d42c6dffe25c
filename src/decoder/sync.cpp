// decoder/sync.cpp
#include "decoder/sync.h"

#include <cstring>

#include "console/lines.h"
#include "decoder/bits.h"
#include "decoder/session.h"

namespace {

constexpr int syncBytes = 10;
constexpr int syncBits = syncBytes * 8;

} // namespace

bool FindSync(uint8_t blockType)
{
    Session& s = session;
    const uint8_t sequence[syncBytes] = {9, 8, 7, 6, 5, 4, 3, 2, 1, blockType};
    uint8_t syncPattern[syncBits];
    for (int i = 0; i < syncBytes; i++)
        for (int b = 0; b < 8; b++)
            syncPattern[8 * i + b] = (sequence[i] & BitMasks[b]) != 0 ? 1 : 0;

    // The window starts as zero bits, so a match can come after 76 bits.
    uint8_t syncWindow[syncBits] = {};
    std::memset(s.headerBlock, 0, sizeof s.headerBlock);
    ResetDecoder();

    bool found = false;
    while (!s.endOfInput && !s.quitRequested && !found) {
        ShowProgress();
        std::memmove(syncWindow, syncWindow + 1, syncBits - 1);
        syncWindow[syncBits - 1] = ReadBit();
        if (std::memcmp(syncWindow, syncPattern, syncBits) == 0) {
            found = true;
            s.blockSynced = true;
        }
    }
    // Set on success too: the steps that follow set their own texts.
    if (!s.quitRequested)
        s.lastError = "End of file";
    return found && !s.quitRequested && !s.endOfInput;
}

uint8_t ReadTapeByte()
{
    Session& s = session;
    ShowProgress();
    s.bitNumber = 0;
    s.byteValue = 0;
    // bitNumber names the bit being read while ReadBit runs (dodgy-bit list).
    while (!s.endOfInput && !s.quitRequested && s.bitNumber < 8) {
        uint8_t bit = ReadBit();
        s.byteValue |= uint8_t(BitMasks[s.bitNumber] & -bit);
        s.bitNumber++;
    }
    return s.byteValue;
}
