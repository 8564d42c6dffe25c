// The choice among the robust decoding's readings of one program: the one
// whose whole file is likeliest to be right stands, and a header in doubt
// takes the surest bits of all the readings of it, counted as readings of
// one recording (the surest for a bit less the surest against it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decoder/robust_programs.h"

namespace {

constexpr float sure = 30.0f;
constexpr size_t nameBit = 8 * 6 + 3;   // a bit of the name's second character

// A reading of a program of 4 bytes whose data block passes as read with the
// given chance of a wrong pass, under a header with the given doubt.
FoundProgram Reading(double chanceWrong, double headerDoubt)
{
    FoundProgram p;
    p.header = {0x01, 0x08, 0x05, 0x08, 0x00, 'N', 'A', 'M', 'E'};
    p.header.resize(robustHeaderBytes, ' ');
    p.headerConfidence.assign(8 * robustHeaderBytes, sure);
    p.headerDoubt = headerDoubt;
    p.hasData = true;
    p.data = {1, 2, 3, 4, 4};
    p.repaired = {1, 2, 3, 4};
    p.repair.passed = true;
    p.repair.chanceWrong = chanceWrong;
    p.inStep = true;
    return p;
}

TEST(RobustReadings, TheReadingLikeliestRightAsAWholeStands)
{
    // Data sure, one doubtful bit in the name: written, likely right.
    FoundProgram dataSure = Reading(4e-7, 0.5);
    // Header clear, but the data block passes only by a repair not trusted:
    // it is kept as read, and that fails its checksum.
    FoundProgram headerClear = Reading(0.3, 1e-6);
    headerClear.repair.changes.push_back({});
    // Header clear, data passing as read but a chance pass likely.
    FoundProgram chancePass = Reading(0.4, 1e-6);
    FoundProgram trusted = Reading(5e-4, 5e-4);
    trusted.trusted = true;

    EXPECT_EQ(ChanceRight(headerClear), 0.0);
    EXPECT_NEAR(ChanceRight(dataSure), 0.61, 0.01);
    EXPECT_GT(ScoreOf(dataSure), ScoreOf(chancePass));
    EXPECT_GT(ScoreOf(chancePass), ScoreOf(headerClear));
    EXPECT_GT(ScoreOf(trusted), ScoreOf(dataSure));
}

TEST(RobustReadings, ADoubtfulHeaderTakesTheSurestBitsOfAllItsReadings)
{
    struct Other {
        float confidence;   // another reading's confidence of the doubtful bit
        bool agrees;        // and whether it read the same value
    };
    struct Case {
        const char* what;
        std::vector<Other> others;
        bool trusted;       // the program trusted afterwards
        bool flipped;       // with the bit the other way
    };
    const Case cases[] = {
        {"another reading sure of the bit", {{sure, true}}, true, false},
        {"another reading sure of the other value", {{sure, false}}, true, true},
        {"two sure readings that disagree", {{sure, true}, {sure, false}}, false, false},
        {"no reading sure of it", {{2.0f, true}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundProgram p = Reading(1e-5, 0.3);
        p.headerConfidence[nameBit] = 2.0f;
        std::vector<HeaderLook> readings = {{p.header, p.headerConfidence}};
        for (const Other& o : c.others) {
            HeaderLook other{p.header, std::vector<float>(8 * robustHeaderBytes, sure)};
            other.confidence[nameBit] = o.confidence;
            if (!o.agrees)
                other.bytes[nameBit / 8] ^= uint8_t(0x80 >> (nameBit % 8));
            readings.push_back(other);
        }
        std::vector<uint8_t> expected = p.header;
        if (c.flipped)
            expected[nameBit / 8] ^= uint8_t(0x80 >> (nameBit % 8));
        TakeSurestHeader(p, readings);
        EXPECT_EQ(p.trusted, c.trusted);
        EXPECT_EQ(p.headerDoubt < headerDoubtLimit, c.trusted);
        EXPECT_EQ(p.header, expected);
    }
}

TEST(RobustReadings, ANameCharacterNoNameIsMadeOfStaysAsUnsureAsItsWeakestReading)
{
    // The last character of the name, read by the program's own reading and
    // by one other; a swap of two bits turns its space into a control code.
    constexpr size_t last = 20;
    constexpr uint8_t swapped = 0x10;
    struct Case {
        const char* what;
        uint8_t own;
        float ownConfidence;
        uint8_t other;
        float otherConfidence;
        bool trusted;
        uint8_t taken;
    };
    const Case cases[] = {
        {"the other reading sure of the control code, the own one against it", ' ', 8.0f, swapped, sure, false, ' '},
        {"both read the control code, the own reading unsure", swapped, 6.0f, swapped, sure, false, swapped},
        {"both sure of the control code", swapped, sure, swapped, sure, true, swapped},
        {"the other reading sure of the space", swapped, 8.0f, ' ', sure, true, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundProgram p = Reading(1e-5, 0.9);
        p.header[last] = c.own;
        std::fill_n(p.headerConfidence.begin() + 8 * last, 8, c.ownConfidence);
        HeaderLook other{p.header, std::vector<float>(8 * robustHeaderBytes, sure)};
        other.bytes[last] = c.other;
        std::fill_n(other.confidence.begin() + 8 * last, 8, c.otherConfidence);
        TakeSurestHeader(p, {{p.header, p.headerConfidence}, other});
        EXPECT_EQ(p.trusted, c.trusted);
        EXPECT_EQ(p.header[last], c.taken);
    }
}

} // namespace
