// input/chunked_meter.cpp
#include "input/chunked_meter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/cycle_meter.h"

namespace {

// A chunk's meter at the start of a step: its state, what it had written by
// then, and the least hysteresis it used in the step that follows.
struct KeptState {
    CycleMeterState state;
    size_t written = 0;       // bytes of the chunk's output
    int64_t pulses = 0;       // pulses of the chunk's output
    double leastHysteresis = 0;
};

struct ChunkResult {
    bool done = false;
    std::vector<uint8_t> out;
    // At the chunk's start, at every step and at its end.
    std::vector<KeptState> kept;
};

struct Job {
    int64_t samples;
    double leastSwing;
    const ChunkedMeterSettings& settings;
    const ChunkedMeterIo& io;
    int64_t chunks;
};

// What the workers and the joining share, under `lock`.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;         // the next chunk for a worker
    int64_t joined = 0;       // chunks joined
    double loudest = 0;       // the true meter's, at the end of the chunks joined
    bool failed = false;      // a read failed: everyone stops
    std::vector<ChunkResult> results;
};

// Meters `count` samples from the meter's position on, in steps of at most
// `step`, handing each step's pulses to `took` (and clearing them).
template <typename Took>
bool MeterOn(const Job& job, CycleMeter& meter, int64_t count, int64_t step, std::vector<float>& values,
             std::vector<uint8_t>& scratch, Took took)
{
    for (int64_t done = 0; done < count;) {
        size_t n = size_t(std::min(step, count - done));
        values.resize(std::max(values.size(), n));
        if (!job.io.read(job.io.context, meter.state.index, n, values.data(), scratch))
            return false;
        MeterSamples(meter, values.data(), n);
        took(meter);
        meter.pulses.clear();
        done += int64_t(n);
    }
    return true;
}

// Chunk k metered by a meter of its own, started `leadSamples` before it
// with `seed` as its largest swing so far; its pulses from the chunk's start
// on, and its state there, at every step and at the chunk's end.
bool MeterChunk(const Job& job, int64_t k, double seed, ChunkResult& r, std::vector<float>& values,
                std::vector<uint8_t>& scratch)
{
    const ChunkedMeterSettings& c = job.settings;
    const int64_t begin = k * c.chunkSamples, end = std::min(job.samples, begin + c.chunkSamples);
    const int64_t from = std::max<int64_t>(0, begin - c.leadSamples);
    CycleMeter meter;
    StartCycleMeter(meter, job.leastSwing, from);
    meter.state.loudest = seed;
    if (!MeterOn(job, meter, begin - from, c.stepSamples, values, scratch, [](CycleMeter&) {}))
        return false;
    int64_t pulses = 0;
    r.kept.push_back(KeptState{meter.state, 0, 0, 0});
    for (int64_t at = begin; at < end;) {
        const int64_t n = std::min(c.stepSamples, end - at);
        meter.leastHysteresis = HUGE_VAL;
        bool read = MeterOn(job, meter, n, n, values, scratch, [&](CycleMeter& m) {
            job.io.write(job.io.context, m.pulses.data(), m.pulses.size(), r.out);
            pulses += int64_t(m.pulses.size());
        });
        if (!read)
            return false;
        r.kept.back().leastHysteresis = meter.leastHysteresis;
        r.kept.push_back(KeptState{meter.state, r.out.size(), pulses, 0});
        at += n;
    }
    return true;
}

void Work(const Job& job, Shared& shared)
{
    std::vector<float> values;
    std::vector<uint8_t> scratch;
    const int64_t ahead = int64_t(std::max(1, job.settings.chunksAhead)) * std::max(1, job.settings.workers);
    for (;;) {
        int64_t k;
        double seed;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.changed.wait(hold, [&] {
                return shared.failed || shared.next >= job.chunks || shared.next < shared.joined + ahead;
            });
            if (shared.failed || shared.next >= job.chunks)
                return;
            k = shared.next++;
            seed = job.settings.seedLoudest ? shared.loudest : 0;
        }
        ChunkResult r;
        bool ok = MeterChunk(job, k, seed, r, values, scratch);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            r.done = true;
            shared.results[size_t(k)] = std::move(r);
            shared.failed = shared.failed || !ok;
        }
        shared.changed.notify_all();
    }
}

// Takes the true meter through chunk `r` (it stands at the chunk's start),
// its pulses appended to `out`.
bool Join(const Job& job, CycleMeter& t, const ChunkResult& r, std::vector<uint8_t>& out,
          ChunkedMeterCounts& counts, std::vector<float>& values, std::vector<uint8_t>& scratch)
{
    const size_t steps = r.kept.size() - 1;
    auto write = [&](CycleMeter& m) {
        job.io.write(job.io.context, m.pulses.data(), m.pulses.size(), out);
        counts.pulses += int64_t(m.pulses.size());
    };
    for (size_t j = 0; j < steps;) {
        const KeptState& at = r.kept[j];
        if (MeterAgrees(t.state, at.state)) {
            const double loudest = t.state.loudest;
            size_t to = j;
            while (to < steps && LoudestChangesNothing(loudest, at.state, r.kept[to].leastHysteresis))
                to++;
            if (to > j) {
                const KeptState& there = r.kept[to];
                out.insert(out.end(), r.out.begin() + ptrdiff_t(at.written), r.out.begin() + ptrdiff_t(there.written));
                counts.pulses += there.pulses - at.pulses;
                t.state = there.state;
                t.state.loudest = std::max(loudest, there.state.loudest);
                // The samples the meter still looks back at.
                t.windowStart = t.state.keptFrom;
                t.window.resize(size_t(t.state.index - t.state.keptFrom));
                if (!t.window.empty() &&
                    !job.io.read(job.io.context, t.windowStart, t.window.size(), t.window.data(), scratch))
                    return false;
                j = to;
                continue;
            }
        }
        const int64_t n = r.kept[j + 1].state.index - at.state.index;
        if (!MeterOn(job, t, n, n, values, scratch, write))
            return false;
        counts.meteredAgain += n;
        j++;
    }
    return true;
}

} // namespace

bool MeterInChunks(int64_t samples, double leastSwing, const ChunkedMeterSettings& settings,
                   const ChunkedMeterIo& io, std::vector<uint8_t>& out, ChunkedMeterCounts& counts)
{
    counts = ChunkedMeterCounts{};
    const int64_t chunkSamples = std::max<int64_t>(1, settings.chunkSamples);
    ChunkedMeterSettings s = settings;
    s.chunkSamples = chunkSamples;
    s.stepSamples = std::max<int64_t>(1, settings.stepSamples);
    const int64_t chunks = samples <= 0 ? 0 : (samples + chunkSamples - 1) / chunkSamples;
    const Job job{samples, leastSwing, s, io, chunks};
    Shared shared;
    shared.results.resize(size_t(chunks));
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, s.workers); w++)
        workers.emplace_back(Work, std::cref(job), std::ref(shared));

    CycleMeter t;
    StartCycleMeter(t, leastSwing);
    std::vector<float> values;
    std::vector<uint8_t> scratch;
    bool ok = true;
    for (int64_t k = 0; k < chunks && ok; k++) {
        ChunkResult r;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.changed.wait(hold, [&] { return shared.failed || shared.results[size_t(k)].done; });
            if (shared.failed)
                break;
            r = std::move(shared.results[size_t(k)]);
        }
        ok = Join(job, t, r, out, counts, values, scratch);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.joined = k + 1;
            shared.loudest = t.state.loudest;
            shared.failed = shared.failed || !ok;
        }
        shared.changed.notify_all();
    }
    for (std::thread& w : workers)
        w.join();
    if (shared.failed)
        return false;
    FinishCycleMeter(t);
    io.write(io.context, t.pulses.data(), t.pulses.size(), out);
    counts.pulses += int64_t(t.pulses.size());
    counts.chunks = chunks;
    return true;
}
