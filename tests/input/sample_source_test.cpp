// The buffered sample source: bytes in blocks, the end of input raised with
// the last byte, positioning, and the samples of each format and channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "core/session.h"
#include "input/sample_source.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

class SampleSourceTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeConsole(); }
    void TearDown() override { CloseFile(session.sound.soundFile); }
    void Open(const std::vector<uint8_t>& bytes, bool sixteenBit = false, bool stereo = false)
    {
        CloseFile(session.sound.soundFile);
        OpenSoundFile("TAPE.RAW", bytes);
        session.sound.sixteenBit = sixteenBit;
        session.sound.stereo = stereo;
        SeekEven(0);
    }
    TempDirectory dir;
};

std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(i * 7 + i / 256);
    return bytes;
}

} // namespace

TEST_F(SampleSourceTest, DeliversEveryByteAndEndsWithTheLast)
{
    for (size_t size : {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(3 * 16384 + 5)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = Counting(size);
        Open(bytes);
        size_t wrong = 0, endedEarly = 0;
        for (size_t i = 0; i < size; i++) {
            if (session.stop.endOfInput)
                endedEarly++;
            if (ReadSourceByte() != bytes[i])
                wrong++;
        }
        EXPECT_EQ(0u, wrong);
        EXPECT_EQ(0u, endedEarly);
        EXPECT_TRUE(session.stop.endOfInput);
        EXPECT_EQ(int64_t(size), session.sound.bytesConsumed);
        // Nothing is left: the read delivers nothing from outside the file.
        EXPECT_EQ(0, ReadSourceByte());
        EXPECT_EQ(int64_t(size), session.sound.bytesConsumed);
    }
}

TEST_F(SampleSourceTest, ReadWithNothingLeftEndsTheInput)
{
    Open({});
    EXPECT_FALSE(session.stop.endOfInput);
    EXPECT_EQ(0, NextSample());
    EXPECT_TRUE(session.stop.endOfInput);
    EXPECT_EQ(0, session.sound.bytesConsumed);

    // An odd offset rounded up to the end of the file.
    Open({1, 2, 3, 4, 5});
    SeekEven(5);
    EXPECT_EQ(0, ReadSourceByte());
    EXPECT_TRUE(session.stop.endOfInput);
}

TEST_F(SampleSourceTest, SeekEvenRoundsUpAndEmptiesTheBuffer)
{
    std::vector<uint8_t> bytes = Counting(40000);
    Open(bytes);
    for (int i = 0; i < 100; i++)
        ReadSourceByte();
    SeekEven(7);
    EXPECT_EQ(0, session.sound.bytesConsumed);
    EXPECT_EQ(bytes[8], ReadSourceByte());
    EXPECT_EQ(1, session.sound.bytesConsumed);
    // The buffer reads ahead: the file stands after the block just read.
    EXPECT_EQ(8 + 16384, FilePosition(session.sound.soundFile));
    SeekEven(0);
    EXPECT_EQ(bytes[0], ReadSourceByte());
    SeekEven(39999);
    EXPECT_EQ(40000, FilePosition(session.sound.soundFile));
}

TEST_F(SampleSourceTest, EndOfInputSurvivesSeekEvenUntilReopened)
{
    Open({10, 20});
    ReadSourceByte();
    ReadSourceByte();
    ASSERT_TRUE(session.stop.endOfInput);
    SeekEven(0);
    EXPECT_TRUE(session.stop.endOfInput);
    EXPECT_TRUE(OpenSource(session.sound.soundFile, session.sound.soundFileName));
    EXPECT_FALSE(session.stop.endOfInput);
    EXPECT_EQ(2, session.sound.sourceSize);
}

TEST_F(SampleSourceTest, FailedOpenKeepsTheState)
{
    Open({10, 20, 30});
    ReadSourceByte();
    session.stop.endOfInput = true;
    FileHandle other;
    EXPECT_FALSE(OpenSource(other, "MISSING.RAW"));
    EXPECT_TRUE(session.stop.endOfInput);
    EXPECT_EQ(3, session.sound.sourceSize);
    EXPECT_EQ(1, session.sound.bytesConsumed);
}

TEST_F(SampleSourceTest, SixteenBitValuesKeepTheHighByteWithItsTopBitInverted)
{
    struct Case { uint8_t low, high, sample; };
    const Case cases[] = {
        {0x00, 0x00, 128}, {0xFF, 0x00, 128}, {0xFF, 0x7F, 255},
        {0x00, 0x80, 0},   {0xFF, 0xFF, 127}, {0x80, 0x40, 192},
    };
    std::vector<uint8_t> bytes;
    for (const Case& c : cases) {
        bytes.push_back(c.low);
        bytes.push_back(c.high);
    }
    Open(bytes, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.low) << "/" << int(c.high));
        EXPECT_EQ(c.sample, NextSample());
    }
    EXPECT_TRUE(session.stop.endOfInput);
}

TEST_F(SampleSourceTest, ValueCutOffInsideIsCentreOrZero)
{
    // 16-bit mono of odd length: the lone low byte gives 128.
    Open({0x00, 0x10, 0x37}, true);
    EXPECT_EQ(0x90, NextSample());
    EXPECT_EQ(128, NextSample());
    EXPECT_TRUE(session.stop.endOfInput);

    // 8-bit stereo cut after the left value: the right value counts as 0.
    for (char channel : {'L', 'R', 'B'}) {
        Open({100, 50, 201}, false, true);
        session.options.channel = channel;
        NextSample();
        uint8_t expected = channel == 'L' ? 201 : channel == 'R' ? 0 : 100;
        EXPECT_EQ(expected, NextSample()) << channel;
    }
}

TEST_F(SampleSourceTest, StereoChannelChoiceAndInversion)
{
    // One 16-bit frame: left high byte 127 (level 255), right 129 (level 1).
    const std::vector<uint8_t> frame16 = {0x12, 0x7F, 0x34, 0x81};
    struct Case { const char* what; bool sixteenBit; std::vector<uint8_t> bytes; char channel; uint8_t invert; uint8_t sample; };
    const Case cases[] = {
        {"16-bit left", true, frame16, 'L', 0, 255},
        {"16-bit right", true, frame16, 'R', 0, 1},
        {"16-bit both", true, frame16, 'B', 0, 128},
        {"8-bit both, truncated", false, {10, 21}, 'B', 0, 15},
        {"8-bit both, inverted", false, {10, 21}, 'B', 255, 240},
        {"8-bit right, inverted", false, {10, 21}, 'R', 255, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.bytes, c.sixteenBit, true);
        session.options.channel = c.channel;
        session.options.invertMask = c.invert;
        EXPECT_EQ(c.sample, NextSample());
        EXPECT_EQ(int64_t(c.bytes.size()), session.sound.bytesConsumed);   // bytes, not samples
    }
}

TEST_F(SampleSourceTest, FramesCountFromTheSeekOffset)
{
    // Two 16-bit stereo frames; from offset 2 the right value of the first
    // frame is taken as left.
    Open({0, 0x10, 0, 0x20, 0, 0x30, 0, 0x40}, true, true);
    session.options.channel = 'L';
    SeekEven(2);
    EXPECT_EQ(0xA0, NextSample());
}

TEST_F(SampleSourceTest, MonoInversion)
{
    Open({0, 100, 255});
    session.options.invertMask = 255;
    EXPECT_EQ(255, NextSample());
    EXPECT_EQ(155, NextSample());
    EXPECT_EQ(0, NextSample());
}

TEST_F(SampleSourceTest, OffsetsBeyondTwoGigabytes)
{
    // A sparse file of 3 GiB with bytes written near its end.
    const int64_t size = int64_t(3) << 30;
    Open({});
    MakeSoundFileWritable();
    ASSERT_EQ(0, ftruncate(session.sound.soundFile.descriptor, size));
    const uint8_t tail[] = {11, 22, 33};
    SeekTo(session.sound.soundFile, size - 3);
    WriteBlock(session.sound.soundFile, tail, 3);
    ASSERT_TRUE(OpenSource(session.sound.soundFile, session.sound.soundFileName));
    EXPECT_EQ(size, session.sound.sourceSize);
    SeekEven(size - 4);
    EXPECT_EQ(0, ReadSourceByte());
    EXPECT_EQ(11, ReadSourceByte());
    EXPECT_EQ(22, ReadSourceByte());
    EXPECT_FALSE(session.stop.endOfInput);
    EXPECT_EQ(33, ReadSourceByte());
    EXPECT_TRUE(session.stop.endOfInput);
}

TEST_F(SampleSourceTest, FileThatShrinksUnderTheReaderIsAReadError)
{
    Open(Counting(100));
    MakeSoundFileWritable();
    ASSERT_EQ(0, ftruncate(session.sound.soundFile.descriptor, 50));
    EXPECT_EXIT(ReadSourceByte(), ::testing::ExitedWithCode(5), "read failed");
}

// The block path: the file shrinks before its blocks are fetched, and after
// they are viewed, in the middle of the blocks taken so far.
TEST_F(SampleSourceTest, FileThatShrinksUnderTheBlocksIsAReadError)
{
    auto takeAllBlocks = [] {
        SampleBlock block;
        while (!session.stop.endOfInput && PrepareSampleBlock(block))
            TakeSamples(block.end - block.next);
    };
    for (bool afterFirstBlock : {false, true}) {
        SCOPED_TRACE(afterFirstBlock);
        Open(Counting(200000));
        if (afterFirstBlock) {
            SampleBlock block;
            ASSERT_TRUE(PrepareSampleBlock(block));
            TakeSamples(block.end - block.next);
        }
        MakeSoundFileWritable();
        ASSERT_EQ(0, ftruncate(session.sound.soundFile.descriptor, 20000));
        EXPECT_EXIT(takeAllBlocks(), ::testing::ExitedWithCode(5), "Runtime error 5: read failed on TAPE.RAW");
    }
}

namespace {

// What a reader sees of the installed input, step by step: a stretch of a
// converted block where one is ready (`stride` samples at most), else one
// sample of the byte path, and whether the input has ended after it.
struct Reading {
    std::vector<uint8_t> samples;
    std::vector<bool> ended;
};

void ReadSteps(Reading& reading, int steps, uint32_t stride)
{
    for (int i = 0; i < steps && !session.stop.endOfInput; i++) {
        SampleBlock block;
        if (PrepareSampleBlock(block)) {
            uint32_t count = std::min(stride, block.end - block.next);
            reading.samples.insert(reading.samples.end(), block.samples + block.next,
                                   block.samples + block.next + count);
            TakeSamples(count);
        } else {
            reading.samples.push_back(NextSample());
        }
        reading.ended.push_back(session.stop.endOfInput);
    }
}

struct SideRecording {
    const char* name;
    std::vector<uint8_t> bytes;
    bool sixteenBit;
    bool stereo;
    uint32_t stride;
};

void OpenInto(Input& input, FileHandle& file, const SideRecording& r)
{
    InstallInput(input);
    ASSERT_TRUE(OpenSource(file, r.name));
    session.sound.sixteenBit = r.sixteenBit;
    session.sound.stereo = r.stereo;
    SeekEven(0);
}

} // namespace

// Two recordings open at once, each in its own input record with its own
// view of its file, read in turns: each gives exactly what it gives alone.
TEST_F(SampleSourceTest, InputsOpenSideBySideReadAsEachAlone)
{
    std::vector<uint8_t> wide = Counting(300001), narrow(70001);
    for (size_t i = 0; i < narrow.size(); i++)
        narrow[i] = uint8_t((i * 13) ^ (i >> 9));
    const SideRecording recordings[2] = {{"WIDE.RAW", wide, true, true, 1000}, {"NARROW.RAW", narrow, false, false, 333}};
    for (const SideRecording& r : recordings) {
        FILE* out = std::fopen(r.name, "wb");
        ASSERT_NE(nullptr, out);
        ASSERT_EQ(r.bytes.size(), std::fwrite(r.bytes.data(), 1, r.bytes.size(), out));
        std::fclose(out);
    }
    Reading alone[2];
    for (int k = 0; k < 2; k++) {
        Input input;
        FileHandle file;
        OpenInto(input, file, recordings[k]);
        ReadSteps(alone[k], 1 << 20, recordings[k].stride);
        CloseFile(file);
    }
    ASSERT_FALSE(alone[0].samples.empty());
    ASSERT_FALSE(alone[1].samples.empty());

    Input inputs[2];
    FileHandle files[2];
    Reading together[2];
    for (int k = 0; k < 2; k++)
        OpenInto(inputs[k], files[k], recordings[k]);
    for (int round = 0; round < 2000; round++) {
        const int k = round % 2;
        InstallInput(inputs[k]);
        ReadSteps(together[k], 1 + round % 7, recordings[k].stride);
    }
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(recordings[k].name);
        InstallInput(inputs[k]);
        ReadSteps(together[k], 1 << 20, recordings[k].stride);
        EXPECT_TRUE(session.stop.endOfInput);
        EXPECT_EQ(int64_t(recordings[k].bytes.size()), session.sound.bytesConsumed);
        EXPECT_EQ(alone[k].samples, together[k].samples);
        EXPECT_EQ(alone[k].ended, together[k].ended);
    }
    ResetSampleSource();
    for (FileHandle& file : files)
        CloseFile(file);
}

namespace {

// After a seek the reader maps a small view first and full ones after it:
// every block streamed from the seek on comes as it is in the file, across
// the views' edges, whether the seek lands at the file's start or inside it.
TEST_F(SampleSourceTest, BlocksStreamedAfterASeekCrossTheViewsEdges)
{
    const std::vector<uint8_t> bytes = Counting(700000);
    Open(bytes);
    const SampleProducer& p = InstalledProducer();
    for (int64_t from : {int64_t(0), int64_t(262000), int64_t(300002)}) {
        SCOPED_TRACE(from);
        SeekEven(from);
        size_t wrong = 0;
        for (int64_t at = from; at < int64_t(bytes.size()); at += sourceBufferSize) {
            const uint32_t count = uint32_t(std::min<int64_t>(sourceBufferSize, int64_t(bytes.size()) - at));
            const uint8_t* block = p.fetch(p.state, at, count, true);
            for (uint32_t i = 0; i < count; i++)
                wrong += block[i] != bytes[size_t(at) + i];
        }
        EXPECT_EQ(0u, wrong);
    }
}

} // namespace
