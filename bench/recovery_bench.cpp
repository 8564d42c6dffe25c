// Hard recovery over a 60 KB program: the whole search over 2^24
// combinations, how soon a key press ends it, and for comparison the cost of
// a full checksum pass per combination.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "core/session.h"
#include "platform/console.h"
#include "run/repair.h"
#include "run/start_afresh.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t programBytes = 60 * 1024;

// A keyboard like the host's: the clock is read on every look, the
// "terminal" only about once a millisecond; a key is there from keyAt on.
Clock::time_point keyAt = Clock::time_point::max();
Clock::time_point lastLook;
bool keyTaken = false;

bool BenchKeyWaiting()
{
    Clock::time_point now = Clock::now();
    if (now - lastLook < std::chrono::milliseconds(1))
        return false;
    lastLook = now;
    return !keyTaken && now >= keyAt;
}

int BenchReadKey()
{
    keyTaken = true;
    return 'S';
}

uint32_t BenchTicks() { return 0; }

const ConsoleDevice benchDevice = {BenchKeyWaiting, BenchReadKey, BenchTicks, nullptr, nullptr, nullptr, nullptr};

// A program whose listed bits never pass: a wrong bit in the last bit
// position is not listed, and the listed bits lie in the other seven.
std::vector<uint8_t> Prepare(int count)
{
    StartAfresh();
    grid = ConsoleGrid{};
    consoleDevice = &benchDevice;
    keyAt = Clock::time_point::max();
    lastLook = Clock::time_point{};
    keyTaken = false;

    std::vector<uint8_t> buffer(recoveryBufferSize);
    std::mt19937 random(5);
    for (uint32_t k = 0; k < programBytes; k++)
        buffer[k] = uint8_t(random());
    session.program.tapeChecksum = uint8_t(XorChecksum(buffer.data(), programBytes) ^ 1);
    for (int j = 0; j < count; j++)
        session.program.dodgyBits[j] = {uint16_t(j * (programBytes / uint32_t(count))), uint8_t(j % 7), uint8_t(j & 1)};
    session.program.dodgyCount = uint8_t(count);
    return buffer;
}

void BM_HardRecoveryAllCombinations(benchmark::State& state)
{
    int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> buffer = Prepare(count);
        state.ResumeTiming();
        bool found = HardRecovery(session.console, session.program, session.stop, buffer.data(), uint16_t(count), programBytes);
        benchmark::DoNotOptimize(found);
    }
    state.counters["combinations"] = double(uint64_t(1) << count);
    state.counters["ns_per_combination"] = benchmark::Counter(
        double(uint64_t(1) << count) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HardRecoveryAllCombinations)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);

// Time from the key press to the end of the search.
void BM_HardRecoveryKeyLatency(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> buffer = Prepare(24);
        keyAt = Clock::now() + std::chrono::milliseconds(5);
        HardRecovery(session.console, session.program, session.stop, buffer.data(), 24, programBytes);
        double seconds = std::chrono::duration<double>(Clock::now() - keyAt).count();
        state.SetIterationTime(seconds);
        if (!keyTaken)
            state.SkipWithError("the search ended before the key");
    }
}
BENCHMARK(BM_HardRecoveryKeyLatency)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// What each combination would cost with a checksum pass over the data.
void BM_FullChecksumPass(benchmark::State& state)
{
    std::vector<uint8_t> buffer = Prepare(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(XorChecksum(buffer.data(), programBytes));
}
BENCHMARK(BM_FullChecksumPass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
