// input/sample_source.cpp
#include "input/sample_source.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One file read of the fast path fetches several blocks at once: reads of
// 16 KB cost far more per byte than larger ones. The blocks are then handed
// out one by one, exactly as if each had been read on its own.
constexpr uint32_t blocksAhead = 8;
constexpr uint32_t aheadSize = blocksAhead * sourceBufferSize;
constexpr uint32_t maskWords = sourceBufferSize / 64 + 1;
constexpr uint32_t samplePad = 64;   // room for vector reads around the samples

uint8_t plainBuffer[sourceBufferSize];   // blocks read by the byte path itself
uint8_t aheadBuffer[aheadSize];
alignas(64) uint8_t sampleStore[samplePad + sourceBufferSize + samplePad];
uint8_t* const blockSamples = sampleStore + samplePad;
uint64_t riseMasks[maskWords];
uint64_t fallMasks[maskWords];

// The sample format that a converted block was made for: format, channel,
// polarity and threshold in one value.
inline uint32_t FormatKey()
{
    const Session& s = session;
    return uint32_t(s.sixteenBit) | uint32_t(s.stereo) << 1 | uint32_t(uint8_t(s.channel)) << 8 |
           uint32_t(s.invertMask) << 16 | uint32_t(s.volumeThreshold) << 24;
}

struct Format {
    bool sixteenBit = false;
    bool stereo = false;
    char channel = 'B';
    uint8_t invertMask = 0;
    uint8_t threshold = 0;
};

struct Reader {
    const uint8_t* block = plainBuffer;   // the bytes of the current block
    uint64_t serial = 0;                  // counts the blocks; names the one converted
    // Known from the last SeekEven or byte-path refill on: logicalPos is the
    // position the file would have if every block had been read on its own,
    // realPos the position it has.
    bool positionKnown = false;
    int64_t logicalPos = 0;
    int64_t realPos = 0;
    int64_t aheadStart = 0;               // file offset of aheadBuffer[0]
    uint32_t aheadLength = 0;             // bytes valid there; 0 = nothing read ahead
    uint64_t convertedSerial = ~uint64_t(0);
    uint32_t convertedKey = 0;            // FormatKey() of the converted block
    uint32_t frameShift = 0;              // log2 of the bytes per frame
    uint32_t frameMask = 0;
    uint32_t sampleCount = 0;             // whole frames of the converted block
};
Reader reader;

uint32_t FrameBytes(const Format& f) { return (f.sixteenBit ? 2u : 1u) * (f.stereo ? 2u : 1u); }

// Fills the empty buffer with the next block of the file, then delivers its
// first byte. When nothing is left to read (an empty file, or a position at
// or past the end), no byte from outside the file is delivered: the read
// returns 0 and raises endOfInput so that the caller stops.
uint8_t RefillAndTake(FileHandle& file)
{
    Session& s = session;
    SyncSourcePosition(file);
    int64_t position = FilePosition(file);
    int64_t remaining = s.sourceSize - position;
    if (remaining <= 0) {
        s.endOfInput = true;
        return 0;
    }
    uint32_t count = remaining >= sourceBufferSize ? uint32_t(sourceBufferSize) : uint32_t(remaining);
    ReadExact(file, plainBuffer, count);   // a short block is a read error
    Reader& r = reader;
    r.block = plainBuffer;
    r.serial++;
    r.positionKnown = true;
    r.logicalPos = r.realPos = position + count;
    r.aheadLength = 0;
    s.bufferCount = count;
    s.bufferIndex = 0;
    s.bufferCount--;
    if (s.bufferCount == 0 && AtEndOfFile(file))
        s.endOfInput = true;
    s.bytesConsumed++;
    return r.block[s.bufferIndex++];
}

// The per-byte path: a test, a decrement and a copy from the buffer. The
// file is asked about its end only when the buffer has just run empty.
inline uint8_t TakeByte(FileHandle& file)
{
    Session& s = session;
    if (s.bufferCount > 1) [[likely]] {
        s.bufferCount--;
        s.bytesConsumed++;
        return reader.block[s.bufferIndex++];
    }
    if (s.bufferCount == 0)
        return RefillAndTake(file);
    s.bufferCount = 0;
    SyncSourcePosition(file);
    if (AtEndOfFile(file))
        s.endOfInput = true;
    s.bytesConsumed++;
    return reader.block[s.bufferIndex++];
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

// The fast path's refill: the same block, count and position as the byte
// path's refill, taken from the read-ahead store. False when the byte path
// has to decide (nothing left to read, or the position is not known).
bool RefillFromAhead(FileHandle& file)
{
    Session& s = session;
    Reader& r = reader;
    if (!r.positionKnown)
        return false;
    int64_t remaining = s.sourceSize - r.logicalPos;
    if (remaining <= 0)
        return false;
    uint32_t count = remaining >= sourceBufferSize ? uint32_t(sourceBufferSize) : uint32_t(remaining);
    if (r.logicalPos < r.aheadStart || r.logicalPos + count > r.aheadStart + r.aheadLength) {
        if (r.realPos != r.logicalPos)
            SeekTo(file, r.logicalPos);
        uint32_t length = remaining >= aheadSize ? aheadSize : uint32_t(remaining);
        ReadExact(file, aheadBuffer, length);   // a short read is a read error
        r.aheadStart = r.logicalPos;
        r.aheadLength = length;
        r.realPos = r.logicalPos + length;
    }
    r.block = aheadBuffer + (r.logicalPos - r.aheadStart);
    r.serial++;
    r.logicalPos += count;
    s.bufferCount = count;
    s.bufferIndex = 0;
    return true;
}

// The sample of one frame (or of the single value of a mono frame).
inline uint8_t FrameSample(const uint8_t* frame, const Format& f)
{
    if (!f.stereo)
        return uint8_t((f.sixteenBit ? frame[1] ^ 0x80 : frame[0]) ^ f.invertMask);
    uint8_t left = f.sixteenBit ? uint8_t(frame[1] ^ 0x80) : frame[0];
    uint8_t right = f.sixteenBit ? uint8_t(frame[3] ^ 0x80) : frame[1];
    uint8_t value = f.channel == 'L' ? left
                  : f.channel == 'R' ? right
                                     : uint8_t((unsigned(left) + unsigned(right)) / 2);
    return uint8_t(value ^ f.invertMask);
}

#if defined(__SSE2__)
// 16 samples from the frames at `bytes`, as FrameSample gives them.
inline __m128i SixteenSamples(const uint8_t* bytes, const Format& f)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i topBit = _mm_set1_epi8(char(0x80));
    auto load = [bytes](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    __m128i value, left, right;
    if (!f.stereo) {
        if (!f.sixteenBit)
            return _mm_xor_si128(load(0), _mm_set1_epi8(char(f.invertMask)));
        value = _mm_packus_epi16(_mm_srli_epi16(load(0), 8), _mm_srli_epi16(load(16), 8));
        return _mm_xor_si128(value, _mm_set1_epi8(char(f.invertMask ^ 0x80)));
    }
    if (f.sixteenBit) {
        // The high bytes: left, right, left, right ... of 8 frames per vector.
        __m128i first = _mm_packus_epi16(_mm_srli_epi16(load(0), 8), _mm_srli_epi16(load(16), 8));
        __m128i second = _mm_packus_epi16(_mm_srli_epi16(load(32), 8), _mm_srli_epi16(load(48), 8));
        left = _mm_xor_si128(_mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes)), topBit);
        right = _mm_xor_si128(_mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)), topBit);
    } else {
        __m128i first = load(0), second = load(16);
        left = _mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes));
        right = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
    }
    if (f.channel == 'L') {
        value = left;
    } else if (f.channel == 'R') {
        value = right;
    } else {
        // (left + right) div 2 without overflow: the common bits plus half the others.
        __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(left, right), 1), _mm_set1_epi8(0x7F));
        value = _mm_add_epi8(_mm_and_si128(left, right), half);
    }
    return _mm_xor_si128(value, _mm_set1_epi8(char(f.invertMask)));
}
#endif

// Converts the whole frames of the current block into samples and marks the
// steps between them that pass the threshold.
void ConvertBlock(uint32_t length)
{
    const Session& s = session;
    Reader& r = reader;
    const Format f{s.sixteenBit, s.stereo, s.channel, s.invertMask, s.volumeThreshold};
    const uint32_t frameBytes = FrameBytes(f);
    const uint32_t count = length / frameBytes;
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(blockSamples + i),
                        SixteenSamples(r.block + size_t(i) * frameBytes, f));
#endif
    for (; i < count; i++)
        blockSamples[i] = FrameSample(r.block + size_t(i) * frameBytes, f);

    const uint32_t words = (count + 63) / 64;
    i = 0;
#if defined(__SSE2__)
    const __m128i threshold = _mm_set1_epi8(char(f.threshold));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= count; i += 64) {
        uint64_t rises = 0, falls = 0;
        for (int part = 0; part < 4; part++) {
            const uint8_t* at = blockSamples + i + 16 * part;
            __m128i current = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
            __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
            __m128i up = _mm_subs_epu8(_mm_subs_epu8(current, previous), threshold);
            __m128i down = _mm_subs_epu8(_mm_subs_epu8(previous, current), threshold);
            uint64_t upBits = uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(up, zero)));
            uint64_t downBits = uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(down, zero)));
            rises |= upBits << (16 * part);
            falls |= downBits << (16 * part);
        }
        riseMasks[i / 64] = rises;
        fallMasks[i / 64] = falls;
    }
#endif
    for (uint32_t w = i / 64; w < words; w++) {
        uint64_t rises = 0, falls = 0;
        for (uint32_t j = w * 64; j < count && j < w * 64 + 64; j++) {
            int step = int(blockSamples[j]) - int(j > 0 ? blockSamples[j - 1] : 0);
            if (step > int(f.threshold))
                rises |= uint64_t(1) << (j % 64);
            else if (-step > int(f.threshold))
                falls |= uint64_t(1) << (j % 64);
        }
        riseMasks[w] = rises;
        fallMasks[w] = falls;
    }
    // The first sample's step depends on the sample before the block, which
    // the decoder takes itself.
    if (words > 0) {
        riseMasks[0] &= ~uint64_t(1);
        fallMasks[0] &= ~uint64_t(1);
    }
    r.convertedSerial = r.serial;
    r.convertedKey = FormatKey();
    r.frameShift = uint32_t(f.sixteenBit) + uint32_t(f.stereo);
    r.frameMask = frameBytes - 1;
    r.sampleCount = count;
}

// The block has just run empty: endOfInput if the file is at its end. Short
// of the size taken at open, the file cannot be at its end, so the file is
// only asked when the blocks have reached that size.
void EndOfBlock(FileHandle& file)
{
    Reader& r = reader;
    if (r.positionKnown && r.logicalPos < session.sourceSize)
        return;
    SyncSourcePosition(file);
    if (AtEndOfFile(file))
        session.endOfInput = true;
}

} // namespace

bool OpenSource(FileHandle& file, const ShortString& name)
{
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;                     // counters and endOfInput keep their values
    session.endOfInput = false;
    session.sourceSize = FileSize(file);
    session.bufferCount = 0;
    // Others may read the file before the first SeekEven (the WAV check).
    reader.positionKnown = false;
    reader.aheadLength = 0;
    reader.serial++;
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
    Reader& r = reader;
    r.positionKnown = true;
    r.logicalPos = r.realPos = position;
    r.aheadLength = 0;
    r.serial++;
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

bool PrepareSampleBlock(SampleBlock& block)
{
    Session& s = session;
    Reader& r = reader;
    if (s.bufferCount == 0 || r.convertedSerial != r.serial || r.convertedKey != FormatKey()) [[unlikely]] {
        if (s.bufferCount == 0 && !RefillFromAhead(s.soundFile))
            return false;
        ConvertBlock(s.bufferIndex + s.bufferCount);
    }
    uint32_t index = s.bufferIndex;
    if ((index & r.frameMask) != 0 || (index >> r.frameShift) >= r.sampleCount)
        return false;                     // inside a frame, or only a partial frame left
    block.samples = blockSamples;
    block.rises = riseMasks;
    block.falls = fallMasks;
    block.next = index >> r.frameShift;
    block.end = r.sampleCount;
    return true;
}

void TakeSamples(uint32_t count)
{
    Session& s = session;
    uint32_t bytes = count << reader.frameShift;
    s.bufferIndex += bytes;
    s.bufferCount -= bytes;
    s.bytesConsumed += bytes;
    if (s.bufferCount == 0)
        EndOfBlock(s.soundFile);
}

void SyncSourcePosition(FileHandle& file)
{
    Reader& r = reader;
    if (r.positionKnown && r.realPos != r.logicalPos) {
        SeekTo(file, r.logicalPos);
        r.realPos = r.logicalPos;
    }
}
