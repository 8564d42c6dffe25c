// The reader of the C64's own tape format on the pulses the encoder writes:
// what the records say about each byte's source and the block's outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoder/rom_tape.h"
#include "encode/encode.h"
#include "support/test_recordings.h"

namespace {

// Takes a program through the encoder's cycles to pulses and reads these back, so the cases test
// the encoder's faults and the reader's vote together. The leaders are set here so that the pulses
// don't hang on the default lengths.
std::vector<RomFileRead> Read(const encode::TapeProgram& program)
{
    encode::EncodeSettings settings;
    settings.romHeaderLeader = 400;
    settings.romDataLeader = 200;
    std::vector<encode::Cycle> cycles;
    encode::AppendRomProgramCycles(cycles, program, settings);
    std::vector<RomPulse> pulses = PulsesOf(cycles);
    return ReadRomFiles(pulses.data(), pulses.size());
}

// A fault in copy 1 or 2 of the data block. Bytes count from 0, so with 120 data bytes index 120
// is the checksum; flip is a mask of the bits to turn over.
encode::RomFault Fault(int copy, size_t byte, bool lose, uint8_t flip = 0x01)
{
    encode::RomFault f;
    f.copy = copy;
    f.byteIndex = byte;
    f.lose = lose;
    f.flip = flip;
    return f;
}

struct VoteCase {
    const char* name;
    std::vector<encode::RomFault> faults;
    RomOutcome outcome;
    RomSourceCounts counts;   // of the data block, checksum included (size 120 + 1)
};

class RomVote : public testing::TestWithParam<VoteCase> {};

TEST_P(RomVote, SaysWhereEachByteCameFrom)
{
    const VoteCase& c = GetParam();
    encode::TapeProgram program = recordings::RandomProgramAt("VOTE", 120, 0xC000, 3);
    // The faults in romFaults belong to this format, so it is set along with them.
    program.format = encode::TapeFormat::rom;
    program.romFaults = c.faults;
    std::vector<RomFileRead> files = Read(program);
    ASSERT_EQ(files.size(), 1u);
    const RomFileRead& file = files[0];
    EXPECT_EQ(file.type, romProgram);
    EXPECT_EQ(file.startAddress, 0xC000);
    EXPECT_EQ(file.endAddress, 0xC000 + 120);
    // The faults touch the data block alone; the header has to read cleanly in each case.
    EXPECT_EQ(file.header.outcome, RomOutcome::ok);
    ASSERT_EQ(file.data.size(), 1u);
    const RomBlockRead& data = file.data[0];
    EXPECT_EQ(data.outcome, c.outcome);
    RomSourceCounts n = CountSources(data);
    EXPECT_EQ(n.bothCopies, c.counts.bothCopies);
    EXPECT_EQ(n.firstCopy, c.counts.firstCopy);
    EXPECT_EQ(n.secondCopy, c.counts.secondCopy);
    EXPECT_EQ(n.checksum, c.counts.checksum);
    EXPECT_EQ(n.lost, c.counts.lost);
    // A lost byte has no value to compare. The bytes hold the 120 data bytes without the checksum,
    // though the counts add up to 121.
    if (c.outcome == RomOutcome::ok || c.outcome == RomOutcome::repaired) {
        EXPECT_EQ(data.bytes, program.data);
    }
}

// One flipped bit breaks a byte's parity, so that copy is passed over and the other used: bytes 4
// and 120 give two from the second copy. The mask 0x03 flips two bits and keeps the parity, so
// both copies look good but differ, and the checksum decides. Where both copies fail alike, the
// byte counts as lost.
const VoteCase voteCases[] = {
    {"Clean", {}, RomOutcome::ok, {121, 0, 0, 0, 0}},
    {"FirstCopyLosesTwo", {Fault(1, 4, true), Fault(1, 120, false)}, RomOutcome::ok, {119, 0, 2, 0, 0}},
    {"SecondCopyLosesOne", {Fault(2, 0, true)}, RomOutcome::ok, {120, 1, 0, 0, 0}},
    {"CleanDisagreement", {Fault(2, 9, false, 0x03)}, RomOutcome::repaired, {120, 0, 0, 1, 0}},
    {"DifferentBitsOfOneByte", {Fault(1, 9, false, 0x01), Fault(2, 9, false, 0x80)}, RomOutcome::repaired,
     {120, 0, 0, 1, 0}},
    {"LostAlike", {Fault(1, 9, true), Fault(2, 9, true)}, RomOutcome::lost, {120, 0, 0, 0, 1}},
    {"SameBitWrongInBoth", {Fault(1, 9, false), Fault(2, 9, false)}, RomOutcome::lost, {120, 0, 0, 0, 1}},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RomVote, testing::ValuesIn(voteCases),
                         [](const testing::TestParamInfo<VoteCase>& info) { return std::string(info.param.name); });

}  // namespace
