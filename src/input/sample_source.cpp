// input/sample_source.cpp
#include "input/sample_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "input/frame_layout.h"
#include "platform/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t maskWords = sourceBufferSize / 64 + 1;
constexpr uint32_t samplePad = 64;   // room for vector reads around the samples

} // namespace

struct SampleBuffers {
    alignas(64) uint8_t store[samplePad + sourceBufferSize + samplePad] = {};
    uint64_t rises[maskWords] = {};
    uint64_t falls[maskWords] = {};
    uint64_t changes[maskWords] = {};
    uint16_t turns[sourceBufferSize + 16] = {};   // room for the sixteen writes past the last turn
    uint16_t turnsBefore[maskWords] = {};
    uint8_t* Samples() { return store + samplePad; }
};

namespace {

// What a block's conversion is made for: the frames' layout and the slope
// threshold.
struct Format {
    FrameLayout layout;
    uint8_t threshold = 0;
    bool sixteenBit() const { return layout.SixteenBit(); }
    bool stereo() const { return layout.Stereo(); }
    char channel() const { return layout.channel; }
    uint8_t invertMask() const { return layout.inverted ? 0xFF : 0; }
};

// The stream position after the current block; until the reader has been
// positioned, where the producer stands.
int64_t KnownPosition()
{
    Input& r = InstalledInput();
    if (!r.positionKnown) {
        r.position = r.producer.start(r.producer.state);
        r.positionKnown = true;
    }
    return r.position;
}

// Makes the next block of the stream the current one, as long as the
// stream holds (at most sourceBufferSize bytes). False when nothing is
// left at the reader's position.
bool FetchBlock(bool streaming)
{
    Session& s = session;
    Input& r = InstalledInput();
    int64_t position = KnownPosition();
    int64_t remaining = s.sound.sourceSize - position;
    if (remaining <= 0)
        return false;
    uint32_t count = remaining >= sourceBufferSize ? uint32_t(sourceBufferSize) : uint32_t(remaining);
    if (r.producer.blockLength != nullptr)
        count = r.producer.blockLength(r.producer.state, position, count);
    r.block = r.producer.fetch(r.producer.state, position, count, streaming);
    r.converted.valid = false;
    r.position = position + count;
    s.sound.bufferCount = count;
    s.sound.bufferIndex = 0;
    return true;
}

// Fills the empty buffer with the next block, then delivers its first byte.
// When nothing is left to read (an empty stream, or a position at or past
// the end), no byte from outside the stream is delivered: the read returns
// 0 and raises endOfInput so that the caller stops.
uint8_t RefillAndTake()
{
    Session& s = session;
    Input& r = InstalledInput();
    if (!FetchBlock(false)) {
        s.stop.endOfInput = true;
        return 0;
    }
    s.sound.bufferCount--;
    if (s.sound.bufferCount == 0 && r.producer.atEnd(r.producer.state, r.position))
        s.stop.endOfInput = true;
    s.sound.bytesConsumed++;
    return r.block[s.sound.bufferIndex++];
}

// The per-byte path: a test, a decrement and a copy from the buffer. The
// producer is asked about the end only when the buffer has just run empty.
inline uint8_t TakeByte()
{
    Session& s = session;
    Input& r = InstalledInput();
    if (s.sound.bufferCount > 1) [[likely]] {
        s.sound.bufferCount--;
        s.sound.bytesConsumed++;
        return r.block[s.sound.bufferIndex++];
    }
    if (s.sound.bufferCount == 0)
        return RefillAndTake();
    s.sound.bufferCount = 0;
    if (r.producer.atEnd(r.producer.state, KnownPosition()))
        s.stop.endOfInput = true;
    s.sound.bytesConsumed++;
    return r.block[s.sound.bufferIndex++];
}

// One channel value of the stream as unsigned 8-bit. A 16-bit value is
// signed, low byte first; adding 32768 and keeping the upper byte is the
// high byte with its top bit inverted. A value cut off after its low byte
// reads as a high byte of 0, which gives 128.
inline uint8_t TakeChannelValue()
{
    Session& s = session;
    uint8_t first = TakeByte();
    if (!s.sound.sixteenBit)
        return first;
    uint8_t high = 0;
    if (!s.stop.endOfInput)
        high = TakeByte();
    return uint8_t(high ^ 0x80);
}

#if defined(__SSE2__)
// 16 samples from the frames at `bytes`, as FrameSample gives them.
inline __m128i SixteenSamples(const uint8_t* bytes, const Format& f)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i topBit = _mm_set1_epi8(char(0x80));
    auto load = [bytes](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    __m128i value, left, right;
    if (!f.stereo()) {
        if (!f.sixteenBit())
            return _mm_xor_si128(load(0), _mm_set1_epi8(char(f.invertMask())));
        value = _mm_packus_epi16(_mm_srli_epi16(load(0), 8), _mm_srli_epi16(load(16), 8));
        return _mm_xor_si128(value, _mm_set1_epi8(char(f.invertMask() ^ 0x80)));
    }
    if (f.sixteenBit()) {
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
    if (f.channel() == 'L') {
        value = left;
    } else if (f.channel() == 'R') {
        value = right;
    } else {
        // (left + right) div 2 without overflow: the common bits plus half the others.
        __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(left, right), 1), _mm_set1_epi8(0x7F));
        value = _mm_add_epi8(_mm_and_si128(left, right), half);
    }
    return _mm_xor_si128(value, _mm_set1_epi8(char(f.invertMask())));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// A 256-bit load (ORV_WIDE: see wide_vectors.h).
ORV_WIDE inline __m256i LoadWide(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The 32 samples of the frames at `bytes`, as FrameSample gives them.
ORV_WIDE inline __m256i ThirtyTwoSamples(const uint8_t* bytes, const Format& f)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    auto load = [bytes](int at) ORV_WIDE { return LoadWide(bytes + at); };
    // Packing works within each 128-bit half: the results hold their frames
    // in groups of four, 0-3 8-11 16-19 24-27 4-7 12-15 20-23 28-31 for
    // four loads and 0-7 16-23 8-15 24-31 for two, put in order at the end.
    const __m256i fourLoads = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i twoLoads = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    __m256i value, left, right, order;
    if (!f.stereo()) {
        if (!f.sixteenBit()) {
            value = _mm256_xor_si256(load(0), _mm256_set1_epi8(char(f.invertMask())));
        } else {
            value = _mm256_packus_epi16(_mm256_srli_epi16(load(0), 8), _mm256_srli_epi16(load(32), 8));
            value = _mm256_permutevar8x32_epi32(value, twoLoads);
            value = _mm256_xor_si256(value, _mm256_set1_epi8(char(f.invertMask() ^ 0x80)));
        }
        return value;
    }
    if (f.channel() != 'L' && f.channel() != 'R') {
        // Both channels: the frames' two unsigned values side by side, each
        // pair added into a 16-bit lane and halved, (left + right) div 2.
        __m256i first, second;
        if (f.sixteenBit()) {
            // The high bytes: left, right, left, right ... of 8 frames per quarter.
            const __m256i topBit = _mm256_set1_epi8(char(0x80));
            first = _mm256_packus_epi16(_mm256_srli_epi16(load(0), 8), _mm256_srli_epi16(load(32), 8));
            second = _mm256_packus_epi16(_mm256_srli_epi16(load(64), 8), _mm256_srli_epi16(load(96), 8));
            first = _mm256_xor_si256(first, topBit);
            second = _mm256_xor_si256(second, topBit);
            order = fourLoads;
        } else {
            first = load(0);
            second = load(32);
            order = twoLoads;
        }
        const __m256i ones = _mm256_set1_epi8(1);
        value = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_maddubs_epi16(first, ones), 1),
                                    _mm256_srli_epi16(_mm256_maddubs_epi16(second, ones), 1));
        value = _mm256_xor_si256(value, _mm256_set1_epi8(char(f.invertMask())));
        return _mm256_permutevar8x32_epi32(value, order);
    }
    if (f.sixteenBit()) {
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
    value = f.channel() == 'L' ? left : right;
    value = _mm256_xor_si256(value, _mm256_set1_epi8(char(f.invertMask())));
    return _mm256_permutevar8x32_epi32(value, order);
}

#endif

// The kind of the last step before each sample, by carry propagation: a rise
// sets it, a fall clears it, a step within the threshold passes it on. Both
// kinds start unset (nothing before the block's first step).
struct StepCarry {
    bool rising = false;
    bool falling = false;
};

// The change mask of one word from its rise and fall masks.
inline uint64_t ChangeWord(uint64_t rises, uint64_t falls, StepCarry& carry)
{
    const uint64_t holds = ~(rises | falls);
#if defined(__x86_64__) && defined(__GNUC__)
    // One add with carry in and out each (at most one carry comes out).
    unsigned long long risingSum, fallingSum;
    const bool risingOut = _addcarry_u64(uint8_t(carry.rising), rises | holds, rises, &risingSum);
    const bool fallingOut = _addcarry_u64(uint8_t(carry.falling), falls | holds, falls, &fallingSum);
#else
    uint64_t risingSum, fallingSum;
    bool risingOut = __builtin_add_overflow(rises | holds, rises, &risingSum);
    risingOut |= __builtin_add_overflow(risingSum, uint64_t(carry.rising), &risingSum);
    bool fallingOut = __builtin_add_overflow(falls | holds, falls, &fallingSum);
    fallingOut |= __builtin_add_overflow(fallingSum, uint64_t(carry.falling), &fallingSum);
#endif
    // Bit j of risingBefore: the last step before sample j was a rise.
    const uint64_t risingBefore = risingSum ^ (rises | holds) ^ rises;
    const uint64_t fallingBefore = fallingSum ^ (falls | holds) ^ falls;
    carry.rising = risingOut;
    carry.falling = fallingOut;
    return (risingBefore & falls) | (fallingBefore & rises);
}

// Whether any of the samples from `from` to `count` is 0.
bool ZeroSampleIn(SampleBuffers& b, uint32_t from, uint32_t count)
{
    const uint8_t* const blockSamples = b.Samples();
    uint32_t i = from;
    uint8_t smallest = 255;
#if defined(__SSE2__)
    __m128i least = _mm_set1_epi8(char(255));
    for (; i + 16 <= count; i += 16)
        least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blockSamples + i)));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 8));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 4));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 2));
    least = _mm_min_epu8(least, _mm_srli_si128(least, 1));
    smallest = uint8_t(_mm_cvtsi128_si32(least));
#endif
    for (; i < count; i++)
        smallest = blockSamples[i] < smallest ? blockSamples[i] : smallest;
    return smallest == 0;
}

// The turns of the change masks of words `from` to `words` as a list, after
// the turnCount turns already listed: sixteen positions are written per word
// whatever the word holds (those past its count are overwritten by the next
// word's), so that only words of many turns take a branch of their own.
// Ends the list with its two sentinels.
void ListTurns(SampleBuffers& b, uint32_t from, uint32_t words, uint32_t turnCount)
{
    for (uint32_t w = from; w < words; w++) {
        uint64_t bits = b.changes[w];
        const uint32_t inWord = uint32_t(__builtin_popcountll(bits));
        const uint32_t base = w * 64;
        b.turnsBefore[w] = uint16_t(turnCount);
        uint16_t* out = b.turns + turnCount;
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
    b.turns[turnCount] = b.turns[turnCount + 1] = 0xFFFF;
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

#define ORV_FUSED __attribute__((target("avx2,popcnt,bmi")))

// The 32 samples before those of `current`: the last of `before`, then all
// but the last of `current`.
ORV_FUSED inline __m256i SamplesBefore(__m256i before, __m256i current)
{
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(before, current, 0x21), 15);
}

// Bit i: the step from previous[i] up (or down) to current[i] passes the threshold.
ORV_FUSED inline uint32_t StepsUp(__m256i current, __m256i previous, __m256i threshold)
{
    __m256i up = _mm256_subs_epu8(_mm256_subs_epu8(current, previous), threshold);
    return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(up, _mm256_setzero_si256())));
}

// What the block's conversion has made so far: the words done, the step
// carry, the turns listed and whether a sample of 0 was seen.
struct Converted {
    uint32_t words = 0;
    StepCarry carry;
    uint32_t turnCount = 0;
    bool zeroSeen = false;
};

// The whole 64-sample words of the block in one pass each: the samples, their
// rise, fall and change masks and the turn list, with the data kept in
// vector registers. Made for one format, so that the format is not looked at
// per vector. The turn list takes eight samples at a time: the positions of
// a mask byte's turns from the table, widened and moved to the byte's place.
template <bool sixteenBit, bool stereo, char channel>
ORV_FUSED Converted ConvertWordsAs(SampleBuffers& b, const uint8_t* block, uint32_t count, uint8_t invertMask,
                                   uint8_t threshold)
{
    uint8_t* const blockSamples = b.Samples();
    const Format f{FrameLayout{uint8_t(sixteenBit ? 2 : 1), uint8_t(stereo ? 2 : 1), channel, invertMask != 0}, threshold};
    constexpr uint32_t frameBytes = (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u);
    const __m256i past = _mm256_set1_epi8(char(threshold));
    const __m128i eight = _mm_set1_epi16(8);
    Converted done;
    done.words = count / 64;
    __m256i before = _mm256_setzero_si256();   // the block's first step is cleared anyway
    __m256i least = _mm256_set1_epi8(char(255));
    __m128i base = _mm_setzero_si128();        // the first sample of the mask byte, in every lane
    uint32_t turnCount = 0;
    for (uint32_t w = 0; w < done.words; w++) {
        const uint8_t* frames = block + size_t(w) * 64 * frameBytes;
        // The bytes one block further on, on their way into the cache while
        // the decoder works through this one: the stream then comes from
        // memory alongside the decoding rather than between its blocks. A
        // prefetch never faults, wherever the next block is.
        for (uint32_t k = 0; k < 64 * frameBytes; k += 64)
            _mm_prefetch(reinterpret_cast<const char*>(frames + sourceBufferSize + k), _MM_HINT_T1);
        const __m256i first = ThirtyTwoSamples(frames, f);
        const __m256i second = ThirtyTwoSamples(frames + 32 * frameBytes, f);
        _mm256_store_si256(reinterpret_cast<__m256i*>(blockSamples + 64 * w), first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(blockSamples + 64 * w + 32), second);
        least = _mm256_min_epu8(least, _mm256_min_epu8(first, second));
        const __m256i firstBefore = SamplesBefore(before, first);
        const __m256i secondBefore = SamplesBefore(first, second);
        uint64_t rises = uint64_t(StepsUp(first, firstBefore, past)) |
                         uint64_t(StepsUp(second, secondBefore, past)) << 32;
        uint64_t falls = uint64_t(StepsUp(firstBefore, first, past)) |
                         uint64_t(StepsUp(secondBefore, second, past)) << 32;
        if (w == 0) {
            // The first sample's step depends on the sample before the
            // block, which the decoder takes itself.
            rises &= ~uint64_t(1);
            falls &= ~uint64_t(1);
        }
        b.rises[w] = rises;
        b.falls[w] = falls;
        uint64_t changes = ChangeWord(rises, falls, done.carry);
        b.changes[w] = changes;
        b.turnsBefore[w] = uint16_t(turnCount);
#pragma GCC unroll 8
        for (uint32_t part = 0; part < 8; part++) {
            const uint32_t value = uint32_t(changes & 0xFF);
            changes >>= 8;
            __m128i positions = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bitPositions[value])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b.turns + turnCount), _mm_add_epi16(positions, base));
            turnCount += uint32_t(__builtin_popcount(value));
            base = _mm_add_epi16(base, eight);
        }
        before = second;
    }
    done.turnCount = turnCount;
    done.zeroSeen = _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
    return done;
}

Converted ConvertWords(SampleBuffers& b, const uint8_t* block, uint32_t count, const Format& f)
{
    // A mono frame has no channel to choose; any channel but L and R is both.
    const int kind = !f.stereo() ? 0 : f.channel() == 'L' ? 1 : f.channel() == 'R' ? 2 : 3;
    const uint8_t invert = f.invertMask(), threshold = f.threshold;
    if (f.sixteenBit()) {
        switch (kind) {
        case 0: return ConvertWordsAs<true, false, 'B'>(b, block, count, invert, threshold);
        case 1: return ConvertWordsAs<true, true, 'L'>(b, block, count, invert, threshold);
        case 2: return ConvertWordsAs<true, true, 'R'>(b, block, count, invert, threshold);
        default: return ConvertWordsAs<true, true, 'B'>(b, block, count, invert, threshold);
        }
    }
    switch (kind) {
    case 0: return ConvertWordsAs<false, false, 'B'>(b, block, count, invert, threshold);
    case 1: return ConvertWordsAs<false, true, 'L'>(b, block, count, invert, threshold);
    case 2: return ConvertWordsAs<false, true, 'R'>(b, block, count, invert, threshold);
    default: return ConvertWordsAs<false, true, 'B'>(b, block, count, invert, threshold);
    }
}
#endif

// The input's buffers, made when it converts its first block.
SampleBuffers& BuffersOf(Input& r)
{
    if (!r.buffers)
        r.buffers = std::make_unique<SampleBuffers>();
    return *r.buffers;
}

} // namespace

Input& InstallOwnInput()
{
    Session& s = session;
    if (!s.input)
        s.input = std::make_shared<Input>();
    s.installedInput = s.input.get();
    return *s.installedInput;
}

Input::Input() = default;
// An input that goes while installed hands the loops back to the run's own.
Input::~Input()
{
    if (session.installedInput != this)
        return;
    Input* own = session.input.get();
    if (own != nullptr && own != this)
        InstallInput(*own);
    else
        session.installedInput = nullptr;
}

void InstallInput(Input& input)
{
    Session& s = session;
    Input& before = InstalledInput();
    if (&before == &input)
        return;
    before.saved = InputCounters{s.sound.sourceSize, s.sound.bytesConsumed, s.sound.bufferCount, s.sound.bufferIndex,
                                 s.stop.endOfInput, s.sound.sixteenBit, s.sound.stereo};
    const InputCounters& c = input.saved;
    s.sound.sourceSize = c.sourceSize;
    s.sound.bytesConsumed = c.bytesConsumed;
    s.sound.bufferCount = c.bufferCount;
    s.sound.bufferIndex = c.bufferIndex;
    s.stop.endOfInput = c.endOfInput;
    s.sound.sixteenBit = c.sixteenBit;
    s.sound.stereo = c.stereo;
    session.installedInput = &input;
}

void ResetSampleSource()
{
    Input& own = InstallOwnInput();
    own.producer = EmptyProducer();
    own.block = nullptr;
    own.positionKnown = false;
    own.position = 0;
    own.heldEnd = 0;
    own.converted = ConvertedBlock{};
    own.buffers.reset();
    own.file.reset();
    own.saved = InputCounters{};
}

bool HasWideVectors() { return CpuHasWideVectors(); }

namespace {

// Whether the block's bytes are all one value (a silence, a long pulse):
// each byte is compared with the one after it, which stops at the first
// difference of any other block.
bool UniformBytes(const uint8_t* bytes, uint32_t length)
{
    return length > 0 && bytes[0] == bytes[length - 1] && std::memcmp(bytes, bytes + 1, length - 1) == 0;
}

// The conversion of a block of one byte value, as the general one makes it:
// one sample throughout, no steps, no turns. A block like the one converted
// last (one long silence block after block) leaves the buffers as they are.
void ConvertUniformBlock(uint32_t count, const Format& f)
{
    Input& r = InstalledInput();
    SampleBuffers& b = BuffersOf(r);
    uint8_t* const blockSamples = b.Samples();
    ConvertedBlock& c = r.converted;
    const uint8_t sample = FrameSample(r.block, f.layout);
    const uint32_t frameBytes = f.layout.BytesPerFrame();
    const uint32_t key = SampleFormatKey();
    if (!(c.uniform && c.uniformSample == sample && c.key == key && c.whole.end == count)) {
        const uint32_t words = (count + 63) / 64;
        std::memset(blockSamples, sample, count);
        std::memset(b.rises, 0, words * sizeof b.rises[0]);
        std::memset(b.falls, 0, words * sizeof b.falls[0]);
        std::memset(b.changes, 0, words * sizeof b.changes[0]);
        std::memset(b.turnsBefore, 0, words * sizeof b.turnsBefore[0]);
        b.turns[0] = b.turns[1] = 0xFFFF;
    }
    c.valid = true;
    c.uniform = true;
    c.uniformSample = sample;
    c.key = key;
    c.frameShift = uint32_t(f.sixteenBit()) + uint32_t(f.stereo());
    c.frameMask = frameBytes - 1;
    c.whole = SampleBlock{blockSamples, b.rises, b.falls, b.changes, b.turns, b.turnsBefore,
                          sample != 0, 0, count, true};
}

// Converts the whole frames of the current block into samples, marks the
// steps between them that pass the threshold and where their kind changes,
// and lists the changes. With the 256-bit instructions the whole 64-sample
// words are done in one pass; the rest (all of it without them) step by step.
void ConvertBlock(uint32_t length)
{
    const Session& s = session;
    Input& r = InstalledInput();
    SampleBuffers& b = BuffersOf(r);
    uint8_t* const blockSamples = b.Samples();
    const Format f{SessionLayout(), s.calibration.volumeThreshold};
    const uint32_t frameBytes = f.layout.BytesPerFrame();
    const uint32_t count = length / frameBytes;
    const uint32_t words = (count + 63) / 64;
    const HeldRuns held = r.producer.held != nullptr ? r.producer.held(r.producer.state) : HeldRuns{};
    // A tail of two frames or more: the block's last two samples are the
    // level, as the samples of the blocks after it within the run are.
    r.heldEnd = held.tail >= 2 * frameBytes && held.tail % frameBytes == 0 ? held.tailEnd : 0;
    if (count > 0 && (r.producer.held != nullptr ? held.head >= count * frameBytes
                                                 : UniformBytes(r.block, count * frameBytes))) {
        ConvertUniformBlock(count, f);
        return;
    }
    Converted done;
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasWideVectors())
        done = ConvertWords(b, r.block, count, f);
#endif
    uint32_t i = done.words * 64;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(blockSamples + i),
                        SixteenSamples(r.block + size_t(i) * frameBytes, f));
#endif
    for (; i < count; i++)
        blockSamples[i] = FrameSample(r.block + size_t(i) * frameBytes, f.layout);

    i = done.words * 64;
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
        b.rises[i / 64] = rises;
        b.falls[i / 64] = falls;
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
        b.rises[w] = rises;
        b.falls[w] = falls;
    }
    // The first sample's step depends on the sample before the block, which
    // the decoder takes itself.
    if (done.words == 0 && words > 0) {
        b.rises[0] &= ~uint64_t(1);
        b.falls[0] &= ~uint64_t(1);
    }
    for (uint32_t w = done.words; w < words; w++)
        b.changes[w] = ChangeWord(b.rises[w], b.falls[w], done.carry);
    ListTurns(b, done.words, words, done.turnCount);
    ConvertedBlock& c = r.converted;
    c.valid = true;
    c.uniform = false;
    c.key = SampleFormatKey();
    c.frameShift = uint32_t(f.sixteenBit()) + uint32_t(f.stereo());
    c.frameMask = frameBytes - 1;
    c.whole = SampleBlock{blockSamples, b.rises, b.falls, b.changes, b.turns, b.turnsBefore,
                          !done.zeroSeen && !ZeroSampleIn(b, done.words * 64, count), 0, count};
}

// The block has just run empty: endOfInput if the stream is at its end.
// Short of the size taken at open, only a stream that can end early can be
// at its end, so the others are only asked when the blocks reach that size.
void EndOfBlock()
{
    Input& r = InstalledInput();
    if (r.positionKnown && r.position < session.sound.sourceSize && !r.producer.endsEarly)
        return;
    if (r.producer.atEnd(r.producer.state, KnownPosition()))
        session.stop.endOfInput = true;
}

} // namespace

bool OpenSource(FileHandle& file, const ShortString& name)
{
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;                     // counters and endOfInput keep their values
    Input& r = InstalledInput();
    r.file = std::make_unique<FileReader>();
    OpenSourceWith(FileProducer(*r.file, file));
    return true;
}

const SampleProducer& InstalledProducer() { return InstalledInput().producer; }

void OpenSourceWith(const SampleProducer& producer)
{
    Session& s = session;
    Input& r = InstalledInput();
    if (r.producer.close != nullptr && r.producer.state != producer.state)
        r.producer.close(r.producer.state);
    r.producer = producer;
    if (r.file && producer.state != r.file.get())
        r.file.reset();                   // another producer: the file's view goes
    r.block = nullptr;
    // Others may read a file before the first SeekEven (the WAV check).
    r.positionKnown = false;
    r.position = 0;
    s.stop.endOfInput = false;
    s.sound.sourceSize = producer.size;
    s.sound.bufferCount = 0;
    if (producer.bitsPerSample != 0)
        s.sound.sixteenBit = producer.bitsPerSample == 16;
    if (producer.channels != 0)
        s.sound.stereo = producer.channels == 2;
    r.converted.valid = false;
}

uint8_t ReadSourceByte() { return TakeByte(); }

void SeekEven(int64_t position)
{
    if (position & 1)
        position++;
    Input& r = InstalledInput();
    r.producer.seek(r.producer.state, position);
    session.sound.bufferCount = 0;
    session.sound.bytesConsumed = 0;
    r.positionKnown = true;
    r.position = position;
    r.converted.valid = false;
}

int64_t SourcePosition()
{
    SyncSourcePosition();
    return KnownPosition();
}

uint8_t NextSample()
{
    const FrameLayout layout = SessionLayout();
    Session& s = session;
    const uint32_t frameBytes = layout.BytesPerFrame();
    if (s.sound.bufferCount > frameBytes && !s.stop.endOfInput) [[likely]] {
        // The whole frame is in the block with a byte behind it: what
        // taking its values byte by byte gives, in one step.
        const uint8_t sample = FrameSample(InstalledInput().block + s.sound.bufferIndex, layout);
        s.sound.bufferCount -= frameBytes;
        s.sound.bufferIndex += frameBytes;
        s.sound.bytesConsumed += frameBytes;
        return sample;
    }
    const uint8_t left = TakeChannelValue();
    // Both values of a frame are always read; a frame cut off after its
    // left value has a right value of 0.
    uint8_t right = 0;
    if (layout.Stereo() && !session.stop.endOfInput)
        right = TakeChannelValue();
    return MixChannels(left, right, layout);
}

bool PrepareNewSampleBlock(SampleBlock& block)
{
    Session& s = session;
    // Until the reader has been positioned, the byte path finds the start.
    if (s.sound.bufferCount == 0 && (!InstalledInput().positionKnown || !FetchBlock(true)))
        return false;
    ConvertBlock(s.sound.bufferIndex + s.sound.bufferCount);
    return PrepareSampleBlock(block);
}

void EndOfSampleBlock() { EndOfBlock(); }

int64_t PassHeldLevel()
{
    Session& s = session;
    Input& r = InstalledInput();
    const ConvertedBlock& c = r.converted;
    if (s.sound.bufferCount != 0 || s.stop.endOfInput || !r.positionKnown || !c.valid || c.key != SampleFormatKey() ||
        r.heldEnd <= r.position)
        return 0;
    const int64_t frameBytes = int64_t(1) << c.frameShift;
    const int64_t bytes = (std::min(r.heldEnd, s.sound.sourceSize - 1) - r.position) / frameBytes * frameBytes;
    if (bytes <= 0)
        return 0;
    r.position += bytes;
    s.sound.bytesConsumed += bytes;
    return bytes >> c.frameShift;
}

bool AllowWideConversion(bool allowed)
{
    bool before = AllowCpuWideVectors(allowed);
    InstalledInput().converted.valid = false;
    return before;
}

void SyncSourcePosition()
{
    Input& r = InstalledInput();
    if (r.positionKnown)
        SyncFilePosition(r.producer, r.position);
}
