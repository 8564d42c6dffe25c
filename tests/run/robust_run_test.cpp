// Whole runs of the robust decoding (-R) on small recordings made with the
// encoder and then damaged the way real tapes and copies are: each case
// checks that -R gets the programs back byte for byte, or that it claims
// nothing it cannot show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encode/encode.h"
#include "encode/wav_writer.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

std::vector<encode::TapeProgram> TwoPrograms()
{
    return {recordings::RandomProgram("FIRST", 700, 11), recordings::RandomProgram("SECOND", 900, 12)};
}

encode::EncodeSettings Settings()
{
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    return settings;
}

using Damage = std::function<void(std::vector<int16_t>& left, std::vector<int16_t>& right)>;

// Writes T.WAV: the cycles rendered, damaged, as 16-bit mono or stereo.
void WriteDamaged(const std::vector<encode::Cycle>& cycles, bool stereo, const Damage& damage,
                  const encode::EncodeSettings& settings = Settings())
{
    std::vector<int16_t> left = encode::RenderSignal(cycles, settings);
    std::vector<int16_t> right = left;
    damage(left, right);
    std::vector<std::vector<int16_t>> channels{left};
    if (stereo)
        channels.push_back(right);
    std::vector<uint8_t> wav = encode::WavBytes(encode::StandardLayout(settings.sampleRate, stereo ? 2 : 1, 16),
                                                encode::PcmBytes(channels, 16));
    WriteFileBytes("T.WAV", wav);
}

bool Recovered(const encode::TapeProgram& program, const std::string& file)
{
    return ReadFileBytes(file) == recordings::PrgBytes(program);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The sample index of the middle of the crest of a cycle deep in the first
// program's data block (the lead silence, pilot, sync and header come first).
size_t InsideFirstData(const std::vector<encode::Cycle>& cycles, const encode::EncodeSettings& settings,
                       size_t cyclesIn)
{
    size_t firstData = 1 + (size_t(settings.pilotBytes) + 10 + size_t(settings.headerLength) +
                            size_t(settings.dataPilotBytes) + 10) * 8;
    double at = 1;
    for (size_t i = 0; i < firstData + cyclesIn; i++)
        at += cycles[i].length;
    return size_t(at + cycles[firstData + cyclesIn].length / 2);
}

// Where noise splits a crest: the samples to pull down to the trough inside
// the crests of 40 data cycles of the first program.
std::vector<size_t> SplitCrests(const std::vector<encode::Cycle>& cycles, const encode::EncodeSettings& settings)
{
    std::vector<size_t> splits;
    for (size_t k = 0; k < 40; k++)
        splits.push_back(InsideFirstData(cycles, settings, 100 + 37 * k));
    return splits;
}

struct DamageCase {
    const char* name;
    bool stereo;
    std::function<std::vector<encode::Cycle>(const std::vector<encode::Cycle>&)> reshape;
    Damage damage;
};

std::vector<encode::Cycle> Same(const std::vector<encode::Cycle>& cycles) { return cycles; }

TEST(RobustRunTest, DamageThatDefeatsTheClassicDecodingIsReadBackByteForByte)
{
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    std::vector<size_t> splits = SplitCrests(cycles, settings);
    const DamageCase cases[] = {
        {"split cycles", false, Same,
         [&](std::vector<int16_t>& l, std::vector<int16_t>&) {
             for (size_t at : splits)
                 l[at] = int16_t(-20000);
         }},
        {"clipped to both rails", false, Same,
         [](std::vector<int16_t>& l, std::vector<int16_t>&) {
             for (int16_t& v : l)
                 v = int16_t(std::clamp(int32_t(v) * 40, -32768, 32767));
         }},
        {"drift from +18 % to -18 % in speed", false,
         [](const std::vector<encode::Cycle>& in) {
             std::vector<encode::Cycle> out = in;
             for (size_t i = 0; i < out.size(); i++)
                 out[i].length *= 0.82 + 0.36 * double(i) / double(out.size());
             return out;
         },
         [](std::vector<int16_t>&, std::vector<int16_t>&) {}},
        {"right channel inverted", true, Same,
         [](std::vector<int16_t>&, std::vector<int16_t>& r) {
             for (int16_t& v : r)
                 v = int16_t(std::clamp(-int32_t(v), -32768, 32767));
         }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        WriteDamaged(c.reshape(cycles), c.stereo, c.damage);
        std::string classic = RunLogOf({});
        EXPECT_FALSE(Recovered(programs[0], "FIRST.PRG") && Recovered(programs[1], "SECOND.PRG"));
        std::string robust = RunLogOf({"-R"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG"));
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
        EXPECT_EQ(Count(robust, " - Loading ready - Checksum OK") + Count(robust, "recovery was successful"), 2u)
            << robust;
        EXPECT_NE(robust.find("Robust: read from"), std::string::npos);
        if (c.stereo) {
            EXPECT_NE(robust.find(" channel, "), std::string::npos) << robust;   // one channel, named
        }
    }
}

// At 22.05 kHz a 0 bit lasts 5 samples and a 1 bit 7: the recorded cycles
// come out 5, 6 or 7 samples long, and the classic decoding settles the
// 6-sample ones on their crests. -R must still write what it writes.
TEST(RobustRunTest, CleanRecordingsGiveTheClassicFilesAndStatuses)
{
    const int rates[] = {44100, 22050, 24000};
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        TempDirectory directory;
        encode::EncodeSettings settings = Settings();
        settings.sampleRate = rate;
        std::vector<encode::TapeProgram> programs = TwoPrograms();
        programs.push_back(recordings::RandomProgram("THIRD", 2176, 13));
        WriteDamaged(encode::RecordingCycles(programs, settings), false,
                     [](std::vector<int16_t>&, std::vector<int16_t>&) {}, settings);
        std::string classic = RunLogOf({});
        ASSERT_EQ(Count(classic, " - Loading ready - Checksum OK"), 3u) << classic;
        std::string robust = RunLogOf({"-R"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG"));
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
        EXPECT_TRUE(Recovered(programs[2], "THIRD.PRG"));
        EXPECT_EQ(Count(robust, " - Loading ready - Checksum OK"), 3u) << robust;
        EXPECT_EQ(Count(robust, "recovery"), 0u) << robust;
        if (rate == 44100) {
            EXPECT_EQ(Count(robust, "Robust: read cleanly by the classic decoding."), 3u);
        }
    }
}

// The report places each data block from its sync to its end under -R as
// the classic decoding does on the clean recording: read cleanly by the
// classic decoding, or read again by the robust one where it failed.
TEST(RobustRunTest, TheReportEndsEachDataBlockWhereItEnds)
{
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    std::vector<size_t> splits = SplitCrests(cycles, settings);
    auto reportOf = [](const std::vector<std::string>& options) {
        std::vector<std::string> arguments = options;
        for (const char* a : {"-A", "--report=R.JSON", "T.WAV"})
            arguments.push_back(a);
        RunBinary(ORVENDA_BINARY, arguments);
        Bytes bytes = ReadFileBytes("R.JSON");
        return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    };
    TempDirectory directory;
    WriteDamaged(cycles, false, [](std::vector<int16_t>&, std::vector<int16_t>&) {});
    const nlohmann::json clean = reportOf({});
    ASSERT_EQ(clean["programs"].size(), 2u);
    struct Case {
        const char* what;
        Damage damage;
        int64_t slack;   // samples: a robust reading ends its block at the start of a cycle
    };
    const Case cases[] = {
        {"clean", [](std::vector<int16_t>&, std::vector<int16_t>&) {}, 0},
        {"split cycles in the first program",
         [&](std::vector<int16_t>& l, std::vector<int16_t>&) {
             for (size_t at : splits)
                 l[at] = int16_t(-20000);
         },
         int64_t(2 * settings.sampleRate / 3150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDamaged(cycles, false, c.damage);
        const nlohmann::json robust = reportOf({"-R"});
        ASSERT_EQ(robust["programs"].size(), 2u) << robust.dump(1);
        for (size_t i = 0; i < 2; i++) {
            const nlohmann::json& r = robust["programs"][i];
            const nlohmann::json& k = clean["programs"][i];
            ASSERT_TRUE(r["dataEndSample"].is_number()) << r.dump(1);
            EXPECT_GT(r["dataEndSample"].get<int64_t>(), r["dataSample"].get<int64_t>());
            EXPECT_NEAR(double(r["dataEndSample"].get<int64_t>()), double(k["dataEndSample"].get<int64_t>()),
                        double(c.slack));
        }
    }
}

TEST(RobustRunTest, ADataBlockIsNotTakenFromBehindTheNextHeader)
{
    TempDirectory directory;
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    // The first program's recording up to the end of its header block,
    // then the second program whole: the first one's data block is lost.
    std::vector<encode::Cycle> first = encode::RecordingCycles({programs[0]}, settings);
    size_t headerEnd = 1 + (size_t(settings.pilotBytes) + 10 + size_t(settings.headerLength)) * 8;
    std::vector<encode::Cycle> cycles(first.begin(), first.begin() + long(headerEnd));
    std::vector<encode::Cycle> second = encode::RecordingCycles({programs[1]}, settings);
    cycles.insert(cycles.end(), second.begin(), second.end());
    WriteDamaged(cycles, false, [](std::vector<int16_t>&, std::vector<int16_t>&) {});
    std::string robust = RunLogOf({"-R"});
    EXPECT_NE(robust.find("FIRST - ?Load error: Data block not found before the next header"), std::string::npos)
        << robust;
    EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
    EXPECT_EQ(Count(robust, "FIRST - Loading ready"), 0u);
}

// The level a reader records for the crest of a 0 or a 1 cycle: the sample
// right after the highest one.
int CrestOf(bool one, const encode::EncodeSettings& settings)
{
    encode::Cycle c = encode::BitCycle(one, settings);
    std::vector<uint8_t> levels = encode::RenderLevels({c, c, c}, settings);
    size_t from = size_t(c.length), to = size_t(2 * c.length);
    size_t top = from;
    for (size_t i = from; i < to && i < levels.size(); i++)
        if (levels[i] > levels[top])
            top = i;
    return levels[top + 1];
}

// Bit 3 of each of the bytes becomes an unsure cycle: 12 samples long, its
// crest halfway between those of a 0 and a 1.
void AddUnsureBits(encode::TapeProgram& program, std::initializer_list<size_t> bytes,
                   const encode::EncodeSettings& settings)
{
    for (size_t byte : bytes) {
        encode::BitOverride o;
        o.byteIndex = byte;
        o.bit = 3;
        o.cycle.length = 12;
        o.cycle.crestLevel = (CrestOf(false, settings) + CrestOf(true, settings)) / 2;
        program.overrides.push_back(o);
    }
}

TEST(RobustRunTest, ARepairThatChanceExplainsIsNotClaimed)
{
    TempDirectory directory;
    const encode::EncodeSettings settings = Settings();
    // Three bits in one bit position on the length between a 0 and a 1,
    // with a crest between theirs, and a checksum that needs one of them
    // changed: any of the three would pass, so none may be announced. (The
    // classic recovery takes the first one that passes.)
    encode::TapeProgram program = recordings::RandomProgram("DOUBT", 400, 21);
    uint8_t x = 0;
    for (uint8_t b : program.data)
        x ^= b;
    program.checksum = uint8_t(x ^ 0x10);
    AddUnsureBits(program, {50, 90, 130}, settings);
    WriteDamaged(encode::RecordingCycles({program}, settings), false,
                 [](std::vector<int16_t>&, std::vector<int16_t>&) {});
    std::string robust = RunLogOf({"-R"});
    EXPECT_EQ(Count(robust, "DOUBT - Loading ready"), 0u) << robust;
    EXPECT_EQ(Count(robust, "recovery was successful"), 0u) << robust;
    EXPECT_NE(robust.find("DOUBT - ?Load error: Failed checksum"), std::string::npos);
    EXPECT_NE(robust.find("Hard recovery was unsuccessful"), std::string::npos);
    EXPECT_FALSE(ReadFileBytes("DOUBT.PRG").empty());   // kept as read
}

TEST(RobustRunTest, BitsLostInADropoutAreRestoredFromTheChecksum)
{
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    // 30 and 60 samples of silence: three and five bits of the first
    // program's data block gone, its cycles on both sides cut.
    for (size_t mute : {30u, 60u}) {
        SCOPED_TRACE(mute);
        TempDirectory directory;
        size_t at = InsideFirstData(cycles, settings, 8 * 200 + 2);
        WriteDamaged(cycles, false, [at, mute](std::vector<int16_t>& l, std::vector<int16_t>&) {
            std::fill(l.begin() + long(at), l.begin() + long(at + mute), 0);
        });
        std::string robust = RunLogOf({"-R"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << robust;
        EXPECT_NE(robust.find("FIRST - ?Load error: Failed checksum"), std::string::npos);
        EXPECT_NE(robust.find("recovery was successful"), std::string::npos);
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
    }
}

// A dip of 40 dB that fades in and out over 5 ms leaves the cycles far above
// the recording's noise floor: they are read, not taken for a dropout, and
// the block passes as read. An abrupt dip of 24 dB costs at most a cycle at
// its edge, which the checksum restores.
TEST(RobustRunTest, DeepDipsFarAboveTheNoiseFloorAreReadNotErased)
{
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    const size_t length = size_t(settings.sampleRate / 200);   // 5 ms
    struct DipCase {
        const char* name;
        double depthDb;
        bool smooth;
    };
    const DipCase cases[] = {{"smooth, -40 dB", -40, true}, {"abrupt, -24 dB", -24, false}};
    for (const DipCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        size_t at = InsideFirstData(cycles, settings, 8 * 300 + 3);
        WriteDamaged(cycles, false, [&](std::vector<int16_t>& l, std::vector<int16_t>&) {
            for (size_t k = 0; k < length; k++) {
                double shape = c.smooth ? 0.5 * (1 - std::cos(2 * M_PI * double(k) / double(length))) : 1.0;
                double gain = std::pow(10.0, c.depthDb * shape / 20);
                l[at + k] = int16_t(std::lround(l[at + k] * gain));
            }
        });
        std::string robust = RunLogOf({"-R"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << robust;
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
        EXPECT_EQ(Count(robust, " - Loading ready - Checksum OK") + Count(robust, "recovery was successful"), 2u)
            << robust;
        if (c.smooth) {
            EXPECT_NE(robust.find("FIRST - Loading ready - Checksum OK"), std::string::npos) << robust;
        }
    }
}

// Where unsure bits share a bit position and the block passes as read, two
// of them may both be wrong. With two such bits that is unlikely: the block
// is loaded, a detail line says how unlikely. With four it is too likely:
// the block is saved as read and reported as failed. Either way the report
// keeps the checksum that the tape holds.
TEST(RobustRunTest, ABlockThatPassesAsReadIsLoadedUnlessAChancePassIsTooLikely)
{
    struct PassCase {
        const char* name;
        std::initializer_list<size_t> unsure;
        bool loaded;
    };
    const PassCase cases[] = {
        {"two unsure bits", {60, 140}, true},
        {"four unsure bits", {60, 140, 220, 300}, false},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        const encode::EncodeSettings settings = Settings();
        encode::TapeProgram program = recordings::RandomProgram("PAIR", 400, 21);
        AddUnsureBits(program, c.unsure, settings);
        WriteDamaged(encode::RecordingCycles({program}, settings), false,
                     [](std::vector<int16_t>&, std::vector<int16_t>&) {});
        std::string robust = RunLogOf({"-R", "--report=R.JSON"});
        EXPECT_EQ(Count(robust, "recovery was successful"), 0u) << robust;
        if (c.loaded) {
            EXPECT_NE(robust.find("PAIR - Loading ready - Checksum OK"), std::string::npos) << robust;
            EXPECT_NE(robust.find("Robust: unsure bits of the data block could still cancel in its checksum, chance "
                                  "of a wrong pass about 1 in "),
                      std::string::npos)
                << robust;
            EXPECT_TRUE(Recovered(program, "PAIR.PRG"));
        } else {
            EXPECT_NE(robust.find("PAIR - ?Load error: Failed checksum"), std::string::npos) << robust;
            EXPECT_NE(robust.find("Robust: a chance pass is too likely; the file is kept as read."), std::string::npos)
                << robust;
        }
        Bytes bytes = ReadFileBytes("R.JSON");
        nlohmann::json report = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
        uint8_t x = 0;
        for (uint8_t b : program.data)
            x ^= b;
        ASSERT_EQ(report["programs"].size(), 1u);
        const nlohmann::json& found = report["programs"][0];
        // Loaded with a chance of a wrong pass left: doubtful, not ok.
        EXPECT_EQ(found["status"], c.loaded ? "doubtful" : "failed");
        EXPECT_EQ(found["checksum"]["expected"], x);
        EXPECT_EQ(found["checksum"]["computed"], x);
    }
}

TEST(RobustRunTest, AClassicRepairOfTheBitsItDoubtedStandsUnderTheRobustDecoding)
{
    // A 1 bit whose crest decides it as 0 makes the classic recovery flip it
    // back; another program fails for the classic decoding, so that it is not
    // trusted throughout. The robust reading, lined up with the classic one,
    // makes a chance pass of that repair unlikely: -R loads it as repaired,
    // not worse than the classic run, and leaves alone a pass as read that
    // it cannot confirm.
    TempDirectory directory;
    encode::TapeProgram clean = recordings::RandomProgram("CLEAN", 300, 11);
    encode::TapeProgram mended = recordings::RandomProgram("MENDED", 400, 12, {{5, 2, 1, 0}});
    encode::TapeProgram broken = recordings::RandomProgram("BROKEN", 200, 13);
    broken.data[7] &= uint8_t(~0x10);
    broken.overrides.push_back({7, 3, encode::Cycle{22.0, -1, false}});
    recordings::WriteRecording("T.WAV", {clean, mended, broken});
    std::string classic = RunLogOf({});
    ASSERT_NE(classic.find("Easy recovery was successful"), std::string::npos) << classic;
    ASSERT_TRUE(Recovered(mended, "MENDED.PRG"));
    std::filesystem::remove("MENDED.PRG");
    std::string robust = RunLogOf({"-R", "--report=R.JSON"});
    EXPECT_NE(robust.find("Robust: data repaired: the classic reading's crest-decided bits."), std::string::npos)
        << robust;
    EXPECT_TRUE(Recovered(mended, "MENDED.PRG"));
    EXPECT_TRUE(Recovered(clean, "CLEAN.PRG"));
    Bytes bytes = ReadFileBytes("R.JSON");
    nlohmann::json report = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    ASSERT_EQ(report["programs"].size(), 3u);
    EXPECT_EQ(report["programs"][1]["status"], "repaired");
}

// A repair that cannot be written (the disk is full) keeps the saved file as
// read, as the classic recovery's does: the line, the rest of the tape, and
// the run ends as a failure.
TEST(RobustRunTest, ARepairThatCannotBeWrittenKeepsTheFileAsReadAndTheRunGoesOn)
{
    TempDirectory directory;
    SmallDisk disk(64);
    if (!disk.usable)
        GTEST_SKIP() << disk.why;
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    size_t at = InsideFirstData(cycles, settings, 8 * 200 + 2);
    WriteDamaged(cycles, false, [at](std::vector<int16_t>& l, std::vector<int16_t>&) {
        std::fill(l.begin() + long(at), l.begin() + long(at + 30), 0);
    });
    // The first program's file takes the disk's last free page.
    disk.LeaveFree(1);
    const std::string first = disk.path + "/FIRST.PRG";
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "-R", "-L:LOG.TXT", "-S:" + disk.path + "/FIRST", "T.WAV"});
    EXPECT_EQ(run.exitCode, 1);
    Bytes log = ReadFileBytes("LOG.TXT");
    std::string text(log.begin(), log.end());
    size_t success = text.find("recovery was successful");
    size_t failure = text.find("Error: Could not write recovered file.");
    ASSERT_NE(success, std::string::npos) << text;
    ASSERT_NE(failure, std::string::npos) << text;
    EXPECT_GT(failure, success);
    EXPECT_NE(text.find("SECOND - Loading ready"), std::string::npos) << text;
    // FIRST stays as read, failed; both were found.
    EXPECT_NE(text.find("END. 2 file(s)"), std::string::npos) << text;
    EXPECT_FALSE(ReadFileBytes(first).empty());
    EXPECT_FALSE(Recovered(programs[0], first));
    EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
}

TEST(RobustRunTest, AClassicRunWithAFailedProgramHintsAtTheRobustDecodingOnTheScreenOnly)
{
    TempDirectory directory;
    encode::TapeProgram program = recordings::RandomProgram("BROKEN", 300, 5);
    recordings::BreakChecksum(program);
    recordings::WriteRecording("T.WAV", {program});
    ProgramRun run = RunProgram({"-A", "-L:LOG.TXT", "T.WAV"}, "\n");
    bool onScreen = false;
    for (const std::string& row : run.screen)
        onScreen = onScreen || row.find("-R (--robust)") != std::string::npos;
    EXPECT_TRUE(onScreen);
    Bytes log = ReadFileBytes("LOG.TXT");
    EXPECT_EQ(std::string(log.begin(), log.end()).find("--robust"), std::string::npos);
    ProgramRun robust = RunProgram({"-A", "-R", "T.WAV"}, "\n");
    for (const std::string& row : robust.screen)
        EXPECT_EQ(row.find("-R (--robust)"), std::string::npos);
}

} // namespace

// A tape sampled at 22.05 kHz and then low-passed hard: the crests no longer
// tell the cycles that the sampling made a sample longer or shorter apart,
// and wrong bits may pair up so that the checksum passes. Whatever -R
// announces as loaded or repaired must be the program on the tape.
TEST(RobustRunTest, ALowPassedCoarseRecordingClaimsNoWrongProgram)
{
    struct Case {
        int cutoff;
        uint32_t seed;
    };
    for (Case c : {Case{2400, 244}, Case{2400, 308}, Case{1500, 244}}) {
        SCOPED_TRACE(c.cutoff * 1000 + int(c.seed));
        TempDirectory directory;
        encode::EncodeSettings settings = Settings();
        settings.sampleRate = 22050;
        std::vector<encode::TapeProgram> programs;
        const char* names[] = {"AAA", "BBB", "CCC", "DDD"};
        for (uint32_t k = 0; k < 4; k++)
            programs.push_back(recordings::RandomProgram(names[k], 300 + 250 * k, c.seed + k));
        WriteDamaged(encode::RecordingCycles(programs, settings), false,
                     [](std::vector<int16_t>&, std::vector<int16_t>&) {}, settings);
        ASSERT_EQ(RunBinary("/usr/bin/sox", {"T.WAV", "L.WAV", "lowpass", std::to_string(c.cutoff)}).exitCode, 0);
        ASSERT_EQ(RunBinary("/bin/mv", {"L.WAV", "T.WAV"}).exitCode, 0);
        std::string robust = RunLogOf({"-R"});
        for (size_t k = 0; k < programs.size(); k++) {
            std::string name = names[k];
            bool claimed = Count(robust, name + " - Loading ready - Checksum OK") > 0;
            size_t at = robust.find(name + " - ?Load error");
            if (at != std::string::npos) {
                size_t end = robust.find("-----", at);
                std::string part = robust.substr(at, end == std::string::npos ? std::string::npos : end - at);
                claimed = claimed || Count(part, "recovery was successful") > 0;
            }
            if (claimed) {
                EXPECT_TRUE(Recovered(programs[k], name + ".PRG"));
            }
        }
    }
}
