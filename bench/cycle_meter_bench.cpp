// The cycle meter behind --tap on its own: samples per second over a
// recording already converted to floating point, in blocks of 4096 as the
// stream is read, clean and with noise. With bench/tap_speed.sh (the whole
// run) it tells how much of the cost of --tap is the meter's: its search for
// turns at every sample and its timing of every cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encode/encode.h"
#include "input/cycle_meter.h"

namespace {

// Sixteen programs of 8 KB of random bytes at 44.1 kHz, in 8-bit levels as
// a 16-bit sample counts (its value divided by 256): about 14 million
// samples, 1.1 million cycles.
std::vector<float> Recording(double noise)
{
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.noise = noise;
    settings.gapMs = 200;
    std::vector<encode::TapeProgram> programs;
    std::mt19937 random(5);
    for (int i = 0; i < 16; i++) {
        encode::TapeProgram program;
        program.name = encode::PetsciiName("P" + std::to_string(i));
        for (int k = 0; k < 8192; k++)
            program.data.push_back(uint8_t(random()));
        programs.push_back(program);
    }
    std::vector<int16_t> signal = encode::RenderSignal(encode::RecordingCycles(programs, settings), settings);
    std::vector<float> values;
    values.reserve(signal.size());
    for (int16_t sample : signal)
        values.push_back(float(sample) / 256);
    return values;
}

void Meter(benchmark::State& state, double noise)
{
    const std::vector<float> values = Recording(noise);
    size_t pulses = 0;
    for (auto _ : state) {
        CycleMeter meter;
        StartCycleMeter(meter, 10);
        for (size_t at = 0; at < values.size(); at += 4096) {
            MeterSamples(meter, values.data() + at, std::min<size_t>(4096, values.size() - at));
            pulses += meter.pulses.size();
            meter.pulses.clear();
        }
        FinishCycleMeter(meter);
        pulses += meter.pulses.size();
        benchmark::DoNotOptimize(pulses);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
    state.counters["pulses"] = double(pulses) / double(state.iterations());
}

void BM_MeterClean(benchmark::State& state) { Meter(state, 0); }
void BM_MeterNoisy(benchmark::State& state) { Meter(state, 12); }

} // namespace

BENCHMARK(BM_MeterClean)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MeterNoisy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
