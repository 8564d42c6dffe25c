// input/stream_meter.cpp
#include "input/stream_meter.h"

#include <cstring>

#include "core/session.h"
#include "core/text.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/tap_source.h"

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

} // namespace

int64_t StreamSampleStart(const SampleProducer& producer) { return SampleStart(producer); }

int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context)
{
    const SampleProducer& p = InstalledProducer();
    const FrameLayout layout = SessionLayout();
    const uint32_t frameBytes = layout.BytesPerFrame();
    CycleMeter meter;
    StartCycleMeter(meter, streamLeastSwing);
    std::vector<float> values(sourceBufferSize);
    const uint32_t blockBytes = sourceBufferSize / 4 * 4;   // whole frames
    const int64_t start = SampleStart(p);
    for (int64_t at = start; at + frameBytes <= p.size;) {
        int64_t left = (p.size - at) / frameBytes * frameBytes;
        uint32_t count = left > blockBytes ? blockBytes : uint32_t(left);
        const uint8_t* bytes = p.fetch(p.state, at, count, true);
        uint32_t frames = count / frameBytes;
        // Converted and measured while the bytes are still in the cache.
        FrameValues(layout, bytes, frames, values.data());
        MeterSamples(meter, values.data(), frames);
        take(meter, context);
        at += count;
    }
    FinishCycleMeter(meter);
    take(meter, context);
    return start / frameBytes;
}

int64_t MeasureStream(double cyclesPerSample, std::vector<uint8_t>& image)
{
    ImageSink sink{cyclesPerSample, &image, 0};
    MeterStream(TakeIntoImage, &sink);
    return sink.pulses;
}
