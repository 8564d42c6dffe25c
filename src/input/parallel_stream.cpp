// input/parallel_stream.cpp
#include "input/parallel_stream.h"

#include <algorithm>

#include "input/chunked_meter.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/stream_meter.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Chunks of about 24 seconds at 44.1 kHz: a few hundred KB of pulses each,
// and enough of them in a long recording to keep every processor busy.
constexpr int64_t chunkSamples = int64_t(1) << 20;
// More workers than this gain little over the cost of reading the file.
constexpr int mostWorkers = 16;

struct FileSamples {
    const FileHandle* file;
    int64_t start;            // the first sample's byte
    FrameLayout layout;
    double cyclesPerSample;
};

bool ReadValues(const void* context, int64_t first, size_t count, float* into, std::vector<uint8_t>& scratch)
{
    const FileSamples& f = *static_cast<const FileSamples*>(context);
    const uint32_t frameBytes = f.layout.BytesPerFrame();
    scratch.resize(std::max(scratch.size(), count * frameBytes));
    if (!ReadAt(*f.file, f.start + first * frameBytes, scratch.data(), uint32_t(count * frameBytes)))
        return false;
    FrameValues(f.layout, scratch.data(), count, into);
    return true;
}

void WritePulses(const void* context, const double* pulses, size_t count, std::vector<uint8_t>& out)
{
    const double cyclesPerSample = static_cast<const FileSamples*>(context)->cyclesPerSample;
    for (size_t i = 0; i < count; i++)
        AppendTapPulse(out, pulses[i] * cyclesPerSample);
}

} // namespace

bool MeasureStreamInParallel(double cyclesPerSample, std::vector<uint8_t>& image, int64_t& pulses)
{
    const SampleProducer& p = InstalledProducer();
    const FileHandle* file = ProducerFile(p);
    const int processors = ProcessorCount();
    if (file == nullptr || TapSourceActive() || processors < 2)
        return false;
    const FileSamples samples{file, StreamSampleStart(p), SessionLayout(), cyclesPerSample};
    const int64_t frames = (p.size - samples.start) / samples.layout.BytesPerFrame();
    if (frames < 2 * chunkSamples)
        return false;
    ChunkedMeterSettings settings;
    settings.chunkSamples = chunkSamples;
    settings.workers = std::min(processors, mostWorkers);
    const ChunkedMeterIo io{&samples, ReadValues, WritePulses};
    const size_t before = image.size();
    // Room for a pulse every 8 samples, more than a tape at any rate read
    // here has: the image then grows without being copied, and its pages
    // are only taken as they are written.
    image.reserve(before + size_t(frames / 8));
    ChunkedMeterCounts counts;
    if (!MeterInChunks(frames, streamLeastSwing, settings, io, image, counts)) {
        image.resize(before);
        return false;
    }
    pulses = counts.pulses;
    return true;
}
