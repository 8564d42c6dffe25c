// Whole runs on tapes that hold programs in the C64's own (ROM) format,
// alone or beside fast-save ones: each case says which programs must load
// byte for byte and which must be reported failed.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/tap_writer.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

enum class Output { wav, tapPal, tapNtsc };

struct TapeCase {
    const char* name;
    // The programs in tape order: 'R' ROM at $0801 (type 1), 'S' ROM at
    // $C000 (type 3), 'F' fast-save.
    std::string layout;
    std::vector<encode::RomFault> faults;      // of the first ROM program
    bool firstLoads = true;                    // the first ROM program loads OK
    Output output = Output::wav;
    double romSpeed = 1;
    double jitter = 0;
    double noise = 0;
    bool robust = false;
};

encode::RomFault Fault(bool header, int copy, size_t byte, bool lose, uint8_t flip = 0x01)
{
    encode::RomFault f;
    f.header = header;
    f.copy = copy;
    f.byteIndex = byte;
    f.lose = lose;
    f.flip = flip;
    return f;
}

class RomTape : public testing::TestWithParam<TapeCase> {};

TEST_P(RomTape, LoadsWhatTheCopiesGive)
{
    const TapeCase& c = GetParam();
    TempDirectory dir;
    encode::EncodeSettings settings;
    settings.romHeaderLeader = 1500;
    settings.romDataLeader = 500;
    settings.romSpeed = c.romSpeed;
    settings.romJitterUnits = c.jitter;
    settings.noise = c.noise;

    std::vector<encode::TapeProgram> programs;
    bool firstRom = true;
    for (size_t i = 0; i < c.layout.size(); i++) {
        std::string name = "P" + std::to_string(i);
        char kind = c.layout[i];
        uint16_t load = kind == 'S' ? 0xC000 : 0x0801;
        encode::TapeProgram p = recordings::RandomProgramAt(name, 300 + 37 * i, load, uint32_t(40 + i));
        if (kind != 'F') {
            p.format = encode::TapeFormat::rom;
            if (firstRom)
                p.romFaults = c.faults;
            firstRom = false;
        }
        programs.push_back(p);
    }
    std::string file = "T.WAV";
    if (c.output == Output::wav) {
        recordings::WriteRecording(file, programs, settings);
    } else {
        file = "T.TAP";
        encode::TapSettings tap;
        tap.ntsc = c.output == Output::tapNtsc;
        WriteFileBytes(file, encode::EncodeTapImage(programs, settings, tap));
    }
    std::vector<std::string> arguments{"-A", "-L:LOG.TXT", "--report=R.JSON", file};
    if (c.robust)
        arguments.insert(arguments.begin(), "-R");
    BinaryRun run = RunBinary(ORVENDA_BINARY, arguments);
    // A program that failed asks for the user's attention in the exit code.
    EXPECT_EQ(run.exitCode, c.firstLoads ? 0 : 1) << run.output;
    // One status line per program.
    EXPECT_EQ(long(programs.size()), std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
                  return line.rfind("  Status: ", 0) == 0;
              })) << run.output;

    // The report names each program's format, and for a ROM program which
    // copy decided how many of its bytes (the checksum included).
    Bytes reportBytes = ReadFileBytes("R.JSON");
    nlohmann::json report = nlohmann::json::parse(std::string(reportBytes.begin(), reportBytes.end()));
    ASSERT_EQ(report["programs"].size(), programs.size());
    for (size_t i = 0; i < programs.size(); i++) {
        const nlohmann::json& note = report["programs"][i];
        bool rom = programs[i].format == encode::TapeFormat::rom;
        EXPECT_EQ(note["format"], rom ? "rom" : "fast") << i;
        if (!rom)
            continue;
        const nlohmann::json& copies = note["copies"];
        int sum = 0;
        for (const char* key : {"both", "first", "second", "checksum", "lost"})
            sum += copies[key].get<int>();
        EXPECT_EQ(sum, int(programs[i].data.size()) + 1) << i;
    }

    firstRom = true;
    for (size_t i = 0; i < programs.size(); i++) {
        const encode::TapeProgram& p = programs[i];
        std::string name = "P" + std::to_string(i);
        bool mustLoad = p.format == encode::TapeFormat::fast || !firstRom || c.firstLoads;
        if (p.format == encode::TapeFormat::rom)
            firstRom = false;
        if (mustLoad) {
            EXPECT_TRUE(HasLine(run.lines, name + " - Loading ready - Checksum OK")) << name << "\n" << run.output;
            EXPECT_EQ(ReadFileBytes(name + ".PRG"), recordings::PrgBytes(p)) << name;
        } else {
            EXPECT_TRUE(HasLine(run.lines, name + " - ?Load error: Failed checksum")) << name << "\n" << run.output;
        }
    }
    // The fast-save programs are calibrated on their own bits, whatever ROM
    // programs lie around them.
    if (c.layout.find('F') != std::string::npos && c.output == Output::wav && c.romSpeed == 1) {
        EXPECT_TRUE(HasLine(run.lines, "Mode of 0 bit length: 10")) << run.output;
    }
}

const TapeCase tapeCases[] = {
    {"BasicProgram", "R", {}},
    {"OwnAddressProgram", "S", {}},
    {"RomBeforeFast", "RFF", {}},
    {"FastBeforeRom", "FFS", {}},
    {"FirstDataCopyDamaged", "R", {Fault(false, 1, 10, false), Fault(false, 1, 200, true)}},
    {"SecondDataCopyDamaged", "R", {Fault(false, 2, 0, true), Fault(false, 2, 300, false)}},
    {"BothCopiesDamagedApart", "R", {Fault(false, 1, 5, true), Fault(false, 2, 6, true), Fault(false, 1, 99, false),
                                     Fault(false, 2, 100, false)}},
    {"BothCopiesLostAlike", "R", {Fault(false, 1, 50, true), Fault(false, 2, 50, true)}, false},
    {"BothCopiesLostAlikeTwice", "R", {Fault(false, 1, 50, true), Fault(false, 2, 50, true),
                                       Fault(false, 1, 51, true), Fault(false, 2, 51, true)}, false},
    {"BothCopiesFlippedAlike", "R", {Fault(false, 1, 20, false), Fault(false, 2, 20, false)}, false},
    {"BothCopiesFlippedApart", "S", {Fault(false, 1, 20, false), Fault(false, 2, 21, false)}},
    // Different bits of one byte wrong in each copy: the bits they agree on
    // stand, the checksum settles the two others.
    {"BothCopiesFlippedOneByte", "R", {Fault(false, 1, 30, false, 0x01), Fault(false, 2, 30, false, 0x10)}},
    // Two bits wrong in one copy pass its check bit: the copies disagree
    // cleanly, and the checksum chooses.
    {"CopiesDisagreeCleanly", "S", {Fault(false, 1, 40, false, 0x03)}},
    {"CopiesDisagreeTwice", "R", {Fault(false, 1, 40, false, 0x03), Fault(false, 2, 41, false, 0x0C)}},
    {"FirstHeaderCopyDamaged", "RF", {Fault(true, 1, 0, true), Fault(true, 1, 6, false), Fault(true, 1, 191, true)}},
    {"TapPal", "FRF", {}, true, Output::tapPal},
    {"TapNtsc", "RF", {Fault(false, 1, 3, true)}, true, Output::tapNtsc},
    {"FivePercentFast", "RF", {}, true, Output::wav, 1.05},
    {"FivePercentSlow", "FS", {}, true, Output::wav, 0.95},
    {"Jitter", "RF", {Fault(false, 2, 7, false)}, true, Output::wav, 1, 3},
    {"NoiseRobust", "RFR", {}, true, Output::wav, 1, 0, 6, true},
    {"RobustDamaged", "FR", {Fault(false, 1, 9, true)}, true, Output::wav, 1, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RomTape, testing::ValuesIn(tapeCases),
                         [](const testing::TestParamInfo<TapeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A data file (type 4 header, type-2 blocks) is written as NAME.SEQ with the
// blocks' bytes behind their type byte; an end-of-tape header takes a line.
TEST(RomTapeFiles, DataFileAndEndOfTape)
{
    TempDirectory dir;
    encode::EncodeSettings settings;
    settings.romHeaderLeader = 1500;
    settings.romDataLeader = 500;
    encode::TapeProgram data = recordings::RandomProgramAt("RECORDS", 300, 0x033C, 5);
    data.format = encode::TapeFormat::rom;
    data.romType = 4;
    encode::TapeProgram end = recordings::RandomProgramAt("END", 0, 0x033C, 6);
    end.format = encode::TapeFormat::rom;
    end.romType = 5;
    encode::TapeProgram fast = recordings::RandomProgram("AFTER", 200, 7);
    recordings::WriteRecording("T.WAV", {data, end, fast}, settings);
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", "T.WAV"});
    EXPECT_TRUE(HasLine(run.lines, "RECORDS - Loading ready - Checksum OK")) << run.output;
    Bytes expected(data.data.begin(), data.data.end());
    expected.resize(2 * 191, 0);   // two blocks, the last padded
    EXPECT_EQ(ReadFileBytes("RECORDS.SEQ"), expected);
    size_t endLines = 0;
    for (const std::string& line : run.lines)
        endLines += line.rfind("End-of-tape header", 0) == 0;
    EXPECT_EQ(endLines, 1u) << run.output;
    EXPECT_EQ(ReadFileBytes("AFTER.PRG"), recordings::PrgBytes(fast));
}

}  // namespace
