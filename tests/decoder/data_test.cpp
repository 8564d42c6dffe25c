// The data loader: the running byte count, the bytes written as they come,
// the checksum, and inputs that end inside the block.
#include <gtest/gtest.h>

#include "run/present.h"
#include "core/session.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/tape_cycles.h"

namespace {

using Bytes = std::vector<unsigned char>;

class DataTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    static void Reset()
    {
        UseFakeConsole();
        UseTestCalibration();
    }
    TempDirectory dir;
};

// Opens D.PRG as the output file, sets the size and puts the cycles on tape.
void StartBlock(int size, const std::vector<TestCycle>& cycles, int padding = 8)
{
    session.output.outputName = "D.PRG";
    CreateFile(session.output.outputFile, "D.PRG");
    session.output.outputOpen = true;
    session.program.programSize = size;
    session.program.blockSynced = true;
    OpenSamples(CycleSamples(cycles, padding));
}

Bytes FileAfterClose()
{
    CloseFile(session.output.outputFile);
    return ReadFileBytes("D.PRG");
}

std::vector<std::string> SavingLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> saving;
    for (const std::string& line : lines)
        if (line.rfind("Saving ", 0) == 0)
            saving.push_back(line);
    return saving;
}

int ScreenRowsStartingWith(const std::string& text)
{
    int rows = 0;
    for (int row = 1; row <= screenRows; row++)
        rows += ScreenRow(row).rfind(text, 0) == 0;
    return rows;
}

Bytes Counting(int count)
{
    Bytes data;
    for (int i = 0; i < count; i++)
        data.push_back(uint8_t(i * 7 + 1));
    return data;
}

uint8_t Xor(const Bytes& data)
{
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum ^= b;
    return sum;
}

TEST_F(DataTest, TheByteCountRunsOnOneRow)
{
    std::vector<std::string> lines;
    RecordStatusLines(lines);
    Bytes data = Counting(40);
    Bytes block = data;
    block.push_back(Xor(data));
    StartBlock(40, ByteCycles(block));

    EXPECT_TRUE(LoadData(session));
    std::vector<std::string> expected = {"Saving D.PRG, bytes:1", "Saving D.PRG, bytes:17"};
    for (int count = 26; count <= 40; count++)
        expected.push_back("Saving D.PRG, bytes:" + std::to_string(count));
    EXPECT_EQ(expected, SavingLines(lines));
    EXPECT_EQ(1, ScreenRowsStartingWith("Saving "));
    EXPECT_EQ(data, FileAfterClose());
}

TEST_F(DataTest, ALineInBetweenStartsANewRow)
{
    // A dodgy bit in byte 20: its report goes nowhere here (no automatic
    // mode, no log), yet the next count gets a row of its own.
    Bytes data(40, 0xFF);
    Bytes block = data;
    block.push_back(Xor(data));
    std::vector<TestCycle> cycles = ByteCycles(block);
    cycles[20 * 8 + 2] = {12, 200, 0};
    StartBlock(40, cycles);

    EXPECT_TRUE(LoadData(session));
    EXPECT_EQ(2, ScreenRowsStartingWith("Saving "));
    EXPECT_TRUE(ScreenHasLine("Saving D.PRG, bytes:17"));
    EXPECT_TRUE(ScreenHasLine("Saving D.PRG, bytes:40"));
    ASSERT_EQ(1, session.program.dodgyCount);
    EXPECT_EQ(20, session.program.dodgyBits[0].byteIndex);
    EXPECT_EQ(2, session.program.dodgyBits[0].bitNumber);
    EXPECT_EQ(1, session.program.dodgyBits[0].decidedValue);
}

TEST_F(DataTest, ChecksumsAndBlocksCutShort)
{
    const char* cutOff = "User interrupt or unexpected end of file";
    struct Case {
        const char* what;
        Bytes data;
        int checksum;          // -1: the XOR of the data
        int bitsOnTape;        // -1: the whole block and more
        bool result;
        const char* lastError; // checked when the result is false
        Bytes file;
    };
    const Case cases[] = {
        {"size 0", {}, -1, -1, true, "", {}},
        {"size 0 with a checksum of 5", {}, 5, -1, false, "Failed checksum", {}},
        {"1, 2, 4 with 7", {1, 2, 4}, 7, -1, true, "", {1, 2, 4}},
        {"255, 255 with 0", {255, 255}, 0, -1, true, "", {255, 255}},
        {"size 1", {0x42}, 0x42, -1, true, "", {0x42}},
        {"wrong checksum", {1, 2, 4}, 6, -1, false, "Failed checksum", {1, 2, 4}},
        // The byte being read when the input ends is written with its missing bits 0.
        {"ends inside the data", {0x11, 0x22, 0x33, 0x44, 0xFF, 0x66}, -1, 36, false, cutOff,
         {0x11, 0x22, 0x33, 0x44, 0xF0}},
        {"ends right after the data", {1, 2}, -1, 16, false, "Failed checksum", {1, 2}},
        {"ends inside a checksum that still differs", {0xF3}, -1, 12, false, "Failed checksum", {0xF3}},
        {"ends inside a checksum that matches so far", {0xF0}, -1, 12, false, cutOff, {0xF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Bytes block = c.data;
        block.push_back(c.checksum < 0 ? Xor(c.data) : uint8_t(c.checksum));
        std::vector<TestCycle> cycles = ByteCycles(block);
        if (c.bitsOnTape >= 0)
            cycles.resize(size_t(c.bitsOnTape));
        StartBlock(int(c.data.size()), cycles, c.bitsOnTape >= 0 ? 0 : 8);

        EXPECT_EQ(c.result, LoadData(session));
        if (!c.result) {
            EXPECT_EQ(c.lastError, session.counters.lastError);
        }
        EXPECT_EQ(c.file, FileAfterClose());
    }
}

} // namespace
