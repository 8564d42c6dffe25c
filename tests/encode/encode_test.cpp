// tests/encode/encode_test.cpp
// The recording synthesizer, checked through an independent reader
// (tape_reader.h): programs must come back byte for byte in every sample
// format, cycles must be exactly as long as intended, per-bit overrides must
// land where they are aimed, and the tool must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "encode/encode.h"
#include "encode/tape_reader.h"
#include "encode/wav_writer.h"
#include "support/run_program.h"

namespace {

using namespace encode;
namespace fs = std::filesystem;

// The ideal length of a 0 in samples, left fractional on purpose: the encoder spreads the rounding
// over the stream, and the reader compares cycles with the ideal values.
double ZeroSamples(const EncodeSettings& s) { return s.sampleRate * s.zeroMicros / 1e6; }
double OneSamples(const EncodeSettings& s) { return s.sampleRate * s.oneMicros / 1e6; }

// Settings not named here keep their defaults, so the tests built on this also exercise the
// default levels and bit lengths.
EncodeSettings QuickSettings(int rate = 44100)
{
    EncodeSettings s;
    s.sampleRate = rate;
    s.pilotBytes = 64;   // enough for the reader, short enough for a fast suite
    s.leadMs = 20;
    s.gapMs = 50;
    return s;
}

// The address, the spare byte and the data are drawn from one generator in this order. Another
// order or an extra draw changes this program and the later ones of the same seed.
TapeProgram RandomProgram(size_t size, std::mt19937& rng, const std::string& name)
{
    TapeProgram p;
    p.name = PetsciiName(name);
    // Gives 0x0400 to 0x43FF. The end address must also fit in 16 bits, so a very long program
    // needs its load address set by the caller.
    p.loadAddress = uint16_t(0x0400 + rng() % 0x4000);
    p.headerSpare = uint8_t(rng());
    for (size_t i = 0; i < size; i++)
        p.data.push_back(uint8_t(rng()));
    return p;
}

std::vector<TapeProgram> RandomPrograms(const std::vector<size_t>& sizes, uint32_t seed)
{
    // One generator runs through the whole list, so equal sizes still give different contents,
    // while the same seed and sizes repeat the list exactly.
    std::mt19937 rng(seed);
    std::vector<TapeProgram> programs;
    for (size_t i = 0; i < sizes.size(); i++)
        programs.push_back(RandomProgram(sizes[i], rng, "PROG " + std::to_string(i)));
    return programs;
}

tapetest::CycleRead Cycles(const std::vector<uint8_t>& levels, const EncodeSettings& s, int threshold = 0)
{
    // The second argument is half the difference between the bit lengths, the limit below which
    // the reader does not end a cycle: at 44.1 kHz (13.98 - 10.01) / 2, about 1.98 samples. The
    // threshold is the slope a step must exceed to count.
    return tapetest::ReadCycles(levels, (OneSamples(s) - ZeroSamples(s)) / 2, threshold);
}

tapetest::TapeRead Tape(const std::vector<uint8_t>& levels, const EncodeSettings& s, int threshold = 0)
{
    // Levels become cycles first, and cycles become bits and programs by their length against the
    // two ideal lengths.
    return tapetest::ReadTape(Cycles(levels, s, threshold).cycles, ZeroSamples(s), OneSamples(s));
}

void ExpectPrograms(const std::vector<TapeProgram>& written, const std::vector<tapetest::ReadProgram>& read)
{
    // The loop below indexes both lists, so unequal counts must stop here. ASSERT leaves just this
    // helper, which has to return void for it; the calling test goes on.
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < written.size(); i++) {
        SCOPED_TRACE("program " + std::to_string(i));
        const TapeProgram& w = written[i];
        const tapetest::ReadProgram& r = read[i];
        EXPECT_EQ(r.begin, w.loadAddress);
        // The header has two bytes for the end address, so the sum is cut to 16 bits before the
        // comparison.
        EXPECT_EQ(r.end, uint16_t(w.loadAddress + w.data.size()));
        EXPECT_EQ(r.spare, w.headerSpare);
        EXPECT_EQ(r.Name(), std::string(w.name.begin(), w.name.end()));
        // Compared as a bool so that a failure does not print thousands of bytes.
        EXPECT_TRUE(r.data == w.data) << "data differs";
        EXPECT_TRUE(r.complete);
        EXPECT_TRUE(r.checksumOk);
    }
}

// ---------------------------------------------------------------- round trips

struct FormatCase {
    int rate;
    int bits;
    int channels;
    Shape shape;
    double noise;
};

TEST(EncodeRoundTrip, ProgramsComeBackInEverySampleFormat)
{
    std::vector<FormatCase> cases;
    // 4 rates, 2 sample sizes, 2 channel counts and 3 signals make 48 recordings.
    for (int rate : {22050, 44100, 48000, 96000})
        for (int bits : {8, 16})
            for (int channels : {1, 2}) {
                cases.push_back({rate, bits, channels, Shape::sine, 0});
                cases.push_back({rate, bits, channels, Shape::softSquare, 0});
                cases.push_back({rate, bits, channels, Shape::sine, 3});
            }
    // Size 0 gives a data block that has nothing but its checksum, and 1 the shortest real one.
    const std::vector<TapeProgram> programs = RandomPrograms({0, 1, 300, 2048}, 7);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bit, " +
                     std::to_string(c.channels) + " ch, " + (c.shape == Shape::sine ? "sine" : "square") +
                     ", noise " + std::to_string(c.noise));
        EncodeSettings s = QuickSettings(c.rate);
        s.bitsPerSample = c.bits;
        s.channels = c.channels;
        s.shape = c.shape;
        s.noise = c.noise;
        // The seed follows from the format, so the noise differs between formats but a failing row
        // fails again in the next run.
        s.noiseSeed = uint64_t(c.rate + c.bits);
        // An empty string means valid settings. Checking first keeps a bad table row from looking
        // like a decoding error.
        ASSERT_EQ(CheckSettings(s), "");
        // With no second program list, a stereo recording carries the same programs in both
        // channels; the loop below checks each channel against the one list.
        tapetest::WavRead wav = tapetest::ReadWav(EncodeRecording(programs, nullptr, s));
        ASSERT_EQ(wav.channels.size(), size_t(c.channels));
        EXPECT_EQ(wav.rate, c.rate);
        EXPECT_EQ(wav.bits, c.bits);
        // Clean: the program's default slope threshold of 1; noisy: one
        // just above the noise, so that it makes no turns.
        int threshold = c.noise > 0 ? int(c.noise) + 1 : 1;
        for (const std::vector<uint8_t>& channel : wav.channels)
            ExpectPrograms(programs, Tape(channel, s, threshold).programs);
    }
}

TEST(EncodeRoundTrip, SignalVariantsStillDecode)
{
    struct Variant {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(EncodeSettings&);
    };
    // A header of 21 bytes is the smallest that holds the addresses, the spare byte and the name
    // (4 + 1 + 16). Without silences, one program's signal runs straight into the next.
    const Variant variants[] = {
        {"inverted", [](EncodeSettings& s) { s.invert = true; }},
        {"DC offset and small amplitude", [](EncodeSettings& s) { s.dcOffset = -90; s.amplitude = 20; }},
        {"other bit lengths, 16 bit", [](EncodeSettings& s) { s.zeroMicros = 180; s.oneMicros = 400; s.bitsPerSample = 16; }},
        {"other pilot byte, short header", [](EncodeSettings& s) { s.pilotByte = 0xAA; s.headerLength = 21; }},
        {"no silences", [](EncodeSettings& s) { s.leadMs = 0; s.gapMs = 0; s.trailerBytes = 0; }},
    };
    const std::vector<TapeProgram> programs = RandomPrograms({5, 200}, 11);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        // At 48 kHz both default bit lengths are fractional, so these variants also go through the
        // spreading of rounding errors.
        EncodeSettings s = QuickSettings(48000);
        v.apply(s);
        ASSERT_EQ(CheckSettings(s), "");
        tapetest::WavRead wav = tapetest::ReadWav(EncodeRecording(programs, nullptr, s));
        ASSERT_EQ(wav.channels.size(), 1u);
        std::vector<uint8_t> levels = wav.channels[0];
        // Turning the signal over swaps troughs and crests, and the reader measures from trough to
        // trough. The levels are therefore checked against an upright recording and then turned
        // back.
        if (s.invert) {
            EncodeSettings upright = s;
            upright.invert = false;
            std::vector<uint8_t> plain = tapetest::ReadWav(EncodeRecording(programs, nullptr, upright)).channels.at(0);
            ASSERT_EQ(plain.size(), levels.size());
            for (size_t i = 0; i < levels.size(); i++)
                ASSERT_EQ(levels[i], 255 - plain[i]) << i;
            // For a byte, flipping all bits equals 255 minus the value: 0x10 becomes 0xEF.
            for (uint8_t& l : levels)
                l ^= 0xFF;
        }
        ExpectPrograms(programs, Tape(levels, s).programs);
    }
}

TEST(EncodeRoundTrip, SixtyKilobyteProgram)
{
    EncodeSettings s = QuickSettings(44100);
    std::vector<TapeProgram> programs = RandomPrograms({61440}, 3);
    // The random address could be as high as 0x43FF, and 61440 (0xF000) bytes from there would run
    // past 0xFFFF. From 0x0801 the end is 0xF801.
    programs[0].loadAddress = 0x0801;
    std::vector<uint8_t> file = EncodeRecording(programs, nullptr, s);
    ExpectPrograms(programs, Tape(tapetest::ReadWav(file).channels.at(0), s).programs);
}

TEST(EncodeRoundTrip, StereoChannelsCarryTheirOwnPrograms)
{
    EncodeSettings s = QuickSettings(44100);
    s.channels = 2;
    s.bitsPerSample = 16;
    // The left channel has 710 data bytes and the right one 50. The encoder must fill up the
    // shorter channel, and the filling must not read as a further program.
    const std::vector<TapeProgram> left = RandomPrograms({10, 700}, 1);
    const std::vector<TapeProgram> right = RandomPrograms({50}, 2);
    tapetest::WavRead wav = tapetest::ReadWav(EncodeRecording(left, &right, s));
    ASSERT_EQ(wav.channels.size(), 2u);
    ExpectPrograms(left, Tape(wav.channels[0], s).programs);
    ExpectPrograms(right, Tape(wav.channels[1], s).programs);
}

// ---------------------------------------------------------------- cycles

TEST(EncodeCycles, TroughsAreTheIntendedDistanceApart)
{
    // Whole lengths must be met exactly; fractional ones (48 kHz: 10.896
    // and 15.216 samples) by whole cycles whose running sum never strays
    // more than half a sample from the ideal. Every cycle has one crest and
    // no step smaller than the minimum, also where the swing is small; so
    // a reader with a slope threshold below that step sees the same.
    for (int rate : {22050, 44100, 48000, 96000, 192000}) {
        for (Shape shape : {Shape::sine, Shape::softSquare}) {
            for (double amplitude : {100.0, 8.0}) {
                SCOPED_TRACE(std::to_string(rate) + (shape == Shape::sine ? " sine" : " square") +
                             ", amplitude " + std::to_string(amplitude));
                EncodeSettings s = QuickSettings(rate);
                s.shape = shape;
                s.amplitude = amplitude;
                ASSERT_EQ(CheckSettings(s), "");
                std::vector<Cycle> cycles;
                std::mt19937 rng(rate);
                // 200 random bytes give 1600 ordinary cycles before the odd ones, so rounding
                // errors have time to add up if the encoder lets them.
                for (int i = 0; i < 200; i++)
                    AppendByteCycles(cycles, uint8_t(rng()), s);
                // The two half samples add up to a whole 21, so the fraction of the running sum
                // afterwards is what it was before them.
                cycles.push_back({9.5});   // odd lengths in the middle of the stream
                cycles.push_back({11.5});
                cycles.push_back({25});
                // The shortest cycle a reader still ends at its trough (and
                // the encoder can build: 3 samples).
                cycles.push_back({std::max(3.0, std::floor((OneSamples(s) - ZeroSamples(s)) / 2) + 1)});
                // Ordinary bytes close the stream to show that the odd cycles did not disturb the
                // timing or the shape of what follows.
                for (int i = 0; i < 4; i++)
                    AppendByteCycles(cycles, 0x5A, s);

                // minStep - 1 is the highest threshold that the smallest permitted step still
                // exceeds, so a single smaller step would be lost to the reader and show up as a
                // flat or a missing turn.
                tapetest::CycleRead read = Cycles(RenderLevels(cycles, s), s, s.minStep - 1);
                // One centre sample comes first, the trough at sample 1 shows
                // at the rise of sample 2; the rise after the last closing
                // trough ends the last cycle.
                ASSERT_EQ(read.cycles.size(), cycles.size());
                EXPECT_EQ(read.firstTrough, 2);
                EXPECT_EQ(read.ignoredTroughs, 0);
                double ideal = 0;
                int64_t measured = 0;
                // The sums are compared, not the single lengths. Five 0 bits at 48 kHz have ideal
                // ends at 10.896, 21.792, 32.688, 43.584 and 54.48, so the measured ends are 11,
                // 22, 33, 44 and 54 and the fifth cycle lasts 10 samples. The 1e-9 allows for the
                // error of adding doubles.
                for (size_t i = 0; i < cycles.size(); i++) {
                    ideal += cycles[i].length;
                    measured += read.cycles[i].length;
                    ASSERT_LE(std::abs(double(measured) - ideal), 0.5 + 1e-9) << "cycle " << i;
                    ASSERT_EQ(read.cycles[i].crests, 1) << "cycle " << i;
                    ASSERT_EQ(read.cycles[i].flats, 0) << "cycle " << i;
                    // Adding a whole number does not change the fraction of the running sum, so a
                    // cycle of whole length must come out exact even between fractional ones.
                    if (cycles[i].length == std::floor(cycles[i].length)) {
                        ASSERT_EQ(read.cycles[i].length, int64_t(cycles[i].length)) << "cycle " << i;
                    }
                }
            }
        }
    }
}

TEST(EncodeCycles, SixteenBitHighBytesAreTheEightBitLevels)
{
    EncodeSettings s8 = QuickSettings(48000);
    // A fractional offset puts the ideal levels between whole ones, so the 8-bit and 16-bit paths
    // would differ here if they rounded in different ways.
    s8.dcOffset = 3.3;
    EncodeSettings s16 = s8;
    s16.bitsPerSample = 16;
    const std::vector<TapeProgram> programs = RandomPrograms({40}, 5);
    tapetest::WavRead a = tapetest::ReadWav(EncodeRecording(programs, nullptr, s8));
    tapetest::WavRead b = tapetest::ReadWav(EncodeRecording(programs, nullptr, s16));
    // These two checks protect the channels[0] accesses in the comparison.
    ASSERT_FALSE(a.channels.empty());
    ASSERT_FALSE(b.channels.empty());
    EXPECT_TRUE(a.channels[0] == b.channels[0]);
}

TEST(EncodeCycles, NoiseIsRepeatableBySeed)
{
    EncodeSettings s = QuickSettings();
    s.noise = 3;
    std::vector<Cycle> cycles;
    AppendByteCycles(cycles, 0x3C, s);
    std::vector<uint8_t> first = RenderLevels(cycles, s);
    // A second rendering with unchanged settings must start the noise over from the seed and not
    // continue where the first one stopped.
    EXPECT_TRUE(first == RenderLevels(cycles, s));
    s.noiseSeed = 99;
    EXPECT_FALSE(first == RenderLevels(cycles, s));
}

TEST(EncodeCycles, PerBitOverridesLandExactlyWhereAimed)
{
    EncodeSettings s = QuickSettings(44100);
    // 10 samples are about 226.76 microseconds and 14 about 317.46. With whole lengths every
    // ordinary cycle has one exact expected value, and any shift caused by an override is visible.
    s.zeroMicros = 10 * 1e6 / 44100;   // whole lengths: 0 = 10 samples, 1 = 14
    s.oneMicros = 14 * 1e6 / 44100;
    TapeProgram p = RandomPrograms({8}, 9)[0];
    // Bit 0 is the first on the tape, the top bit of its byte. A negative crest level in the cycle
    // leaves the crest to the encoder.
    struct Aim {
        size_t byte;
        int bit;
        Cycle cycle;
    };
    // The program has 8 data bytes, 0 to 7, so byte 8 addresses the checksum that follows them.
    const Aim aims[] = {
        {0, 0, {12, 230}},   // in the uncertain band, crest above a 1's
        {0, 1, {12, 180}},   // in the uncertain band, crest below a 0's
        {2, 7, {25, -1}},    // far too long
        {3, 4, {6, -1}},     // far too short
        {4, 3, {10, 255 - s.minStep}},   // highest possible crest
        {5, 2, {14, 1}},     // lowest crest that still counts
        {8, 0, {13, 200}},   // the checksum's first bit
    };
    for (const Aim& a : aims)
        p.overrides.push_back({a.byte, a.bit, a.cycle});

    std::vector<Cycle> cycles = RecordingCycles({p}, s);
    tapetest::CycleRead read = Cycles(RenderLevels(cycles, s), s);
    tapetest::TapeRead tape = tapetest::ReadTape(read.cycles, ZeroSamples(s), OneSamples(s));
    // The far too long and too short cycles must not break up the program, or dataBit below would
    // have nothing to refer to.
    ASSERT_EQ(tape.programs.size(), 1u);
    size_t first = tape.programs[0].dataBit;

    // Bit i of the tape is the reader's cycle i.
    for (const Aim& a : aims) {
        SCOPED_TRACE("byte " + std::to_string(a.byte) + " bit " + std::to_string(a.bit));
        // The index is the first data bit, then 8 for each byte, then the bit. Using at() makes a
        // short reading fail with an exception instead of reading past the end.
        const tapetest::ReadCycle& c = read.cycles.at(first + 8 * a.byte + size_t(a.bit));
        EXPECT_EQ(c.length, int64_t(a.cycle.length));
        // Where the crest was left to the encoder, there is no exact level to compare.
        if (a.cycle.crestLevel >= 0) {
            EXPECT_EQ(c.crest, a.cycle.crestLevel);
        }
        EXPECT_EQ(c.crests, 1);
        EXPECT_EQ(c.flats, 0);
    }
    // Every other bit of the block keeps its ordinary length.
    std::vector<uint8_t> block = p.data;
    // The checksum is the XOR of the data bytes, worked out here without the encoder: it starts at
    // 0 as the last element and takes in each data byte.
    block.push_back(0);
    for (uint8_t b : p.data)
        block.back() ^= b;
    // 9 bytes make 72 bits, of which 7 are aimed at; the other 65 must be untouched.
    for (size_t i = 0; i < 8 * block.size(); i++) {
        bool aimed = false;
        for (const Aim& a : aims)
            aimed |= 8 * a.byte + size_t(a.bit) == i;
        if (aimed)
            continue;
        // The top bit of a byte comes first on the tape, so i % 8 == 0 selects bit 7.
        int64_t expected = (block[i / 8] >> (7 - i % 8)) & 1 ? 14 : 10;
        EXPECT_EQ(read.cycles.at(first + i).length, expected) << "bit " << i;
        EXPECT_EQ(read.cycles.at(first + i).flats, 0) << "bit " << i;
    }
}

TEST(EncodeCycles, CrestLevelsTellZerosFromOnes)
{
    // A 0's crest is lower than a 1's, and a cycle rounded by a sample to
    // keep the timing shows the crest of its bit, not of its length: at
    // 22.05 kHz both bits sometimes last 6 samples, the midpoint. Nor may
    // the crest follow the trough before it or a peak raised by a small
    // swing: each bit has one crest level in the whole stream.
    struct Case {
        int rate;
        Shape shape;
        double amplitude;
        int minStep;
        bool apart;   // the 1's crest is strictly higher
    };
    const Case cases[] = {
        {22050, Shape::sine, 100, 2, true},
        {22050, Shape::softSquare, 100, 2, true},
        {44100, Shape::sine, 100, 2, true},
        // A softened square's crest sits on its flat top once cycles are
        // long enough for their lengths alone to tell the bits apart.
        {44100, Shape::softSquare, 100, 2, false},
        {96000, Shape::sine, 100, 2, true},
        {96000, Shape::softSquare, 100, 2, false},
        // Small swings in big steps: the peak is raised and some troughs lowered.
        {22050, Shape::sine, 8, 8, true},
        {32000, Shape::sine, 4, 3, true},
        {44100, Shape::sine, 20, 8, true},
        {96000, Shape::softSquare, 8, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.shape == Shape::sine ? " sine" : " square") + ", amplitude " +
                     std::to_string(c.amplitude) + ", step " + std::to_string(c.minStep));
        EncodeSettings s = QuickSettings(c.rate);
        s.shape = c.shape;
        s.amplitude = c.amplitude;
        s.minStep = c.minStep;
        ASSERT_EQ(CheckSettings(s), "");
        std::vector<Cycle> cycles;
        std::vector<int> bits;
        std::mt19937 rng(1);
        // 300 random bytes put 2400 bits through many neighbourhoods, so a crest that depends on
        // the cycle before it gets a chance to show.
        for (int i = 0; i < 300; i++) {
            uint8_t b = uint8_t(rng());
            AppendByteCycles(cycles, b, s);
            for (int k = 7; k >= 0; k--)
                bits.push_back((b >> k) & 1);
        }
        tapetest::CycleRead read = Cycles(RenderLevels(cycles, s), s, 1);
        // The loop pairs cycle i with bit i, which makes sense only if no cycle was lost or split.
        ASSERT_EQ(read.cycles.size(), bits.size());
        // One set of crest levels for each bit value. A size of 1 means that all bits of that
        // value share one level throughout the stream.
        std::set<int> crests[2];
        for (size_t i = 0; i < bits.size(); i++)
            crests[bits[i]].insert(read.cycles[i].crest);
        // These must be assertions: taking *begin() of an empty set below would be undefined.
        ASSERT_EQ(crests[0].size(), 1u);
        ASSERT_EQ(crests[1].size(), 1u);
        if (c.apart)
            EXPECT_LT(*crests[0].begin(), *crests[1].begin());
        else
            EXPECT_LE(*crests[0].begin(), *crests[1].begin());
        // Exact levels are pinned for one row alone, the plain 44.1 kHz sine; the other rows need
        // just the order.
        if (c.rate == 44100 && c.shape == Shape::sine && c.amplitude == 100) {
            // The levels quoted to decoder tests.
            EXPECT_EQ(*crests[0].begin(), 209);
            EXPECT_EQ(*crests[1].begin(), 218);
        }
    }
}

TEST(EncodeCycles, RecordingBytesAreTheSameInEveryBuild)
{
    // The FNV-1a hash of whole files. A build that rounds differently (a
    // multiply-add fused or not, excess precision) moves a few samples by a
    // level or a fine step, which changes the hash. The 16-bit rows carry
    // the fine position inside a level, so they see the smallest change;
    // the fractional swing and offset put some ideal levels close to a
    // step, where a second rounding shows.
    struct Case {
        const char* what;
        int rate, bits;
        Shape shape;
        double amplitude, dcOffset, noise;
        // The size of the whole file with its 44 header bytes. The first row has 6176 one-byte
        // samples, and the 22.05 kHz row 3089 samples of two bytes, so both last about 140 ms.
        size_t size;
        uint64_t hash;
    };
    const Case cases[] = {
        {"8-bit 44.1 kHz sine", 44100, 8, Shape::sine, 100, 0, 0, 6220, 0x216265d5e408ef01},
        {"16-bit 22.05 kHz sine, fractional swing", 22050, 16, Shape::sine, 76.05, 2.92, 0, 6222, 0x6f4a1dc164e4b933},
        {"16-bit 96 kHz sine, fractional swing", 96000, 16, Shape::sine, 84.87, 4.32, 0, 26928, 0x6fd194a987acfc22},
        {"16-bit 48 kHz square with noise", 48000, 16, Shape::softSquare, 90, 3.3, 2, 13488, 0x1b05720f7e21e19c},
    };
    // Fields not set here stay at their defaults, as do the settings not named below. A change of
    // such a default can change the hashes as well as the encoder itself can.
    TapeProgram p;
    p.name = PetsciiName("PIN");
    // The data comes from a formula, so the hashes do not depend on the random program helper: 5,
    // 42, 79 and so on, cut to 8 bits.
    for (int i = 0; i < 16; i++)
        p.data.push_back(uint8_t(i * 37 + 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeSettings s;
        s.sampleRate = c.rate;
        s.bitsPerSample = c.bits;
        s.shape = c.shape;
        s.amplitude = c.amplitude;
        s.dcOffset = c.dcOffset;
        s.noise = c.noise;
        // Short pilots, trailer and lead keep the files small while every part of a recording is
        // still present.
        s.pilotBytes = 8;
        s.dataPilotBytes = 2;
        s.trailerBytes = 2;
        s.leadMs = 1;
        s.headerLength = 21;
        ASSERT_EQ(CheckSettings(s), "");
        std::vector<uint8_t> file = EncodeRecording({p}, nullptr, s);
        // FNV-1a starts from this value and, for each byte, does the XOR before the
        // multiplication. The product wraps at 64 bits, which is part of the hash and well defined
        // for unsigned numbers.
        uint64_t hash = 14695981039346656037ull;
        for (uint8_t b : file)
            hash = (hash ^ b) * 1099511628211ull;
        EXPECT_EQ(file.size(), c.size);
        // A failure prints the computed hash in hex, the form in which the table holds it.
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    }
}

// ---------------------------------------------------------------- programs

TEST(EncodeProgram, HeaderLayout)
{
    // 21 is the header with no filler at all, 31 has 10 filler bytes and 192 has 171.
    for (int headerLength : {21, 31, 192}) {
        SCOPED_TRACE(headerLength);
        EncodeSettings s = QuickSettings();
        s.headerLength = headerLength;
        TapeProgram p;
        // 19 characters in lower case: the name must come back in capitals and cut to its first
        // 16, without the xyz.
        p.name = PetsciiName("hello, world 64!xyz");
        p.loadAddress = 0xC000;
        p.headerSpare = 0x5A;
        // 0x123 bytes from 0xC000 end at 0xC123, so the end address appears below as 0x23, 0xC1.
        p.data.assign(0x123, 0xEA);
        tapetest::TapeRead tape = Tape(RenderLevels(RecordingCycles({p}, s), s), s);
        ASSERT_EQ(tape.programs.size(), 1u);
        const tapetest::ReadProgram& r = tape.programs[0];
        EXPECT_EQ(r.Name(), "HELLO, WORLD 64!");
        // headerBit is the position of the first address bit, so byte k of the header starts 8 * k
        // bits later.
        size_t at = r.headerBit;
        const int fields[] = {0x00, 0xC0, 0x23, 0xC1, 0x5A};
        for (size_t k = 0; k < 5; k++)
            EXPECT_EQ(tapetest::ByteAt(tape.bits, at + 8 * k), fields[k]) << k;
        // The addresses, the spare byte and the name fill bytes 0 to 20; the rest is spaces. With
        // a header of 21 bytes the loop does not run.
        for (size_t k = 21; k < size_t(headerLength); k++)
            ASSERT_EQ(tapetest::ByteAt(tape.bits, at + 8 * k), ' ') << k;
        // The data block's pilot follows the header's last byte at once.
        EXPECT_EQ(tapetest::ByteAt(tape.bits, at + 8 * size_t(headerLength)), s.pilotByte);
        // Between the header and the data lie the data pilot and 10 bytes of sync, the 80 bits.
        EXPECT_EQ(r.dataBit, at + 8 * size_t(headerLength + s.dataPilotBytes + 10));
    }
}

TEST(EncodeProgram, ForcedChecksumAndCutOff)
{
    EncodeSettings s = QuickSettings();
    std::vector<TapeProgram> programs = RandomPrograms({30, 30}, 4);

    std::vector<TapeProgram> bad = programs;
    uint8_t sum = 0;
    for (uint8_t b : bad[0].data)
        sum ^= b;
    // Flipping one bit of the right checksum makes it wrong whatever the random data are.
    bad[0].checksum = uint8_t(sum ^ 0x10);
    std::vector<tapetest::ReadProgram> read = Tape(RenderLevels(RecordingCycles(bad, s), s), s).programs;
    ASSERT_EQ(read.size(), 2u);
    // A wrong checksum leaves the program complete; the two flags are independent, and the next
    // program is not affected.
    EXPECT_TRUE(read[0].complete);
    EXPECT_FALSE(read[0].checksumOk);
    EXPECT_TRUE(read[1].checksumOk);

    // Cut after 12 data bytes, after all 30, and after the checksum: the
    // recording stops there, the second program is never written.
    for (size_t cut : {size_t(12), size_t(30), size_t(31)}) {
        SCOPED_TRACE(cut);
        std::vector<TapeProgram> cutPrograms = programs;
        // The cut counts bytes of the data block including the checksum, so with 30 data bytes a
        // cut of 31 keeps all of it.
        cutPrograms[0].cutAfter = cut;
        tapetest::TapeRead tape = Tape(RenderLevels(RecordingCycles(cutPrograms, s), s), s);
        ASSERT_EQ(tape.programs.size(), 1u);
        // The bits must end exactly at the cut, with no trailer behind it.
        EXPECT_EQ(tape.bits.size() - tape.programs[0].dataBit, 8 * cut);
        // A program is complete only with its checksum byte; all 30 data bytes without it are not
        // enough.
        EXPECT_EQ(tape.programs[0].complete, cut == 31);
        // This form of std::equal takes its length from the data read back and compares them with
        // the start of the original, which has to be at least as long.
        EXPECT_TRUE(std::equal(tape.programs[0].data.begin(), tape.programs[0].data.end(),
                               programs[0].data.begin()));
    }
}

TEST(EncodeProgram, PrgFilesAndNames)
{
    // Without two bytes there is no load address, and so no program. Exactly two bytes are a valid
    // program with no data.
    EXPECT_FALSE(ProgramFromPrg({}));
    EXPECT_FALSE(ProgramFromPrg({0x01}));
    std::optional<TapeProgram> empty = ProgramFromPrg({0x01, 0x08});
    // An empty optional must stop the test before the dereferences that follow.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->loadAddress, 0x0801);
    EXPECT_TRUE(empty->data.empty());
    std::optional<TapeProgram> p = ProgramFromPrg({0x00, 0xC0, 1, 2, 3});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->loadAddress, 0xC000);
    EXPECT_EQ(p->data, (std::vector<uint8_t>{1, 2, 3}));

    auto text = [](const std::array<uint8_t, nameLength>& n) { return std::string(n.begin(), n.end()); };
    EXPECT_EQ(text(PetsciiName("")), std::string(16, ' '));
    EXPECT_EQ(text(PetsciiName("game_v2 [x]")), "GAME_V2 [X]     ");
    // The four characters outside the range each become a question mark. The literal is split
    // because \x7f followed by b would be read as one longer hex escape.
    EXPECT_EQ(text(PetsciiName("a~{}\x7f" "b")), "A????B          ");
    EXPECT_EQ(text(PetsciiName("abcdefghijklmnopqrstuvwxyz")), "ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(IsPetsciiText("Hello, World 2!"));
    EXPECT_FALSE(IsPetsciiText("tilde~"));
}

// ---------------------------------------------------------------- WAV bytes

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> Ascii(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

TEST(EncodeWav, StandardHeaderBytes)
{
    std::vector<uint8_t> expected = Ascii("RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 + 3 - 8 = 39. The three sample bytes
    // get no padding at the end.
    Append(expected, Bytes({39, 0, 0, 0}));
    Append(expected, Ascii("WAVEfmt "));
    // 0x44, 0xAC is 44100 with the low byte first. It stands twice because with 8-bit mono the
    // byte rate equals the sample rate.
    Append(expected, Bytes({16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 1, 0, 8, 0}));
    Append(expected, Ascii("data"));
    Append(expected, Bytes({3, 0, 0, 0, 0x80, 0x10, 0xF0}));
    EXPECT_EQ(WavBytes(StandardLayout(44100, 1, 8), Bytes({0x80, 0x10, 0xF0})), expected);

    // 16-bit stereo at 96 kHz: byte rate 384000, block align 4.
    std::vector<uint8_t> wav = WavBytes(StandardLayout(96000, 2, 16), std::vector<uint8_t>(8));
    // The slice runs from the channel count to the bits per sample. 0x017700 is 96000 and 0x05DC00
    // is 384000, which is 96000 * 2 channels * 2 bytes.
    EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 22, wav.begin() + 36),
              Bytes({2, 0, 0x00, 0x77, 0x01, 0, 0x00, 0xDC, 0x05, 0, 4, 0, 16, 0}));
}

TEST(EncodeWav, HeaderVariants)
{
    const std::vector<uint8_t> samples = Bytes({1, 2, 3, 4});
    // Reads n bytes at an offset with the low byte first, so the checks can name fields by their
    // position in the file.
    auto field = [](const std::vector<uint8_t>& b, size_t at, int n) { return tapetest::Le(b, at, n); };
    auto id = [](const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); };

    WavLayout fmt18 = StandardLayout(22050, 1, 8);
    // The longer fmt chunk ends in a 2-byte extension size at offset 36, which moves the data
    // chunk from 36 to 38 and the samples from 44 to 46.
    fmt18.fmt18 = true;
    std::vector<uint8_t> a = WavBytes(fmt18, samples);
    EXPECT_EQ(field(a, 16, 4), 18u);
    EXPECT_EQ(field(a, 36, 2), 0u);   // extension size
    EXPECT_EQ(id(a, 38), "data");
    EXPECT_EQ(a.size(), 46u + 4u);

    WavLayout chunks = StandardLayout(22050, 1, 8);
    // INFO, ISFT and the size take 12 bytes and the text 3, which makes the odd 15 that calls for
    // padding.
    std::vector<uint8_t> list = Ascii("INFOISFT");
    Append(list, Bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
    chunks.beforeFmt.push_back({"LIST", list});   // 15 bytes: padded
    chunks.afterFmt.push_back({"fact", Bytes({4, 0, 0, 0})});
    std::vector<uint8_t> b = WavBytes(chunks, samples);
    // The offsets add up from 12: LIST takes 8 + 15 + 1 pad = 24 and puts fmt at 36, fmt takes 8 +
    // 16 and puts fact at 60, and fact takes 8 + 4 and puts data at 72. The chunk's size field
    // says 15, without the pad byte.
    EXPECT_EQ(id(b, 12), "LIST");
    EXPECT_EQ(field(b, 16, 4), 15u);
    EXPECT_EQ(b[20 + 15], 0);         // pad byte
    EXPECT_EQ(id(b, 36), "fmt ");
    EXPECT_EQ(id(b, 60), "fact");
    EXPECT_EQ(id(b, 72), "data");
    // Unlike the chunk's own size, the RIFF size does count the pad byte.
    EXPECT_EQ(field(b, 4, 4), b.size() - 8);
    tapetest::WavRead parsed = tapetest::ReadWav(b);
    ASSERT_EQ(parsed.channels.size(), 1u);
    EXPECT_EQ(parsed.channels[0], samples);

    WavLayout odd = StandardLayout(11025, 1, 8);
    // Values that the encoder itself would not produce: the layout writer has to put them down as
    // given and still derive the other fields. A frame is 6 * 24 / 8 = 18 bytes, so the byte rate
    // is the sample rate times 18.
    odd.formatTag = 3;
    odd.channels = 6;
    odd.bitsPerSample = 24;
    odd.sampleRate = 123456;
    std::vector<uint8_t> c = WavBytes(odd, samples);
    EXPECT_EQ(field(c, 20, 2), 3u);
    EXPECT_EQ(field(c, 22, 2), 6u);
    EXPECT_EQ(field(c, 24, 4), 123456u);
    EXPECT_EQ(field(c, 28, 4), 123456u * 18);
    EXPECT_EQ(field(c, 32, 2), 18u);
    EXPECT_EQ(field(c, 34, 2), 24u);

    WavLayout cut = StandardLayout(44100, 1, 8);
    cut.truncateTo = 30;
    std::vector<uint8_t> d = WavBytes(cut, samples);
    EXPECT_EQ(d.size(), 30u);
    EXPECT_EQ(field(d, 4, 4), 44u + 4u - 8u);   // the sizes still claim the whole file
}

TEST(EncodeWav, PcmInterleavesChannels)
{
    // The outer list is the channels, the inner one their samples. The output takes one sample
    // from each channel in turn, so 0x1234 of the first channel comes third.
    std::vector<std::vector<int16_t>> channels = {{-32768, 0x1234}, {32767, -2}};
    EXPECT_EQ(PcmBytes(channels, 16), Bytes({0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 0xFE, 0xFF}));
    // 8-bit samples are unsigned with the middle at 0x80, so each is the high byte plus 0x80: 0x12
    // gives 0x92, and -2 has the high byte 0xFF and gives 0x7F.
    EXPECT_EQ(PcmBytes(channels, 8), Bytes({0x00, 0xFF, 0x92, 0x7F}));
}

// ---------------------------------------------------------------- files and the tool

std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EncodeFiles, AtomicWriteLeavesOnlyTheFinishedFile)
{
    TempDirectory dir;
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(dir / "out.wav", Bytes({1, 2, 3}), error)) << error;
    // The second write is shorter, which shows that it replaces the file and does not write over
    // its start.
    ASSERT_TRUE(WriteFileAtomic(dir / "out.wav", Bytes({4, 5}), error)) << error;
    EXPECT_EQ(ReadFileBytes(dir / "out.wav"), Bytes({4, 5}));
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"out.wav"});

    EXPECT_FALSE(WriteFileAtomic(dir / "missing/out.wav", Bytes({1}), error));
    EXPECT_NE(error.find("missing/out.wav"), std::string::npos) << error;
    // A directory of that name stands in the way, so the write must fail, and the listing below
    // shows that nothing else was left behind.
    fs::create_directory(dir / "taken");
    EXPECT_FALSE(WriteFileAtomic(dir / "taken", Bytes({1}), error));
    EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"out.wav", "taken"}));
}

BinaryRun RunTool(const std::vector<std::string>& arguments) { return RunBinary(ORVENDA_ENCODE_BINARY, arguments); }

// The reverse of ProgramFromPrg: the load address, low byte first, then the data.
std::vector<uint8_t> PrgBytes(const TapeProgram& p)
{
    std::vector<uint8_t> bytes = {uint8_t(p.loadAddress), uint8_t(p.loadAddress >> 8)};
    Append(bytes, p.data);
    return bytes;
}

TEST(EncodeTool, WritesProgramsThatReadBack)
{
    TempDirectory dir;
    std::vector<TapeProgram> programs = RandomPrograms({100, 0, 20, 5}, 21);
    const char* files[] = {"first game.prg", "second.PRG", "third", "fourth.prg"};
    for (size_t i = 0; i < 4; i++)
        WriteFileBytes(dir / files[i], PrgBytes(programs[i]));
    // What the tool is expected to make of the names: the file name in capitals without its
    // extension, the text after --name, or spaces for --nameless.
    programs[0].name = PetsciiName("FIRST GAME");
    programs[1].name = PetsciiName("Renamed");
    programs[2].name = PetsciiName("");
    programs[3].name = PetsciiName("FOURTH");
    // A PRG file has no place for the spare header byte, so the random value is lost on the way
    // and the tool writes 0.
    for (TapeProgram& p : programs)
        p.headerSpare = 0;

    // Options stand before, between and after the files, and a value follows either a space or an
    // equals sign. --name and --nameless act on the next file, and --right sends the files after
    // it to the right channel.
    BinaryRun run = RunTool({"--rate", "48000", "--bits=16", dir / "tape.wav", dir / files[0], "--name",
                                "renamed", dir / files[1], "--nameless", dir / files[2], "--right",
                                dir / files[3], "--noise", "2", "--seed", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    tapetest::WavRead wav = tapetest::ReadWav(ReadFileBytes(dir / "tape.wav"));
    // No --stereo was given; --right is enough to make the recording stereo.
    ASSERT_EQ(wav.channels.size(), 2u);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.bits, 16);
    EncodeSettings s;
    s.sampleRate = 48000;
    // The slope threshold of 4 lies above the noise of 2, so the noise makes no turns of its own.
    ExpectPrograms({programs[0], programs[1], programs[2]}, Tape(wav.channels[0], s, 4).programs);
    ExpectPrograms({programs[3]}, Tape(wav.channels[1], s, 4).programs);

    // Any name but *.wav gives raw 8-bit mono samples, the same levels.
    run = RunTool({dir / "tape.raw", dir / files[3], "--pilot", "40"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ExpectPrograms({programs[3]}, Tape(ReadFileBytes(dir / "tape.raw"), s).programs);
}

// The 16-bit values that libsndfile reads from a sound file, interleaved.
std::vector<int16_t> LibrarySamples(const std::string& path, int& channels, int& rate)
{
    // libsndfile wants the format field to be 0 when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives an empty list and leaves channels and rate as they were, so the
    // caller has to check for that.
    if (sound == nullptr)
        return {};
    channels = info.channels;
    rate = info.samplerate;
    std::vector<int16_t> samples(size_t(info.frames) * size_t(info.channels));
    // The read function counts frames, not single samples, so its result is multiplied by the
    // channels. The list shrinks to what was really read if that is less than the header promised.
    samples.resize(size_t(sf_readf_short(sound, samples.data(), info.frames)) * size_t(info.channels));
    sf_close(sound);
    return samples;
}

TEST(EncodeTool, FlacNameGivesTheSamplesOfTheWavFile)
{
    TempDirectory dir;
    WriteFileBytes(dir / "game.prg", PrgBytes(RandomPrograms({300}, 3)[0]));
    struct Case { std::vector<std::string> options; };
    const Case cases[] = {{{"--bits", "16", "--stereo", "--noise", "3"}}, {{"--rate", "22050"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        // The name in capitals also shows that the extension is recognised in either case.
        for (const char* name : {"tape.wav", "TAPE.FLAC"}) {
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {dir / name, dir / "game.prg"});
            BinaryRun run = RunTool(args);
            ASSERT_EQ(run.exitCode, 0) << run.errors;
        }
        std::vector<uint8_t> flac = ReadFileBytes(dir / "TAPE.FLAC");
        ASSERT_GE(flac.size(), 4u);
        EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
        int wavChannels = 0, wavRate = 0, flacChannels = 0, flacRate = 0;
        std::vector<int16_t> wav = LibrarySamples(dir / "tape.wav", wavChannels, wavRate);
        // Two files that both fail to open would give two equal empty lists, so this check is
        // needed before the comparison means anything.
        ASSERT_FALSE(wav.empty());
        EXPECT_EQ(LibrarySamples(dir / "TAPE.FLAC", flacChannels, flacRate), wav);
        EXPECT_EQ(flacChannels, wavChannels);
        EXPECT_EQ(flacRate, wavRate);
    }
}

TEST(EncodeTool, BadInputFailsWithOneLineAndNoOutput)
{
    TempDirectory dir;
    WriteFileBytes(dir / "good.prg", Bytes({0x01, 0x08, 0xA9, 0x00}));
    WriteFileBytes(dir / "short.prg", Bytes({0x01}));
    // The fill byte also forms the load address, 0x0101. With 0xFF00 data bytes the end would be
    // 0x10001, beyond the 16-bit address range.
    WriteFileBytes(dir / "big.prg", std::vector<uint8_t>(2 + 0xFF00, 0x01));   // from $0101 past $FFFF
    const std::string out = dir / "out.wav";
    const std::string good = dir / "good.prg";
    // mentions is a piece of text that the error line must contain, so the message has to name the
    // file or option at fault.
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    // In the row with --rate and no number, the option takes the output path as its value and
    // fails on that. 400 microseconds for a 0 is longer than a 1, and an offset of 100 with a
    // swing of 100 leaves the range of the levels. A --name at the very end has no file to apply
    // to.
    const Case cases[] = {
        {{out, dir / "missing.prg"}, "missing.prg"},
        {{out, dir / "short.prg"}, "short.prg"},
        {{out, dir / "big.prg"}, "big.prg"},
        {{dir / "no/such/dir/out.wav", good}, "no/such/dir"},
        {{"--rate", "1000", out, good}, "--rate"},
        {{"--bits", "12", out, good}, "--bits"},
        {{"--amplitude", "loud", out, good}, "--amplitude"},
        {{"--dc-offset", "100", "--amplitude", "100", out, good}, "range"},
        {{"--zero-us", "400", out, good}, "bit lengths"},
        {{"--shape", "saw", out, good}, "--shape"},
        {{"--bogus", out, good}, "--bogus"},
        {{"--rate", out, good}, "--rate"},
        {{"--bits", "16", dir / "out.raw", good}, "raw"},
        {{out}, ".PRG"},
        {{out, good, "--name", "X"}, "--name"},
        {{"--tap-version", "3", dir / "out.tap", good}, "--tap-version"},
        {{"--ntsc", out, good}, ".tap"},
        {{"--raw", dir / "OUT.TAP", good}, "tape image"},
        {{dir / "out.tap", good, "--right", good}, "--right"},
    };
    for (const Case& c : cases) {
        std::string line = c.args[0];
        for (size_t i = 1; i < c.args.size(); i++)
            line += " " + c.args[i];
        SCOPED_TRACE(line);
        BinaryRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // rfind with position 0 can match at the very start alone, so this tests for a prefix.
        EXPECT_EQ(run.errors.rfind("orvenda-encode: ", 0), 0u) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(c.mentions), std::string::npos) << run.errors;
        // The directory still holds just the three inputs: neither an output nor a temporary file
        // remains after a failure.
        EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{"big.prg", "good.prg", "short.prg"}));
    }

    // An existing output stays as it was.
    WriteFileBytes(out, Bytes({7, 7}));
    EXPECT_EQ(RunTool({out, dir / "short.prg"}).exitCode, 2);
    EXPECT_EQ(ReadFileBytes(out), Bytes({7, 7}));
}

TEST(EncodeTool, HelpListsTheOptions)
{
    TempDirectory dir;
    BinaryRun run = RunTool({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // The help is expected in output, not in errors. A new option has to be added to this list by
    // hand to be covered.
    for (const char* option : {"--rate", "--bits", "--stereo", "--right", "--amplitude", "--dc-offset",
                               "--invert", "--noise", "--seed", "--shape", "--zero-us", "--one-us",
                               "--pilot", "--data-pilot", "--trailer", "--gap", "--lead", "--header-length",
                               "--raw", "--name", "--nameless", "--tap-version", "--ntsc", ".tap"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

}  // namespace
