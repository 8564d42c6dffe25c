// input/frame_layout.cpp
#include "input/frame_layout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Turns PCM bytes into floats in 8-bit levels around 0, four frames at a time where SSE2 is
// available and one at a time for the rest. FourFrames picks the loader for the sample width and
// separates the channels; the two public readers then scale, or choose, mix and invert. Level does
// the same work for a single frame, so a change to one path belongs in the other too. The frame
// count here follows the session's layout and drops a partial last frame.
int64_t SessionFrames(int64_t bytes) { return bytes / SessionLayout().BytesPerFrame(); }

namespace {

// One value in 8-bit levels around 0.
inline float Level(const uint8_t* at, bool sixteenBit)
{
    if (!sixteenBit)
        return float(int(at[0]) - 128);
    // The low byte comes first: 00 C0 is 0xC000, as signed -16384, giving -64.0. Dividing by 256
    // loses nothing, as a float holds every 16-bit value exactly.
    return float(int16_t(uint16_t(at[0] | at[1] << 8))) / 256.0f;
}

#if defined(__SSE2__)
// The four 16-bit values of the eight bytes at `at` as floats, unscaled.
inline __m128 FourWide(const uint8_t* at)
{
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    // Doubling each value puts it in the upper half of its lane, and the arithmetic shift brings
    // it down with its sign: 0xC000C000 becomes -16384.
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// The four 8-bit values at `at` less 128, as floats.
inline __m128 FourNarrow(const uint8_t* at)
{
    // Put together byte by byte, so that just four bytes are read, at any alignment.
    __m128i v = _mm_cvtsi32_si128(int(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                                      uint32_t(at[3]) << 24));
    __m128i words = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    __m128i wide = _mm_unpacklo_epi16(words, _mm_setzero_si128());
    return _mm_cvtepi32_ps(_mm_sub_epi32(wide, _mm_set1_epi32(128)));
}

// The left and right values of four frames at `at`, in 8-bit levels.
inline void FourFrames(const uint8_t* at, bool sixteenBit, bool stereo, __m128& left, __m128& right)
{
    if (!sixteenBit) {
        // Mono leaves `right` unset; the callers zero it beforehand.
        if (!stereo) {
            left = FourNarrow(at);
            return;
        }
        __m128 first = FourNarrow(at), second = FourNarrow(at + 4);
        // From L0 R0 L1 R1 and L2 R2 L3 R3 the even lanes give L0 to L3, the odd ones R0 to R3.
        left = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        right = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        return;
    }
    const __m128 toLevels = _mm_set1_ps(1.0f / 256.0f);
    if (!stereo) {
        left = _mm_mul_ps(FourWide(at), toLevels);
        return;
    }
    __m128 first = FourWide(at), second = FourWide(at + 8);
    left = _mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)), toLevels);
    right = _mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)), toLevels);
}
#endif

} // namespace

void FrameChannelValues(const FrameLayout& layout, const uint8_t* bytes, size_t frames, float scale, float* left,
                        float* right)
{
    const bool sixteenBit = layout.SixteenBit(), stereo = layout.Stereo();
    const uint32_t frameBytes = layout.BytesPerFrame();
    size_t f = 0;
#if defined(__SSE2__)
    const __m128 times = _mm_set1_ps(scale);
    for (; f + 4 <= frames; f += 4) {
        __m128 l, r = _mm_setzero_ps();
        FourFrames(bytes + f * frameBytes, sixteenBit, stereo, l, r);
        _mm_storeu_ps(left + f, _mm_mul_ps(l, times));
        if (stereo)
            _mm_storeu_ps(right + f, _mm_mul_ps(r, times));
    }
#endif
    // Takes what the fours left: of 10 frames, the last two; without SSE2, all.
    for (; f < frames; f++) {
        const uint8_t* frame = bytes + f * frameBytes;
        left[f] = Level(frame, sixteenBit) * scale;
        if (stereo)
            right[f] = Level(frame + layout.bytesPerSample, sixteenBit) * scale;
    }
}

void FrameValues(const FrameLayout& layout, const uint8_t* bytes, size_t frames, float* out)
{
    const bool sixteenBit = layout.SixteenBit(), stereo = layout.Stereo();
    const uint32_t frameBytes = layout.BytesPerFrame();
    const char channel = layout.channel;
    size_t f = 0;
#if defined(__SSE2__)
    // Flipping the sign bit negates just as the scalar loop's -v does.
    const __m128 sign = _mm_set1_ps(layout.inverted ? -0.0f : 0.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; f + 4 <= frames; f += 4) {
        __m128 l, r = _mm_setzero_ps();
        FourFrames(bytes + f * frameBytes, sixteenBit, stereo, l, r);
        // Mono is tested first, so its channel letter has no effect. Left 10 and right 5 average
        // to 7.5, unrounded.
        __m128 v = !stereo || channel == 'L' ? l : channel == 'R' ? r : _mm_mul_ps(_mm_add_ps(l, r), half);
        _mm_storeu_ps(out + f, _mm_xor_ps(v, sign));
    }
#endif
    for (; f < frames; f++) {
        const uint8_t* frame = bytes + f * frameBytes;
        float v = Level(frame, sixteenBit);
        if (stereo) {
            float right = Level(frame + layout.bytesPerSample, sixteenBit);
            v = channel == 'L' ? v : channel == 'R' ? right : (v + right) / 2;
        }
        out[f] = layout.inverted ? -v : v;
    }
}
