// The account of a run as JSON: a small tape with a clean program, one
// repaired by flipping its one uncertain bit, one that fails, and a nameless
// one; runs that end early; targets that cannot or must not be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/wall_clock.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using nlohmann::json;
using recordings::Bytes;

std::string Sha256Of(const std::string& name)
{
    std::string command = "sha256sum '" + name + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char text[65] = {};
    size_t got = pipe ? fread(text, 1, 64, pipe) : 0;
    if (pipe)
        pclose(pipe);
    return got == 64 ? std::string(text, 64) : std::string();
}

json ReadJson(const std::string& name)
{
    Bytes bytes = ReadFileBytes(name);
    return json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
}

// The sample positions of the detail lines that follow a line matching `first`.
std::vector<int64_t> PositionsAfter(const std::vector<std::string>& lines, const std::string& first)
{
    std::vector<int64_t> positions;
    std::regex position("^  (\\d+)/Prog\\.pos:\\d+ bit:\\d+$");
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        std::smatch m;
        if (lines[i].rfind(first, 0) == 0 && std::regex_match(lines[i + 1], m, position))
            positions.push_back(std::stoll(m[1]));
    }
    return positions;
}

// The wall clock stands at 2023-11-14 22:13:20 UTC while it lives.
struct FixedClock {
    FixedClock() { wallClock = [] { return int64_t(1700000000); }; }
    ~FixedClock() { wallClock = nullptr; }
};

struct SmallTape {
    encode::TapeProgram clean = recordings::RandomProgram("CLEAN", 300, 11);
    // Byte 5 bit 2 is a 1 on tape that its crest decides as 0.
    encode::TapeProgram mended = recordings::RandomProgram("MENDED", 400, 12, {{5, 2, 1, 0}});
    encode::TapeProgram broken = recordings::RandomProgram("BROKEN", 200, 13);
    encode::TapeProgram nameless = recordings::RandomProgram("", 150, 14);
    SmallTape()
    {
        // A 0 bit whose cycle is far too long: read as a 1, the checksum fails.
        broken.data[7] &= uint8_t(~0x10);
        broken.overrides.push_back({7, 3, encode::Cycle{22.0, -1, false}});
        nameless.name.fill(' ');
        nameless.loadAddress = 0xC000;
        recordings::WriteRecording("TAPE.WAV", {clean, mended, broken, nameless});
    }
};

TEST(ReportTest, AccountOfASmallTapeFieldByField)
{
    TempDirectory dir;
    SmallTape tape;
    FixedClock clock;
    ProgramRun run = RunProgram({"-A", "--report=run.json", "TAPE.WAV"}, "\n", true);
    ASSERT_EQ(1, run.exitCode);   // the broken program fails
    json r = ReadJson("run.json");
    ASSERT_TRUE(r.is_object());

    EXPECT_EQ("Orvenda V1.3", r["program"]);
    EXPECT_EQ(json::parse(R"({"started": "2023-11-14T22:13:20Z", "arguments": ["-A", "--report=run.json", "TAPE.WAV"],
                              "version": "1.3", "robust": false})"),
              r["run"]);
    const json& input = r["input"];
    EXPECT_EQ(Sha256Of("TAPE.WAV"), input["sha256"]);
    EXPECT_EQ("TAPE.WAV", input["file"]);
    EXPECT_EQ("WAV", input["format"]);
    EXPECT_EQ(44100, input["rate"]);
    EXPECT_EQ(8, input["bits"]);
    EXPECT_EQ(1, input["channels"]);
    int64_t bytes = int64_t(std::filesystem::file_size("TAPE.WAV"));
    EXPECT_EQ(bytes, input["bytes"]);
    EXPECT_NEAR(double(bytes - 44) / 44100.0, input["seconds"].get<double>(), 1e-9);

    const json& a = r["assessment"];
    EXPECT_EQ(10, a["zeroLength"]);
    EXPECT_EQ(14, a["oneLength"]);
    EXPECT_EQ(0, a["threshold"]);
    for (const char* level : {"maxPeakLevel", "minPeakLevel", "zeroPeakLevel", "onePeakLevel"})
        EXPECT_TRUE(a[level].is_number_integer()) << level;
    EXPECT_LT(a["minPeakLevel"].get<int>(), a["maxPeakLevel"].get<int>());
    // The crest of 254 that decides the uncertain bit raises the 1 bits' mean crest.
    EXPECT_EQ(json::parse(R"([["Warning: Volume is quite high. Check that the peak",
                                "         volumes do not go out of the scale."]])"),
              a["warnings"]);

    std::vector<int64_t> headers, blocks;
    for (const std::string& line : run.lines) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("^Header found at (\\d+)\\.$")))
            headers.push_back(std::stoll(m[1]));
        if (std::regex_match(line, m, std::regex("^Program found at (\\d+)\\.$")))
            blocks.push_back(std::stoll(m[1]));
    }

    struct Expected {
        const char* name;
        const char* file;
        const encode::TapeProgram* program;
        const char* status;
        Bytes prg;
    };
    const Expected expected[] = {
        {"CLEAN", "CLEAN.PRG", &tape.clean, "ok", recordings::PrgBytes(tape.clean)},
        {"MENDED", "MENDED.PRG", &tape.mended, "repaired", recordings::PrgBytes(tape.mended)},
        {"BROKEN", "BROKEN.PRG", &tape.broken, "failed", {}},
        {"", "NO_NAME3.PRG", &tape.nameless, "ok", recordings::PrgBytes(tape.nameless)},
    };
    const json& programs = r["programs"];
    ASSERT_EQ(4u, programs.size());
    ASSERT_EQ(4u, headers.size());
    ASSERT_EQ(4u, blocks.size());
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(expected[i].file);
        const json& p = programs[i];
        const encode::TapeProgram& program = *expected[i].program;
        EXPECT_EQ(expected[i].name, p["name"]);
        EXPECT_EQ(expected[i].file, p["file"]);
        EXPECT_EQ(program.loadAddress, p["loadAddress"]);
        EXPECT_EQ(program.loadAddress + program.data.size(), p["endAddress"]);
        EXPECT_EQ(program.data.size(), p["size"]);
        EXPECT_EQ(headers[i], p["headerAt"]);
        EXPECT_EQ(blocks[i], p["dataAt"]);
        for (const char* twin : {"header", "data", "dataEnd"}) {
            std::string position = std::string(twin) + "Sample";
            ASSERT_TRUE(p[position].is_number_integer()) << position;
            EXPECT_EQ(p[position].get<double>() / 44100.0, p[std::string(twin) + "Seconds"]) << twin;
        }
        EXPECT_EQ(expected[i].status, p["status"]);
        uint8_t x = 0;
        for (uint8_t byte : program.data)
            x ^= byte;
        EXPECT_EQ(x, p["checksum"]["expected"]);
        EXPECT_EQ(Sha256Of(expected[i].file), p["sha256"]);
        if (!expected[i].prg.empty()) {
            EXPECT_EQ(expected[i].prg, ReadFileBytes(expected[i].file));
        }
    }
    EXPECT_EQ(programs[0]["checksum"]["expected"], programs[0]["checksum"]["computed"]);
    EXPECT_NE(programs[2]["checksum"]["expected"], programs[2]["checksum"]["computed"]);

    // The repaired program: its one uncertain bit, as decided, and the flip;
    // the failed one (read after the repair): its length error. Each where
    // the detail lines put it, and at the byte of the sound file whose
    // sample ends the cycle: the one after its trough, `length` samples
    // after the trough before.
    Bytes wav = ReadFileBytes("TAPE.WAV");
    auto endsCycleAt = [&](const json& place) {
        int64_t offset = place["offset"].get<int64_t>(), length = place["length"].get<int64_t>();
        auto lowest = [&](int64_t at) {
            for (int64_t k = at - 4; k <= at + 4; k++)
                if (k != at && wav.at(size_t(k)) <= wav.at(size_t(at)))
                    return false;
            return true;
        };
        return lowest(offset - 1) && lowest(offset - 1 - length);
    };
    std::vector<int64_t> uncertainAt = PositionsAfter(run.lines, "WARNING: Dodgy bit");
    ASSERT_EQ(1u, uncertainAt.size());
    json uncertain = programs[1]["uncertainBits"];
    ASSERT_EQ(1u, uncertain.size());
    EXPECT_TRUE(endsCycleAt(uncertain[0])) << uncertain;
    EXPECT_EQ(uncertain[0]["sample"].get<double>() / 44100.0, uncertain[0]["seconds"]);
    uncertain[0].erase("offset");
    uncertain[0].erase("seconds");
    // Positions in a sound file are the decoder's sample positions.
    std::string at = std::to_string(uncertainAt[0]);
    EXPECT_EQ(json::parse(R"([{"byte": 5, "bit": 2, "value": 0, "at": )" + at + R"(, "sample": )" + at +
                          R"(, "length": 12, "crest": 150}])"),
              uncertain);
    EXPECT_EQ(json::parse(R"([{"byte": 5, "bit": 2}])"), programs[1]["repairedBits"]);
    std::vector<int64_t> errorAt = PositionsAfter(run.lines, "ERROR: Too long bit sequence:");
    ASSERT_EQ(1u, errorAt.size());
    json errors = programs[2]["lengthErrors"];
    ASSERT_EQ(1u, errors.size());
    EXPECT_TRUE(endsCycleAt(errors[0])) << errors;
    EXPECT_EQ(errors[0]["sample"].get<double>() / 44100.0, errors[0]["seconds"]);
    errors[0].erase("offset");
    errors[0].erase("seconds");
    at = std::to_string(errorAt[0]);
    EXPECT_EQ(json::parse(R"([{"byte": 7, "bit": 3, "length": 22, "at": )" + at + R"(, "sample": )" + at + "}]"),
              errors);
    for (size_t i : {0, 2, 3}) {
        EXPECT_EQ(json::array(), programs[i]["repairedBits"]);
        EXPECT_EQ(json::array(), programs[i]["uncertainBits"]);
    }

    EXPECT_EQ(json::parse(R"({"found": 4, "ok": 2, "repaired": 1, "failed": 1})"),
              json({{"found", r["summary"]["found"]},
                    {"ok", r["summary"]["ok"]},
                    {"repaired", r["summary"]["repaired"]},
                    {"failed", r["summary"]["failed"]}}));
}

// With the clock fixed, the account of a run is the same bytes every time;
// the arguments are given as typed (the classic options are upper-cased
// inside), also in each recording's account of a batch; a robust run says
// so, and the times of a tape image come from its own clock, so that they
// agree with the recording it was made from.
TEST(ReportTest, TheRunIsNotedAsTypedAndTheSameEveryTime)
{
    TempDirectory dir;
    SmallTape tape;
    FixedClock clock;
    const std::vector<std::string> arguments = {"-a", "--report=it's here.json", "-R", "--tap=TAPE.TAP", "TAPE.WAV"};
    RunProgram(arguments, "\n", true);
    Bytes first = ReadFileBytes("it's here.json");
    RunProgram(arguments, "\n", true);
    EXPECT_EQ(first, ReadFileBytes("it's here.json"));
    json r = ReadJson("it's here.json");
    EXPECT_EQ(json(arguments), r["run"]["arguments"]);
    EXPECT_EQ(true, r["run"]["robust"]);
    EXPECT_EQ("2023-11-14T22:13:20Z", r["run"]["started"]);

    RunProgram({"-A", "--report=tap.json", "TAPE.TAP"}, "\n", true);
    json t = ReadJson("tap.json");
    EXPECT_EQ(Sha256Of("TAPE.TAP"), t["input"]["sha256"]);
    EXPECT_EQ(nullptr, t["input"]["rate"]);
    EXPECT_NEAR(r["input"]["seconds"].get<double>(), t["input"]["seconds"].get<double>(), 0.1);

    // Each recording of a batch is decoded by a run of its own, with
    // arguments of its own; its account gives the command line the user typed.
    const std::vector<std::string> batch = {"-A", "--out=box", "-j", "2", "--report=r.json", "TAPE.WAV", "TAPE.TAP"};
    RunBinary(ORVENDA_BINARY, batch);
    for (const char* folder : {"box/TAPE", "box/TAPE-2"}) {
        SCOPED_TRACE(folder);
        json b = ReadJson(std::string(folder) + "/r.json");
        EXPECT_EQ(json(batch), b["run"]["arguments"]);
    }
    // The batch's list reaches only the runs it starts.
    setenv("ORVENDA_BATCH_ARGUMENTS", R"(["-Z"])", 1);
    RunProgram({"-A", "--report=alone.json", "TAPE.WAV"}, "\n", true);
    unsetenv("ORVENDA_BATCH_ARGUMENTS");
    EXPECT_EQ(json({"-A", "--report=alone.json", "TAPE.WAV"}), ReadJson("alone.json")["run"]["arguments"]);
    ASSERT_EQ(r["programs"].size(), t["programs"].size());
    // The image holds the cycles and silences in its own clock's units, so
    // its times differ a little from the recording's; a wrong rate would be
    // a quarter off or more.
    for (size_t i = 0; i < t["programs"].size(); i++)
        for (const char* twin : {"headerSeconds", "dataSeconds"}) {
            ASSERT_TRUE(t["programs"][i][twin].is_number()) << i << twin;
            EXPECT_NEAR(r["programs"][i][twin].get<double>(), t["programs"][i][twin].get<double>(), 0.1) << i << twin;
        }
}

TEST(ReportTest, ReportsLeaveTheRunAsItIsWithoutThem)
{
    TempDirectory dir;
    SmallTape tape;
    ProgramRun plain = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
    std::vector<Bytes> files;
    for (const char* name : {"CLEAN.PRG", "MENDED.PRG", "BROKEN.PRG", "NO_NAME3.PRG"})
        files.push_back(ReadFileBytes(name));
    for (const char* name : {"CLEAN.PRG", "MENDED.PRG", "BROKEN.PRG", "NO_NAME3.PRG"})
        std::filesystem::remove(name);
    ProgramRun reported = RunProgram({"-A", "--report=run.json", "--html=run.html", "TAPE.WAV"}, "\n", true);
    EXPECT_EQ(plain.exitCode, reported.exitCode);
    EXPECT_EQ(plain.lines, reported.lines);
    size_t i = 0;
    for (const char* name : {"CLEAN.PRG", "MENDED.PRG", "BROKEN.PRG", "NO_NAME3.PRG"})
        EXPECT_EQ(files[i++], ReadFileBytes(name)) << name;
    // Written through a temporary name, which is gone.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"BROKEN.PRG", "CLEAN.PRG", "MENDED.PRG", "NO_NAME3.PRG", "TAPE.WAV",
                                        "run.html", "run.json"}),
              left);
}

// Runs that end before the whole tape is read still leave their account.
TEST(ReportTest, RunsThatEndEarlyLeaveWhatTheyFound)
{
    TempDirectory dir;
    SmallTape tape;
    {
        // Q at the first look at the keyboard: the run stops while seeking.
        ProgramRun run = RunProgram({"--report=quit.json", "TAPE.WAV"}, "Q\n", true);
        EXPECT_EQ(1, run.exitCode);   // nothing found
        json r = ReadJson("quit.json");
        EXPECT_EQ(true, r["summary"]["quit"]);
        EXPECT_EQ(10, r["assessment"]["zeroLength"]);
        EXPECT_EQ(json::array(), r["programs"]);
    }
    {
        // A file of three channels ends the run after the format lines.
        Bytes wav = ReadFileBytes("TAPE.WAV");
        wav[22] = 3;
        WriteFileBytes("THREE.WAV", wav);
        ProgramRun run = RunProgram({"--report=three.json", "THREE.WAV"}, "", true);
        EXPECT_EQ(66, run.exitCode);
        ASSERT_LT(1u, run.lines.size());
        EXPECT_EQ("ERROR: Too many channels:3", run.lines.back());
        json r = ReadJson("three.json");
        EXPECT_EQ("THREE.WAV", r["input"]["file"]);
        EXPECT_EQ(44100, r["input"]["rate"]);
        EXPECT_EQ(nullptr, r["assessment"]["zeroLength"]);
        EXPECT_EQ(json::array(), r["programs"]);
    }
    {
        // The recording ends inside the second program's data block.
        encode::TapeProgram cut = recordings::RandomProgram("CUT", 300, 21);
        cut.cutAfter = 100;
        recordings::WriteRecording("CUT.WAV", {tape.clean, cut});
        RunProgram({"-A", "--report=cut.json", "CUT.WAV"}, "\n", true);
        json r = ReadJson("cut.json");
        ASSERT_EQ(2u, r["programs"].size());
        EXPECT_EQ("incomplete", r["programs"][1]["status"]);
        EXPECT_EQ(nullptr, r["programs"][1]["checksum"]["expected"]);
        EXPECT_EQ(Sha256Of("CUT.PRG"), r["programs"][1]["sha256"]);
    }
}

TEST(ReportTest, AReportThatCannotBeWrittenIsOneLineAndTouchesNoProgram)
{
    TempDirectory dir;
    SmallTape tape;
    struct Case {
        const char* target;
        const char* line;
    };
    const Case cases[] = {
        {"missing/run.json", "Error: Could not write report missing/run.json (No such file or directory)."},
        {"TAPE.WAV", "Error: Could not write report TAPE.WAV (it is the sound file)."},
    };
    ProgramRun plain = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
    Bytes clean = ReadFileBytes("CLEAN.PRG");
    Bytes wav = ReadFileBytes("TAPE.WAV");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ProgramRun run = RunProgram({"-A", std::string("--report=") + c.target, "TAPE.WAV"}, "\n", true);
        EXPECT_EQ(73, run.exitCode);
        std::vector<std::string> expected = plain.lines;
        expected.insert(expected.end() - 2, c.line);   // before the -R hint and the END line
        EXPECT_EQ(expected, run.lines);
        EXPECT_EQ(clean, ReadFileBytes("CLEAN.PRG"));
        EXPECT_EQ(wav, ReadFileBytes("TAPE.WAV"));
    }
}

// A program saved under the name of the report (asked, and allowed) is a
// program file of this run, also after its repair: the report gives way.
TEST(ReportTest, AReportNeverReplacesARepairedProgram)
{
    struct Case {
        const char* option;
        const char* line;
    };
    const Case cases[] = {
        {"--report=GAME.PRG", "Error: Could not write report GAME.PRG (it is a program file of this run)."},
        {"--html=GAME.PRG", "Error: Could not write page GAME.PRG (it is a program file of this run)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDirectory dir;
        encode::TapeProgram game = recordings::RandomProgram("GAME", 300, 1, {{5, 2, 1, 0}});
        recordings::WriteRecording("TAPE.WAV", {game});
        ProgramRun run = RunProgram({c.option, "TAPE.WAV"}, "y\n", true, false);
        EXPECT_EQ(73, run.exitCode);   // the report is not written
        EXPECT_TRUE(HasLine(run.lines, "  File GAME.PRG exists. Overwrite (y/n/s/q)? "));
        EXPECT_TRUE(HasLine(run.lines, "  Easy recovery was successful - Program is probably OK."));
        EXPECT_TRUE(HasLine(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(recordings::PrgBytes(game), ReadFileBytes("GAME.PRG"));
    }
}

// Names that are not ASCII reach the files they name: the recording under
// such a name is never replaced by a report of it, a name that differs from
// an existing file in case only is a new file, and the account gives the
// names in UTF-8 with the size and digest of each file.
TEST(ReportTest, NamesThatAreNotAsciiAreTheFilesTheyName)
{
    TempDirectory dir;
    SmallTape tape;
    const std::string sound = "t\xC3\xA1pe.wav";          // tápe.wav
    const std::string program = "caf\xC3\xA9.prg";        // café.prg
    std::filesystem::rename("TAPE.WAV", sound);
    Bytes wav = ReadFileBytes(sound);
    ProgramRun plain = RunProgram({"-A", sound}, "\n", true);

    ProgramRun refused = RunProgram({"-A", "--report=" + sound, sound}, "\n", true);
    EXPECT_EQ(wav, ReadFileBytes(sound));
    std::vector<std::string> expected = plain.lines;
    // The screen's lines are in code page 437, where \xA0 is the a with acute.
    expected.insert(expected.end() - 2, "Error: Could not write report t\xA0pe.wav (it is the sound file).");
    EXPECT_EQ(expected, refused.lines);

    const std::string other = "T\xC3\xA1pe.wav";          // Tápe.wav, a new file
    ProgramRun run = RunProgram({"-A", "-S:" + program, "--report=" + other, sound}, "\n", true);
    EXPECT_EQ(1, run.exitCode);   // the broken program fails
    EXPECT_EQ(wav, ReadFileBytes(sound));
    json report = ReadJson(other);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(sound, report["input"]["file"]);
    EXPECT_EQ(json(wav.size()), report["input"]["bytes"]);
    ASSERT_FALSE(report["programs"].empty());
    const json& first = report["programs"][0];
    ASSERT_TRUE(first["file"].is_string());
    std::string file = first["file"].get<std::string>();
    EXPECT_EQ("CAF\xC3\xA9.PRG", file);                    // CAFé.PRG: short names raise ASCII only
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(Sha256Of(file), first["sha256"]);
}

} // namespace

namespace {

// The encoder's recording of the programs' files as `out`, in its options.
void Encode(const std::vector<std::string>& options, const std::string& out, const std::vector<std::string>& programs)
{
    std::vector<std::string> arguments = options;
    arguments.push_back(out);
    arguments.insert(arguments.end(), programs.begin(), programs.end());
    ASSERT_EQ(0, RunBinary(ORVENDA_ENCODE_BINARY, arguments).exitCode) << out;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        count++;
    return count;
}

// A copy of the file with bytes from `at` on replaced.
void WritePatched(const std::string& from, const std::string& to, size_t at, const Bytes& bytes)
{
    Bytes copy = ReadFileBytes(from);
    std::copy(bytes.begin(), bytes.end(), copy.begin() + long(at));
    WriteFileBytes(to, copy);
}

} // namespace

// The input as its format check read it, for every kind of input and for
// checks that reject it: what no check read is null, and a file no check
// described is raw 8-bit mono samples.
TEST(ReportTest, TheInputIsDescribedAsItsCheckReadIt)
{
    TempDirectory dir;
    WriteFileBytes("P.PRG", recordings::PrgBytes(recordings::RandomProgram("P", 200, 31)));
    Encode({}, "A.WAV", {"P.PRG"});
    Encode({"--bits", "16", "--stereo", "--rate", "48000"}, "S.WAV", {"P.PRG"});
    Encode({"--bits", "16", "--rate", "22050"}, "F.FLAC", {"P.PRG"});
    Encode({}, "T.TAP", {"P.PRG"});
    Encode({"--raw"}, "R.BIN", {"P.PRG"});
    WritePatched("A.WAV", "THREE.WAV", 22, {3});
    WritePatched("A.WAV", "NEGATIVE.WAV", 24, {0xFB, 0xFF, 0xFF, 0xFF});
    WritePatched("A.WAV", "RIFX.WAV", 0, {'R', 'I', 'F', 'X'});
    Bytes flac = ReadFileBytes("F.FLAC");
    WriteFileBytes("CUT.FLAC", Bytes(flac.begin(), flac.begin() + 60));
    struct Case {
        std::vector<std::string> arguments;
        const char* input;
        const char* format;
        json rate, bits, channels;
        bool timed;                  // the recording's length is known
    };
    const Case cases[] = {
        {{}, "A.WAV", "WAV", 44100, 8, 1, true},
        {{}, "S.WAV", "WAV", 48000, 16, 2, true},
        {{}, "F.FLAC", "FLAC", 22050, 16, 1, true},
        {{}, "T.TAP", "TAP", nullptr, nullptr, nullptr, true},
        {{"--raw-rate=22050", "--raw-bits=8", "--raw-channels=1"}, "R.BIN", "RAW", 22050, 8, 1, true},
        {{}, "R.BIN", "RAW", nullptr, 8, 1, false},
        {{}, "THREE.WAV", "WAV", 44100, 8, nullptr, true},
        {{}, "NEGATIVE.WAV", "WAV", nullptr, 8, 1, false},
        {{}, "RIFX.WAV", "WAV", nullptr, nullptr, nullptr, false},
        {{}, "CUT.FLAC", "RAW", nullptr, nullptr, nullptr, false},
        {{}, "MISSING.WAV", "WAV", nullptr, 8, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> arguments = {"-A", "--report=r.json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(c.input);
        RunProgram(arguments, "\n", true);
        json input = ReadJson("r.json")["input"];
        EXPECT_EQ(c.format, input["format"]);
        EXPECT_EQ(c.rate, input["rate"]);
        EXPECT_EQ(c.bits, input["bits"]);
        EXPECT_EQ(c.channels, input["channels"]);
        EXPECT_EQ(c.timed, input["seconds"].is_number());
        EXPECT_FALSE(input.contains("formatLines"));   // only a run with further takes lists them
    }
}

// Beside its status each program says what is known of its data block and
// its header; the robust decoding's verdict is the detail line's, word for word.
TEST(ReportTest, EachProgramSaysWhatIsKnownOfItsDataAndHeader)
{
    TempDirectory dir;
    SmallTape tape;
    RunProgram({"-A", "--report=classic.json", "TAPE.WAV"}, "\n", true);
    json classic = ReadJson("classic.json")["programs"];
    ASSERT_EQ(4u, classic.size());
    const char* const data[] = {"good", "repaired", "failed", "good"};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data[i], classic[i]["data"]);
        EXPECT_EQ("good", classic[i]["header"]);
        EXPECT_EQ(nullptr, classic[i]["detail"]);
    }

    ProgramRun robust = RunProgram({"-A", "-R", "--report=robust.json", "TAPE.WAV"}, "\n", true);
    json programs = ReadJson("robust.json")["programs"];
    ASSERT_EQ(4u, programs.size());
    for (const json& p : programs) {
        SCOPED_TRACE(p["name"].get<std::string>());
        ASSERT_TRUE(p["detail"].is_string());
        EXPECT_TRUE(HasLine(robust.lines, "Robust: " + p["detail"].get<std::string>() + "."));
        EXPECT_EQ("good", p["header"]);
        EXPECT_EQ(p["status"] == "failed", p["data"] == "failed");
    }
    // The robust decoding hands the bytes on without moving the position:
    // each data block still spans what its reading found, as long as the
    // classic reading's.
    auto span = [](const json& p) { return p["dataEndSample"].get<double>() - p["dataSample"].get<double>(); };
    for (size_t i = 0; i < 4; i++)
        EXPECT_NEAR(span(classic[i]), span(programs[i]), 30) << i;
}

// With further takes every take is an input of its own, described as the
// main input is and listed with its format lines, the main input's lines
// too; each program names the takes that held it and the bits each decided,
// on the report and on the page alike.
TEST(ReportTest, EveryTakeIsAnInputAndEachProgramNamesItsTakes)
{
    TempDirectory dir;
    WriteFileBytes("FIRST.PRG", recordings::PrgBytes(recordings::RandomProgram("FIRST", 600, 41)));
    WriteFileBytes("SECOND.PRG", recordings::PrgBytes(recordings::RandomProgram("SECOND", 400, 42)));
    Encode({}, "A.WAV", {"FIRST.PRG", "SECOND.PRG"});
    Encode({"--bits", "16", "--rate", "48000"}, "B.FLAC", {"FIRST.PRG", "SECOND.PRG"});
    Encode({}, "C.TAP", {"FIRST.PRG"});
    std::filesystem::remove("FIRST.PRG");
    std::filesystem::remove("SECOND.PRG");
    RunProgram({"-A", "-R", "--report=r.json", "--html=r.html", "A.WAV", "--take=B.FLAC", "--take=C.TAP",
                "--take=MISSING.WAV"},
               "\n", true);
    json r = ReadJson("r.json");
    EXPECT_EQ(json({"Format:PCM", "Bits:8", "Rate:44100", "Channels:1 (Mono)"}), r["input"]["formatLines"]);
    const json expected = json::parse(R"x([
        {"take": 2, "file": "B.FLAC", "outcome": "used", "format": "FLAC", "rate": 48000, "bits": 16, "channels": 1,
         "formatLines": ["Format:FLAC", "Bits:16", "Rate:48000", "Channels:1 (Mono)"]},
        {"take": 3, "file": "C.TAP", "outcome": "used", "format": "TAP", "rate": null, "bits": null, "channels": null,
         "formatLines": ["Format:TAP", "Version:1", "Clock:PAL"]},
        {"take": 4, "file": "MISSING.WAV", "outcome": "unreadable", "format": "WAV", "rate": null, "bits": null,
         "channels": null, "formatLines": []}])x");
    EXPECT_EQ(expected, r["takes"]);
    json programs = r["programs"];
    ASSERT_EQ(2u, programs.size());
    // Both programs are on the first two takes, the first on the image too.
    const std::vector<std::vector<int>> holding = {{1, 2, 3}, {1, 2}};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        std::vector<int> takes;
        int passed = 0;
        for (const json& t : programs[i]["takes"]) {
            takes.push_back(t["take"].get<int>());
            passed += t["passed"].get<bool>();
            EXPECT_FALSE(t["conflicting"].get<bool>());
        }
        EXPECT_EQ(holding[i], takes);
        EXPECT_EQ(1, passed);   // clean takes: one reading stands as it is
    }

    Bytes bytes = ReadFileBytes("r.html");
    std::string page(bytes.begin(), bytes.end());
    size_t table = page.find("<table id='takes'>");
    ASSERT_NE(std::string::npos, table);
    std::string takes = page.substr(table, page.find("</table>", table) - table);
    for (const char* cell : {"<code>A.WAV</code></td><td>main input</td><td>WAV</td><td class='num'>44100 Hz",
                             "<code>B.FLAC</code></td><td>used</td><td>FLAC</td><td class='num'>48000 Hz",
                             "<code>C.TAP</code></td><td>used</td><td>TAP</td><td class='num'>-",
                             "<code>MISSING.WAV</code></td><td>unreadable</td>", "Format:PCM<br>Bits:8<br>Rate:44100",
                             "Format:TAP<br>Version:1<br>Clock:PAL"})
        EXPECT_EQ(1u, Count(takes, cell)) << cell;
    EXPECT_EQ(0u, Count(page, "<td>formatLines</td>"));   // in the takes' table, not the input's
    EXPECT_EQ(1u, Count(page, "<th>takes (bits decided)</th>"));
    std::regex cell("<td class='takes'>take 1[^<]*<br>take 2: decided \\d+ bits[^<]*(<br>take 3: decided \\d+ bits[^<]*)?</td>");
    EXPECT_EQ(2, std::distance(std::sregex_iterator(page.begin(), page.end(), cell), std::sregex_iterator()));
}
