// Samples per second that NextSample delivers for 8-bit mono and 16-bit
// stereo, beside the time that reading the same file in 16384-byte blocks
// takes. The files are made once in a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/session.h"
#include "input/sample_source.h"
#include "run/start_afresh.h"

namespace {

// 32 MiB is a multiple of the four bytes of a 16-bit stereo frame, so neither sample format ends
// on a partial frame.
constexpr size_t fileBytes = size_t(32) << 20;

std::string MakeFile()
{
    // The benchmark library may call a benchmark function several times while it settles on an
    // iteration count, so the path is kept and later calls reuse the file.
    static std::string path;
    if (!path.empty())
        return path;
    char pattern[] = "/tmp/orvenda-bench-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0)
        abort();
    std::vector<uint8_t> bytes(fileBytes);
    // A fixed seed gives the same bytes on every run. The state wraps modulo 2^32 and its top
    // eight bits are taken, as the low bits of such a generator repeat after short periods. The
    // first step gives 3554416254, hence a first byte of 211.
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 24);
    }
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        abort();
    close(fd);
    path = pattern;
    // The lambda needs no capture because path is static, and being registered after path was set
    // up, it runs before the string is destroyed.
    atexit([] { unlink(path.c_str()); });
    return path;
}

void Open(bool sixteenBit, bool stereo)
{
    StartAfresh();
    session.sound.soundFileName = MakeFile().c_str();
    if (!OpenSource(session.sound.soundFile, session.sound.soundFileName))
        abort();
    session.sound.sixteenBit = sixteenBit;
    session.sound.stereo = stereo;
}

void Samples(benchmark::State& state, bool sixteenBit, bool stereo)
{
    Open(sixteenBit, stereo);
    int64_t samples = 0;
    for (auto _ : state) {
        // Each pass needs both the rewind and the cleared flag: with endOfInput still set from the
        // pass before, the loop below would not run at all.
        SeekEven(0);
        session.stop.endOfInput = false;
        unsigned sum = 0;
        while (!session.stop.endOfInput) {
            sum += NextSample();
            samples++;
        }
        benchmark::DoNotOptimize(sum);
    }
    CloseFile(session.sound.soundFile);
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
}

void BM_NextSample8BitMono(benchmark::State& state) { Samples(state, false, false); }
void BM_NextSample16BitStereo(benchmark::State& state) { Samples(state, true, true); }

// The same file read in blocks of the buffer's size, without samples.
void BM_ReadFileInBlocks(benchmark::State& state)
{
    Open(false, false);
    static uint8_t block[sourceBufferSize];
    for (auto _ : state) {
        SeekTo(session.sound.soundFile, 0);
        // The first short read ends the pass. ClobberMemory makes the compiler assume the block's
        // bytes are used.
        while (ReadBlock(session.sound.soundFile, block, sizeof block) == sizeof block)
            benchmark::ClobberMemory();
    }
    CloseFile(session.sound.soundFile);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
}

} // namespace

BENCHMARK(BM_NextSample8BitMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextSample16BitStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileInBlocks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
