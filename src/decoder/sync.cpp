// decoder/sync.cpp  (placeholder until the sync search lands)
#include "decoder/sync.h"

#include "decoder/bits.h"
#include "decoder/session.h"

bool FindSync(uint8_t)
{
    ReadBit();
    if (!session.quitRequested)
        session.lastError = "End of file";
    return false;
}

uint8_t ReadTapeByte() { return 0; }
