// fuzz/sample_paths_fuzz.cpp
// Any bytes as a stream in memory, read twice from the same position: once
// through the converted blocks (the decoder's fast path, with the plain
// path where a block cannot serve), once sample by sample. Both must give
// the same samples, counts and end of input, and every block's masks and
// turn list must say what its samples say.
//
// The first two input bytes choose the reading, the rest is the stream:
//   byte 0 bit 0    16-bit (set) or 8-bit
//   byte 0 bit 1    stereo
//   byte 0 bits 2-3 channel: B, L, R, B
//   byte 0 bit 4    inverted waveform
//   byte 0 bit 5    128-bit conversion only
//   byte 0 bits 6-7 threshold: 0, 1, 3, 20
//   byte 1          the start position (sought as SeekEven does)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/session.h"
#include "fuzz_support.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"

namespace {

struct Taken {
    std::vector<uint8_t> samples;
    std::vector<int64_t> consumed;   // bytesConsumed after each sample
    size_t endAt = 0;                // samples taken when endOfInput rose
};

void Note(Taken& taken, uint8_t sample)
{
    taken.samples.push_back(sample);
    taken.consumed.push_back(session.sound.bytesConsumed);
    if (session.stop.endOfInput && taken.endAt == 0)
        taken.endAt = taken.samples.size();
}

void CheckBlock(const SampleBlock& block)
{
    const int threshold = session.calibration.volumeThreshold;
    char lastKind = 0;
    uint32_t turn = 0;
    for (uint32_t i = 0; i < block.end; i++) {
        auto bitOf = [i](const uint64_t* masks) { return (masks[i / 64] >> (i % 64) & 1) != 0; };
        int step = i == 0 ? 0 : int(block.samples[i]) - int(block.samples[i - 1]);
        char kind = step > threshold ? 'a' : -step > threshold ? 'd' : 0;
        bool change = kind != 0 && lastKind != 0 && kind != lastKind;
        if (bitOf(block.rises) != (kind == 'a') || bitOf(block.falls) != (kind == 'd') ||
            bitOf(block.changes) != change)
            FuzzFailure("masks disagree with the samples at " + std::to_string(i));
        if (i % 64 == 0 && block.turnsBefore[i / 64] != turn)
            FuzzFailure("turn count before word " + std::to_string(i / 64));
        if (change && block.turns[turn++] != i)
            FuzzFailure("turn list at " + std::to_string(i));
        if (kind != 0)
            lastKind = kind;
        if (block.samples[i] == 0 && block.noZeroSample)
            FuzzFailure("a sample of 0 in a block said to have none");
    }
    if (block.turns[turn] != 0xFFFF || block.turns[turn + 1] != 0xFFFF)
        FuzzFailure("turn list without its ends");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choices = data[0];
    const int64_t start = data[1];
    ResetRun();
    Session& s = session;
    ApplyStreamReading(choices);
    WideConversionScope wide((choices & 32) == 0);

    MemoryBytes memory{data + 2, int64_t(size - 2)};
    OpenSourceWith(MemoryProducer(memory));

    Taken fast;
    SeekEven(start);
    while (!s.stop.endOfInput) {
        SampleBlock block;
        if (!PrepareSampleBlock(block)) {
            Note(fast, NextSample());
            continue;
        }
        CheckBlock(block);
        // Whole blocks and single samples by turns, so that refills meet
        // both paths.
        uint32_t count = fast.samples.size() % 2 ? 1 : block.end - block.next;
        for (uint32_t i = 0; i < count && !s.stop.endOfInput; i++) {
            TakeSamples(1);
            Note(fast, block.samples[block.next + i]);
        }
    }

    OpenSourceWith(MemoryProducer(memory));
    Taken plain;
    SeekEven(start);
    while (!s.stop.endOfInput)
        Note(plain, NextSample());

    if (fast.samples != plain.samples)
        FuzzFailure("the block path and NextSample give different samples");
    if (fast.consumed != plain.consumed || fast.endAt != plain.endAt)
        FuzzFailure("the block path and NextSample count differently");
    FinishRun();
    return 0;
}
