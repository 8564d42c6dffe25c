// input/sample_source.cpp
#include "input/sample_source.h"

uint8_t sourceBuffer[sourceBufferSize];

bool OpenSource(FileHandle& file, const ShortString& name)
{
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;                     // counters and endOfInput keep their values
    session.endOfInput = false;
    session.sourceSize = FileSize(file);
    session.bufferCount = 0;
    return true;
}

uint8_t ReadSourceByte(FileHandle& file)
{
    Session& s = session;
    if (s.bufferCount == 0) {
        int64_t remaining = s.sourceSize - FilePosition(file);
        uint32_t count = remaining >= sourceBufferSize ? sourceBufferSize
                         : remaining > 0              ? uint32_t(remaining)
                                                      : 0;
        if (count == 0) {
            // Nothing is left to read: no byte from outside the file is
            // delivered, the caller only learns that the input has ended.
            s.endOfInput = true;
            return 0;
        }
        ReadExact(file, sourceBuffer, count);
        s.bufferCount = count;
        s.bufferIndex = 0;
    }
    s.bufferCount--;
    if (s.bufferCount == 0 && AtEndOfFile(file))
        s.endOfInput = true;
    s.bytesConsumed++;
    return sourceBuffer[s.bufferIndex++];
}

void SeekEven(FileHandle& file, int64_t position)
{
    if (position & 1)
        position++;
    SeekTo(file, position);
    session.bufferCount = 0;
    session.bytesConsumed = 0;
}

uint8_t ReadChannelValue()
{
    Session& s = session;
    if (!s.sixteenBit)
        return ReadSourceByte(s.soundFile);
    uint8_t low = ReadSourceByte(s.soundFile);
    uint8_t high = 0;
    if (!s.endOfInput)
        high = ReadSourceByte(s.soundFile);
    int16_t value = int16_t(uint16_t(high << 8 | low));
    return uint8_t((int32_t(value) + 32768) / 256);
}

uint8_t NextSample()
{
    Session& s = session;
    uint8_t value;
    if (!s.stereo) {
        value = ReadChannelValue();
    } else {
        uint8_t left = ReadChannelValue();
        uint8_t right = 0;
        if (!s.endOfInput)
            right = ReadChannelValue();
        value = s.channel == 'L' ? left : s.channel == 'R' ? right : uint8_t((left + right) / 2);
    }
    return value ^ s.invertMask;
}
