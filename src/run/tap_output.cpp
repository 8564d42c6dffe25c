// run/tap_output.cpp
#include "run/tap_output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "input/cycle_meter.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "platform/code_page.h"

namespace {

// A rate for a stream that does not say (a raw file): the usual 44.1 kHz.
constexpr double assumedRate = 44100;
// The smallest swing that makes a cycle, in 8-bit levels.
constexpr double leastSwing = 10;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Where the samples of a WAV file's stream begin: after the header of its
// "data" chunk. 0 for any other stream (its bytes are all samples), a
// library's stream of samples among them, whatever the file is named.
int64_t SampleStart(const SampleProducer& p)
{
    const Session& s = session;
    if (TapSourceActive() || s.librarySound || !NameEndsInWav(s.soundFileName) || p.size < 12)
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

// The value of one channel value of the stream, in 8-bit levels around 0.
inline float Value(const uint8_t* at, bool sixteenBit)
{
    if (!sixteenBit)
        return float(int(at[0]) - 128);
    return float(int16_t(uint16_t(at[0] | at[1] << 8))) / 256.0f;
}

// Appends the meter's pulses, in samples, to the image's data as pulses
// of the PAL clock, and empties its list.
void TakePulses(CycleMeter& meter, double cyclesPerSample, std::vector<uint8_t>& image, int64_t& pulses)
{
    for (double pulse : meter.pulses)
        AppendTapPulse(image, pulse * cyclesPerSample);
    pulses += int64_t(meter.pulses.size());
    meter.pulses.clear();
}

struct ImageSink {
    double cyclesPerSample;
    std::vector<uint8_t>* image;
    int64_t pulses;
};

void TakeIntoImage(CycleMeter& meter, void* context)
{
    ImageSink& sink = *static_cast<ImageSink*>(context);
    TakePulses(meter, sink.cyclesPerSample, *sink.image, sink.pulses);
}

int64_t MeasureStream(double cyclesPerSample, std::vector<uint8_t>& image)
{
    ImageSink sink{cyclesPerSample, &image, 0};
    MeterStream(TakeIntoImage, &sink);
    return sink.pulses;
}

} // namespace

int64_t MeterStream(void (*take)(CycleMeter& meter, void* context), void* context)
{
    const Session& s = session;
    const SampleProducer& p = InstalledProducer();
    const uint32_t valueBytes = s.sixteenBit ? 2 : 1;
    const uint32_t frameBytes = valueBytes * (s.stereo ? 2 : 1);
    CycleMeter meter;
    StartCycleMeter(meter, leastSwing);
    std::vector<float> values(sourceBufferSize);
    const uint32_t blockBytes = sourceBufferSize / 4 * 4;   // whole frames
    const int64_t start = SampleStart(p);
    for (int64_t at = start; at + frameBytes <= p.size;) {
        int64_t left = (p.size - at) / frameBytes * frameBytes;
        uint32_t count = left > blockBytes ? blockBytes : uint32_t(left);
        const uint8_t* bytes = p.fetch(p.state, at, count, true);
        uint32_t frames = count / frameBytes;
        for (uint32_t f = 0; f < frames; f++) {
            const uint8_t* frame = bytes + size_t(f) * frameBytes;
            float v = Value(frame, s.sixteenBit);
            if (s.stereo) {
                float right = Value(frame + valueBytes, s.sixteenBit);
                v = s.channel == 'L' ? v : s.channel == 'R' ? right : (v + right) / 2;
            }
            values[f] = s.invertMask ? -v : v;
        }
        MeterSamples(meter, values.data(), frames);
        take(meter, context);
        at += count;
    }
    FinishCycleMeter(meter);
    take(meter, context);
    return start / frameBytes;
}

void WriteTapOutput()
{
    Session& s = session;
    if (s.tapOutputName.empty())
        return;
    // The name as typed is UTF-8; the lines are in the screen's code page.
    const ShortString failed =
        ShortString("Error: Could not write TAP image ") + ShortString(Cp437OfUtf8(s.tapOutputName)) + ": ";
    if (PathIsOpenFile(s.tapOutputName, s.soundFile)) {
        ReportLine(failed + "it is the sound file.");
        s.outputFailed = true;
        return;
    }
    if (s.logEnabled && PathIsOpenFile(s.tapOutputName, s.logFile)) {
        ReportLine(failed + "it is the log file.");
        s.outputFailed = true;
        return;
    }
    double rate = s.wavFormat.sampleRate > 0 ? s.wavFormat.sampleRate : assumedRate;
    std::vector<uint8_t> image = TapHeaderBytes(1, false, 0);
    int64_t pulses = 0;
    if (TapSourceActive()) {
        // An image's own pulses, exactly, at the PAL clock.
        const TapImage& source = TapSourceImage();
        size_t at = 0;
        uint32_t cycles = 0;
        while (NextTapPulse(source, at, cycles)) {
            AppendTapPulse(image, cycles * (tapPalClock / TapClock(source)));
            pulses++;
        }
    } else {
        pulses = MeasureStream(tapPalClock / rate, image);
    }
    std::vector<uint8_t> header = TapHeaderBytes(1, false, uint32_t(image.size() - tapHeaderSize));
    std::copy(header.begin(), header.end(), image.begin());
    std::string why;
    if (!WriteWholeFile(s.tapOutputName, image.data(), image.size(), why)) {
        ReportLine(failed + ShortString(why));
        s.outputFailed = true;
        return;
    }
    ReportLine("TAP image written: " + ShortString(s.tapOutputName) + " (" + NumberText(pulses) +
               " pulses)");
}
