// decoder/header.cpp
#include "decoder/header.h"

#include "core/session.h"
#include "core/text.h"

HeaderReading ReadHeaderBlock(TapeBytes& source, const StopFlags& stop)
{
    HeaderReading h;
    while (h.received < headerBytes && !stop.quitRequested && !stop.endOfInput) {
        h.block[h.received + 1] = NextTapeByte(source);
        h.received++;
    }
    // A header cut short keeps the default outcome, userInterrupt, and its addresses stay 0.
    if (!h.Complete())
        return h;
    // Low byte first: 0x01 then 0x08 gives 1 + 256 * 8 = 2049.
    h.startAddress = h.block[1] + 256 * h.block[2];
    h.endAddress = h.block[3] + 256 * h.block[4];
    h.programSize = h.endAddress - h.startAddress;
    h.storedName = HeaderNameText(h.block);
    // Equal addresses give size 0, which still counts as ok.
    h.outcome = h.programSize < 0 ? StepOutcome::headerError : StepOutcome::ok;
    return h;
}
