// Whole runs with further takes of one tape (--take=FILE): recordings made
// with the encoder, each take damaged elsewhere, so that a program no take
// holds whole comes out exact from them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encode/encode.h"
#include "encode/wav_writer.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

encode::EncodeSettings Settings(int rate = 44100)
{
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.sampleRate = rate;
    return settings;
}

using Damage = std::function<void(std::vector<int16_t>& samples)>;

void WriteTake(const std::string& file, const std::vector<encode::TapeProgram>& programs,
               const encode::EncodeSettings& settings, const Damage& damage, double speed = 1.0)
{
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    for (encode::Cycle& c : cycles)
        c.length *= speed;
    std::vector<int16_t> samples = encode::RenderSignal(cycles, settings);
    damage(samples);
    WriteFileBytes(file, encode::WavBytes(encode::StandardLayout(settings.sampleRate, 1, 16),
                                          encode::PcmBytes({samples}, 16)));
}

void Clean(std::vector<int16_t>&) {}

// Silence over a share of the recording (0..1 of its samples).
Damage MuteAt(double from, double to)
{
    return [from, to](std::vector<int16_t>& samples) {
        size_t a = size_t(from * double(samples.size())), b = size_t(to * double(samples.size()));
        std::fill(samples.begin() + long(a), samples.begin() + long(b), int16_t(0));
    };
}

std::string LogOf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = {"-A", "-L:LOG.TXT"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunBinary(ORVENDA_BINARY, all);
    Bytes log = ReadFileBytes("LOG.TXT");
    return std::string(log.begin(), log.end());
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

std::vector<encode::TapeProgram> TwoPrograms()
{
    return {recordings::RandomProgram("FIRST", 900, 21), recordings::RandomProgram("SECOND", 700, 22)};
}

// Each take loses a stretch inside both programs' data blocks, each take
// elsewhere: alone each fails, together both programs come out exact,
// whatever the rate and speed of the second take.
TEST(TakesRunTest, DropoutsAtOtherPlacesOnEachTakeComeOutExactTogether)
{
    struct Case {
        const char* name;
        int rate;
        double speed;
    };
    const Case cases[] = {
        {"same rate and speed", 44100, 1.0},
        {"48 kHz", 48000, 1.0},
        {"22.05 kHz, 12 % slow", 22050, 1.12},
        {"15 % fast", 44100, 0.85},
    };
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        WriteTake("A.WAV", programs, Settings(), [](std::vector<int16_t>& s) {
            MuteAt(0.20, 0.22)(s);
            MuteAt(0.74, 0.76)(s);
        });
        WriteTake("B.WAV", programs, Settings(c.rate), [](std::vector<int16_t>& s) {
            MuteAt(0.30, 0.32)(s);
            MuteAt(0.84, 0.86)(s);
        }, c.speed);
        for (const char* alone : {"A.WAV", "B.WAV"}) {
            SCOPED_TRACE(alone);
            std::string log = LogOf({"-R", alone});
            EXPECT_FALSE(Recovered(programs[0], "FIRST.PRG") || Recovered(programs[1], "SECOND.PRG")) << log;
        }
        std::string log = LogOf({"-R", "A.WAV", "--take=B.WAV"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << log;
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG")) << log;
        EXPECT_EQ(Count(log, " - Loading ready - Checksum OK") + Count(log, "recovery was successful"), 2u) << log;
        EXPECT_EQ(Count(log, "Takes: FIRST from 2 takes; take 2 decided "), 1u) << log;
        EXPECT_EQ(Count(log, "Header found at "), 2u) << log;
    }
}

// A clean take among damaged ones: its files and the classic statuses.
TEST(TakesRunTest, ACleanTakeAmongDamagedOnesGivesItsFiles)
{
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    TempDirectory directory;
    WriteTake("A.WAV", programs, Settings(), MuteAt(0.20, 0.22));
    WriteTake("B.WAV", programs, Settings(48000), Clean);
    WriteTake("C.WAV", programs, Settings(), MuteAt(0.74, 0.78));
    std::string log = LogOf({"A.WAV", "--take=B.WAV", "--take=C.WAV"});
    EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << log;
    EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG")) << log;
    EXPECT_EQ(Count(log, " - Loading ready - Checksum OK"), 2u) << log;
    EXPECT_EQ(Count(log, "Takes: FIRST from 3 takes; take 2 passed it by itself"), 1u) << log;
}

// A program that one take lost altogether (header and all) comes out from
// the take that holds it, once and in its place on the tape.
TEST(TakesRunTest, AProgramOnOneTakeOnlyComesOutInItsPlace)
{
    std::vector<encode::TapeProgram> all = {recordings::RandomProgram("FIRST", 500, 31),
                                            recordings::RandomProgram("SECOND", 400, 32),
                                            recordings::RandomProgram("THIRD", 300, 33)};
    TempDirectory directory;
    WriteTake("A.WAV", {all[0], all[2]}, Settings(), Clean);
    WriteTake("B.WAV", all, Settings(), Clean);
    std::string log = LogOf({"A.WAV", "--take=B.WAV"});
    for (const encode::TapeProgram& p : all)
        EXPECT_TRUE(Recovered(p, p.name == all[0].name ? "FIRST.PRG" : p.name == all[1].name ? "SECOND.PRG" : "THIRD.PRG"));
    size_t first = log.find("FIRST - Loading ready"), second = log.find("SECOND - Loading ready"),
           third = log.find("THIRD - Loading ready");
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(Count(log, " - Loading ready - Checksum OK"), 3u) << log;
    EXPECT_EQ(Count(log, "Takes: SECOND from 1 take (take 2 alone)"), 1u) << log;
}

// Two takes that each pass with other bytes under one header: reported,
// and neither is taken.
TEST(TakesRunTest, TakesThatPassWithDifferentBytesAreAConflict)
{
    encode::TapeProgram one = recordings::RandomProgram("FIRST", 600, 41);
    encode::TapeProgram other = recordings::RandomProgram("FIRST", 600, 42);
    TempDirectory directory;
    WriteTake("A.WAV", {one}, Settings(), Clean);
    WriteTake("B.WAV", {other}, Settings(), Clean);
    std::string log = LogOf({"A.WAV", "--take=B.WAV"});
    EXPECT_EQ(Count(log, "Takes: take 1 and take 2 pass their checksums with different bytes; none of them is taken."),
              1u) << log;
    EXPECT_EQ(Count(log, "Checksum OK"), 0u) << log;
    EXPECT_EQ(Count(log, "recovery was successful"), 0u) << log;
    EXPECT_EQ(Count(log, "FIRST - ?Load error: Failed checksum"), 1u) << log;
    EXPECT_TRUE(Recovered(one, "FIRST.PRG"));   // the first take's bytes, as read
}

// A take that brings nothing gives one line naming it; the run goes on.
TEST(TakesRunTest, ATakeThatBringsNothingGivesOneLine)
{
    struct Case {
        const char* take;
        const char* line;
    };
    const Case cases[] = {
        {"MISSING.WAV", "Take 2 (MISSING.WAV) cannot be read; the run goes on without it."},
        {"QUIET.WAV", "Take 2 (QUIET.WAV) holds none of the programs; the run goes on without it."},
        {"OTHER.WAV", "Take 2 (OTHER.WAV) is of another tape: no header in common; the run goes on without it."},
        {"GARBAGE.WAV", "Take 2 (GARBAGE.WAV) cannot be read; the run goes on without it."},
    };
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.take);
        TempDirectory directory;
        WriteTake("A.WAV", programs, Settings(), Clean);
        WriteTake("QUIET.WAV", programs, Settings(), MuteAt(0.0, 1.0));
        WriteTake("OTHER.WAV", {recordings::RandomProgram("ELSEWHERE", 300, 51)}, Settings(), Clean);
        WriteFileBytes("GARBAGE.WAV", Bytes(5000, 0xA5));
        std::string log = LogOf({"A.WAV", std::string("--take=") + c.take});
        EXPECT_EQ(Count(log, c.line), 1u) << log;
        EXPECT_EQ(Count(log, "Take 2 ("), 1u) << log;
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG"));
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG"));
        EXPECT_EQ(Count(log, " - Loading ready - Checksum OK"), 2u) << log;
    }
}

// Bad takes among good ones: each gives its line under its own number and
// the good ones are merged, whether the takes are read by worker processes
// beside the main input or one after the other (-j 1): the same log.
TEST(TakesRunTest, BadTakesAmongGoodOnesEachGiveTheirLineAndTheRestIsMerged)
{
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    TempDirectory directory;
    WriteTake("A.WAV", programs, Settings(), MuteAt(0.20, 0.22));
    WriteTake("B.WAV", programs, Settings(48000), MuteAt(0.30, 0.32));
    WriteTake("QUIET.WAV", programs, Settings(), MuteAt(0.0, 1.0));
    WriteTake("OTHER.WAV", {recordings::RandomProgram("ELSEWHERE", 300, 51)}, Settings(), Clean);
    std::vector<std::string> logs;
    for (const char* jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        std::string log = LogOf({jobs, "-R", "A.WAV", "--take=MISSING.WAV", "--take=QUIET.WAV", "--take=B.WAV",
                                 "--take=OTHER.WAV"});
        for (const char* line : {"Take 2 (MISSING.WAV) cannot be read; the run goes on without it.",
                                 "Take 3 (QUIET.WAV) holds none of the programs; the run goes on without it.",
                                 "Take 5 (OTHER.WAV) is of another tape: no header in common; the run goes on without it."})
            EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(Count(log, "Take "), 3u) << log;
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << log;
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG")) << log;
        EXPECT_EQ(Count(log, "Takes: FIRST from 2 takes; take 4 decided "), 1u) << log;
        logs.push_back(log);
    }
    EXPECT_EQ(logs[0], logs[1]);
}

// With --out=DIR a take belongs to the recording before it: that one is
// merged with it, the others are decoded as they are; a take before any
// recording is refused.
TEST(TakesRunTest, WithOutEachRecordingHasItsOwnTakes)
{
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    TempDirectory directory;
    WriteTake("A.WAV", programs, Settings(), MuteAt(0.20, 0.22));
    WriteTake("B.WAV", programs, Settings(), MuteAt(0.30, 0.32));
    WriteTake("C.WAV", {recordings::RandomProgram("ELSEWHERE", 300, 51)}, Settings(), Clean);
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "-L:RUN.LOG", "--out=out", "A.WAV", "--take=B.WAV", "C.WAV"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Recovered(programs[0], "out/A/FIRST.PRG")) << run.output;
    EXPECT_TRUE(Recovered(programs[1], "out/A/SECOND.PRG")) << run.output;
    EXPECT_TRUE(Recovered(recordings::RandomProgram("ELSEWHERE", 300, 51), "out/C/ELSEWHER.PRG")) << run.output;
    Bytes a = ReadFileBytes("out/A/RUN.LOG"), c = ReadFileBytes("out/C/RUN.LOG");
    EXPECT_EQ(Count(std::string(a.begin(), a.end()), "Takes: FIRST from 2 takes"), 1u);
    EXPECT_EQ(Count(std::string(c.begin(), c.end()), "Takes: "), 0u);

    BinaryRun refused = RunBinary(ORVENDA_BINARY, {"-A", "--out=out2", "--take=B.WAV", "A.WAV"});
    EXPECT_EQ(refused.exitCode, 64);
    EXPECT_EQ(Count(refused.errors, "Error: --take=B.WAV: with --out=DIR a take follows the recording it belongs to"),
              1u)
        << refused.errors;
}

// The report lists every take as an input and, per program, the takes
// that held it and the bits each decided.
TEST(TakesRunTest, TheReportListsTheTakesAndWhatEachDecided)
{
    std::vector<encode::TapeProgram> programs = TwoPrograms();
    TempDirectory directory;
    WriteTake("A.WAV", programs, Settings(), MuteAt(0.20, 0.22));
    WriteTake("B.WAV", programs, Settings(), MuteAt(0.30, 0.32));
    LogOf({"-R", "--report=R.JSON", "A.WAV", "--take=B.WAV", "--take=MISSING.WAV"});
    Bytes text = ReadFileBytes("R.JSON");
    nlohmann::json report = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    ASSERT_EQ(report["takes"].size(), 2u);
    EXPECT_EQ(report["takes"][0]["file"], "B.WAV");
    EXPECT_EQ(report["takes"][0]["outcome"], "used");
    EXPECT_EQ(report["takes"][0]["formatLines"][0], "Format:PCM");
    EXPECT_EQ(report["takes"][1]["outcome"], "unreadable");
    const nlohmann::json& first = report["programs"][0];
    EXPECT_EQ(first["status"], "ok");
    ASSERT_EQ(first["takes"].size(), 2u);
    EXPECT_EQ(first["takes"][0]["take"], 1);
    EXPECT_EQ(first["takes"][1]["take"], 2);
    EXPECT_GT(first["takes"][1]["decided"].get<int>(), 100);
}

// Where a program's blocks lie on a take: the share (0..1) of the recording
// at which the cycle of the given index begins.
double ShareAtCycle(const std::vector<encode::Cycle>& cycles, size_t index)
{
    double before = 0, all = 0;
    for (size_t k = 0; k < cycles.size(); k++) {
        if (k < index)
            before += cycles[k].length;
        all += cycles[k].length;
    }
    return before / all;
}

// The cycle indexes at which program k's header sync, header block, data
// sync and data block begin in the recording of the programs.
struct BlockCycles {
    size_t headerSync, header, dataSync, data, end;
};
BlockCycles BlocksOf(const std::vector<encode::TapeProgram>& programs, size_t k, const encode::EncodeSettings& s)
{
    size_t at = s.leadMs > 0 ? 1 : 0;
    for (size_t j = 0; j < k; j++) {
        std::vector<encode::Cycle> one;
        encode::AppendProgramCycles(one, programs[j], s);
        at += one.size() + (s.gapMs > 0 ? 1 : 0);
    }
    BlockCycles b;
    b.headerSync = at + 8 * size_t(s.pilotBytes);
    b.header = b.headerSync + 80;
    b.dataSync = b.header + 8 * size_t(s.headerLength) + 8 * size_t(s.dataPilotBytes);
    b.data = b.dataSync + 80;
    b.end = b.data + 8 * (programs[k].data.size() + 1);
    return b;
}

// A take that lost a program's header, or whose data sync a mute hit,
// still brings that program's data block: it is found by its place between
// the programs around it, and the program comes out exact from the takes
// together, though no take holds it whole.
TEST(TakesRunTest, ATakeThatLostAHeaderOrADataSyncStillBringsItsDataBlock)
{
    std::vector<encode::TapeProgram> programs = {recordings::RandomProgram("FIRST", 500, 51),
                                                 recordings::RandomProgram("SECOND", 900, 52),
                                                 recordings::RandomProgram("THIRD", 400, 53)};
    const encode::EncodeSettings settings = Settings();
    std::vector<encode::Cycle> cycles = encode::RecordingCycles(programs, settings);
    const BlockCycles second = BlocksOf(programs, 1, settings);
    auto share = [&](size_t cycle) { return ShareAtCycle(cycles, cycle); };
    const size_t dataBits = second.end - second.data;
    struct Case {
        const char* name;
        double lostFrom, lostTo;   // the mute that takes the header or the sync
        bool onTheTake;            // on the further take, else on the main input
        int rate;                  // of the further take
        double speed;
    };
    const Case cases[] = {
        {"header lost", share(second.headerSync - 40), share(second.header + 8 * 100), false, 44100, 1.0},
        {"data sync hit", share(second.dataSync + 20), share(second.data + 30), false, 44100, 1.0},
        {"header lost on a take at 48 kHz, 8 % slow", share(second.headerSync - 40), share(second.header + 8 * 100),
         true, 48000, 1.08},
        {"data sync hit on a take at 22.05 kHz, 6 % fast", share(second.dataSync + 20), share(second.data + 30), true,
         22050, 0.94},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        // The other recording loses a stretch of the same data block elsewhere.
        const Damage lost = MuteAt(c.lostFrom, c.lostTo);
        const Damage elsewhere = MuteAt(share(second.data + dataBits / 2), share(second.data + dataBits / 2 + 160));
        WriteTake("A.WAV", programs, settings, c.onTheTake ? elsewhere : lost);
        WriteTake("B.WAV", programs, Settings(c.rate), c.onTheTake ? lost : elsewhere, c.speed);
        for (const char* alone : {"A.WAV", "B.WAV"}) {
            SCOPED_TRACE(alone);
            LogOf({"-R", alone});
            EXPECT_FALSE(Recovered(programs[1], "SECOND.PRG"));
        }
        std::string log = LogOf({"-R", "A.WAV", "--take=B.WAV"});
        EXPECT_TRUE(Recovered(programs[0], "FIRST.PRG")) << log;
        EXPECT_TRUE(Recovered(programs[1], "SECOND.PRG")) << log;
        EXPECT_TRUE(Recovered(programs[2], "THIRD.PRG")) << log;
        EXPECT_EQ(Count(log, "Takes: SECOND from 2 takes"), 1u) << log;
        EXPECT_EQ(Count(log, " - Loading ready - Checksum OK") + Count(log, "recovery was successful"), 3u) << log;
    }
}

} // namespace
