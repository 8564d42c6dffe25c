// The readers hand back records and print nothing: a header's fields and
// outcome, a data block's bytes, checksum, outcome and the places of its
// running count; the repair's lines reach its events with where they go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "decoder/data.h"
#include "decoder/header.h"
#include "recovery/recovery.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes HeaderBytes(int begin, int end, const std::string& name)
{
    Bytes bytes = {uint8_t(begin), uint8_t(begin >> 8), uint8_t(end), uint8_t(end >> 8), 0x55};
    std::string padded = (name + std::string(16, ' ')).substr(0, 16);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.resize(headerBytes, 0xAA);
    return bytes;
}

TEST(ReadersTest, AHeaderGivesItsFieldsAndOutcome)
{
    struct Case {
        const char* what;
        int begin, end;
        StepOutcome outcome;
        int32_t size;
    };
    const Case cases[] = {
        {"a program", 0x0801, 0x0A01, StepOutcome::ok, 512},
        {"an empty one", 0x0801, 0x0801, StepOutcome::ok, 0},
        {"the end before the start", 0x0901, 0x0801, StepOutcome::headerError, -256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseFakeConsole();
        Bytes fed = HeaderBytes(c.begin, c.end, "GAME");
        TapeBytes source{&fed};
        HeaderReading h = ReadHeaderBlock(source, session.stop);
        EXPECT_TRUE(h.Complete());
        EXPECT_EQ(c.outcome, h.outcome);
        EXPECT_EQ(c.begin, h.startAddress);
        EXPECT_EQ(c.end, h.endAddress);
        EXPECT_EQ(c.size, h.programSize);
        EXPECT_EQ("GAME", h.storedName);
        EXPECT_EQ(Bytes(fed.begin(), fed.end()), Bytes(h.block + 1, h.block + 32));
        EXPECT_TRUE(fakeConsole.plainLines.empty());
    }
}

TEST(ReadersTest, AHeaderCutShortByAQuitIsIncomplete)
{
    UseFakeConsole();
    session.stop.quitRequested = true;
    Bytes fed = HeaderBytes(0x0801, 0x0901, "GAME");
    TapeBytes source{&fed};
    HeaderReading h = ReadHeaderBlock(source, session.stop);
    EXPECT_FALSE(h.Complete());
    EXPECT_EQ(StepOutcome::userInterrupt, h.outcome);
}

struct Progress {
    std::vector<int32_t> indices;
    std::vector<size_t> heldBefore;   // bytes the reading held at each
    size_t heldAtEnd = 0;
    int ends = 0;
};

void NoteProgress(void* context, const DataReading& reading, int32_t index)
{
    Progress& p = *static_cast<Progress*>(context);
    p.indices.push_back(index);
    p.heldBefore.push_back(reading.bytes.size());
}

void NoteEnd(void* context, const DataReading& reading)
{
    Progress& p = *static_cast<Progress*>(context);
    p.heldAtEnd = reading.bytes.size();
    p.ends++;
}

TEST(ReadersTest, ADataBlockGivesItsBytesChecksumAndOutcome)
{
    Bytes data;
    uint8_t sum = 0;
    for (int i = 0; i < 40; i++) {
        data.push_back(uint8_t(i * 7 + 1));
        sum ^= data.back();
    }
    struct Case {
        const char* what;
        uint8_t checksumOnTape;
        bool quit;
        StepOutcome outcome;
        size_t bytesRead;
    };
    const Case cases[] = {
        {"checksum met", sum, false, StepOutcome::ok, 40},
        {"checksum failed", uint8_t(sum ^ 4), false, StepOutcome::failedChecksum, 40},
        {"quit before the block", sum, true, StepOutcome::interruptedOrEnded, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseFakeConsole();
        session.stop.quitRequested = c.quit;
        Bytes fed = data;
        fed.push_back(c.checksumOnTape);
        TapeBytes source{&fed};
        Progress progress;
        DataReading reading;
        ReadDataBlock(session.program, session.stop, 40, source, DataEvents{NoteProgress, NoteEnd, &progress}, reading);
        EXPECT_EQ(c.outcome, reading.outcome);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + ptrdiff_t(c.bytesRead)), reading.bytes);
        EXPECT_EQ(c.bytesRead == 40, reading.checksumRead);
        EXPECT_EQ(1, progress.ends);
        EXPECT_EQ(c.bytesRead, progress.heldAtEnd);
        if (c.bytesRead == 40) {
            EXPECT_EQ(sum, reading.checksum);
            EXPECT_EQ(c.checksumOnTape, reading.checksumOnTape);
            // The count comes before its byte is kept: at the first byte,
            // the 17th and each of the last 15.
            std::vector<int32_t> expected = {0, 16};
            for (int32_t i = 25; i < 40; i++)
                expected.push_back(i);
            EXPECT_EQ(expected, progress.indices);
            EXPECT_EQ(std::vector<size_t>(progress.indices.begin(), progress.indices.end()), progress.heldBefore);
        } else {
            EXPECT_TRUE(progress.indices.empty());
        }
        EXPECT_TRUE(fakeConsole.plainLines.empty());
    }
}

TEST(ReadersTest, ADataBlockFromTheSamplesKeepsTheDecodersDoubts)
{
    // A dodgy bit in byte 3 and a cycle too long in byte 5, in tape order;
    // the lines are the decoder's, the record keeps their places.
    TempDirectory dir;
    UseFakeConsole();
    UseTestCalibration();
    Bytes data(8, 0xFF);
    Bytes block = data;
    block.push_back(0);
    std::vector<TestCycle> cycles = ByteCycles(block);
    cycles[3 * 8 + 2] = {12, 200, 0};
    cycles[5 * 8 + 6] = {40, 200, 0};
    OpenSamples(CycleSamples(cycles));
    session.program.blockSynced = true;
    TapeBytes source;
    DataReading reading;
    Progress progress;
    ReadDataBlock(session.program, session.stop, 8, source, DataEvents{NoteProgress, NoteEnd, &progress}, reading);
    ASSERT_EQ(2u, reading.doubts.size());
    EXPECT_EQ(DoubtKind::dodgyBit, reading.doubts[0].kind);
    EXPECT_EQ(3, reading.doubts[0].byteIndex);
    EXPECT_EQ(2, reading.doubts[0].bitNumber);
    EXPECT_EQ(1, reading.doubts[0].decided);
    EXPECT_EQ(DoubtKind::tooLong, reading.doubts[1].kind);
    EXPECT_EQ(5, reading.doubts[1].byteIndex);
    EXPECT_EQ(6, reading.doubts[1].bitNumber);
    EXPECT_EQ(40, reading.doubts[1].length);
    EXPECT_EQ(8u, reading.bytes.size());
}

struct RepairTrace {
    std::vector<std::pair<RepairLine, std::string>> lines;
    std::string keys;                 // one a poll; '@' once they are used up
};

void TraceLine(void* context, RepairLine where, const ShortString& text)
{
    static_cast<RepairTrace*>(context)->lines.emplace_back(where, text.text);
}

uint8_t TraceKey(void* context)
{
    std::string& keys = static_cast<RepairTrace*>(context)->keys;
    if (keys.empty())
        return '@';
    uint8_t key = uint8_t(keys[0]);
    keys.erase(0, 1);
    return key;
}

TEST(ReadersTest, TheHardRepairsLinesGoWhereTheyBelong)
{
    // Two listed bits, both decided wrongly: the last combination meets
    // the checksum, unless S stops the search at its first look.
    using Line = std::pair<RepairLine, std::string>;
    const Line announced = {RepairLine::report, "  Attempting hard recovery, 4 permutations to do..."};
    const Line empty = {RepairLine::report, ""};
    struct Case {
        const char* what;
        std::string keys;
        bool repaired;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"to the end", "",
         true,
         {announced, empty, {RepairLine::screenOver, "  Attempting hard recovery (1) 25%"},
          {RepairLine::screenOver, "  Attempting hard recovery (2) 50%"},
          {RepairLine::screenOver, "  Attempting hard recovery (3) 75%"},
          {RepairLine::screenOver, "  Attempting hard recovery (4) 100%"},
          {RepairLine::detail, "The winning combination:"},
          {RepairLine::detail, "byte 0 bit 0 flipped from 0 to 1"},
          {RepairLine::detail, "byte 1 bit 7 flipped from 0 to 1"},
          {RepairLine::screenOver, "  Attempting hard recovery 100%       "}}},
        {"stopped by S", "S",
         false,
         {announced, empty, {RepairLine::screenOver, "  Attempting hard recovery (1) 25%"},
          {RepairLine::reportOver, "  Hard recovery interrupted.          "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buffer(recoveryBufferSize, 0);
        buffer[0] = 0x11;
        DodgyBit list[dodgyListSize] = {{0, 0, 0}, {1, 7, 0}};
        RepairTask task;
        task.list = list;
        task.entries = 2;
        task.tapeChecksum = 0x91 ^ 0x01;
        RepairTrace trace;
        trace.keys = c.keys;
        RepairEvents events{TraceLine, TraceKey, &trace};
        EXPECT_EQ(c.repaired, RepairByCombinations(task, buffer.data(), 2, events));
        EXPECT_EQ(c.lines, trace.lines);
        if (c.repaired) {
            EXPECT_EQ(0x91, buffer[0]);
            EXPECT_EQ(0x01, buffer[1]);
        }
    }
}

} // namespace
