// decoder/bits.cpp
#include "decoder/bits.h"

#include <cmath>

#include "console/lines.h"
#include "decoder/session.h"
#include "input/sample_source.h"

namespace {

constexpr uint8_t escapeKey = 27;

uint8_t UpperCaseKey(uint8_t key) { return key >= 'a' && key <= 'z' ? uint8_t(key - 'a' + 'A') : key; }

// The two lines of a cycle-length error; they only appear inside a block.
void ReportLengthError(const char* text, int64_t length)
{
    Session& s = session;
    DetailLine(text + NumberText(length));
    DetailLine("  " + PositionText(s.samplePos, uint16_t(s.byteIndex), s.bitNumber));
    s.bitErrorSeen = true;
}

// A cycle too close to the boundary, decided by its crest. Inside a block it
// is listed for the recovery (at most dodgyListSize entries; one more means
// the block can no longer be repaired) and reported.
uint8_t DecideDodgyBit()
{
    Session& s = session;
    uint8_t bit = double(s.cyclePeak) > (int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0 ? 1 : 0;
    if (!s.blockSynced)
        return bit;
    if (s.dodgyCount == dodgyListSize) {
        s.bitErrorSeen = true;
    } else {
        DodgyBit& entry = s.dodgyBits[s.dodgyCount];
        entry.byteIndex = uint16_t(s.byteIndex);
        entry.bitNumber = s.bitNumber;
        entry.decidedValue = bit;
        s.dodgyCount++;
    }
    DetailLine(ShortString("WARNING: Dodgy bit, decided ") + BitDigits[bit] + " on volume.");
    DetailLine("  " + PositionText(s.samplePos, uint16_t(s.byteIndex), s.bitNumber));
    return bit;
}

// Judges a complete cycle of `length` samples and gives its bit.
uint8_t DecideCycle(int64_t length)
{
    Session& s = session;
    double cycle = double(length);
    if (cycle > 1.2 * s.oneLength && s.blockSynced)
        ReportLengthError("ERROR: Too long bit sequence:", length);
    if (cycle < 0.8 * s.zeroLength && s.blockSynced)
        ReportLengthError("ERROR: Too short bit sequence:", length);
    if (std::fabs(s.midLength - cycle) < s.dodgyBand)
        return DecideDodgyBit();
    return cycle > s.midLength ? 1 : 0;
}

} // namespace

void ResetDecoder()
{
    Session& s = session;
    s.currentSample = 0;
    s.previousSample = 0;
    s.direction = '@';
    s.previousDirection = '@';
    s.cyclePeak = 0;
    s.byteValue = 0;
    s.bitNumber = 0;
}

uint8_t ReadBit()
{
    Session& s = session;
    PollKey(s.lastKey);
    uint8_t key = UpperCaseKey(s.lastKey);
    if (key == escapeKey || key == 'Q')
        s.quitRequested = true;

    s.cyclePeak = 0;
    s.cycleStart = s.samplePos;
    uint8_t bit = 0;
    bool complete = false;
    while (!s.endOfInput && !s.quitRequested && !complete) {
        s.previousSample = s.currentSample;
        s.currentSample = NextSample();
        s.previousDirection = s.direction;
        int step = int(s.previousSample) - int(s.currentSample);
        if (std::abs(step) > int(s.volumeThreshold))
            s.direction = step > 0 ? 'd' : 'a';
        s.samplePos++;
        int64_t elapsed = s.samplePos - s.cycleStart;

        // A crest is the first sample of a fall; one too close to the cycle
        // start is a wiggle and does not count.
        if (s.previousDirection == 'a' && s.direction == 'd' && double(elapsed) > s.halfGap)
            s.cyclePeak = s.currentSample;
        // A trough ends the cycle only after a crest and clear of its start.
        if (s.previousDirection == 'd' && s.direction == 'a' && s.cyclePeak > 0 &&
            double(elapsed) > s.halfGap) {
            s.cycleStart = elapsed;
            bit = DecideCycle(elapsed);
            complete = true;
        }
    }
    return bit;
}
