// What the robust decoding holds compactly must come back exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoder/robust_programs.h"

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
