// The WAV header check: the format report line by line, the flags, the
// fallback bit lengths and every rejection.
#include <gtest/gtest.h>

#include "run/driver.h"
#include "core/session.h"
#include "input/sample_source.h"
#include "input/wav_reader.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

// Feeds small WAV files built in memory to ReportWavFormat and compares its return value, the
// lines caught by the fake console, and the flags and bit lengths it leaves in the shared session.
// The fixture's Check opens the bytes as the session's sound file and passes on the sample rate,
// or 0 for a rejected header. Because the results stay in the session, a test that goes through
// several files calls Fresh between them. The last test runs the whole program on a rejected file
// instead.
class WavReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        fakeConsole.plain = true;
    }
    // Runs before the fixture's members are destroyed, so the file is closed while its temporary
    // directory still exists.
    void TearDown() override { CloseFile(session.sound.soundFile); }
    // A new session for the next case of a table.
    void Fresh()
    {
        // The open handle is kept in the session, so it has to be closed before the session is set
        // up anew.
        CloseFile(session.sound.soundFile);
        UseFakeConsole();
        fakeConsole.plain = true;
    }
    int32_t Check(const std::vector<uint8_t>& bytes)
    {
        OpenSoundFile("TAPE.WAV", bytes);
        return ReportWavFormat(session);
    }
    TempDirectory dir;
};

// Eight bytes behind a 44-byte header make 52, the shortest file the check accepts. Rejections in
// the tables therefore come from the header fields and not from the length.
const std::vector<uint8_t> eightSamples(8, 128);

} // namespace

TEST(FourCharCodeTest, FirstCharacterInTheLowestByte)
{
    // 'R' is 0x52 and lands in the lowest byte, so the code equals the file's first four bytes
    // read as a little-endian number. Shorter names are filled up with spaces, which makes "fmt"
    // match the chunk name as stored.
    EXPECT_EQ(0x46464952u, FourCharCode("RIFF"));
    EXPECT_EQ(FourCharCode("fmt "), FourCharCode("fmt"));
    EXPECT_EQ(0x20746D66u, FourCharCode("fmt"));
    EXPECT_EQ(0x20202020u, FourCharCode(""));
}

TEST_F(WavReaderTest, ReportsAcceptedFormats)
{
    struct Case {
        const char* what;
        uint16_t channels;
        int32_t rate;
        uint16_t bits;
        std::vector<std::string> lines;
        uint8_t zero, one;
    };
    // The expected lengths are the rate divided by 4410 for a zero and by 3150 for a one,
    // fractions dropped: 48000 gives 10 and 15, 8000 gives 1 and 2. At 806399 the one is 255, and
    // one hertz more makes 256. The 8 kHz row prints an error about its rate and is accepted all
    // the same.
    const Case cases[] = {
        {"16-bit stereo 44.1 kHz", 2, 44100, 16,
         {"Format:PCM", "Bits:16", "Rate:44100", "Channels:2 (Stereo)"}, 10, 14},
        {"8-bit mono 8 kHz", 1, 8000, 8,
         {"Format:PCM", "Bits:8", "ERROR: Rate is too low", "Rate:8000", "Channels:1 (Mono)"}, 1, 2},
        {"22.05 kHz", 1, 22050, 8, {"Format:PCM", "Bits:8", "Rate:22050", "Channels:1 (Mono)"}, 5, 7},
        {"48 kHz", 1, 48000, 8, {"Format:PCM", "Bits:8", "Rate:48000", "Channels:1 (Mono)"}, 10, 15},
        {"highest rate whose lengths fit a byte", 1, 806399, 8,
         {"Format:PCM", "Bits:8", "Rate:806399", "Channels:1 (Mono)"}, 182, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        EXPECT_EQ(c.rate, Check(WavFile(1, c.channels, c.rate, c.bits, eightSamples)));
        EXPECT_EQ(c.lines, fakeConsole.plainLines);
        EXPECT_EQ(c.channels == 2, session.sound.stereo);
        EXPECT_EQ(c.bits == 16, session.sound.sixteenBit);
        EXPECT_EQ(c.zero, session.sound.defaultZeroLength);
        EXPECT_EQ(c.one, session.sound.defaultOneLength);
        EXPECT_EQ(c.rate, session.sound.wavFormat.sampleRate);
    }
}

TEST_F(WavReaderTest, LeavesTheSampleSourceUsable)
{
    // The header is read with plain reads; the source still delivers the
    // file from any offset afterwards.
    ASSERT_EQ(44100, Check(WavFile(1, 1, 44100, 8, {1, 2, 3, 4, 5, 6, 7, 8})));
    // The size counts the header too, 44 + 8 bytes, so offsets given to SeekEven are file offsets
    // and the first sample lies at 44.
    EXPECT_EQ(52, session.sound.sourceSize);
    SeekEven(44);
    EXPECT_EQ(1, NextSample());
    EXPECT_EQ(2, NextSample());
}

TEST_F(WavReaderTest, HeaderMustHold52Bytes)
{
    std::vector<uint8_t> bytes = WavFile(1, 1, 44100, 8, eightSamples);
    ASSERT_EQ(52u, bytes.size());
    EXPECT_EQ(44100, Check(bytes));
    Fresh();
    bytes.pop_back();
    EXPECT_EQ(0, Check(bytes));
    EXPECT_EQ(std::vector<std::string>{"ERROR: file not found."}, fakeConsole.plainLines);
    // 10 is the length the session starts with; a file of 51 bytes leaves it alone.
    EXPECT_EQ(10, session.sound.defaultZeroLength);
}

TEST_F(WavReaderTest, LongerFmtChunkAndChunksBeforeDataAreHarmless)
{
    // An 18-byte fmt chunk and a LIST chunk between it and "data".
    std::vector<uint8_t> bytes = WavFile(1, 2, 44100, 16, eightSamples);
    // This is the low byte of the fmt chunk's size. The two zeros that open the inserted bytes
    // fill the chunk from 16 to 18, and the LIST chunk of 8 + 4 bytes follows, which moves "data"
    // from offset 36 to 50.
    bytes[16] = 18;
    const uint8_t extra[] = {0, 0, 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    bytes.insert(bytes.begin() + 36, std::begin(extra), std::end(extra));
    EXPECT_EQ(44100, Check(bytes));
    EXPECT_EQ(4u, fakeConsole.plainLines.size());
}

TEST_F(WavReaderTest, RejectsWhatItCannotDecode)
{
    struct Case {
        const char* what;
        uint16_t tag, channels;
        int32_t rate;
        uint16_t bits;
        std::vector<std::string> lines;
    };
    const std::string noFile = "ERROR: file not found.";
    // A wrong tag, sample size or rate does not stop the report: the remaining lines still come,
    // so one file can show two errors. With 3 or 4 channels the report ends in the channel error,
    // while 0 or 5 channels yield the single line of a missing file.
    const Case cases[] = {
        {"32-bit float", 3, 1, 44100, 32,
         {"ERROR: Non-PCM Wave format.", "ERROR: Not 8 or 16 bit sample", "Bits:32", "Rate:44100",
          "Channels:1 (Mono)"}},
        {"extensible format", 0xFFFE, 2, 44100, 16,
         {"ERROR: Non-PCM Wave format.", "Bits:16", "Rate:44100", "Channels:2 (Stereo)"}},
        {"24 bit", 1, 2, 44100, 24,
         {"Format:PCM", "ERROR: Not 8 or 16 bit sample", "Bits:24", "Rate:44100", "Channels:2 (Stereo)"}},
        {"3 channels", 1, 3, 44100, 16,
         {"Format:PCM", "Bits:16", "Rate:44100", "ERROR: Too many channels:3"}},
        {"4 channels", 1, 4, 44100, 8,
         {"Format:PCM", "Bits:8", "Rate:44100", "ERROR: Too many channels:4"}},
        {"5 channels", 1, 5, 44100, 8, {noFile}},
        {"no channel", 1, 0, 44100, 8, {noFile}},
        // 264 would pass as 8 if only its low byte were compared.
        {"bits above 255", 1, 1, 44100, 264,
         {"Format:PCM", "ERROR: Not 8 or 16 bit sample", "Bits:264", "Rate:44100", "Channels:1 (Mono)"}},
        {"rate 0", 1, 1, 0, 8,
         {"Format:PCM", "Bits:8", "ERROR: Rate is too low", "Rate:0", "Channels:1 (Mono)"}},
        {"negative rate", 1, 1, -44100, 8,
         {"Format:PCM", "Bits:8", "ERROR: Rate is too low", "Rate:-44100", "Channels:1 (Mono)"}},
        {"rate whose 1-bit length overflows a byte", 1, 1, 806400, 8,
         {"Format:PCM", "Bits:8", "ERROR: Rate is too high", "Rate:806400", "Channels:1 (Mono)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        EXPECT_EQ(0, Check(WavFile(c.tag, c.channels, c.rate, c.bits, eightSamples)));
        EXPECT_EQ(c.lines, fakeConsole.plainLines);
        if (c.rate != 0) {   // rate 0 counts as accepted; its result 0 ends the run all the same
            // 10 and 14 are the starting lengths. The row of 806400 shows that they are kept,
            // since that rate would otherwise give 182 and 256.
            EXPECT_EQ(10, session.sound.defaultZeroLength);
            EXPECT_EQ(14, session.sound.defaultOneLength);
        }
    }
}

TEST_F(WavReaderTest, RejectsForeignHeaders)
{
    struct Case { const char* what; size_t at; uint8_t value; };
    // Offset 11 is the last letter of "WAVE" and 12 the first of "fmt ". These fail before any
    // format line is printed.
    const Case cases[] = {
        {"not RIFF", 0, 'X'},
        {"not WAVE", 11, 'X'},
        {"no fmt chunk where expected", 12, 'X'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        std::vector<uint8_t> bytes = WavFile(1, 1, 44100, 8, eightSamples);
        bytes[c.at] = c.value;
        EXPECT_EQ(0, Check(bytes));
        EXPECT_EQ(std::vector<std::string>{"ERROR: file not found."}, fakeConsole.plainLines);
    }
    // A LIST chunk between "WAVE" and "fmt " puts the format out of place.
    Fresh();
    std::vector<uint8_t> bytes = WavFile(1, 1, 44100, 8, eightSamples);
    const uint8_t list[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    // The 12 inserted bytes push "fmt " from offset 12 to 24; unlike a chunk after the format, one
    // before it is not skipped.
    bytes.insert(bytes.begin() + 12, std::begin(list), std::end(list));
    EXPECT_EQ(0, Check(bytes));
    EXPECT_EQ(std::vector<std::string>{"ERROR: file not found."}, fakeConsole.plainLines);
}

TEST_F(WavReaderTest, SetsFlagsOfARejectedFile)
{
    // Tag 3 alone causes the rejection, yet both flags are set, so they say nothing about whether
    // the file was accepted.
    EXPECT_EQ(0, Check(WavFile(3, 2, 44100, 16, eightSamples)));
    EXPECT_TRUE(session.sound.stereo);
    EXPECT_TRUE(session.sound.sixteenBit);
}

TEST(WavRunTest, RejectedFileEndsTheRunAfterItsLines)
{
    TempDirectory dir;
    WriteFileBytes("T.WAV", WavFile(1, 3, 44100, 8, eightSamples));
    // The file name is printed first, then the report up to its error; nothing may follow, and the
    // exit code is 66.
    ProgramRun run = RunProgram({"T.WAV"}, "", true);
    EXPECT_EQ(66, run.exitCode);
    std::vector<std::string> expected = {"T.WAV", "Format:PCM", "Bits:8", "Rate:44100",
                                         "ERROR: Too many channels:3"};
    EXPECT_EQ(expected, run.lines);
}
