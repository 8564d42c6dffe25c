// What the robust decoding holds compactly must come back exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/rom_tape.h"
#include "encode/encode.h"
#include "support/test_recordings.h"

namespace {

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::vector<float> ReadingLike(size_t bits, size_t rareEvery, uint32_t seed)
{
    // Most bits at a few limits, now and then a value of its own.
    std::mt19937 rng(seed);
    const float limits[] = {30.0f, 16.0f, 8.0f, 2.0f, 0.0f};
    std::vector<float> c(bits);
    for (size_t k = 0; k < bits; k++)
        c[k] = rareEvery > 0 && rng() % rareEvery == 0 ? float(rng() % 100000) / 997.0f : limits[rng() % 5];
    return c;
}

encode::RomFault Fault(int copy, size_t byte, bool lose)
{
    encode::RomFault f;
    f.copy = copy;
    f.byteIndex = byte;
    f.lose = lose;
    return f;
}

} // namespace

TEST(RobustMemoryTest, PackedConfidencesComeBackToTheBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> manyValues(5000);
    for (size_t k = 0; k < manyValues.size(); k++)
        manyValues[k] = float(k) * 0.37f;   // far more values than codes
    struct Case {
        const char* what;
        std::vector<float> confidence;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one bit", {12.5f}},
        {"a reading", ReadingLike(40000, 100, 1)},
        {"a reading of rare values mostly", ReadingLike(40000, 2, 2)},
        {"every value different", manyValues},
        {"signed zeros, infinity and not a number", {0.0f, -0.0f, inf, nan, -0.0f, 0.0f, nan, -inf}},
    };
    for (const Case& c : cases) {
        const PackedConfidences packed = PackConfidences(c.confidence);
        EXPECT_TRUE(SameBits(UnpackConfidences(packed), c.confidence)) << c.what;
        EXPECT_LE(packed.values.size(), size_t(packedOther)) << c.what;
        EXPECT_EQ(packed.codes.size(), c.confidence.size()) << c.what;
    }
    // A reading of a few values takes a byte a bit, not four.
    const PackedConfidences packed = PackConfidences(ReadingLike(40000, 100, 3));
    EXPECT_LT(packed.others.size(), size_t(1000));
}

namespace {

// A tape of programs in the C64's own format with long stretches of noise
// between them: cycles of every length the format knows, each after a gap
// (the pulses of silence or noise that the decoder logs), a few short runs
// of pulses in a row among them, and a copy with a byte lost.
std::vector<RomPulse> NoisyRomTape(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<RomPulse> pulses;
    int64_t at = 1000;
    auto noise = [&](int count) {
        for (int k = 0; k < count; k++) {
            const bool inRow = rng() % 50 == 0;   // a short run in a row
            for (int r = inRow ? int(rng() % 30) : 1; r > 0; r--) {
                const uint32_t length = 14 + rng() % 30;
                at += length;
                pulses.push_back(RomPulse{at, length});
            }
            at += 5 + rng() % 200;   // a gap: the next one does not follow
        }
    };
    encode::EncodeSettings settings;
    settings.romHeaderLeader = 400;
    settings.romDataLeader = 200;
    for (int program = 0; program < 3; program++) {
        noise(3000);
        encode::TapeProgram p = recordings::RandomProgramAt("TRIM" + std::to_string(program), 90, 0xC000, seed + program);
        p.format = encode::TapeFormat::rom;
        if (program == 1)
            p.romFaults = {Fault(2, 30, true)};
        std::vector<encode::Cycle> cycles;
        encode::AppendRomProgramCycles(cycles, p, settings);
        for (const RomPulse& r : PulsesOf(cycles))
            pulses.push_back(RomPulse{at + r.end, r.length});
        at = pulses.back().end + 300;
    }
    noise(3000);
    return pulses;
}

// What a reading of the files says, field by field.
std::vector<std::vector<int64_t>> Account(const std::vector<RomFileRead>& files)
{
    std::vector<std::vector<int64_t>> account;
    auto block = [&](const RomBlockRead& b) {
        std::vector<int64_t> row = {b.position, b.endPosition, b.copySeen[0], b.copySeen[1], int64_t(b.outcome),
                                    b.tapeChecksum};
        row.insert(row.end(), b.bytes.begin(), b.bytes.end());
        for (RomByteSource s : b.source)
            row.push_back(int64_t(s));
        row.insert(row.end(), b.checkFailures.begin(), b.checkFailures.end());
        account.push_back(row);
    };
    for (const RomFileRead& f : files) {
        account.push_back({f.type, f.startAddress, f.endAddress});
        block(f.header);
        for (const RomBlockRead& d : f.data)
            block(d);
    }
    return account;
}

} // namespace

TEST(RobustMemoryTest, TheRomPulseLogLetsGoOfWhatHoldsNoLeaderAndReadsTheSame)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<RomPulse> all = NoisyRomTape(seed);
        const std::vector<RomFileRead> expected = ReadRomFiles(all.data(), all.size());
        ASSERT_EQ(expected.size(), 3u) << seed;
        // The log as the decoder keeps it, read whole and, as the run
        // reads it, up to each program's end and on from there.
        std::vector<RomPulse> log;
        RomLogTrim trim;
        std::vector<RomFileRead> read;
        size_t next = 0;
        for (const RomPulse& p : all) {
            KeepRomPulse(log, trim, p);
            if (next < expected.size() && p.end > expected[next].data.back().endPosition + 5000) {
                std::vector<RomFileRead> part = ReadRomFiles(log.data(), log.size());
                read.insert(read.end(), part.begin(), part.end());
                log.clear();
                next++;
            }
        }
        std::vector<RomFileRead> rest = ReadRomFiles(log.data(), log.size());
        read.insert(read.end(), rest.begin(), rest.end());
        EXPECT_EQ(Account(read), Account(expected)) << seed;

        std::vector<RomPulse> whole;
        RomLogTrim wholeTrim;
        for (const RomPulse& p : all)
            KeepRomPulse(whole, wholeTrim, p);
        EXPECT_EQ(Account(ReadRomFiles(whole.data(), whole.size())), Account(expected)) << seed;
        EXPECT_EQ(wholeTrim.dropped + whole.size(), all.size()) << seed;
        // The noise before the first leader is let go, not held.
        EXPECT_GT(wholeTrim.dropped, 2000u) << seed;
    }
}
