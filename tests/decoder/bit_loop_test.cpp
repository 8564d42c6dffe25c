// ReadBit's block-wise sample loop, and the byte readers', against the
// plain one that takes every sample through NextSample: over varied
// recordings and raw bytes, every bit or byte, the decoder state, the source
// counters, the file position, the dodgy-bit list, the lines written and the
// end of input agree at each step, and the histograms of every cycle at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "assessment/assessment.h"
#include "decoder/bits.h"
#include "run/driver.h"
#include "core/session.h"
#include "encode/encode.h"
#include "input/sample_source.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"
#include "support/test_recordings.h"

namespace {

struct Format {
    bool sixteenBit = false;
    bool stereo = false;
    char channel = 'B';
    uint8_t invertMask = 0;
    uint8_t threshold = 1;
    int64_t start = 0;         // the SeekEven offset
};

struct Calibration {
    uint8_t zero = 10, one = 14, zeroPeak = 200, onePeak = 220;
};

// What the run looks like after one call.
std::string StepText(uint8_t bit)
{
    const Session& s = session;
    std::ostringstream out;
    out << "bit " << int(bit) << " pos " << s.counters.samplePos << " cycle " << s.decoder.cycleStart << " samples "
        << int(s.decoder.previousSample) << "," << int(s.decoder.currentSample) << " slope " << s.decoder.previousDirection
        << s.decoder.direction << " peak " << int(s.decoder.cyclePeak) << " end " << s.stop.endOfInput << " consumed "
        << s.sound.bytesConsumed << " buffer " << s.sound.bufferIndex << "+" << s.sound.bufferCount << " dodgy "
        << int(s.program.dodgyCount) << " error " << s.program.bitErrorSeen << " polls " << int(s.console.keyPollCounter) << " lines "
        << fakeConsole.plainLines.size();
    return out.str();
}

struct Trace {
    std::vector<std::string> steps;
    std::vector<std::string> lines;
    std::vector<std::string> dodgyBits;
    std::vector<uint64_t> cycleLengths, crestLevels;   // the histograms of a run that keeps notes
};

// A byte as a loop of plain bit reads, and as the byte reader gives it.
uint8_t PlainByte()
{
    Session& s = session;
    s.decoder.bitNumber = 0;
    s.decoder.byteValue = 0;
    ReadByteBitsPlain();
    return s.decoder.byteValue;
}

uint8_t FastByte()
{
    session.decoder.bitNumber = 0;
    session.decoder.byteValue = 0;
    ReadByteBits();
    return session.decoder.byteValue;
}

// Runs of whole bytes: the fast reader's runs are recorded (a failed run
// reads one byte), and the plain decoding reads the same counts of bytes.
struct ByteRuns {
    bool record = false;
    std::vector<uint32_t> counts;
};

// Decodes the whole file with `readBit`, or in whole bytes with `readByte`.
// Between calls the run is stirred as the callers stir it, the same in both
// runs: resets of the decoder, blocks synced and not, byte and bit numbers,
// an emptied dodgy list, and now and then a single byte read through the
// byte path, which puts the buffer position inside a frame. In byte mode a
// quit key now and then comes in the middle of a byte; the run then goes on.
// With `tapImage`, the samples come from that tape image through its own
// producer instead (`bytes` then are the image's samples as a raw file would
// hold them).
Trace Decode(const std::vector<uint8_t>& bytes, const Format& f, const Calibration& c,
             uint8_t (*readBit)(), uint32_t seed, uint8_t (*readByte)() = nullptr, ByteRuns* runs = nullptr,
             const std::vector<uint8_t>* tapImage = nullptr)
{
    UseFakeConsole();
    fakeConsole.plain = true;
    session.options.autoMode = true;
    session.console.automatic = session.options.autoMode;
    OpenSoundFile("T.RAW", bytes);
    if (tapImage != nullptr && !OpenTapeImage(*tapImage))
        ADD_FAILURE() << "the tape image does not open";
    Session& s = session;
    s.record.enabled = true;
    StartCycleCounts(s.record);
    s.sound.sixteenBit = f.sixteenBit;
    s.sound.stereo = f.stereo;
    s.options.channel = f.channel;
    s.options.invertMask = f.invertMask;
    s.calibration.volumeThreshold = f.threshold;
    s.calibration.zeroLength = c.zero;
    s.calibration.oneLength = c.one;
    s.calibration.zeroPeakLevel = c.zeroPeak;
    s.calibration.onePeakLevel = c.onePeak;
    DeriveThresholds(s.calibration);
    SeekEven(f.start);
    ResetDecoder();

    std::mt19937 rng(seed);
    Trace trace;
    for (int step = 0; !s.stop.endOfInput; step++) {
        uint32_t roll = rng();
        if (roll % 97 == 0)
            ResetDecoder();
        if (roll % 13 == 0)
            s.program.blockSynced = !s.program.blockSynced;
        if (roll % 211 == 0)
            s.program.dodgyCount = 0;
        if (roll % 331 == 0)
            ReadSourceByte();
        std::string text;
        if (readByte != nullptr) {
            if (roll % 29 == 0) {
                // The key is read by the poll that wraps the counter.
                TypeKeys(roll % 2 ? "q" : "\x1b");
                s.console.keyPollCounter = uint8_t(256 - 1 - (roll >> 8) % 9);
            }
            s.program.byteIndex = step;
            uint8_t value = 0;
            if (runs == nullptr) {
                value = readByte();
            } else if (runs->record) {
                uint8_t run[16];
                uint32_t got = ReadCommonBytes(run, 1 + (roll >> 4) % 16);
                value = got > 0 ? run[got - 1] : readByte();
                runs->counts.push_back(got > 0 ? got : 1);
            } else {
                uint32_t count = size_t(step) < runs->counts.size() ? runs->counts[size_t(step)] : 1;
                // The bytes of the fast reader's run, one by one.
                for (uint32_t i = 0; i < count; i++)
                    value = readByte();
            }
            text = StepText(value) + " bits " + std::to_string(s.decoder.bitNumber) + " quit " +
                   std::to_string(s.stop.quitRequested);
            s.stop.quitRequested = false;
            s.console.lastKey = 0;
            fakeConsole.keys.clear();
        } else if (runs != nullptr) {
            // Runs of bits through a window that starts empty and stops the
            // run after its first 0 bit, or through one that stops no run.
            s.program.byteIndex = int32_t(step / 8);
            s.decoder.bitNumber = uint8_t(step % 8);
            const bool stopAtZero = roll % 3 == 0;
            uint64_t older = stopAtZero ? 0 : roll;
            uint16_t newer = 0;
            const uint64_t stopOlder = stopAtZero ? 0 : ~uint64_t(0);
            uint8_t bit = 0;
            if (runs->record) {
                uint32_t got = ReadCommonBits(older, newer, stopOlder, 0);
                if (got == 0) {
                    bit = readBit();
                    older = older << 1 | newer >> 15;
                    newer = uint16_t(newer << 1 | bit);
                }
                runs->counts.push_back(got > 0 ? got : 1);
            } else {
                uint32_t count = size_t(step) < runs->counts.size() ? runs->counts[size_t(step)] : 1;
                for (uint32_t i = 0; i < count; i++) {
                    bit = readBit();
                    older = older << 1 | newer >> 15;
                    newer = uint16_t(newer << 1 | bit);
                    if (i + 1 < count && older == stopOlder && newer == 0)
                        text = "the run went past its stop ";
                }
            }
            text += StepText(uint8_t(newer & 1)) + " window " + std::to_string(older) + ":" + std::to_string(newer);
        } else {
            s.program.byteIndex = int32_t(step / 8);
            s.decoder.bitNumber = uint8_t(step % 8);
            text = StepText(readBit());
        }
        if (step % 7 == 0) {
            SyncSourcePosition();
            text += " file " + std::to_string(FilePosition(s.sound.soundFile));
        }
        trace.steps.push_back(text);
    }
    trace.lines = fakeConsole.plainLines;
    for (int i = 0; i < s.program.dodgyCount; i++) {
        const DodgyBit& d = s.program.dodgyBits[i];
        trace.dodgyBits.push_back(std::to_string(d.byteIndex) + "/" + std::to_string(d.bitNumber) + "=" +
                                  std::to_string(d.decidedValue));
    }
    HistogramCounts lengths = CycleLengthHistogram(s.record), crests = CrestLevelHistogram(s.record);
    trace.cycleLengths.assign(lengths.begin(), lengths.end());
    trace.crestLevels.assign(crests.begin(), crests.end());
    CloseFile(s.sound.soundFile);
    return trace;
}

// Decodes alike bit by bit, byte by byte, in runs of bytes and in runs of
// bits; gives the number of bytes and bits the runs read beyond their first.
// With `tapImage`, the fast decoding reads the image through its producer
// and the plain one `bytes`, the image's samples as a raw file.
size_t ExpectSameDecoding(const std::vector<uint8_t>& bytes, const Format& f, const Calibration& c,
                          uint32_t seed = 1, const std::vector<uint8_t>* tapImage = nullptr)
{
    size_t runBytes = 0;
    for (int mode : {0, 1, 2, 3, 4}) {
        const char* modes[] = {"bits", "bytes", "runs of bytes", "runs of bits", "runs of bytes, 128-bit"};
        SCOPED_TRACE(modes[mode]);
        const bool inBytes = mode == 1 || mode == 2 || mode == 4;
        WideConversionScope wide(mode != 4);
        ByteRuns runs;
        runs.record = true;
        Trace fast = Decode(bytes, f, c, ReadBit, seed, inBytes ? FastByte : nullptr, mode >= 2 ? &runs : nullptr,
                            tapImage);
        runs.record = false;
        Trace plain = Decode(bytes, f, c, ReadBitPlain, seed, inBytes ? PlainByte : nullptr, mode >= 2 ? &runs : nullptr);
        if (tapImage != nullptr) {
            // An image's lines count pulses where a raw file's count samples,
            // its blocks end around its long pulses, and no file is read:
            // those are left out.
            for (Trace* t : {&fast, &plain}) {
                for (std::string& step : t->steps) {
                    step = step.substr(0, step.find(" file "));
                    const size_t buffer = step.find(" buffer ");
                    step.erase(buffer, step.find(" dodgy ") - buffer);
                }
                for (std::string& line : t->lines)
                    if (line.find("/Prog.pos:") != std::string::npos)
                        line = line.substr(line.find('/'));
            }
        }
        EXPECT_FALSE(plain.steps.empty());
        size_t common = std::min(plain.steps.size(), fast.steps.size());
        for (size_t i = 0; i < common; i++) {
            if (plain.steps[i] != fast.steps[i]) {
                EXPECT_EQ(plain.steps[i], fast.steps[i]) << "call " << i;
                break;
            }
        }
        EXPECT_EQ(plain.steps.size(), fast.steps.size());
        EXPECT_EQ(plain.lines, fast.lines);
        EXPECT_EQ(plain.dodgyBits, fast.dodgyBits);
        EXPECT_EQ(plain.cycleLengths, fast.cycleLengths);
        EXPECT_EQ(plain.crestLevels, fast.crestLevels);
        for (uint32_t count : runs.counts)
            runBytes += count - 1;
    }
    return runBytes;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

class BitLoopTest : public ::testing::Test {
protected:
    TempDirectory dir;
};

TEST_F(BitLoopTest, EncodedRecordingsDecodeAlikeInEveryFormat)
{
    struct Case {
        const char* what;
        int bits, channels;
        double noise;
        bool invert, ownRight;
        Format format;
        Calibration calibration;
    };
    // The calibrations put lengths 12 and 13 in the dodgy band, or none.
    const Calibration wide{10, 15, 200, 230};
    const Calibration exact{10, 14, 200, 230};
    const Case cases[] = {
        {"8-bit mono", 8, 1, 0, false, false, {false, false, 'B', 0, 1}, exact},
        {"8-bit mono, noise, threshold 0", 8, 1, 12, false, false, {false, false, 'B', 0, 0}, wide},
        {"8-bit mono, noise, threshold 5", 8, 1, 20, false, false, {false, false, 'B', 0, 5}, wide},
        {"8-bit mono inverted, read inverted", 8, 1, 6, true, false, {false, false, 'B', 255, 1}, wide},
        {"8-bit stereo, both", 8, 2, 8, false, true, {false, true, 'B', 0, 1}, wide},
        {"8-bit stereo, right", 8, 2, 8, false, true, {false, true, 'R', 0, 1}, exact},
        {"16-bit mono", 16, 1, 0, false, false, {true, false, 'B', 0, 1}, exact},
        {"16-bit mono, noise, odd start", 16, 1, 16, false, false, {true, false, 'B', 0, 1, 7}, wide},
        {"16-bit stereo, left", 16, 2, 4, false, true, {true, true, 'L', 0, 1}, wide},
        {"16-bit stereo, right, inside a frame", 16, 2, 4, false, true, {true, true, 'R', 0, 1, 6}, wide},
        {"16-bit stereo, both, noise", 16, 2, 24, false, true, {true, true, 'B', 0, 0}, wide},
        {"16-bit stereo, both, inverted", 16, 2, 10, true, false, {true, true, 'B', 255, 5}, wide},
    };
    uint32_t seed = 1;
    size_t runBytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        encode::EncodeSettings settings;
        settings.bitsPerSample = c.bits;
        settings.channels = c.channels;
        settings.noise = c.noise;
        settings.noiseSeed = seed;
        settings.invert = c.invert;
        settings.pilotBytes = 40;
        settings.leadMs = 5;
        settings.gapMs = 20;
        auto program = [](size_t size, uint32_t seed) {
            return recordings::RandomProgram("TEST" + std::to_string(seed), size, seed);
        };
        std::vector<encode::TapeProgram> left = {program(300, seed), program(200, seed + 1)};
        std::vector<encode::TapeProgram> right = {program(250, seed + 2)};
        std::vector<uint8_t> bytes = encode::EncodeRecording(left, c.ownRight ? &right : nullptr, settings);
        runBytes += ExpectSameDecoding(bytes, c.format, c.calibration, seed);
        seed += 3;
    }
    EXPECT_GT(runBytes, 1000u);   // the runs did read many at once
}

TEST_F(BitLoopTest, RawBytesOfEveryLengthAroundTheBlocksDecodeAlike)
{
    // Random bytes turn the slope at almost every sample; sizes around the
    // 16384-byte blocks and the read-ahead, and ones that end inside a frame.
    const size_t sizes[] = {0, 1, 3, 5, 16383, 16384, 16385, 2 * 16384, 3 * 16384 + 1, 8 * 16384,
                            8 * 16384 + 3, 9 * 16384 + 2};
    const Format formats[] = {
        {false, false, 'B', 0, 0},  {false, false, 'B', 0, 5},     {false, true, 'B', 255, 1},
        {true, false, 'B', 0, 1, 3}, {true, true, 'B', 0, 1},      {true, true, 'R', 0, 5, 2},
    };
    const Calibration calibrations[] = {{3, 6, 100, 160}, {0, 0, 0, 0}, {6, 3, 90, 80}, {2, 9, 120, 130}};
    uint32_t seed = 100;
    for (size_t size : sizes) {
        for (size_t f = 0; f < std::size(formats); f++) {
            SCOPED_TRACE(testing::Message() << size << " bytes, format " << f);
            const Calibration& c = calibrations[(size + f) % std::size(calibrations)];
            ExpectSameDecoding(RandomBytes(size, seed), formats[f], c, seed);
            seed++;
        }
    }
}

TEST_F(BitLoopTest, SlowWavesAndFlatStretchesDecodeAlike)
{
    // Cycles far longer than a mask word, steps right at the threshold, and
    // long flat stretches where the slope keeps its direction.
    std::vector<uint8_t> bytes;
    std::mt19937 rng(7);
    while (bytes.size() < 5 * 16384) {
        int length = 4 + int(rng() % 300);
        int amplitude = int(rng() % 120);
        for (int i = 0; i < length; i++) {
            double phase = 2 * 3.14159265358979 * i / length;
            bytes.push_back(uint8_t(128 + amplitude * std::sin(phase) * (rng() % 4 == 0 ? 0 : 1)));
        }
        if (rng() % 5 == 0)
            bytes.insert(bytes.end(), rng() % 500, uint8_t(rng()));
        for (int i = 0; i < int(rng() % 20); i++)
            bytes.push_back(uint8_t(bytes.back() + (i % 2 ? 5 : -5)));
    }
    for (uint8_t threshold : {0, 1, 4, 5, 6, 63}) {
        SCOPED_TRACE(int(threshold));
        ExpectSameDecoding(bytes, {false, false, 'B', 0, threshold}, {20, 70, 150, 200}, threshold);
        ExpectSameDecoding(bytes, {false, false, 'B', 0, threshold}, {2, 3, 150, 200}, threshold);
    }
}

TEST_F(BitLoopTest, BlocksOfOneSampleThroughoutDecodeAlike)
{
    // Whole blocks of one value (a silence, a long pulse of a tape image)
    // after a rise, after a fall and inside a cycle, with cycles between.
    std::vector<uint8_t> bytes;
    auto cycles = [&bytes](int count) {
        for (int i = 0; i < count; i++)
            for (int j = 0; j < 12; j++)
                bytes.push_back(uint8_t(j < 6 ? 60 + 25 * j : 210 - 25 * (j - 6)));
    };
    cycles(300);
    bytes.insert(bytes.end(), 3 * 16384 + 100, 200);
    cycles(300);
    bytes.push_back(40);
    bytes.insert(bytes.end(), 2 * 16384, 40);
    cycles(50);
    bytes.insert(bytes.end(), 16384 + 9, 0);
    for (uint8_t threshold : {0, 3}) {
        SCOPED_TRACE(int(threshold));
        ExpectSameDecoding(bytes, {false, false, 'B', 0, threshold}, {10, 14, 150, 200}, threshold);
        ExpectSameDecoding(bytes, {true, true, 'R', 255, threshold}, {10, 14, 150, 200}, threshold);
    }
}

TEST_F(BitLoopTest, LongPulsesOfATapeImageDecodeAsTheirSamples)
{
    // Pulses of a tape image that span many blocks, begin and end anywhere in
    // a block and sit between runs of short pulses: the image's producer
    // tells the reader of their held levels, which converts only the rest of
    // a block and passes the whole blocks inside a level. The decoding is
    // that of the same samples read from a raw file, in either polarity.
    std::mt19937 rng(11);
    std::vector<uint8_t> data;
    for (int piece = 0; piece < 24; piece++) {
        for (uint32_t i = rng() % 400; i > 0; i--)
            data.push_back(uint8_t(rng() % 5 == 0 ? 39 : rng() % 50 == 0 ? 33 : 28));
        uint32_t cycles = piece == 3 ? 0xFFFFFF : piece % 4 == 1 ? 2100 + rng() % 4000 : 2100 + rng() % 3000000;
        data.insert(data.end(), {0, uint8_t(cycles), uint8_t(cycles >> 8), uint8_t(cycles >> 16)});
        if (piece % 5 == 2)
            data.insert(data.end(), {0, 0x00, 0x80, 0x04});     // two long pulses in a row
    }
    const TapeImageSamples made = MakeTapeImage(data);
    const std::vector<uint8_t>& image = made.image;
    const std::vector<uint8_t>& samples = made.samples;
    for (uint8_t invert : {0, 255}) {
        SCOPED_TRACE(int(invert));
        std::vector<uint8_t> raw = samples;
        for (uint8_t& b : raw)
            b ^= invert;
        ExpectSameDecoding(raw, {false, false, 'B', invert, 1}, {13, 18, 157, 179}, 3, &image);
    }
    // Block by block, the converted samples and steps are the image's, and
    // what is passed of a held level after a block holds its last sample.
    UseFakeConsole();
    ASSERT_TRUE(OpenTapeImage(image));
    session.calibration.volumeThreshold = 1;
    SeekEven(0);
    SampleBlock block;
    int64_t at = 0, held = 0;
    while (!session.stop.endOfInput && PrepareSampleBlock(block)) {
        for (uint32_t i = block.next; i < block.end; i++, at++) {
            ASSERT_EQ(samples[size_t(at)], block.samples[i]) << at;
            const int step = i == 0 ? 0 : int(samples[size_t(at)]) - int(samples[size_t(at) - 1]);
            ASSERT_EQ(step > 1, (block.rises[i / 64] >> (i % 64) & 1) != 0) << at;
            ASSERT_EQ(step < -1, (block.falls[i / 64] >> (i % 64) & 1) != 0) << at;
        }
        TakeSamples(block.end - block.next);
        const int64_t passed = PassHeldLevel();
        for (int64_t i = 0; i < passed; i++, at++)
            ASSERT_EQ(samples[size_t(at) - 1], samples[size_t(at)]) << at;
        held += passed;
    }
    EXPECT_EQ(int64_t(samples.size()), at);
    // Most of the image lies in its long pulses' levels.
    EXPECT_GT(held, int64_t(samples.size()) / 2);
    CloseFile(session.sound.soundFile);
}

TEST_F(BitLoopTest, BlocksHoldWhatNextSampleDelivers)
{
    // The converted block of every format, channel and polarity, with the
    // wide and the narrow vector path, equals the samples that NextSample
    // gives for the same bytes, and its masks mark the steps past the
    // threshold and the changes of their kind, and its turn list the
    // changes. The second recording has bytes of 64 to 127 only, so that
    // many of its blocks hold no sample of 0.
    std::vector<uint8_t> random = RandomBytes(2 * 16384 + 7, 5);
    std::vector<uint8_t> narrow = random;
    for (uint8_t& b : narrow)
        b = uint8_t(64 + b % 64);
    // The third has whole blocks of one byte value (of 0 too), alike and
    // not, behind random ones and behind each other, and such a tail.
    std::vector<uint8_t> uniform = RandomBytes(16384, 6);
    for (uint8_t value : {200, 200, 0, 0, 77})
        uniform.insert(uniform.end(), 16384, value);
    uniform.insert(uniform.end(), 5000, 31);
    for (const std::vector<uint8_t>& bytes : {random, narrow, uniform}) {
        for (bool wide : {true, false}) {
            WideConversionScope scope(wide);
            for (bool sixteenBit : {false, true}) {
                for (bool stereo : {false, true}) {
                    for (char channel : {'L', 'R', 'B'}) {
                        for (uint8_t invert : {0, 255}) {
                            SCOPED_TRACE(testing::Message() << wide << sixteenBit << stereo << channel << int(invert));
                            UseFakeConsole();
                            OpenSoundFile("T.RAW", bytes);
                            session.sound.sixteenBit = sixteenBit;
                            session.sound.stereo = stereo;
                            session.options.channel = channel;
                            session.options.invertMask = invert;
                            session.calibration.volumeThreshold = invert ? 0 : 3;
                            SeekEven(0);
                            std::vector<uint8_t> fromBlocks;
                            SampleBlock block;
                            while (!session.stop.endOfInput && PrepareSampleBlock(block)) {
                                const uint8_t* at = block.samples;
                                int threshold = session.calibration.volumeThreshold;
                                char lastKind = 0;
                                for (uint32_t i = block.next; i < block.end; i++) {
                                    auto bitOf = [i](const uint64_t* masks) { return (masks[i / 64] >> (i % 64) & 1) != 0; };
                                    int step = i == 0 ? 0 : int(at[i]) - int(at[i - 1]);
                                    char kind = step > threshold ? 'a' : -step > threshold ? 'd' : 0;
                                    ASSERT_EQ(kind == 'a', bitOf(block.rises)) << i;
                                    ASSERT_EQ(kind == 'd', bitOf(block.falls)) << i;
                                    ASSERT_EQ(kind != 0 && lastKind != 0 && kind != lastKind, bitOf(block.changes)) << i;
                                    if (kind != 0)
                                        lastKind = kind;
                                }
                                // The turn list holds the change bits in order, then its two ends.
                                std::vector<uint16_t> turns;
                                for (uint32_t i = 0; i < block.end; i++) {
                                    if (i % 64 == 0) {
                                        ASSERT_EQ(turns.size(), block.turnsBefore[i / 64]) << i;
                                    }
                                    if (block.changes[i / 64] >> (i % 64) & 1)
                                        turns.push_back(uint16_t(i));
                                }
                                turns.push_back(0xFFFF);
                                turns.push_back(0xFFFF);
                                ASSERT_EQ(turns, std::vector<uint16_t>(block.turns, block.turns + turns.size()));
                                bool zeroFree = std::find(at, at + block.end, 0) == at + block.end;
                                ASSERT_EQ(zeroFree, block.noZeroSample);
                                fromBlocks.insert(fromBlocks.end(), block.samples + block.next, block.samples + block.end);
                                TakeSamples(block.end - block.next);
                            }
                            SeekEven(0);
                            session.stop.endOfInput = false;
                            std::vector<uint8_t> fromNext;
                            while (fromNext.size() < fromBlocks.size())
                                fromNext.push_back(NextSample());
                            EXPECT_EQ(fromNext, fromBlocks);
                            CloseFile(session.sound.soundFile);
                        }
                    }
                }
            }
        }
    }
}

} // namespace
