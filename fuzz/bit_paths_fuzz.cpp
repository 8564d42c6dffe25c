// fuzz/bit_paths_fuzz.cpp
// Any bytes as a stream in memory, decoded twice into bits: once through
// the decoder's entry points as the sync search and the loads call them
// (single bits, the rest of a byte, runs of bytes, runs of bits up to a
// stop pattern), once with the plain loop only, one ReadBitPlain per bit.
// After every call both must leave the same decoder state, positions,
// source counters, key poll counter, dodgy-bit list and report lines.
//
// The first five input bytes choose the decoding, the rest is the stream:
//   byte 0          the reading, as in sample_paths_fuzz.cpp (16-bit,
//                   stereo, channel, inverted, 128-bit only, threshold)
//   byte 1          the 0 bit length: 2 + low nibble; the 1 bit length:
//                   that + 1 + high nibble
//   byte 2, 3       the crest levels of 0 and 1 bits
//   byte 4          the seed of the calls and of the stirring between them;
//                   its top bit on: both decodings count every cycle for the
//                   report's histograms, which must come out the same
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "assessment/assessment.h"
#include "core/session.h"
#include "decoder/bits.h"
#include "fuzz_support.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"
#include "platform/console.h"
#include "run/driver.h"

namespace {

struct Choices {
    uint8_t reading, lengths, zeroPeak, onePeak, seed;
};

void Prepare(const Choices& c, MemoryBytes& memory)
{
    ResetRun();
    Session& s = session;
    ApplyStreamReading(c.reading);
    s.calibration.zeroLength = uint8_t(2 + (c.lengths & 15));
    s.calibration.oneLength = uint8_t(s.calibration.zeroLength + 1 + (c.lengths >> 4));
    s.calibration.zeroPeakLevel = c.zeroPeak;
    s.calibration.onePeakLevel = c.onePeak;
    DeriveThresholds(s.calibration);
    s.options.autoMode = true;                  // the detail lines reach the screen rows too
    s.console.automatic = s.options.autoMode;
    OpenSourceWith(MemoryProducer(memory));
    SeekEven(0);
    ResetDecoder();
    if ((c.seed & 128) != 0)
        StartCycleCounts(s.record);
}

std::string Histograms()
{
    std::string text;
    for (const HistogramCounts& counts : {CycleLengthHistogram(session.record), CrestLevelHistogram(session.record)})
        for (uint64_t count : counts)
            text += std::to_string(count) + ' ';
    return text;
}

std::string State()
{
    const Session& s = session;
    std::string text;
    for (int64_t value : {s.counters.samplePos, s.decoder.cycleStart, int64_t(s.decoder.previousSample), int64_t(s.decoder.currentSample),
                          int64_t(s.decoder.previousDirection), int64_t(s.decoder.direction), int64_t(s.decoder.cyclePeak),
                          int64_t(s.stop.endOfInput), s.sound.bytesConsumed, int64_t(s.sound.bufferIndex), int64_t(s.sound.bufferCount),
                          int64_t(s.console.keyPollCounter), int64_t(s.decoder.bitNumber), int64_t(s.decoder.byteValue),
                          int64_t(s.program.dodgyCount), int64_t(s.program.bitErrorSeen), int64_t(s.console.statusRow)})
        text += std::to_string(value) + ' ';
    for (int i = 0; i < s.program.dodgyCount; i++)
        text += std::to_string(s.program.dodgyBits[i].byteIndex) + '/' + std::to_string(s.program.dodgyBits[i].bitNumber) + '=' +
                std::to_string(s.program.dodgyBits[i].decidedValue) + ' ';
    return text;
}

uint8_t PlainBits(uint32_t count, uint64_t& older, uint16_t& newer)
{
    uint8_t bit = 0;
    for (uint32_t i = 0; i < count; i++) {
        bit = ReadBitPlain();
        older = older << 1 | newer >> 15;
        newer = uint16_t(newer << 1 | bit);
    }
    return bit;
}

void PlainByte()
{
    Session& s = session;
    s.decoder.bitNumber = 0;
    s.decoder.byteValue = 0;
    ReadByteBitsPlain();
}

// One decoding: with `counts` empty it takes the entry points and records
// how many bits or bytes each call took; else it takes as many plain bits.
std::vector<std::string> Decode(const Choices& c, MemoryBytes& memory, std::vector<uint32_t>& counts, bool plain)
{
    Prepare(c, memory);
    Session& s = session;
    std::mt19937 rng(c.seed);
    std::vector<std::string> states;
    for (size_t step = 0; !s.stop.endOfInput && step < 100000; step++) {
        const uint32_t roll = rng();
        if (roll % 97 == 0)
            ResetDecoder();
        if (roll % 13 == 0)
            s.program.blockSynced = !s.program.blockSynced;
        if (roll % 211 == 0)
            s.program.dodgyCount = 0;
        if (roll % 31 == 0)
            s.console.keyPollCounter = uint8_t(256 - 1 - (roll >> 8) % 12);
        if (roll % 331 == 0)
            ReadSourceByte();   // leaves the reader inside a frame
        // Mostly a clock that has not ticked since the last redraw, so that
        // runs are taken; now and then one that ticks in the middle of them.
        if (roll % 5 != 0)
            s.console.lastTick = uint16_t(ClockTicks());
        s.program.byteIndex = int32_t(step);
        const uint32_t count = !plain ? 0 : step < counts.size() ? counts[step] : 1;
        uint32_t got = 0;
        uint64_t older = roll % 3 == 0 ? 0 : roll;
        uint16_t newer = 0;
        switch ((roll >> 4) % 4) {
        case 0:
            if (plain)
                PlainBits(1, older, newer);
            else
                ReadBit();
            got = 1;
            break;
        case 1:
            s.decoder.bitNumber = uint8_t((roll >> 8) % 8);
            s.decoder.byteValue = 0;
            if (plain)
                ReadByteBitsPlain();
            else
                ReadByteBits();
            got = 1;
            break;
        case 2: {
            uint8_t bytes[16];
            if (plain) {
                for (uint32_t i = 0; i < count; i++)
                    PlainByte();
                got = count;
            } else {
                got = ReadCommonBytes(bytes, 1 + (roll >> 8) % 16);
                if (got > 0 && (s.decoder.byteValue != bytes[got - 1] || s.decoder.bitNumber != 8))
                    FuzzFailure("a run of bytes leaves another last byte");
                if (got == 0) {
                    s.decoder.bitNumber = 0;
                    s.decoder.byteValue = 0;
                    ReadByteBits();
                    got = 1;
                }
            }
            break;
        }
        default: {
            // A window that starts empty and stops at its first 0 bit, or
            // one that stops nowhere.
            const uint64_t stopOlder = roll % 3 == 0 ? 0 : ~uint64_t(0);
            if (plain) {
                PlainBits(count, older, newer);
                got = count;
            } else {
                got = ReadCommonBits(older, newer, stopOlder, 0);
                if (got == 0) {
                    const uint8_t bit = ReadBit();
                    older = older << 1 | newer >> 15;
                    newer = uint16_t(newer << 1 | bit);
                    got = 1;
                }
            }
            states.push_back(std::to_string(older) + ':' + std::to_string(newer));
            break;
        }
        }
        if (!plain)
            counts.push_back(got);
        states.push_back(State());
    }
    if ((c.seed & 128) != 0)
        states.push_back(Histograms());
    return states;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const Choices c{data[0], data[1], data[2], data[3], data[4]};
    WideConversionScope wide((c.reading & 32) == 0);
    MemoryBytes memory{data + 5, int64_t(size - 5)};
    std::vector<uint32_t> counts;
    const std::vector<std::string> fast = Decode(c, memory, counts, false);
    const std::vector<std::string> plain = Decode(c, memory, counts, true);
    if (fast.size() != plain.size())
        FuzzFailure("the entry points and the plain loop take different numbers of calls");
    for (size_t i = 0; i < fast.size(); i++)
        if (fast[i] != plain[i])
            FuzzFailure("after call " + std::to_string(i) + ": " + fast[i] + "| plain: " + plain[i]);
    FinishRun();
    return 0;
}
