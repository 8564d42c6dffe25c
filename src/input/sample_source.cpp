// input/sample_source.cpp
#include "input/sample_source.h"

uint8_t sourceBuffer[sourceBufferSize];

namespace {

// Fills the empty buffer with the next block of the file, then delivers its
// first byte. When nothing is left to read (an empty file, or a position at
// or past the end), no byte from outside the file is delivered: the read
// returns 0 and raises endOfInput so that the caller stops.
uint8_t RefillAndTake(FileHandle& file)
{
    Session& s = session;
    int64_t remaining = s.sourceSize - FilePosition(file);
    if (remaining <= 0) {
        s.endOfInput = true;
        return 0;
    }
    uint32_t count = remaining >= sourceBufferSize ? uint32_t(sourceBufferSize) : uint32_t(remaining);
    ReadExact(file, sourceBuffer, count);   // a short block is a read error
    s.bufferCount = count;
    s.bufferIndex = 0;
    s.bufferCount--;
    if (s.bufferCount == 0 && AtEndOfFile(file))
        s.endOfInput = true;
    s.bytesConsumed++;
    return sourceBuffer[s.bufferIndex++];
}

// The per-byte path: a test, a decrement and a copy from the buffer. The
// file is asked about its end only when the buffer has just run empty.
inline uint8_t TakeByte(FileHandle& file)
{
    Session& s = session;
    if (s.bufferCount > 1) [[likely]] {
        s.bufferCount--;
        s.bytesConsumed++;
        return sourceBuffer[s.bufferIndex++];
    }
    if (s.bufferCount == 0)
        return RefillAndTake(file);
    s.bufferCount = 0;
    if (AtEndOfFile(file))
        s.endOfInput = true;
    s.bytesConsumed++;
    return sourceBuffer[s.bufferIndex++];
}

// One channel value of the sound file as unsigned 8-bit. A 16-bit value is
// signed, low byte first; adding 32768 and keeping the upper byte is the
// high byte with its top bit inverted. A value cut off after its low byte
// reads as a high byte of 0, which gives 128.
inline uint8_t TakeChannelValue()
{
    Session& s = session;
    uint8_t first = TakeByte(s.soundFile);
    if (!s.sixteenBit)
        return first;
    uint8_t high = 0;
    if (!s.endOfInput)
        high = TakeByte(s.soundFile);
    return uint8_t(high ^ 0x80);
}

} // namespace

bool OpenSource(FileHandle& file, const ShortString& name)
{
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;                     // counters and endOfInput keep their values
    session.endOfInput = false;
    session.sourceSize = FileSize(file);
    session.bufferCount = 0;
    return true;
}

uint8_t ReadSourceByte(FileHandle& file) { return TakeByte(file); }

void SeekEven(FileHandle& file, int64_t position)
{
    if (position & 1)
        position++;
    SeekTo(file, position);
    session.bufferCount = 0;
    session.bytesConsumed = 0;
}

uint8_t ReadChannelValue() { return TakeChannelValue(); }

uint8_t NextSample()
{
    Session& s = session;
    uint8_t value;
    if (!s.stereo) {
        value = TakeChannelValue();
    } else {
        // Both values of a frame are always read; a frame cut off after its
        // left value has a right value of 0.
        uint8_t left = TakeChannelValue();
        uint8_t right = 0;
        if (!s.endOfInput)
            right = TakeChannelValue();
        if (s.channel == 'L')
            value = left;
        else if (s.channel == 'R')
            value = right;
        else
            value = uint8_t((unsigned(left) + unsigned(right)) / 2);
    }
    return value ^ s.invertMask;
}
