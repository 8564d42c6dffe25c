// The decoder's bytes per second over a recording in the page cache, with
// and without the counts of every cycle that a run writing a report keeps:
// the two figures side by side show the cost of the counting alone, without
// the start-up, the files and the writing of the reports that
// bench/decode.sh times as well. The recording (16-bit stereo, 44.1 kHz,
// eight 16 KB programs of random bytes) is made once in a temporary file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "assessment/assessment.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "encode/encode.h"
#include "input/sample_source.h"
#include "platform/console.h"
#include "run/driver.h"
#include "run/start_afresh.h"

namespace {

bool NoKey() { return false; }
int NoRead() { return -1; }
uint32_t StillClock() { return 0; }
const ConsoleDevice benchDevice = {NoKey, NoRead, StillClock, nullptr, nullptr, nullptr, nullptr};

std::string MakeRecording()
{
    static std::string path;
    if (!path.empty())
        return path;
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.channels = 2;
    settings.pilotBytes = 256;
    settings.gapMs = 100;
    std::vector<encode::TapeProgram> programs;
    std::mt19937 random(3);
    for (int i = 0; i < 8; i++) {
        encode::TapeProgram program;
        program.name = encode::PetsciiName("P" + std::to_string(i));
        for (int k = 0; k < 16384; k++)
            program.data.push_back(uint8_t(random()));
        programs.push_back(program);
    }
    std::vector<uint8_t> bytes = encode::EncodeRecording(programs, nullptr, settings);
    char pattern[] = "/tmp/orvenda-counts-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        abort();
    close(fd);
    path = pattern;
    atexit([] { unlink(path.c_str()); });
    return path;
}

// Every byte of the recording as the data step reads it, in runs where the
// decoder can; the calibration the encoder's lengths give.
void Decode(benchmark::State& state, bool counting)
{
    std::string name = MakeRecording();
    StartAfresh();
    consoleDevice = &benchDevice;
    Session& s = session;
    s.record.enabled = counting;
    if (counting)
        StartCycleCounts(s.record);
    s.sound.soundFileName = name.c_str();
    if (!OpenSource(s.sound.soundFile, s.sound.soundFileName))
        abort();
    s.sound.sixteenBit = true;
    s.sound.stereo = true;
    s.calibration.volumeThreshold = 0;
    s.calibration.zeroLength = 10;
    s.calibration.oneLength = 14;
    s.calibration.zeroPeakLevel = 209;
    s.calibration.onePeakLevel = 218;
    s.console.keyPollCounter = 1;
    DeriveThresholds(s.calibration);
    int64_t bytes = 0;
    for (auto _ : state) {
        SeekEven(0);
        s.stop.endOfInput = false;
        ResetDecoder();
        while (!s.stop.endOfInput) {
            uint8_t run[16];
            uint32_t got = ReadCommonBytes(run, 16);
            if (got == 0) {
                ReadTapeByte();
                got = 1;
            }
            bytes += got;
            if (s.console.keyPollCounter == 0)
                s.console.keyPollCounter = 1;
        }
    }
    CloseFile(s.sound.soundFile);
    state.SetItemsProcessed(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * s.sound.sourceSize);
}

void BM_DecodeWithoutCounts(benchmark::State& state) { Decode(state, false); }
void BM_DecodeWithCounts(benchmark::State& state) { Decode(state, true); }

} // namespace

BENCHMARK(BM_DecodeWithoutCounts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeWithCounts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
