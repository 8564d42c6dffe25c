// The cycle meter over a recording cut into chunks metered side by side:
// the pulses, to the last bit, are those of one meter over the whole
// recording, wherever the chunks' boundaries fall (in a silence, in a cycle
// too long to keep, at a trough) and whether or not a chunk's meter knows
// the loudness of the recording before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "input/chunked_meter.h"
#include "input/cycle_meter.h"

namespace {

constexpr double leastSwing = 10;

struct Piece {
    double length;        // samples
    double amplitude;     // 0: a silence
    double hiss = 0;      // levels of noise on top
};

std::vector<float> Render(const std::vector<Piece>& pieces)
{
    std::vector<float> out;
    std::mt19937 random(11);
    double start = 0;
    for (const Piece& p : pieces) {
        std::uniform_real_distribution<double> spread(-p.hiss, p.hiss);
        const double end = start + p.length;
        for (double n = double(out.size()); n < end; n = double(out.size())) {
            double v = -p.amplitude * std::cos(2 * std::numbers::pi * (n - start) / p.length) + spread(random);
            out.push_back(float(std::round(v)));
        }
        start = end;
    }
    return out;
}

// A tape in small: pilot-like cycles, a silence with hiss, data cycles, a
// silence longer than the meter keeps, a single cycle as long, a quieter
// part, then a louder one, a part as loud as the first and a silence whose
// hiss makes cycles only under the hysteresis of a meter that has not heard
// the loud part.
std::vector<float> Tape()
{
    std::vector<Piece> pieces;
    const double lengths[] = {10.05, 13.98, 17.2, 23.6, 9.7};
    for (int i = 0; i < 400; i++)
        pieces.push_back({11.3, 100});
    pieces.push_back({3000, 0, 6});
    for (int i = 0; i < 900; i++)
        pieces.push_back({lengths[(i * 7 + i / 3) % 5], 100, 2});
    pieces.push_back({70000.4, 0, 4});
    pieces.push_back({150000.7, 100});
    for (int i = 0; i < 600; i++)
        pieces.push_back({lengths[i % 2], 25, 1});
    pieces.push_back({2500, 0, 3});
    for (int i = 0; i < 600; i++)
        pieces.push_back({lengths[(i * 3) % 5], 160, 2});
    pieces.push_back({1000, 0, 3});
    for (int i = 0; i < 700; i++)
        pieces.push_back({lengths[(i * 2) % 5], 100, 2});
    // Hiss of up to 20 levels from trough to crest: below the share of the
    // loud part's swing in the hysteresis, above that of the part since.
    pieces.push_back({9000, 0, 10});
    for (int i = 0; i < 300; i++)
        pieces.push_back({lengths[i % 5], 100, 2});
    pieces.push_back({500, 0, 10});
    return Render(pieces);
}

std::vector<double> Sequential(const std::vector<float>& samples)
{
    CycleMeter meter;
    StartCycleMeter(meter, leastSwing);
    for (size_t at = 0; at < samples.size(); at += 4096)
        MeterSamples(meter, samples.data() + at, std::min<size_t>(4096, samples.size() - at));
    FinishCycleMeter(meter);
    return meter.pulses;
}

bool ReadMemory(const void* context, int64_t first, size_t count, float* into, std::vector<uint8_t>&)
{
    const auto& samples = *static_cast<const std::vector<float>*>(context);
    if (first < 0 || size_t(first) + count > samples.size())
        return false;
    std::memcpy(into, samples.data() + first, count * sizeof(float));
    return true;
}

// The pulses as they are, bit for bit.
void WriteExact(const void*, const double* pulses, size_t count, std::vector<uint8_t>& out)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(pulses);
    out.insert(out.end(), bytes, bytes + count * sizeof(double));
}

std::vector<double> Chunked(const std::vector<float>& samples, const ChunkedMeterSettings& settings,
                            ChunkedMeterCounts& counts)
{
    const ChunkedMeterIo io{&samples, ReadMemory, WriteExact};
    std::vector<uint8_t> out;
    EXPECT_TRUE(MeterInChunks(int64_t(samples.size()), leastSwing, settings, io, out, counts));
    std::vector<double> pulses(out.size() / sizeof(double));
    if (!pulses.empty())
        std::memcpy(pulses.data(), out.data(), pulses.size() * sizeof(double));
    EXPECT_EQ(int64_t(pulses.size()), counts.pulses);
    return pulses;
}

// The sample at which the meter has just taken the trough after sample `after`.
int64_t TroughAfter(const std::vector<float>& samples, size_t after)
{
    CycleMeter meter;
    StartCycleMeter(meter, leastSwing);
    MeterSamples(meter, samples.data(), after);
    const int64_t before = meter.state.lastTroughIndex;
    for (size_t at = after; at < samples.size() && meter.state.lastTroughIndex == before; at++)
        MeterSamples(meter, samples.data() + at, 1);
    return meter.state.lastTroughIndex;
}

TEST(ChunkedMeter, GivesExactlyThePulsesOfOneMeter)
{
    const std::vector<float> samples = Tape();
    const std::vector<double> expected = Sequential(samples);
    ASSERT_GT(expected.size(), 2500u);
    const int64_t trough = TroughAfter(samples, 20000);
    struct Case {
        int64_t chunk, lead, step;
        int workers;
        bool seed;
    };
    const Case cases[] = {
        {4096, 256, 64, 4, true},
        {4096, 256, 64, 4, false},      // every chunk's meter starts without the loudness
        {64, 16, 16, 3, true},          // many tiny chunks, most inside one cycle or silence
        {1000, 0, 1000, 2, false},      // no lead, one step a chunk: the joining meters much itself
        {997, 100, 13, 5, false},
        {trough, 300, 50, 2, true},     // a boundary right at a trough,
        {trough + 1, 300, 50, 2, true}, // just after it
        {trough - 1, 300, 50, 2, true}, // and just before
        {int64_t(1) << 30, 8192, 4096, 3, true},   // a recording shorter than one chunk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " lead " << c.lead << " step " << c.step
                                        << " seed " << c.seed);
        ChunkedMeterSettings settings;
        settings.chunkSamples = c.chunk;
        settings.leadSamples = c.lead;
        settings.stepSamples = c.step;
        settings.workers = c.workers;
        settings.seedLoudest = c.seed;
        ChunkedMeterCounts counts;
        const std::vector<double> pulses = Chunked(samples, settings, counts);
        ASSERT_EQ(expected.size(), pulses.size());
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(expected[i], pulses[i]) << "pulse " << i;
        // The chunks' own pulses were taken where a meter started inside
        // them finds the turns, not all metered again: outside the long
        // silence and the long cycle (220000 samples) with its lead.
        if (c.lead >= 100) {
            EXPECT_LT(counts.meteredAgain, int64_t(samples.size()) - 30000);
        }
    }
}

TEST(ChunkedMeter, ShortAndEmptyRecordings)
{
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(40), size_t(300)}) {
        SCOPED_TRACE(length);
        std::vector<float> samples = Tape();
        samples.resize(length);
        ChunkedMeterSettings settings;
        settings.chunkSamples = 7;
        settings.leadSamples = 3;
        settings.stepSamples = 2;
        settings.workers = 2;
        ChunkedMeterCounts counts;
        EXPECT_EQ(Sequential(samples), Chunked(samples, settings, counts));
    }
}

TEST(ChunkedMeter, AFailedReadIsReported)
{
    const std::vector<float> samples = Tape();
    const std::vector<float> shorter(samples.begin(), samples.begin() + 50000);
    // Asked for more samples than the reader has.
    const ChunkedMeterIo io{&shorter, ReadMemory, WriteExact};
    ChunkedMeterSettings settings;
    settings.chunkSamples = 4096;
    settings.workers = 3;
    std::vector<uint8_t> out;
    ChunkedMeterCounts counts;
    EXPECT_FALSE(MeterInChunks(int64_t(samples.size()), leastSwing, settings, io, out, counts));
}

} // namespace
