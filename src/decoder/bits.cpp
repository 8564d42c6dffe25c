// decoder/bits.cpp  (placeholder until the bit decoder lands)
#include "decoder/bits.h"

#include "decoder/session.h"
#include "input/sample_source.h"

void ResetDecoder() {}

uint8_t ReadBit()
{
    while (!session.endOfInput)
        NextSample();
    return 0;
}
