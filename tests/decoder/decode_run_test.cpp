// Whole runs of the program on synthesized recordings: the .PRG files that
// come out, the lines of a load that fails, and the questions answered
// through standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "encode/encode.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using Bytes = std::vector<unsigned char>;
using encode::EncodeSettings;
using encode::TapeProgram;

using recordings::PrgBytes;
// A function pointer carries no default arguments, so each call here has to pass all four: name,
// data length, load address and a number that sets the data.
const auto Program = recordings::RandomProgramAt;

// Short pilot, lead and gap keep the synthesized recordings small; the remaining settings stay at
// their defaults. Returned by value, so a test can change its own copy without affecting the
// others.
EncodeSettings Quick()
{
    EncodeSettings s;
    s.pilotBytes = 64;
    s.leadMs = 20;
    s.gapMs = 50;
    return s;
}

using recordings::WriteRecording;

// The same four programs go through each sample format and have to come out byte for byte the
// same, whatever the rate, width, channel count or container.
TEST(DecodeRunTest, RecordingsDecodeToTheirPrgFiles)
{
    struct Case {
        const char* what;
        int rate, bits, channels;
        bool raw;
    };
    const Case cases[] = {
        {"8-bit mono 44.1 kHz", 44100, 8, 1, false},
        {"16-bit stereo 44.1 kHz", 44100, 16, 2, false},
        {"16-bit mono 48 kHz", 48000, 16, 1, false},
        {"8-bit stereo 22.05 kHz", 22050, 8, 2, false},
        {"8-bit stereo 96 kHz", 96000, 8, 2, false},
        {"raw 8-bit", 44100, 8, 1, true},
    };
    // The lengths cover a single byte, more than one 256-byte page, a long block and no data at
    // all. The third program has no name, so the decoder has to make one up.
    const std::vector<TapeProgram> programs = {
        Program("FIRST", 1, 0x0801, 1),
        Program("SECOND PART", 300, 0xC000, 2),
        Program("", 2048, 0x1000, 3),
        Program("EMPTY", 0, 0x2000, 4),
    };
    // Same order as programs, because both are indexed by i below. In the file name SECOND PART
    // gets an underscore for its space and is cut to eight characters, while the result line keeps
    // all of SECOND_PART.
    const char* files[] = {"FIRST.PRG", "SECOND_P.PRG", "NO_NAME2.PRG", "EMPTY.PRG"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew on each pass, so that a .PRG left over from one format cannot satisfy the
        // comparison for the next.
        TempDirectory dir;
        EncodeSettings s = Quick();
        s.sampleRate = c.rate;
        s.bitsPerSample = c.bits;
        s.channels = c.channels;
        s.raw = c.raw;
        // An ASSERT, so a row with settings the encoder refuses stops the test here instead of
        // showing up later as a puzzling decode failure.
        ASSERT_EQ("", encode::CheckSettings(s));
        std::string name = c.raw ? "TAPE.RAW" : "TAPE.WAV";
        WriteRecording(name, programs, s);

        ProgramRun run = RunProgram({"-A", name}, "\n", true);
        EXPECT_EQ(0, run.exitCode);
        // The program without data counts too, hence 4 and not 3.
        EXPECT_TRUE(HasLine(run.lines, "END. 4 file(s) extracted or found. Press enter."));
        EXPECT_TRUE(HasLine(run.lines, "SECOND_PART - Loading ready - Checksum OK"));
        EXPECT_TRUE(HasLine(run.lines, "NO_NAME2 - Loading ready - Checksum OK"));
        for (size_t i = 0; i < programs.size(); i++)
            EXPECT_EQ(PrgBytes(programs[i]), ReadFileBytes(files[i])) << files[i];
    }
}

TEST(DecodeRunTest, LoadsThatSucceedOrFailAsTheTapeSays)
{
    struct Case {
        const char* what;
        void (*change)(TapeProgram&);
        const char* line;         // a line before the result
        const char* resultLine;
        size_t savedData;         // data bytes in the file
        int exitCode = 0;         // 1: the program is cut off (incomplete) or failed
    };
    const Case cases[] = {
        // Bit 3 of byte 5 is a 1 on a cycle of the middle length, with the
        // crest above both typical levels: it is decided right and the
        // checksum holds, so no recovery runs.
        {"a dodgy bit decided right",
         [](TapeProgram& p) {
             p.data[5] |= 0x10;
             p.overrides.push_back({5, 3, encode::Cycle{12.0, 254, false}});
         },
         "WARNING: Dodgy bit, decided 1 on volume.", "GAME - Loading ready - Checksum OK", 100},
        {"cut inside the data", [](TapeProgram& p) { p.cutAfter = 40; }, "Program found at ",
         "GAME - ?Load error: User interrupt or unexpected end of file", 40, 1},
        {"cut before the checksum", [](TapeProgram& p) { p.cutAfter = 100; }, "Program found at ",
         "GAME - ?Load error: Failed checksum", 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        TapeProgram program = Program("GAME", 100, 0x0801, 9);
        c.change(program);
        WriteRecording("TAPE.WAV", {program}, Quick());

        ProgramRun run = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
        EXPECT_EQ(c.exitCode, run.exitCode);
        auto result = std::find(run.lines.begin(), run.lines.end(), c.resultLine);
        ASSERT_NE(run.lines.end(), result) << ::testing::PrintToString(run.lines);
        auto line = std::find_if(run.lines.begin(), result,
                                 [&](const std::string& l) { return l.rfind(c.line, 0) == 0; });
        EXPECT_NE(result, line) << c.line;
        EXPECT_FALSE(HasLine(run.lines, "Attempting to recover...GAME.PRG press S to skip."));
        EXPECT_TRUE(HasLine(run.lines, "END. 1 file(s) extracted or found. Press enter."));
        Bytes expected = PrgBytes(program);
        expected.resize(2 + c.savedData);
        EXPECT_EQ(expected, ReadFileBytes("GAME.PRG"));
    }
}

TEST(DecodeRunTest, AStillClockAndATickingOneDecodeAlike)
{
    // With a clock that ticks on every reading the decoder goes bit by bit
    // (each bit may redraw the progress bar); with a still one it takes the
    // common bits and bytes in runs. Lines, log and files must be the same,
    // also around dodgy bits, a length error, a failed checksum and noise.
    struct Case {
        const char* what;
        int rate, bits, channels;
        double noise;
    };
    const Case cases[] = {
        {"44.1 kHz 16-bit stereo", 44100, 16, 2, 0},
        {"48 kHz 8-bit mono, noise", 48000, 8, 1, 6},
        {"22.05 kHz 16-bit mono", 22050, 16, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapeProgram first = Program("FIRST", 3000, 0x0801, 21);
        first.data[70] |= 0x10;
        first.overrides.push_back({70, 3, encode::Cycle{12.0, 254, false}});
        TapeProgram second = Program("SECOND", 700, 0x2000, 22);
        second.overrides.push_back({300, 5, encode::Cycle{30.0, 0, false}});
        TapeProgram third = Program("THIRD", 1500, 0xC000, 23);
        EncodeSettings s = Quick();
        s.sampleRate = c.rate;
        s.bitsPerSample = c.bits;
        s.channels = c.channels;
        s.noise = c.noise;
        s.noiseSeed = 5;
        std::vector<std::vector<std::string>> lines;
        std::vector<Bytes> outputs;
        TempDirectory dir;
        WriteRecording("TAPE.WAV", {first, second, third}, s);
        for (bool still : {false, true}) {
            for (const char* name : {"RUN.LOG", "FIRST.PRG", "SECOND.PRG", "THIRD.PRG"})
                std::filesystem::remove(name);
            ProgramRun run = RunProgram({"-A", "-L:RUN.LOG", "TAPE.WAV"}, "\n", true, true, still);
            EXPECT_EQ(1, run.exitCode);   // SECOND fails its checksum
            lines.push_back(run.lines);
            Bytes all;
            for (const char* name : {"RUN.LOG", "FIRST.PRG", "SECOND.PRG", "THIRD.PRG"}) {
                Bytes bytes = ReadFileBytes(name);
                all.insert(all.end(), bytes.begin(), bytes.end());
                all.push_back('|');
            }
            outputs.push_back(all);
        }
        if (c.rate == 44100) {
            EXPECT_TRUE(HasLine(lines[0], "WARNING: Dodgy bit, decided 1 on volume."));
            EXPECT_TRUE(HasLine(lines[0], "ERROR: Too long bit sequence:30"));
            EXPECT_TRUE(HasLine(lines[0], "SECOND - ?Load error: Failed checksum"));
        }
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

TEST(DecodeRunTest, QuestionsAnsweredThroughStandardInput)
{
    struct Case {
        const char* what;
        std::string input;
        const char* line;    // a line the run prints
        const char* file;    // the file that holds the program afterwards, or nullptr
        int found;
        int exitCode = 0;    // 1: the program could not be saved (failed)
    };
    const Case cases[] = {
        {"y replaces", "y\n", "GAME - Loading ready - Checksum OK", "GAME.PRG", 1},
        {"n with a new name", "n\nsaved.prg\n", "GAME - Loading ready - Checksum OK", "saved.prg", 1},
        {"n with another existing name", "n\nOTHER.PRG\n", "Could not create MS-DOS file.", nullptr, 0, 1},
        // A line at a time: its first character answers, a blank line asks again.
        {"the first character of a line", "yes, replace it\n", "GAME - Loading ready - Checksum OK", "GAME.PRG", 1},
        {"a blank line, then y", "\ny\n", "GAME - Loading ready - Checksum OK", "GAME.PRG", 1},
        {"n, an empty name, then a name", "n\n\nsaved.prg\n", "GAME - Loading ready - Checksum OK", "saved.prg", 1},
        {"n, then the input ends: skipped", "n\n", "File skipped", nullptr, 0},
        {"s skips", "s\n", "File skipped", nullptr, 0},
        {"q quits", "q\n", "User interrupt", nullptr, 0},
        {"the input ends: skipped", "", "File skipped", nullptr, 0},
    };
    const Bytes old = {'O', 'L', 'D'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        TapeProgram program = Program("GAME", 50, 0x0801, 5);
        WriteRecording("TAPE.WAV", {program}, Quick());
        WriteFileBytes("GAME.PRG", old);
        WriteFileBytes("OTHER.PRG", old);

        BinaryRun run = RunBinary(ORVENDA_BINARY, {"TAPE.WAV"}, c.input);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_NE(std::string::npos, run.output.find("  File GAME.PRG exists. Overwrite (y/n/s/q)? "));
        EXPECT_NE(std::string::npos, run.output.find(std::string(c.line) + "\n")) << run.output;
        EXPECT_NE(std::string::npos,
                  run.output.find("END. " + std::to_string(c.found) + " file(s) extracted or found."));
        if (c.file) {
            EXPECT_EQ(PrgBytes(program), ReadFileBytes(c.file));
        }
        if (!c.file || std::string(c.file) != "GAME.PRG") {
            EXPECT_EQ(old, ReadFileBytes("GAME.PRG"));
        }
        EXPECT_EQ(old, ReadFileBytes("OTHER.PRG"));
    }
}

// All answers arrive at once. The first question takes "n" and "NEWNAME", and "y" has to be still
// waiting when the second program asks, so input read ahead must not be dropped between questions.
TEST(DecodeRunTest, PipedAnswersAreReadALineAtATime)
{
    TempDirectory dir;
    TapeProgram game = Program("GAME", 50, 0x0801, 5);
    TapeProgram next = Program("NEXT", 30, 0x0801, 6);
    WriteRecording("TAPE.WAV", {game, next}, Quick());
    const Bytes old = {'O', 'L', 'D'};
    WriteFileBytes("GAME.PRG", old);
    WriteFileBytes("NEXT.PRG", old);
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"TAPE.WAV"}, "n\nNEWNAME\ny\n");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("END. 2 file(s) extracted or found.")) << run.output;
    // A name given after "n" is used without adding .PRG, unlike one typed for a nameless program,
    // which gets the extension.
    EXPECT_EQ(PrgBytes(game), ReadFileBytes("NEWNAME"));
    EXPECT_EQ(old, ReadFileBytes("GAME.PRG"));
    EXPECT_EQ(PrgBytes(next), ReadFileBytes("NEXT.PRG"));
}

TEST(DecodeRunTest, AutomaticModeNeverReplacesAFileOfTheSameRun)
{
    std::vector<TapeProgram> programs;
    // Cut to eight characters, all ten names become GAMEPART and collide. Ten parts are needed to
    // reach a two-digit number, which takes one more letter away: GAMEPAR9, then GAMEPA10. Each
    // part gets its own number for the data, so a file overwritten by a later part would show.
    for (int part = 1; part <= 10; part++)
        programs.push_back(Program("GAMEPART" + std::to_string(part), 20, 0x0801, uint32_t(part)));
    TapeProgram twin = Program("TWIN", 30, 0x0801, 20);
    // The same program twice, so there is a clash under long names too, where the ten parts keep
    // separate names.
    programs.push_back(twin);
    programs.push_back(twin);
    // names runs parallel to programs: entry i is the file that has to hold program i.
    struct Case { const char* what; std::vector<std::string> arguments; std::vector<std::string> names; };
    const Case cases[] = {
        {"short names", {"-A", "TAPE.WAV"},
         {"GAMEPART.PRG", "GAMEPAR2.PRG", "GAMEPAR3.PRG", "GAMEPAR4.PRG", "GAMEPAR5.PRG", "GAMEPAR6.PRG",
          "GAMEPAR7.PRG", "GAMEPAR8.PRG", "GAMEPAR9.PRG", "GAMEPA10.PRG", "TWIN.PRG", "TWIN2.PRG"}},
        {"long names", {"-A", "-95", "TAPE.WAV"},
         {"GAMEPART1.PRG", "GAMEPART2.PRG", "GAMEPART3.PRG", "GAMEPART4.PRG", "GAMEPART5.PRG", "GAMEPART6.PRG",
          "GAMEPART7.PRG", "GAMEPART8.PRG", "GAMEPART9.PRG", "GAMEPART10.PRG", "TWIN.PRG", "TWIN2.PRG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        WriteRecording("TAPE.WAV", programs, Quick());
        // A file from before the run is replaced, as automatic mode does.
        WriteFileBytes("TWIN.PRG", {'O', 'L', 'D'});
        ProgramRun run = RunProgram(c.arguments, "", true);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_TRUE(HasLine(run.lines, "END. 12 file(s) extracted or found. Press enter."));
        for (size_t i = 0; i < programs.size(); i++) {
            SCOPED_TRACE(c.names[i]);
            // For the twins, whose data is identical, this line is what shows that each got a name
            // of its own.
            EXPECT_TRUE(HasLine(run.lines, "  " + c.names[i] + " assigned as MS-DOS name."));
            EXPECT_EQ(PrgBytes(programs[i]), ReadFileBytes(c.names[i]));
        }
    }
}

TEST(DecodeRunTest, Utf8AtTheEdges)
{
    // A UTF-8 name of the recording is shown as typed; a name typed in UTF-8
    // names the file in UTF-8; the log keeps code page 437.
    TempDirectory dir;
    // Nameless, so that the program asks for a name and the typed UTF-8 gets used.
    TapeProgram program = Program("", 20, 0x0801, 6);
    // A hex escape in a literal runs on through any hex digits after it. These end properly
    // because p is not one; a letter from a to f there would need the literal split.
    WriteRecording("t\xC3\xA1pe.wav", {program}, Quick());
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"-L:log.txt", "t\xC3\xA1pe.wav"}, "caf\xC3\xA9\n");
    EXPECT_EQ(0, run.exitCode);
    // Only the plain letters are put in upper case; the accented one comes out with the same two
    // bytes.
    EXPECT_EQ(0u, run.output.find("T\xC3\xA1PE.WAV\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("\nCAF\xC3\xA9 - Loading ready - Checksum OK\n")) << run.output;
    EXPECT_EQ(PrgBytes(program), ReadFileBytes("CAF\xC3\xA9.PRG"));
    Bytes log = ReadFileBytes("LOG.TXT");
    // In code page 437 the accented letter is the single byte A0, where UTF-8 takes two. Log lines
    // end in CR LF, while the screen output above ends its lines in LF alone.
    EXPECT_EQ(0u, std::string(log.begin(), log.end()).find("T\xA0PE.WAV\r\n"));
}

TEST(DecodeRunTest, ANamelessProgramTakesTheTypedName)
{
    TempDirectory dir;
    TapeProgram program = Program("", 20, 0x0801, 6);
    WriteRecording("TAPE.WAV", {program}, Quick());
    BinaryRun run = RunBinary(ORVENDA_BINARY, {"TAPE.WAV"}, "mine.prg\n\n");
    EXPECT_EQ(0, run.exitCode);
    // The typed extension is taken off for the messages and not doubled in the file name: mine.prg
    // gives MINE here and MINE.PRG on disk.
    EXPECT_NE(std::string::npos, run.output.find("MINE - Loading ready - Checksum OK")) << run.output;
    EXPECT_EQ(PrgBytes(program), ReadFileBytes("MINE.PRG"));
}

} // namespace
