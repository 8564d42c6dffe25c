// input/stream_meter.cpp
#include "input/stream_meter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/session.h"
#include "core/text.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/tap_source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Where the samples of a WAV file's stream begin: after the header of its
// "data" chunk. 0 for any other stream (its bytes are all samples), a
// library's stream of samples among them, whatever the file is named.
int64_t SampleStart(const SampleProducer& p)
{
    const Session& s = session;
    if (TapSourceActive() || s.sound.librarySound || !NameEndsInWav(s.sound.soundFileName) || p.size < 12)
        return 0;
    const uint8_t* head = p.fetch(p.state, 0, 12, false);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    int64_t at = 12;
    while (at + 8 <= p.size) {
        const uint8_t* chunk = p.fetch(p.state, at, 8, false);
        if (std::memcmp(chunk, "data", 4) == 0)
            return at + 8;
        int64_t size = Le32(chunk + 4);
        at += 8 + size + (size & 1);
    }
    return 0;
}

struct ImageSink {
    double cyclesPerSample;
    std::vector<uint8_t>* image;
    int64_t pulses;
};

// Appends the meter's pulses, in samples, to the image's data as pulses of
// the image's clock, and empties its list.
void TakeIntoImage(CycleMeter& meter, void* context)
{
    ImageSink& sink = *static_cast<ImageSink*>(context);
    for (double pulse : meter.pulses)
        AppendTapPulse(*sink.image, pulse * sink.cyclesPerSample);
    sink.pulses += int64_t(meter.pulses.size());
    meter.pulses.clear();
}

// Hands `take` the stream's bytes block by block (whole frames) while it
// answers true; gives the frame of the stream's first sample.
template <typename Take>
int64_t ForEachBlock(Take&& take)
{
    const SampleProducer& p = InstalledProducer();
    const uint32_t frameBytes = SessionLayout().BytesPerFrame();
    const uint32_t blockBytes = sourceBufferSize / 4 * 4;   // whole frames
    const int64_t start = SampleStart(p);
    for (int64_t at = start; at + frameBytes <= p.size;) {
        int64_t left = (p.size - at) / frameBytes * frameBytes;
        uint32_t count = left > blockBytes ? blockBytes : uint32_t(left);
        if (!take(p.fetch(p.state, at, count, true), count / frameBytes))
            break;
        at += count;
    }
    return start / frameBytes;
}

// The lowest and highest sample of each channel over `frames` frames.
template <bool sixteenBit, int channels>
void SampleRanges(const uint8_t* bytes, uint32_t frames, int32_t* low, int32_t* high)
{
    constexpr uint32_t sampleBytes = sixteenBit ? 2 : 1, frameBytes = sampleBytes * channels;
    uint32_t f = 0;
#if defined(__SSE2__)
    if constexpr (sixteenBit) {
        // Eight samples at once, the channels in turn across the lanes.
        __m128i lows = _mm_set1_epi16(INT16_MAX), highs = _mm_set1_epi16(INT16_MIN);
        for (; (f + 8 / channels) <= frames; f += 8 / channels) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + f * frameBytes));
            lows = _mm_min_epi16(lows, x);
            highs = _mm_max_epi16(highs, x);
        }
        alignas(16) int16_t l8[8], h8[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l8), lows);
        _mm_store_si128(reinterpret_cast<__m128i*>(h8), highs);
        for (int k = 0; k < 8; k++) {
            low[k % channels] = std::min<int32_t>(low[k % channels], l8[k]);
            high[k % channels] = std::max<int32_t>(high[k % channels], h8[k]);
        }
    }
#endif
    for (; f < frames; f++) {
        for (int c = 0; c < channels; c++) {
            const uint8_t* at = bytes + f * frameBytes + c * sampleBytes;
            const int32_t v = sixteenBit ? int32_t(int16_t(uint16_t(at[0] | at[1] << 8))) : int32_t(at[0]);
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
    }
}

} // namespace

int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context)
{
    const FrameLayout layout = SessionLayout();
    CycleMeter meter;
    StartCycleMeter(meter, streamLeastSwing);
    std::vector<float> values(sourceBufferSize);
    const int64_t first = ForEachBlock([&](const uint8_t* bytes, uint32_t frames) {
        // Converted and measured while the bytes are still in the cache.
        FrameValues(layout, bytes, frames, values.data());
        MeterSamples(meter, values.data(), frames);
        take(meter, context);
        return true;
    });
    FinishCycleMeter(meter);
    take(meter, context);
    return first;
}

void AddSampleSpread(const uint8_t* bytes, uint32_t frames, SampleSpread& spread)
{
    const FrameLayout layout = SessionLayout();
    if (layout.SixteenBit())
        layout.Stereo() ? SampleRanges<true, 2>(bytes, frames, spread.low, spread.high)
                        : SampleRanges<true, 1>(bytes, frames, spread.low, spread.high);
    else
        layout.Stereo() ? SampleRanges<false, 2>(bytes, frames, spread.low, spread.high)
                        : SampleRanges<false, 1>(bytes, frames, spread.low, spread.high);
}

bool SpreadMakesNoCycle(const SampleSpread& spread)
{
    // A cycle's trough counts once a value rises the least swing above the
    // lowest one before it. The meter's values are a channel or both
    // averaged, in 8-bit levels: where every channel's samples lie closer
    // together than the least swing, so do they.
    const FrameLayout layout = SessionLayout();
    const int32_t widest = int32_t(std::ceil(streamLeastSwing * (layout.SixteenBit() ? 256 : 1)));
    bool flat = true;
    for (int c = 0; c < layout.channels && c < 2; c++)
        flat = flat && int64_t(spread.high[c]) - spread.low[c] < widest;
    return flat;
}

bool StreamMakesNoCycle()
{
    SampleSpread spread;
    bool flat = true;
    ForEachBlock([&](const uint8_t* bytes, uint32_t frames) {
        AddSampleSpread(bytes, frames, spread);
        flat = SpreadMakesNoCycle(spread);
        return flat;
    });
    return flat;
}

int64_t StreamSampleStart(const SampleProducer& producer) { return SampleStart(producer); }

int64_t MeasureStream(double cyclesPerSample, std::vector<uint8_t>& image)
{
    ImageSink sink{cyclesPerSample, &image, 0};
    MeterStream(TakeIntoImage, &sink);
    return sink.pulses;
}
