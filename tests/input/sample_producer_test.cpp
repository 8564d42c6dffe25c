// The reader over its producers: the file and bytes in memory give the same
// stream (samples, blocks, end of input, positions); a producer's layout and
// size are taken over; the reader keeps to the contract a producer relies on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "run/assess.h"
#include "core/session.h"
#include "input/sample_producer.h"
#include "input/sample_source.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

class SampleProducerTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeConsole(); }
    void TearDown() override { CloseFile(session.sound.soundFile); }
    TempDirectory dir;
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng() >> 5);
    return bytes;
}

struct Layout {
    bool sixteenBit, stereo;
    char channel;
};

// Reads the whole stream from `start` on, taking samples one at a time and
// runs of a block by turns, and writes down every sample with the counts,
// the end of input and the reader's position as they stand after it.
std::vector<std::string> ReadStream(const Layout& layout, int64_t start, uint32_t seed)
{
    Session& s = session;
    s.sound.sixteenBit = layout.sixteenBit;
    s.sound.stereo = layout.stereo;
    s.options.channel = layout.channel;
    s.calibration.volumeThreshold = 2;
    SeekEven(start);
    std::mt19937 rng(seed);
    std::vector<std::string> steps;
    auto note = [&](uint8_t sample) {
        steps.push_back(std::to_string(sample) + " " + std::to_string(s.sound.bytesConsumed) + " " +
                        std::to_string(s.stop.endOfInput) + " " + std::to_string(SourcePosition()));
    };
    while (!s.stop.endOfInput) {
        SampleBlock block;
        if (rng() % 3 == 0 && PrepareSampleBlock(block)) {
            uint32_t count = 1 + rng() % (block.end - block.next);
            for (uint32_t i = 0; i < count; i++) {
                TakeSamples(1);
                note(block.samples[block.next + i]);
                if (s.stop.endOfInput)
                    break;
            }
        } else {
            note(NextSample());
        }
    }
    return steps;
}

TEST_F(SampleProducerTest, FileAndMemoryGiveTheSameStream)
{
    const Layout layouts[] = {
        {false, false, 'B'}, {true, false, 'B'}, {false, true, 'L'}, {true, true, 'R'}, {true, true, 'B'},
    };
    // Sizes around the block length, and starts on and off a frame.
    for (size_t size : {size_t(5), size_t(16383), size_t(16384 + 2), size_t(2 * 16384 + 7)}) {
        std::vector<uint8_t> bytes = RandomBytes(size, uint32_t(size));
        for (const Layout& layout : layouts) {
            for (int64_t start : {int64_t(0), int64_t(3)}) {
                SCOPED_TRACE(testing::Message() << size << " " << layout.sixteenBit << layout.stereo
                                                << layout.channel << " from " << start);
                OpenSoundFile("T.RAW", bytes);
                std::vector<std::string> fromFile = ReadStream(layout, start, 7);
                CloseFile(session.sound.soundFile);
                MemoryBytes memory{bytes.data(), int64_t(bytes.size())};
                OpenSourceWith(MemoryProducer(memory));
                EXPECT_EQ(int64_t(size), session.sound.sourceSize);
                EXPECT_EQ(fromFile, ReadStream(layout, start, 7));
            }
        }
    }
}

// A producer over another one that holds the reader to the contract: no
// fetch of nothing or past the size, and nothing fetched after a close.
struct Checked {
    SampleProducer inner;
    std::vector<std::string> faults;
    int closes = 0;
};

SampleProducer CheckedProducer(Checked& checked)
{
    SampleProducer p = checked.inner;
    p.state = &checked;
    p.fetch = [](void* state, int64_t position, uint32_t count, bool streaming) {
        Checked& c = *static_cast<Checked*>(state);
        if (count == 0 || position < 0 || position + count > c.inner.size || c.closes > 0)
            c.faults.push_back("fetch " + std::to_string(position) + "+" + std::to_string(count));
        return c.inner.fetch(c.inner.state, position, count, streaming);
    };
    p.atEnd = [](void* state, int64_t position) {
        Checked& c = *static_cast<Checked*>(state);
        return c.inner.atEnd(c.inner.state, position);
    };
    p.seek = [](void* state, int64_t position) {
        Checked& c = *static_cast<Checked*>(state);
        c.inner.seek(c.inner.state, position);
    };
    p.start = [](void* state) {
        Checked& c = *static_cast<Checked*>(state);
        return c.inner.start(c.inner.state);
    };
    p.close = [](void* state) { static_cast<Checked*>(state)->closes++; };
    return p;
}

TEST_F(SampleProducerTest, ReaderKeepsToTheProducersContract)
{
    std::vector<uint8_t> bytes = RandomBytes(3 * 16384 + 3, 11);
    MemoryBytes memory{bytes.data(), int64_t(bytes.size())};
    Checked checked{MemoryProducer(memory), {}, 0};
    OpenSourceWith(CheckedProducer(checked));
    for (int64_t start : {int64_t(0), int64_t(16383), int64_t(3 * 16384), int64_t(3 * 16384 + 3), int64_t(90000)})
        ReadStream({true, true, 'B'}, start, uint32_t(start));
    EXPECT_EQ(std::vector<std::string>{}, checked.faults);

    // Installing another producer closes this one.
    EXPECT_EQ(0, checked.closes);
    OpenSourceWith(MemoryProducer(memory));
    EXPECT_EQ(1, checked.closes);
}

TEST_F(SampleProducerTest, LayoutAndSizeAreTakenOver)
{
    const uint8_t bytes[] = {0x00, 0x10, 0x00, 0x30, 0x00, 0x50, 0x00, 0x70};
    MemoryBytes memory{bytes, sizeof bytes};
    struct Case { uint8_t bits, channels; bool sixteenBit, stereo; uint8_t first; };
    const Case cases[] = {
        {8, 1, false, false, 0x00},
        {16, 1, true, false, 0x90},
        {16, 2, true, true, 0xA0},   // (0x90 + 0xB0) / 2
        {0, 0, true, false, 0x90},   // as the session says
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bits) * 10 + c.channels);
        session.sound.sixteenBit = true;
        session.sound.stereo = false;
        session.stop.endOfInput = true;
        SampleProducer producer = MemoryProducer(memory);
        producer.bitsPerSample = c.bits;
        producer.channels = c.channels;
        OpenSourceWith(producer);
        EXPECT_EQ(c.sixteenBit, session.sound.sixteenBit);
        EXPECT_EQ(c.stereo, session.sound.stereo);
        EXPECT_FALSE(session.stop.endOfInput);
        EXPECT_EQ(8, session.sound.sourceSize);
        SeekEven(0);
        EXPECT_EQ(c.first, NextSample());
    }
}

// A stream that ends short of its size (a decoder behind damage it cannot
// pass): the end its producer tells after a block ends the input there,
// on the block path as on the sample path.
TEST_F(SampleProducerTest, StreamThatEndsEarlyEndsThereOnEveryPath)
{
    struct EndsEarly {
        MemoryBytes memory;
        int64_t end = 0;
    };
    std::vector<uint8_t> bytes = RandomBytes(6 * 16384, 5);
    EndsEarly early{{bytes.data(), int64_t(bytes.size())}, 2 * 16384};
    SampleProducer producer = MemoryProducer(early.memory);
    producer.state = &early;
    producer.endsEarly = true;
    producer.atEnd = [](void* state, int64_t position) { return position >= static_cast<EndsEarly*>(state)->end; };
    for (bool blocks : {false, true}) {
        SCOPED_TRACE(blocks ? "blocks" : "samples");
        OpenSourceWith(producer);
        session.sound.sixteenBit = session.sound.stereo = false;
        SeekEven(0);
        SampleBlock block;
        while (!session.stop.endOfInput) {
            if (blocks && PrepareSampleBlock(block))
                TakeSamples(block.end - block.next);
            else
                NextSample();
        }
        EXPECT_EQ(early.end, session.sound.bytesConsumed);
    }
}

// The assessment's repositionings go through the reader alone: the same
// findings from a recording in memory as from the file.
TEST_F(SampleProducerTest, AssessmentOverMemoryMatchesTheFile)
{
    std::vector<uint8_t> samples;
    for (int i = 0; i < 40; i++) {
        AppendCycles(samples, 300, 10, 190, 50);
        AppendCycles(samples, 200, 14, 210, 40);
    }
    auto assess = [] {
        fakeConsole.plainLines.clear();
        AssessRecording(session);
        Session& s = session;
        std::vector<std::string> found = fakeConsole.plainLines;
        found.push_back(std::to_string(s.calibration.zeroLength) + " " + std::to_string(s.calibration.oneLength) + " " +
                        std::to_string(s.calibration.zeroPeakLevel) + " " + std::to_string(s.calibration.onePeakLevel));
        return found;
    };
    fakeConsole.plain = true;
    OpenSoundFile("T.RAW", samples);
    std::vector<std::string> fromFile = assess();
    CloseFile(session.sound.soundFile);
    UseFakeConsole();
    fakeConsole.plain = true;
    MemoryBytes memory{samples.data(), int64_t(samples.size())};
    OpenSourceWith(MemoryProducer(memory));
    session.sound.soundFileSize = session.sound.sourceSize;
    EXPECT_EQ(fromFile, assess());
    EXPECT_EQ(10, session.calibration.zeroLength);
}

} // namespace
