// Several takes' readings of one tape: matched by header and by their place,
// and combined bit by bit where each take lost bits elsewhere, a dropout's
// count of lost bits guessed wrong on one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/takes.h"

namespace {

std::vector<uint8_t> HeaderOf(const std::string& name, uint16_t begin, uint16_t size)
{
    std::vector<uint8_t> header(robustHeaderBytes, 0x20);
    uint16_t end = uint16_t(begin + size);
    header[0] = uint8_t(begin);
    header[1] = uint8_t(begin >> 8);
    header[2] = uint8_t(end);
    header[3] = uint8_t(end >> 8);
    header[4] = 0;
    for (size_t k = 0; k < name.size(); k++)
        header[5 + k] = uint8_t(name[k]);
    return header;
}

// The data bytes and their checksum.
std::vector<uint8_t> DataOf(uint16_t size, uint8_t seed)
{
    std::vector<uint8_t> data;
    uint8_t sum = 0;
    for (uint16_t k = 0; k < size; k++) {
        data.push_back(uint8_t(seed * 37 + k * 11 + (k >> 3)));
        sum ^= data.back();
    }
    data.push_back(sum);
    return data;
}

// A reading of the data with the bits [from, from + lost) gone in a dropout
// that left `erased` erased bits in their place; the bits behind follow, and
// the block holds as many bits as it should.
TakeReading ReadingWithDropout(const std::string& name, uint16_t size, uint8_t seed, size_t from, size_t lost,
                               size_t erased)
{
    TakeReading r;
    r.header = HeaderOf(name, 0x801, size);
    r.hasData = true;
    std::vector<uint8_t> truth = DataOf(size, seed);
    std::vector<int> bits;
    std::vector<float> confidence;
    for (size_t k = 0; k < 8 * truth.size(); k++) {
        if (k == from)
            for (size_t e = 0; e < erased; e++) {
                bits.push_back(0);
                confidence.push_back(0.0f);
            }
        if (k >= from && k < from + lost)
            continue;
        bits.push_back((truth[k / 8] >> (7 - k % 8)) & 1);
        confidence.push_back(20.0f);
    }
    bits.resize(8 * truth.size(), 0);
    confidence.resize(8 * truth.size(), 0.0f);
    r.data.assign(truth.size(), 0);
    for (size_t k = 0; k < bits.size(); k++)
        if (bits[k])
            r.data[k / 8] |= uint8_t(0x80 >> (k % 8));
    r.confidence = KeptFrom(confidence);
    return r;
}

TakeReading Clean(const std::string& name, uint16_t size, uint8_t seed)
{
    TakeReading r = ReadingWithDropout(name, size, seed, 0, 0, 0);
    r.inStep = true;
    r.trusted = true;
    r.good = DataOf(size, seed);
    r.good.pop_back();
    return r;
}

TakeResult TakeOf(std::vector<TakeReading> readings)
{
    TakeResult take;
    take.readings = std::move(readings);
    return take;
}

TEST(TakesTest, DropoutsOnEachTakeCombineIntoTheRecordedBits)
{
    struct Case {
        const char* name;
        size_t erasedFirst;    // erased bits the first take's dropout of 40 bits left
        size_t erasedSecond;   // the same for the second take's dropout of 30 bits
        int decided;           // bits the second take decided: the 40, and those pushed off the first's end
    };
    const Case cases[] = {
        {"counts right", 40, 30, 40},
        {"first count 3 too many", 43, 30, 43},
        {"first count 2 too few, second 4 too many", 38, 34, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TakeResult> takes = {TakeOf({ReadingWithDropout("GAME", 60, 3, 100, 40, c.erasedFirst)}),
                                         TakeOf({ReadingWithDropout("GAME", 60, 3, 300, 30, c.erasedSecond)})};
        std::vector<MergedProgram> merged = MergeTakes(takes);
        ASSERT_EQ(merged.size(), 1u);
        const RobustBlock& data = merged[0].combined.data;
        EXPECT_EQ(data.bytes, DataOf(60, 3));
        EXPECT_EQ(data.erasedBits, 0);
        EXPECT_EQ(merged[0].decidedBits[1], c.decided);
        EXPECT_EQ(merged[0].standing, -1);
    }
}

// A take that read a bit too many where the others lost none slipped
// there: the bit does not come into the combined reading.
TEST(TakesTest, ABitOneTakeAloneHasWhereNoneWasLostIsLeftOut)
{
    TakeReading slipped = ReadingWithDropout("GAME", 60, 3, 300, 30, 30);
    std::vector<float> leanings = Unkept(slipped.confidence);
    for (size_t k = 0; k < leanings.size(); k++)
        leanings[k] *= (slipped.data[k / 8] >> (7 - k % 8)) & 1 ? 1.0f : -1.0f;
    leanings.insert(leanings.begin() + 200, leanings[200] > 0 ? -20.0f : 20.0f);
    leanings.pop_back();
    for (size_t k = 0; k < leanings.size(); k++) {
        uint8_t mask = uint8_t(0x80 >> (k % 8));
        slipped.data[k / 8] = uint8_t(leanings[k] > 0 ? slipped.data[k / 8] | mask : slipped.data[k / 8] & ~mask);
        slipped.confidence[k] = KeptFrom({leanings[k] > 0 ? leanings[k] : -leanings[k]})[0];
    }
    std::vector<TakeResult> takes = {TakeOf({ReadingWithDropout("GAME", 60, 3, 100, 40, 40)}), TakeOf({slipped})};
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 1u);
    std::vector<uint8_t> expected = DataOf(60, 3);
    // The last bit went behind the block with the slip; the first take lost
    // none there, so only that bit may differ.
    std::vector<uint8_t> got = merged[0].combined.data.bytes;
    got.back() = uint8_t(got.back() & 0xFE);
    expected.back() = uint8_t(expected.back() & 0xFE);
    EXPECT_EQ(got, expected);
}

TEST(TakesTest, ProgramsAreMatchedByHeaderAndByTheirPlace)
{
    // The main input lost the second program's name and addresses; the
    // take lost the fourth program altogether and holds one before the first.
    TakeReading garbled = Clean("SECOND", 20, 2);
    for (size_t k = 0; k < 21; k++)
        garbled.header[k] ^= 0x5A;
    garbled.trusted = false;
    std::vector<TakeResult> takes = {
        TakeOf({Clean("FIRST", 20, 1), garbled, Clean("THIRD", 20, 3), Clean("FOURTH", 20, 4)}),
        TakeOf({Clean("ZERO", 20, 9), Clean("FIRST", 20, 1), Clean("SECOND", 20, 2), Clean("THIRD", 20, 3)})};
    takes[0].readings[0].headerFrame = 1000;
    takes[0].readings[1].headerFrame = 2000;
    takes[0].readings[2].headerFrame = 3000;
    takes[0].readings[3].headerFrame = 4000;
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 5u);
    const std::vector<std::vector<int>> expected = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, -1}};
    for (size_t k = 0; k < merged.size(); k++) {
        EXPECT_EQ(merged[k].readingOf, expected[k]) << k;
        if (k > 0) {
            EXPECT_LT(merged[k - 1].headerFrame, merged[k].headerFrame) << k;
        }
    }
    EXPECT_EQ(merged[2].standing, 1);   // the take passed the program the main input garbled
    EXPECT_EQ(takes[1].outcome, TakeOutcome::used);
}

// Names one character apart are other programs when their addresses differ.
TEST(TakesTest, HeadersOfLikeNamesAndOtherAddressesAreNotMatched)
{
    std::vector<TakeResult> takes = {TakeOf({Clean("PROG3", 20, 1), Clean("PROG4", 24, 2)}),
                                     TakeOf({Clean("PROG4", 24, 2)})};
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].readingOf, (std::vector<int>{0, -1}));
    EXPECT_EQ(merged[1].readingOf, (std::vector<int>{1, 0}));
}

TEST(TakesTest, ATakeWithoutAHeaderInCommonIsOfAnotherTape)
{
    std::vector<TakeResult> takes = {TakeOf({Clean("FIRST", 20, 1)}), TakeOf({Clean("OTHER", 30, 5)}),
                                     TakeOf({})};
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].standing, 0);
    EXPECT_EQ(takes[1].outcome, TakeOutcome::otherTape);
    EXPECT_EQ(takes[2].outcome, TakeOutcome::noPrograms);
}

// A dropout fades in and out: the bits a take read beside it, faint and
// often wrong, and a header whose dropout the take miscounted, do not
// outvote the takes that read those bits clearly.
TEST(TakesTest, TheFaintEdgesOfADropoutAndAMiscountedHeaderAreLinedUp)
{
    // Data: the first take counted 3 bits too many in its dropout of 40 and
    // read the 60 bits behind it faintly, the wrong way.
    TakeReading faint = ReadingWithDropout("GAME", 60, 3, 100, 40, 43);
    std::vector<float> confidence = Unkept(faint.confidence);
    for (size_t k = 143; k < 203; k++) {
        faint.data[k / 8] ^= uint8_t(0x80 >> (k % 8));
        confidence[k] = 4.0f;
    }
    faint.confidence = KeptFrom(confidence);
    // Header: the second take lost 10 bits of the filler behind the name and
    // left 8 erased in their place, so that the bits behind came 2 early.
    TakeReading miscounted = ReadingWithDropout("GAME", 60, 3, 300, 30, 30);
    const std::vector<uint8_t> header = miscounted.header;
    std::vector<float> headerConfidence(8 * header.size(), 40.0f);
    for (size_t k = 176; k < 8 * header.size(); k++) {
        size_t from = k < 184 ? k : k + 2;
        int bit = k < 184 || from >= 8 * header.size() ? 0 : (header[from / 8] >> (7 - from % 8)) & 1;
        uint8_t mask = uint8_t(0x80 >> (k % 8));
        miscounted.header[k / 8] = uint8_t(bit ? miscounted.header[k / 8] | mask : miscounted.header[k / 8] & ~mask);
        if (k < 184)
            headerConfidence[k] = 0.0f;
    }
    miscounted.headerConfidence = KeptFrom(headerConfidence);
    std::vector<TakeResult> takes = {TakeOf({faint}), TakeOf({miscounted})};
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].combined.data.bytes, DataOf(60, 3));
    EXPECT_FALSE(merged[0].combined.data.slipRisk);   // every take was lined up without doubt
    EXPECT_EQ(merged[0].combined.header.bytes, header);
}

// A take whose data block passes its checksum as read but whose name it
// read unclearly is not trusted alone; under the header the takes read
// together it is, where the takes' bits combined fail: its bytes stand.
TEST(TakesTest, APassingBlockUnderAnUnclearHeaderIsJudgedUnderTheCombinedOne)
{
    TakeReading unclearName = Clean("GAME", 60, 3);
    unclearName.trusted = false;
    unclearName.good.clear();
    std::vector<float> headerConfidence(8 * robustHeaderBytes, 20.0f);
    for (size_t k = 8 * 5; k < 8 * 9; k++)
        headerConfidence[k] = 2.0f;
    unclearName.headerConfidence = KeptFrom(headerConfidence);
    unclearName.confidence = KeptFrom(std::vector<float>(8 * 61, 20.0f));
    // The other take read three bits of one bit position the wrong way, and
    // surely: together the takes fail, and no repair of them is safe.
    TakeReading wrong = Clean("GAME", 60, 3);
    wrong.trusted = false;
    wrong.good.clear();
    std::vector<float> confidence(8 * 61, 12.0f);
    for (size_t byte : {10, 20, 30}) {
        wrong.data[byte] ^= 0x80;
        confidence[8 * byte] = 30.0f;
    }
    wrong.confidence = KeptFrom(confidence);
    std::vector<TakeResult> takes = {TakeOf({unclearName}), TakeOf({wrong})};
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 1u);
    FoundProgram p = ChooseMerged(merged[0], {}, takes);
    EXPECT_TRUE(p.trusted);
    std::vector<uint8_t> truth = DataOf(60, 3);
    truth.pop_back();
    EXPECT_EQ(p.repaired, truth);
}

} // namespace

namespace {

// A reading as a lossy codec leaves it: here and there a bit dropped with
// no erasure to show it (a smeared cycle read as part of its neighbour),
// weak where it happened, and a few bits read the other way, weakly; the
// bits behind the block (`beyond`) follow as they should.
TakeReading CodecReading(uint16_t size, uint8_t seed, const std::vector<size_t>& dropped,
                         const std::vector<size_t>& flipped)
{
    std::vector<uint8_t> truth = DataOf(size, seed);
    std::vector<float> leanings;
    for (size_t k = 0; k < 8 * truth.size() + 40; k++) {
        if (std::find(dropped.begin(), dropped.end(), k) != dropped.end())
            continue;
        const int bit = k < 8 * truth.size() ? (truth[k / 8] >> (7 - k % 8)) & 1 : int(k % 2);
        const bool weak = std::find(flipped.begin(), flipped.end(), k) != flipped.end();
        leanings.push_back((bit != weak ? 1.0f : -1.0f) * (weak ? 4.0f : 15.0f + float(k % 7)));
    }
    for (size_t i = 0; i < dropped.size(); i++)   // the bit beside a dropped one is read weakly
        leanings[dropped[i] - 1 - i] *= 0.2f;
    TakeReading r;
    r.header = HeaderOf("GAME", 0x801, size);
    r.hasData = true;
    r.data.assign(truth.size(), 0);
    std::vector<float> confidence(8 * truth.size());
    for (size_t k = 0; k < leanings.size(); k++) {
        if (k < confidence.size()) {
            confidence[k] = std::fabs(leanings[k]);
            if (leanings[k] > 0)
                r.data[k / 8] |= uint8_t(0x80 >> (k % 8));
        } else {
            r.beyond.push_back(leanings[k]);
        }
    }
    r.confidence = KeptFrom(confidence);
    return r;
}

} // namespace

// Takes through a lossy codec slip a bit here and there with no lost run to
// mark it, each at other places, and read some bits wrong: lined up by
// their bits, the takes give the recorded block, each bit the one that the
// takes that hold it read.
TEST(TakesTest, CodecTakesThatSlipAtOtherPlacesCombineIntoTheRecordedBits)
{
    struct Case {
        const char* name;
        std::vector<std::vector<size_t>> dropped, flipped;
    };
    const Case cases[] = {
        {"two takes, a slip each", {{700}, {1500}}, {{90, 2000}, {300, 1201}}},
        {"two takes, slips close by", {{400, 1800}, {430, 1790}}, {{1000}, {2100}}},
        {"three takes, the first in step", {{}, {250, 1300}, {900}}, {{77, 1400}, {500}, {1100, 2222}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TakeResult> takes;
        for (size_t t = 0; t < c.dropped.size(); t++)
            takes.push_back(TakeOf({CodecReading(300, 9, c.dropped[t], c.flipped[t])}));
        std::vector<MergedProgram> merged = MergeTakes(takes);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].combined.data.bytes, DataOf(300, 9));
        EXPECT_EQ(merged[0].combined.data.erasedBits, 0);
    }
}

// When a take's own reading of the block stands for the program, the bits
// each take decided are those of that reading, not of the takes combined.
TEST(TakesTest, TheBitsDecidedAreThoseOfTheReadingChosen)
{
    TakeReading unclearName = Clean("GAME", 60, 3);
    unclearName.trusted = false;
    unclearName.good.clear();
    std::vector<float> headerConfidence(8 * robustHeaderBytes, 20.0f);
    for (size_t k = 8 * 5; k < 8 * 9; k++)
        headerConfidence[k] = 2.0f;
    unclearName.headerConfidence = KeptFrom(headerConfidence);
    unclearName.confidence = KeptFrom(std::vector<float>(8 * 61, 20.0f));
    // The second take read three bits the wrong way, more surely: they
    // decide the combination, which fails.
    TakeReading wrong = unclearName;
    std::vector<float> confidence(8 * 61, 12.0f);
    for (size_t byte : {10, 20, 30}) {
        wrong.data[byte] ^= 0x80;
        confidence[8 * byte] = 30.0f;
    }
    wrong.confidence = KeptFrom(confidence);
    wrong.headerConfidence.clear();
    for (bool chosenFirst : {true, false}) {
        SCOPED_TRACE(chosenFirst ? "the first take's reading" : "the second take's reading");
        // The take whose block passes comes first or second.
        TakeReading passing = unclearName, failing = wrong;
        if (!chosenFirst) {
            std::swap(passing.data, failing.data);
            std::swap(passing.confidence, failing.confidence);
        }
        std::vector<TakeResult> takes = {TakeOf({passing}), TakeOf({failing})};
        std::vector<MergedProgram> merged = MergeTakes(takes);
        ASSERT_EQ(merged.size(), 1u);
        FoundProgram p = ChooseMerged(merged[0], {}, takes);
        ASSERT_TRUE(p.trusted);
        ASSERT_EQ(p.takeUse.size(), 2u);
        EXPECT_EQ(p.takeUse[1].decided, chosenFirst ? 0 : 3);
    }
}

// A header garbled on every take, its size too, so that the takes' data
// blocks are of other lengths: the readings are of the program in their
// place between the programs found on both, and the header's bits read
// together give its size and name.
TEST(TakesTest, AHeaderGarbledOnEveryTakeIsMatchedByItsPlace)
{
    auto garbled = [](uint8_t sizeBits, std::vector<size_t> nameBytes, size_t dataBytes) {
        TakeReading r = Clean("SECOND", 20, 2);
        r.trusted = false;
        r.good.clear();
        std::vector<float> confidence(8 * robustHeaderBytes, 20.0f);
        nameBytes.push_back(2);   // the end address's low byte
        for (size_t byte : nameBytes) {
            const uint8_t flipped = byte == 2 ? sizeBits : 0x5A;
            r.header[byte] ^= flipped;
            for (size_t k = 0; k < 8; k++)
                if (flipped & (0x80 >> k))
                    confidence[8 * byte + k] = 8.0f;   // sure enough to tell the names apart
        }
        r.headerConfidence = KeptFrom(confidence);
        r.data.resize(dataBytes, 0x77);
        r.confidence = KeptFrom(std::vector<float>(8 * dataBytes, 20.0f));
        return r;
    };
    // The end address read 8 more on the main input, 4 less on the take.
    std::vector<TakeResult> takes = {
        TakeOf({Clean("FIRST", 20, 1), garbled(0x08, {6, 7, 8}, 29), Clean("THIRD", 20, 3)}),
        TakeOf({Clean("FIRST", 20, 1), garbled(0x04, {9, 10, 11}, 17), Clean("THIRD", 20, 3)})};
    const int64_t frames[2][3] = {{1000, 2000, 3000}, {1500, 2600, 3700}};
    for (size_t t = 0; t < 2; t++)
        for (size_t r = 0; r < 3; r++)
            takes[t].readings[r].headerFrame = frames[t][r];
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[1].readingOf, (std::vector<int>{1, 1}));
    EXPECT_EQ(merged[1].combined.header.bytes, HeaderOf("SECOND", 0x801, 20));
    EXPECT_EQ(merged[1].combined.data.bytes, DataOf(20, 2));
}
