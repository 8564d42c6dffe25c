// The reader of tape images: headers, the three ways of storing pulses,
// images cut short or damaged, and the samples made from the pulses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../encode/tape_reader.h"
#include "input/tap_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header for `data` (announcing `announced` bytes, or their number), then the data.
Bytes Image(uint8_t version, const Bytes& data, int64_t announced = -1, uint8_t video = 0,
            const char* signature = "C64-TAPE-RAW")
{
    Bytes bytes(20, 0);
    std::memcpy(bytes.data(), signature, 12);
    bytes[12] = version;
    bytes[14] = video;
    uint32_t length = announced < 0 ? uint32_t(data.size()) : uint32_t(announced);
    for (int i = 0; i < 4; i++)
        bytes[16 + i] = uint8_t(length >> (8 * i));
    for (uint8_t b : data)
        bytes.push_back(b);
    return bytes;
}

std::vector<uint32_t> Pulses(const TapImage& image)
{
    std::vector<uint32_t> pulses;
    size_t at = 0;
    uint32_t cycles = 0;
    while (NextTapPulse(image, at, cycles))
        pulses.push_back(cycles);
    return pulses;
}

TEST(TapImage, PulsesOfEveryVersion)
{
    // 10000 cycles = 0x002710, 3 bytes low first.
    struct Case {
        const char* what;
        Bytes image;
        std::vector<uint32_t> pulses;
        bool cutShort;
    };
    const Case cases[] = {
        {"version 0: a 0 byte is a pulse of unknown length", Image(0, {28, 0, 39}), {224, tapUnknownLength, 312}, false},
        {"version 1: a 0 byte and 3 bytes of cycles", Image(1, {28, 0, 0x10, 0x27, 0, 39}), {224, 10000, 312}, false},
        {"version 2: two half waves a pulse", Image(2, {14, 14, 0, 0x10, 0x27, 0, 0, 0x10, 0x27, 0, 19, 20}),
         {224, 20000, 312}, false},
        {"NTSC, of another machine", Image(1, {29, 41}, -1, 1, "C16-TAPE-RAW"), {232, 328}, false},
        {"bytes after the announced length", Image(1, {28, 39, 28, 39}, 2), {224, 312}, false},
        {"fewer bytes than announced", Image(1, {28, 39}, 5), {224, 312}, true},
        {"a long pulse cut off", Image(1, {28, 0, 0x10}), {224}, true},
        {"a half wave without its partner", Image(2, {14, 14, 19}), {224}, true},
        {"no pulses at all", Image(1, {}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapImage image;
        ShortString error;
        ASSERT_TRUE(ReadTapImage(c.image.data(), c.image.size(), image, error));
        EXPECT_EQ(c.pulses, Pulses(image));
        EXPECT_EQ(c.cutShort, image.cutShort);
    }
}

TEST(TapImage, UnreadableHeadersGiveOneLine)
{
    struct Case {
        const char* what;
        Bytes image;
        const char* line;
    };
    Bytes shortHeader = Image(1, {});
    shortHeader.resize(15);
    const Case cases[] = {
        {"another signature", Image(1, {28}, -1, 0, "C64-TAPE-RAX"), "ERROR: Not a TAP image."},
        {"a header cut short", shortHeader, "ERROR: TAP header is cut short."},
        {"version 3", Image(3, {28}), "ERROR: Unknown TAP version:3"},
        {"video standard 2", Image(1, {28}, -1, 2), "ERROR: Unknown TAP video standard:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapImage image;
        ShortString error;
        EXPECT_FALSE(ReadTapImage(c.image.data(), c.image.size(), image, error));
        EXPECT_EQ(c.line, error.text);
    }
}

// An independent reader that follows the slope finds one cycle per pulse,
// exactly the pulse's samples long, with the crest that its length gives;
// samples fetched from anywhere are those of the whole stream.
TEST(TapImage, SamplesHoldOneCyclePerPulse)
{
    Bytes data;
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 3000; i++) {
        uint8_t units = uint8_t(i % 7 == 3 ? 39 : i % 11 == 5 ? 48 : i % 101 == 50 ? 2 : 28);
        data.push_back(units);
    }
    data.insert(data.end(), {0, 0x40, 0x42, 0x0F});   // a second of silence
    data.insert(data.end(), {28, 39, 28, 39});
    Bytes bytes = Image(1, data);
    TapImage image;
    ShortString error;
    ASSERT_TRUE(ReadTapImage(bytes.data(), bytes.size(), image, error));
    TapSamples tap;
    IndexTapSamples(image, tap);
    EXPECT_DOUBLE_EQ(tapZeroSamples, TapCycleSamples(tap, 28 * 8));
    std::vector<uint32_t> pulses = Pulses(image);
    ASSERT_EQ(int64_t(pulses.size()), tap.pulseCount);

    std::vector<uint8_t> samples(size_t(tap.sampleCount));
    ASSERT_EQ(samples.size(), FillTapSamples(tap, 0, samples.data(), samples.size()));
    // A fall into the first trough, and after the last cycle the trough and
    // first rise of a following one.
    std::vector<uint8_t> closed = {uint8_t(tapTroughLevel + 1)};
    closed.insert(closed.end(), samples.begin(), samples.end());
    closed.insert(closed.end(), {tapTroughLevel, uint8_t(tapTroughLevel + 1)});
    tapetest::CycleRead read = tapetest::ReadCycles(closed, 0);
    ASSERT_EQ(pulses.size(), read.cycles.size());
    for (size_t i = 0; i < pulses.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int64_t(TapCycleSamples(tap, pulses[i])), read.cycles[i].length);
        EXPECT_EQ(TapCrestLevel(tap, pulses[i]), read.cycles[i].crest);
        EXPECT_EQ(1, read.cycles[i].crests);
        if (pulses[i] < 2000) {
            EXPECT_EQ(0, read.cycles[i].flats);
        }
        // The decoder closes the cycle on the trough's rise, the first
        // sample of the next pulse but one: a line then counts i + 1 pulses.
        int64_t closing = read.cycles[i].start + read.cycles[i].length - 1;
        ASSERT_EQ(int64_t(i + 1), TapPulsesBefore(tap, closing));
    }
    EXPECT_LT(TapCrestLevel(tap, 28 * 8), TapCrestLevel(tap, 33 * 8));
    EXPECT_LT(TapCrestLevel(tap, 33 * 8), TapCrestLevel(tap, 39 * 8));

    for (int64_t from : {int64_t(0), int64_t(1), int64_t(13), int64_t(16380), tap.sampleCount - 5}) {
        SCOPED_TRACE(from);
        std::vector<uint8_t> part(100, 0);
        size_t got = FillTapSamples(tap, from, part.data(), part.size());
        ASSERT_EQ(std::min<int64_t>(100, tap.sampleCount - from), int64_t(got));
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, samples.begin() + from));
    }
}

// Block after block from one cursor, as the image's producer fills them:
// the samples of one fill of the whole image, and a block lies inside the
// held level of the cursor's pulse (with that level) exactly when it is of
// one value.
TEST(TapImage, BlocksFromACursorAndTheLevelOfLongPulses)
{
    Bytes data;
    for (int i = 0; i < 2000; i++)
        data.push_back(uint8_t(i % 3 == 0 ? 39 : 28));
    data.insert(data.end(), {0, 0xFF, 0xFF, 0xFF, 0, 0x40, 0x42, 0x0F, 28, 0, 0x00, 0x10, 0x00});
    for (int i = 0; i < 500; i++)
        data.push_back(uint8_t(i % 2 == 0 ? 39 : 28));
    Bytes bytes = Image(1, data);
    TapImage image;
    ShortString error;
    ASSERT_TRUE(ReadTapImage(bytes.data(), bytes.size(), image, error));
    TapSamples tap;
    IndexTapSamples(image, tap);
    std::vector<uint8_t> whole(size_t(tap.sampleCount));
    ASSERT_EQ(whole.size(), FillTapSamples(tap, 0, whole.data(), whole.size()));

    TapCursor cursor;
    int held = 0;
    for (size_t block : {size_t(16384), size_t(1000)}) {
        SCOPED_TRACE(block);
        std::vector<uint8_t> part(block);
        for (int64_t from = 0; from < tap.sampleCount; from += int64_t(block)) {
            size_t got = FillTapSamples(tap, cursor, from, part.data(), part.size());
            ASSERT_EQ(std::min<int64_t>(int64_t(block), tap.sampleCount - from), int64_t(got));
            ASSERT_TRUE(std::equal(part.begin(), part.begin() + long(got), whole.begin() + from)) << from;
            // The climb and the fall of a cycle step at every sample: two
            // or more samples alike lie in a held level, and are told so.
            uint8_t level = 0;
            int64_t heldFrom = 0, heldTo = 0;
            ASSERT_TRUE(TapHeldLevel(tap, cursor, heldFrom, heldTo, level));
            bool uniform = std::all_of(part.begin(), part.begin() + long(got), [&](uint8_t b) { return b == part[0]; });
            ASSERT_EQ(uniform && got >= 2, from >= heldFrom && from + int64_t(got) <= heldTo) << from;
            if (uniform && got >= 2) {
                ASSERT_EQ(part[0], level) << from;
                held++;
            }
        }
    }
    // The pulse of 2^24 - 1 cycles alone holds its level for about 950000
    // samples: some 57 blocks of 16384 and 950 of 1000.
    EXPECT_GT(held, 1000);
}

// A pulse of a whole number of units, 8 cycles each, rounded half away
// from zero; below a unit, one; from 255.5 units on, a long pulse of its
// cycles rounded alike. The edges of each, and what lies between.
TEST(TapImage, PulseUnitsRoundAtTheirEdges)
{
    const double justBelow = 1 - 1e-12;
    const struct {
        double cycles;
        Bytes bytes;
    } cases[] = {
        {0, {1}},
        {-5, {1}},
        {3.99, {1}},
        {4, {1}},
        {4 + justBelow * 8, {1}},
        {12, {2}},
        {8 * 17.49, {17}},
        {8 * 17.5, {18}},
        {8 * 255.5 - 1e-9, {255}},
        {8 * 255.5, {0, 0xFC, 0x07, 0x00}},
        {8 * 255.5 + 0.49, {0, 0xFC, 0x07, 0x00}},
        {8 * 255.5 + 0.5, {0, 0xFD, 0x07, 0x00}},
        {70000.4, {0, 0x70, 0x11, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        Bytes bytes;
        AppendTapPulse(bytes, c.cycles);
        EXPECT_EQ(c.bytes, bytes);
    }
}

}  // namespace
