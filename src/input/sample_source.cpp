// input/sample_source.cpp
#include "input/sample_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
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
uint64_t changeMasks[maskWords];
uint16_t turnList[sourceBufferSize + 16];   // room for the sixteen writes past the last turn
uint16_t turnsBeforeWord[maskWords];

struct Format {
    bool sixteenBit = false;
    bool stereo = false;
    char channel = 'B';
    uint8_t invertMask = 0;
    uint8_t threshold = 0;
};

struct Reader {
    const uint8_t* block = plainBuffer;   // the bytes of the current block
    // Known from the last SeekEven or byte-path refill on: logicalPos is the
    // position the file would have if every block had been read on its own,
    // realPos the position it has.
    bool positionKnown = false;
    int64_t logicalPos = 0;
    int64_t realPos = 0;
    int64_t aheadStart = 0;               // file offset of aheadBuffer[0]
    uint32_t aheadLength = 0;             // bytes valid there; 0 = nothing read ahead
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
    convertedBlock.valid = false;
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
    convertedBlock.valid = false;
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

#if defined(__x86_64__) && defined(__GNUC__)
// The 256-bit instructions, used on the CPUs that have them.
#define ORV_WIDE __attribute__((target("avx2")))
ORV_WIDE inline __m256i LoadWide(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Stores the 32 samples of the frames at `bytes`, as FrameSample gives them.
ORV_WIDE inline void StoreThirtyTwoSamples(uint8_t* to, const uint8_t* bytes, const Format& f)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    auto load = [bytes](int at) ORV_WIDE { return LoadWide(bytes + at); };
    // Packing works within each 128-bit half: the results hold their frames
    // in groups of four, 0-3 8-11 16-19 24-27 4-7 12-15 20-23 28-31 for
    // four loads and 0-7 16-23 8-15 24-31 for two, put in order at the end.
    const __m256i fourLoads = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i twoLoads = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    __m256i value, left, right, order;
    if (!f.stereo) {
        if (!f.sixteenBit) {
            value = _mm256_xor_si256(load(0), _mm256_set1_epi8(char(f.invertMask)));
        } else {
            value = _mm256_packus_epi16(_mm256_srli_epi16(load(0), 8), _mm256_srli_epi16(load(32), 8));
            value = _mm256_permutevar8x32_epi32(value, twoLoads);
            value = _mm256_xor_si256(value, _mm256_set1_epi8(char(f.invertMask ^ 0x80)));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(to), value);
        return;
    }
    if (f.sixteenBit) {
        // The high bytes: left, right, left, right ... of 8 frames per quarter.
        __m256i first = _mm256_packus_epi16(_mm256_srli_epi16(load(0), 8), _mm256_srli_epi16(load(32), 8));
        __m256i second = _mm256_packus_epi16(_mm256_srli_epi16(load(64), 8), _mm256_srli_epi16(load(96), 8));
        const __m256i topBit = _mm256_set1_epi8(char(0x80));
        left = _mm256_packus_epi16(_mm256_and_si256(first, lowBytes), _mm256_and_si256(second, lowBytes));
        right = _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
        left = _mm256_xor_si256(left, topBit);
        right = _mm256_xor_si256(right, topBit);
        order = fourLoads;
    } else {
        __m256i first = load(0), second = load(32);
        left = _mm256_packus_epi16(_mm256_and_si256(first, lowBytes), _mm256_and_si256(second, lowBytes));
        right = _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
        order = twoLoads;
    }
    if (f.channel == 'L') {
        value = left;
    } else if (f.channel == 'R') {
        value = right;
    } else {
        // (left + right) div 2: the rounded-up average less the carried-out half bit.
        __m256i odd = _mm256_and_si256(_mm256_xor_si256(left, right), _mm256_set1_epi8(1));
        value = _mm256_sub_epi8(_mm256_avg_epu8(left, right), odd);
    }
    value = _mm256_xor_si256(value, _mm256_set1_epi8(char(f.invertMask)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), _mm256_permutevar8x32_epi32(value, order));
}

// The samples of `count` frames and the slope steps of the first whole
// 64-sample words. Gives the number of samples converted; the caller does
// the rest.
// The sample loop made for one format, so that the format is not looked at
// per vector; the invert mask is the only value it reads.
template <bool sixteenBit, bool stereo, char channel>
ORV_WIDE uint32_t ConvertWideAs(const uint8_t* block, uint32_t count, uint8_t invertMask)
{
    const Format f{sixteenBit, stereo, channel, invertMask, 0};
    constexpr uint32_t frameBytes = (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32)
        StoreThirtyTwoSamples(blockSamples + i, block + size_t(i) * frameBytes, f);
    return i;
}

ORV_WIDE uint32_t ConvertWideSamples(const uint8_t* block, uint32_t count, const Format& f)
{
    // A mono frame has no channel to choose; any channel but L and R is both.
    const int kind = !f.stereo ? 0 : f.channel == 'L' ? 1 : f.channel == 'R' ? 2 : 3;
    const uint8_t invert = f.invertMask;
    if (f.sixteenBit) {
        switch (kind) {
        case 0: return ConvertWideAs<true, false, 'B'>(block, count, invert);
        case 1: return ConvertWideAs<true, true, 'L'>(block, count, invert);
        case 2: return ConvertWideAs<true, true, 'R'>(block, count, invert);
        default: return ConvertWideAs<true, true, 'B'>(block, count, invert);
        }
    }
    switch (kind) {
    case 0: return ConvertWideAs<false, false, 'B'>(block, count, invert);
    case 1: return ConvertWideAs<false, true, 'L'>(block, count, invert);
    case 2: return ConvertWideAs<false, true, 'R'>(block, count, invert);
    default: return ConvertWideAs<false, true, 'B'>(block, count, invert);
    }
}

ORV_WIDE uint32_t ConvertWide(const uint8_t* block, uint32_t count, const Format& f)
{
    const uint32_t i = ConvertWideSamples(block, count, f);
    const __m256i threshold = _mm256_set1_epi8(char(f.threshold));
    const __m256i zero = _mm256_setzero_si256();
    uint32_t j = 0;
    for (; j + 64 <= i; j += 64) {
        uint64_t rises = 0, falls = 0;
        for (int part = 0; part < 2; part++) {
            const uint8_t* at = blockSamples + j + 32 * part;
            __m256i current = LoadWide(at);
            __m256i previous = LoadWide(at - 1);
            __m256i up = _mm256_subs_epu8(_mm256_subs_epu8(current, previous), threshold);
            __m256i down = _mm256_subs_epu8(_mm256_subs_epu8(previous, current), threshold);
            uint64_t upBits = uint32_t(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(up, zero)));
            uint64_t downBits = uint32_t(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(down, zero)));
            rises |= upBits << (32 * part);
            falls |= downBits << (32 * part);
        }
        riseMasks[j / 64] = rises;
        fallMasks[j / 64] = falls;
    }
    return j;
}

#endif

// Whether blocks are converted with the 256-bit instructions: where the CPU
// has them, unless a test has asked for the 128-bit path.
bool wideAllowed = true;

} // namespace

bool HasWideVectors()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                            __builtin_cpu_supports("bmi");
    return has && wideAllowed;
#else
    return false;
#endif
}

namespace {

// Whether any sample of the block is 0, by the smallest of them.
[[gnu::always_inline]] inline bool NoZeroSample(uint32_t count)
{
    uint32_t i = 0;
    uint8_t smallest = 255;
#if defined(__SSE2__)
    __m128i least = _mm_set1_epi8(char(255));
    for (; i + 16 <= count; i += 16)
        least = _mm_min_epu8(least, _mm_load_si128(reinterpret_cast<const __m128i*>(blockSamples + i)));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 8));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 4));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 2));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 1));
    smallest = uint8_t(_mm_cvtsi128_si32(least));
#endif
    for (; i < count; i++)
        smallest = blockSamples[i] < smallest ? blockSamples[i] : smallest;
    return smallest > 0;
}

// The turns of the change masks as a list: sixteen positions are written per
// word whatever the word holds (those past its count are overwritten by the
// next word's), so that only words of many turns take a branch of their own.
void ListTurnsPlain(uint32_t words, uint32_t count)
{
    convertedBlock.noZeroSample = NoZeroSample(count);
    uint32_t turnCount = 0;
    for (uint32_t w = 0; w < words; w++) {
        uint64_t bits = changeMasks[w];
        const uint32_t inWord = uint32_t(__builtin_popcountll(bits));
        const uint32_t base = w * 64;
        turnsBeforeWord[w] = uint16_t(turnCount);
        uint16_t* out = turnList + turnCount;
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            out[i] = uint16_t(base + uint32_t(std::countr_zero(bits)));
            bits &= bits - 1;
        }
        for (uint32_t i = 16; i < inWord; i++) {
            out[i] = uint16_t(base + uint32_t(std::countr_zero(bits)));
            bits &= bits - 1;
        }
        turnCount += inWord;
    }
    turnList[turnCount] = turnList[turnCount + 1] = 0xFFFF;
}

#if defined(__x86_64__) && defined(__GNUC__)
// For each byte value, the numbers of its set bits in increasing order, one
// per byte of the entry (the rest 0).
constexpr std::array<uint64_t, 256> BitPositions()
{
    std::array<uint64_t, 256> table{};
    for (uint32_t value = 0; value < 256; value++) {
        uint32_t at = 0;
        for (uint32_t bit = 0; bit < 8; bit++)
            if (value >> bit & 1)
                table[value] |= uint64_t(bit) << (8 * at++);
    }
    return table;
}
alignas(64) constexpr std::array<uint64_t, 256> bitPositions = BitPositions();

// The same list eight samples at a time: the positions of a mask byte's
// turns from the table, widened and moved to the byte's place in one go.
__attribute__((target("avx2,popcnt,bmi"))) void ListTurnsWide(uint32_t words, uint32_t count)
{
    // Whether any sample is 0: the smallest of 64 at a time, then of the rest.
    uint32_t i = 0;
    __m256i least = _mm256_set1_epi8(char(255));
    for (; i + 64 <= count; i += 64) {
        least = _mm256_min_epu8(least, _mm256_load_si256(reinterpret_cast<const __m256i*>(blockSamples + i)));
        least = _mm256_min_epu8(least, _mm256_load_si256(reinterpret_cast<const __m256i*>(blockSamples + i + 32)));
    }
    const bool zeroSeen = _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
    convertedBlock.noZeroSample = !zeroSeen && std::find(blockSamples + i, blockSamples + count, 0) == blockSamples + count;
    uint32_t turnCount = 0;
    const __m128i eight = _mm_set1_epi16(8);
    __m128i base = _mm_setzero_si128();   // the first sample of the mask byte, in every lane
    for (uint32_t w = 0; w < words; w++) {
        uint64_t bits = changeMasks[w];
        turnsBeforeWord[w] = uint16_t(turnCount);
#pragma GCC unroll 8
        for (uint32_t part = 0; part < 8; part++) {
            const uint32_t value = uint32_t(bits & 0xFF);
            bits >>= 8;
            __m128i positions = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bitPositions[value])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(turnList + turnCount), _mm_add_epi16(positions, base));
            turnCount += uint32_t(__builtin_popcount(value));
            base = _mm_add_epi16(base, eight);
        }
    }
    turnList[turnCount] = turnList[turnCount + 1] = 0xFFFF;
}
#endif

// The turn list and the smallest-sample test of the converted block.
void ListTurns(uint32_t words, uint32_t count)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasWideVectors())
        return ListTurnsWide(words, count);
#endif
    ListTurnsPlain(words, count);
}

// Converts the whole frames of the current block into samples and marks the
// steps between them that pass the threshold, and where their kind changes.
void ConvertBlock(uint32_t length)
{
    const Session& s = session;
    Reader& r = reader;
    const Format f{s.sixteenBit, s.stereo, s.channel, s.invertMask, s.volumeThreshold};
    const uint32_t frameBytes = FrameBytes(f);
    const uint32_t count = length / frameBytes;
    uint32_t i = 0;
    uint32_t masked = 0;   // samples whose masks are made
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasWideVectors())
        i = masked = ConvertWide(r.block, count, f);
#endif
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(blockSamples + i),
                        SixteenSamples(r.block + size_t(i) * frameBytes, f));
#endif
    for (; i < count; i++)
        blockSamples[i] = FrameSample(r.block + size_t(i) * frameBytes, f);

    const uint32_t words = (count + 63) / 64;
    i = masked;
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
    // The kind of the last step before each sample, by carry propagation: a
    // rise sets it, a fall clears it, a step within the threshold passes it
    // on. Bit j of risingBefore: the last step before sample j was a rise.
    bool rising = false, falling = false;   // nothing before the block's first step
    for (uint32_t w = 0; w < words; w++) {
        uint64_t rises = riseMasks[w], falls = fallMasks[w];
        uint64_t holds = ~(rises | falls);
        uint64_t risingSum, fallingSum;
        bool risingOut = __builtin_add_overflow(rises | holds, rises, &risingSum);
        risingOut |= __builtin_add_overflow(risingSum, uint64_t(rising), &risingSum);
        bool fallingOut = __builtin_add_overflow(falls | holds, falls, &fallingSum);
        fallingOut |= __builtin_add_overflow(fallingSum, uint64_t(falling), &fallingSum);
        uint64_t risingBefore = risingSum ^ (rises | holds) ^ rises;
        uint64_t fallingBefore = fallingSum ^ (falls | holds) ^ falls;
        changeMasks[w] = (risingBefore & falls) | (fallingBefore & rises);
        rising = risingOut;
        falling = fallingOut;
    }
    ListTurns(words, count);
    ConvertedBlock& c = convertedBlock;
    c.valid = true;
    c.key = SampleFormatKey();
    c.frameShift = uint32_t(f.sixteenBit) + uint32_t(f.stereo);
    c.frameMask = frameBytes - 1;
    c.sampleCount = count;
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

ConvertedBlock convertedBlock{false, 0, 0, 0, 0, blockSamples, riseMasks, fallMasks, changeMasks, turnList, turnsBeforeWord};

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
    convertedBlock.valid = false;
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
    convertedBlock.valid = false;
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

bool PrepareNewSampleBlock(SampleBlock& block)
{
    Session& s = session;
    if (s.bufferCount == 0 && !RefillFromAhead(s.soundFile))
        return false;
    ConvertBlock(s.bufferIndex + s.bufferCount);
    return PrepareSampleBlock(block);
}

void EndOfSampleBlock() { EndOfBlock(session.soundFile); }

bool AllowWideConversion(bool allowed)
{
    bool before = wideAllowed;
    wideAllowed = allowed;
    convertedBlock.valid = false;
    return before;
}

void SyncSourcePosition(FileHandle& file)
{
    Reader& r = reader;
    if (r.positionKnown && r.realPos != r.logicalPos) {
        SeekTo(file, r.logicalPos);
        r.realPos = r.logicalPos;
    }
}
