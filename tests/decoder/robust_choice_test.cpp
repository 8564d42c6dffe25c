// The choice between the classic and the robust reading of a program: a
// classic reading that passes stands against an unsure robust reading that
// agrees with it once lined up across its slips, and gives way to one that
// is sure of a bit it read otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/robust_choice.h"

namespace {

constexpr int32_t programBytes = 100;
constexpr float sure = 20.0f;

// A program of 100 bytes as the classic decoding read it: header and data
// block passed, but not cleanly (so it is weighed, not trusted as it stands).
ScannedProgram ClassicProgram()
{
    ScannedProgram sp;
    sp.headerFrame = 1000;
    sp.header[0] = 0x01;
    sp.header[1] = 0x08;
    sp.header[2] = uint8_t(0x01 + programBytes);
    sp.header[3] = 0x08;
    for (int i = 5; i < 21; i++)
        sp.header[i] = uint8_t('A' + i);
    sp.headerPassed = true;
    sp.hasData = true;
    sp.dataFrame = 5000;
    uint8_t x = 0;
    for (int32_t i = 0; i < programBytes; i++) {
        sp.data.push_back(uint8_t(i * 53 + 7));
        x ^= sp.data.back();
    }
    sp.data.push_back(x);
    sp.dataPassed = true;
    return sp;
}

int BitOf(const std::vector<uint8_t>& bytes, size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

// The robust reading of the same program from bits given one by one (the
// value, its confidence, 0 for an erased bit), unsure as a whole and with
// lost bits inside.
FoundProgram RobustReading(const ScannedProgram& sp, const std::vector<int>& values, const std::vector<float>& confidence)
{
    FoundProgram p;
    p.headerFrame = sp.headerFrame + 10;
    p.dataFrame = sp.dataFrame + 10;
    p.header.assign(sp.header, sp.header + robustHeaderBytes);
    p.headerConfidence.assign(8 * robustHeaderBytes, sure);
    p.hasData = true;
    p.data.assign(values.size() / 8, 0);
    for (size_t k = 0; k < values.size(); k++)
        if (values[k])
            p.data[k / 8] |= uint8_t(0x80 >> (k % 8));
    p.confidence = confidence;
    p.lostBits = true;
    p.how = "the test's reading";
    return p;
}

TEST(RobustChoiceTest, AClassicPassStandsUnlessASureRobustBitSaysOtherwise)
{
    const ScannedProgram base = ClassicProgram();
    const size_t bits = base.data.size() * 8;
    const size_t at = 300;   // where the robust reading goes wrong
    struct Case {
        const char* name;
        bool slip;           // the robust reading lost a bit in a run of erasures there
        bool flip;           // it reads the bit there the other way, surely
        bool crestDecided;   // the classic decoding decided that bit by its crest
        bool lengthError;    // a cycle of a wrong length came in the classic block
        bool classicStands;
    };
    const Case cases[] = {
        {"one bit fewer in a run of erasures: lined up, they agree", true, false, false, false, true},
        {"a sure robust bit read the other way", false, true, false, false, false},
        {"the same, where the classic decoding decided it by its crest", false, true, true, false, true},
        {"agreeing, but the classic bits may have slipped at a wrong length", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedProgram sp = base;
        sp.dataLengthError = c.lengthError;
        if (c.crestDecided)
            sp.dodgy.push_back({uint16_t(at / 8), uint8_t(at % 8), 0});
        std::vector<int> values;
        std::vector<float> confidence;
        for (size_t k = 0; k < bits; k++) {
            if (c.slip && k >= at && k < at + 4) {
                if (k < at + 3) {   // four bits read as three erased ones
                    values.push_back(0);
                    confidence.push_back(0.0f);
                }
                continue;
            }
            values.push_back(BitOf(sp.data, k) ^ (c.flip && k == at ? 1 : 0));
            confidence.push_back(sure);
        }
        while (values.size() < bits) {   // the trailer's first bits behind the block
            values.push_back(0);
            confidence.push_back(sure);
        }
        std::vector<FoundProgram> result = {RobustReading(sp, values, confidence)};
        const std::vector<ScannedProgram> scanned = {sp};
        WeighClassicReadings(scanned, TrustOfClassic(scanned), 3000, result);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].fromClassic, c.classicStands);
        EXPECT_EQ(result[0].confirmed, c.classicStands);
        if (c.classicStands) {
            EXPECT_EQ(result[0].repaired, std::vector<uint8_t>(sp.data.begin(), sp.data.end() - 1));
            EXPECT_LT(result[0].repair.chanceWrong, acceptedChanceWrong);
        }
    }
}

} // namespace
