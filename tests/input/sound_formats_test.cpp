// Sound formats read through libsndfile: one tape made by the encoder and
// converted by the usual tools into every format decodes to the very same
// programs from each, with the format lines of its kind; the lossless copies
// give the same run line by line (assessment, positions, channels and
// inversion), at the positions of the 16-bit WAV file less its header.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/session.h"
#include "encode/encode.h"
#include "encode/flac_writer.h"
#include "encode/wav_writer.h"
#include "input/sample_source.h"
#include "input/sound_check.h"
#include "run/start_afresh.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using recordings::Bytes;

// IN and OUT in a command stand for the source and the converted file.
struct Conversion {
    const char* what;
    const char* file;
    std::vector<std::string> command;
    std::vector<std::string> lines;   // the format lines after the file name
    bool lossless = true;
    bool mono = false;                // the left channel only
};

// The run's lines from the assessment on: what the format does not change.
std::vector<std::string> RunLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.rfind("Processing file:", 0) != 0 && line.rfind("Current (save) directory:", 0) != 0)
            kept.push_back(line);
    auto assessment = std::find_if(kept.begin(), kept.end(),
                                   [](const std::string& l) { return l.rfind("Mode of", 0) == 0; });
    return std::vector<std::string>(assessment, kept.end());
}

// The numbers of the lines that give a place on the tape.
std::vector<long> Positions(const std::vector<std::string>& lines)
{
    std::vector<long> positions;
    for (const std::string& line : lines)
        for (const char* lead : {"Header found at ", "Program found at "})
            if (line.rfind(lead, 0) == 0)
                positions.push_back(std::stol(line.substr(std::string(lead).size())));
    return positions;
}

// The 16-bit WAV file with its format chunk in the extensible form (tag
// FFFEh, 16 valid bits, front left and right, the PCM subformat).
Bytes ExtensibleWav(const Bytes& wav)
{
    auto le16 = [](Bytes& b, unsigned v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto le32 = [&](Bytes& b, uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); };
    Bytes data(wav.begin() + 44, wav.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    le32(out, uint32_t(4 + 8 + 40 + 8 + data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(out, 40);
    le16(out, 0xFFFE);
    out.insert(out.end(), wav.begin() + 22, wav.begin() + 36);   // channels .. bits per sample
    le16(out, 22);
    le16(out, 16);
    le32(out, 3);
    out.insert(out.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    le32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

const std::vector<Conversion>& Conversions();

// Every sample the reader delivers for the file, from the first of its
// sound on (a PCM WAV file read by the WAV check: behind its 44-byte header).
std::vector<uint8_t> StreamSamples(const std::string& file, char channel, uint8_t invertMask)
{
    StartAfresh();
    session.options.channel = channel;
    session.options.invertMask = invertMask;
    session.sound.soundFileName = file.c_str();
    std::vector<uint8_t> samples;
    if (!OpenSource(session.sound.soundFile, session.sound.soundFileName))
        return samples;
    FormatLines lines;
    if (CheckSoundFile(session.options, session.sound, session.record.input, lines)) {
        SeekEven(session.sound.librarySound ? 0 : 44);
        while (!session.stop.endOfInput)
            samples.push_back(NextSample());
    }
    CloseFile(session.sound.soundFile);
    return samples;
}

class SoundFormatsTest : public ::testing::Test {
protected:
    // The tape and its copies are made once for the suite.
    static void SetUpTestSuite()
    {
        using recordings::RandomProgram;
        dir = new TempDirectory;
        left = {RandomProgram("ALPHA", 300, 11), RandomProgram("BETA", 2000, 12)};
        right = {RandomProgram("GAMMA", 1200, 13)};
        // Cycles of 260 and 400 us: 11.5 and 17.6 samples at 44.1 kHz,
        // far enough apart that the lossy codecs' small shifts of a trough
        // leave every bit certain.
        encode::EncodeSettings s;
        s.bitsPerSample = 16;
        s.channels = 2;
        s.zeroMicros = 260;
        s.oneMicros = 400;
        Bytes wav = encode::EncodeRecording(left, &right, s);
        // The same with noise, so that the low bytes take every value: its
        // lossless copies show that the top 8 bits come through exactly.
        s.noise = 2;
        Bytes noisy = encode::EncodeRecording(left, &right, s);
        for (const std::string prefix : {"", "noisy-"}) {
            WriteFileBytes(prefix + "tape.wav", prefix.empty() ? wav : noisy);
            WriteFileBytes(prefix + "extensible.wav", ExtensibleWav(prefix.empty() ? wav : noisy));
            for (const Conversion& c : Conversions()) {
                if (c.command.empty() || (!prefix.empty() && !c.lossless))
                    continue;
                std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
                for (std::string& a : arguments)
                    a = a == "IN" ? prefix + "tape.wav" : a == "OUT" ? prefix + c.file : a;
                if (RunBinary(c.command[0], arguments).exitCode != 0)
                    failedTool = c.command[0];
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        std::filesystem::current_path(dir->path);
        ASSERT_EQ("", failedTool) << "a converter is missing or failed";
    }

    // Runs the program in automatic mode in a fresh folder; the lines.
    // Without `exitCode` the run must end with 0; with it, its code is kept there.
    static std::vector<std::string> Decode(const std::string& file, const std::vector<std::string>& options,
                                           const std::string& folder, int* exitCode = nullptr)
    {
        std::filesystem::create_directory(folder);
        std::filesystem::current_path(folder);
        std::vector<std::string> arguments = {"-A"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("../" + file);
        BinaryRun run = RunBinary(ORVENDA_BINARY, arguments);
        std::filesystem::current_path(dir->path);
        if (exitCode)
            *exitCode = run.exitCode;
        else
            EXPECT_EQ(0, run.exitCode);
        return run.lines;
    }

    static void ExpectPrograms(const std::string& folder, const std::vector<encode::TapeProgram>& programs)
    {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files += entry.path().extension() == ".PRG";
        EXPECT_EQ(programs.size(), files);
        for (const encode::TapeProgram& p : programs) {
            std::string name(p.name.begin(), p.name.end());
            name.erase(name.find_last_not_of(' ') + 1);
            EXPECT_EQ(recordings::PrgBytes(p), ReadFileBytes(folder + "/" + name + ".PRG")) << name;
        }
    }

    static TempDirectory* dir;
    static std::vector<encode::TapeProgram> left, right;
    static std::string failedTool;
};

TempDirectory* SoundFormatsTest::dir = nullptr;
std::vector<encode::TapeProgram> SoundFormatsTest::left, SoundFormatsTest::right;
std::string SoundFormatsTest::failedTool;

const std::vector<std::string> stereo44 = {"Rate:44100", "Channels:2 (Stereo)"};

std::vector<std::string> LinesOf(const char* format, int bits, std::vector<std::string> rest = stereo44)
{
    std::vector<std::string> lines = {std::string("Format:") + format, "Bits:" + std::to_string(bits)};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// The copies of the tape, one per format, and how each is made.
const std::vector<Conversion>& Conversions()
{
    static const std::string sox = "/usr/bin/sox", ffmpeg = "/usr/bin/ffmpeg";
    static const std::vector<std::string> quietFfmpeg = {ffmpeg, "-loglevel", "error", "-y", "-i", "IN"};
    auto viaFfmpeg = [](std::vector<std::string> more) {
        std::vector<std::string> command = quietFfmpeg;
        command.insert(command.end(), more.begin(), more.end());
        return command;
    };
    static const std::vector<Conversion> conversions = {
        {"16-bit WAV, extensible tag", "extensible.wav", {}, LinesOf("WAV", 16)},
        {"24-bit WAV (extensible)", "s24.wav", {sox, "IN", "-b", "24", "OUT"}, LinesOf("WAV", 24)},
        {"32-bit integer WAV", "s32.wav", {sox, "IN", "-b", "32", "-e", "signed-integer", "OUT"}, LinesOf("WAV", 32)},
        {"32-bit float WAV", "f32.wav", {sox, "IN", "-b", "32", "-e", "floating-point", "OUT"}, LinesOf("WAV", 32)},
        {"64-bit float WAV", "f64.wav", {sox, "IN", "-b", "64", "-e", "floating-point", "OUT"}, LinesOf("WAV", 64)},
        {"FLAC", "tape.flac", {"/usr/bin/flac", "--silent", "-o", "OUT", "IN"}, LinesOf("FLAC", 16)},
        {"24-bit mono FLAC", "mono24.flac", {sox, "IN", "-b", "24", "OUT", "remix", "1"},
         LinesOf("FLAC", 24, {"Rate:44100", "Channels:1 (Mono)"}), true, true},
        {"FLAC under another name", "FLAC.RAW", {"/usr/bin/flac", "--silent", "-o", "OUT", "IN"}, LinesOf("FLAC", 16)},
        {"AIFF", "tape.aiff", {sox, "IN", "OUT"}, LinesOf("AIFF", 16)},
        {"AIFF-C float", "tape.aifc", {sox, "IN", "-e", "floating-point", "OUT"}, LinesOf("AIFF", 32)},
        {"W64", "tape.w64", {sox, "IN", "OUT"}, LinesOf("W64", 16)},
        {"RF64 under a WAV name", "rf64.wav", viaFfmpeg({"-rf64", "always", "OUT"}), LinesOf("RF64", 16)},
        {"CAF", "tape.caf", viaFfmpeg({"OUT"}), LinesOf("CAF", 16)},
        {"Ogg Vorbis at quality 8", "tape.ogg", {"/usr/bin/oggenc", "--quiet", "-q", "8", "-o", "OUT", "IN"},
         LinesOf("OGG", 16), false},
        {"Ogg Opus at 320 kbps", "tape.opus", {"/usr/bin/opusenc", "--quiet", "--bitrate", "320", "IN", "OUT"},
         LinesOf("OGG", 16, {"Rate:48000", "Channels:2 (Stereo)"}), false},
        {"MP3 at 320 kbps", "tape.mp3", {"/usr/bin/lame", "--quiet", "-b", "320", "IN", "OUT"},
         LinesOf("MP3", 16), false},
    };

    return conversions;
}

} // namespace

TEST_F(SoundFormatsTest, EveryConvertedCopyGivesTheSamePrograms)
{
    // The 16-bit WAV file itself: the header's 44 bytes pass through as 11
    // frames, so its positions are those of every other format plus 11.
    std::vector<std::string> wavLines = Decode("tape.wav", {"-Cl"}, "wav");
    ExpectPrograms("wav", left);
    std::vector<long> positions = Positions(wavLines);
    ASSERT_EQ(4u, positions.size());
    for (long& p : positions)
        p -= 11;

    // Left, right, and both inverted (which holds no program): the runs of
    // the lossless copies agree line by line.
    const std::vector<std::string> stereoRuns[] = {{"-Cl"}, {"-Cr"}, {"-I"}};
    const std::vector<encode::TapeProgram> stereoPrograms[] = {left, right, {}};
    std::vector<std::string> reference[3];
    for (const Conversion& c : Conversions()) {
        SCOPED_TRACE(c.what);
        for (size_t r = 0; r < (c.mono ? 1 : 3); r++) {
            SCOPED_TRACE(r);
            const std::string folder = std::string(c.file) + "-run" + std::to_string(r);
            int exitCode = -1;
            std::vector<std::string> lines =
                Decode(c.file, c.mono ? std::vector<std::string>{} : stereoRuns[r], folder, &exitCode);
            EXPECT_EQ(stereoPrograms[r].empty() ? 1 : 0, exitCode);   // 1: nothing found
            ASSERT_GE(lines.size(), 1 + c.lines.size());
            EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + long(c.lines.size())));
            ExpectPrograms(folder, stereoPrograms[r]);
            if (r == 0 && c.lossless) {
                EXPECT_EQ(positions, Positions(lines));
            }
            if (!c.lossless || c.mono)
                continue;
            if (reference[r].empty())
                reference[r] = RunLines(lines);
            else
                EXPECT_EQ(reference[r], RunLines(lines));
        }
    }
}

TEST_F(SoundFormatsTest, LosslessCopiesGiveTheSamplesOfTheSixteenBitFile)
{
    struct Setting { char channel; uint8_t invertMask; };
    const Setting settings[] = {{'B', 0}, {'L', 0}, {'R', 0}, {'B', 255}, {'L', 255}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::string("channel ") + setting.channel + (setting.invertMask ? ", inverted" : ""));
        std::vector<uint8_t> wav = StreamSamples("noisy-tape.wav", setting.channel, setting.invertMask);
        ASSERT_GT(wav.size(), 100000u);
        std::vector<uint8_t> leftOnly = StreamSamples("noisy-tape.wav", 'L', setting.invertMask);
        for (const Conversion& c : Conversions()) {
            if (!c.lossless)
                continue;
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> samples = StreamSamples(std::string("noisy-") + c.file, setting.channel, setting.invertMask);
            EXPECT_TRUE(samples == (c.mono ? leftOnly : wav));
        }
    }
}

TEST_F(SoundFormatsTest, DamagedCompressedFilesGiveOneClearLine)
{
    struct Damage { const char* what; double keep; bool overwrite; };
    const Damage damages[] = {
        {"cut to half", 0.5, false},
        {"cut to its first 300 bytes", 0, false},
        {"a stretch overwritten at a third", 1 / 3.0, true},
    };
    for (const char* file : {"tape.flac", "tape.ogg", "tape.opus", "tape.mp3"}) {
        Bytes whole = ReadFileBytes(file);
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(file) + ", " + d.what);
            Bytes bytes = whole;
            size_t at = d.keep > 0 ? size_t(double(whole.size()) * d.keep) : 300;
            if (d.overwrite)
                for (size_t i = at; i < at + 800; i++)
                    bytes[i] = uint8_t(i * 151);
            else
                bytes.resize(at);
            const std::string damaged = std::string("damaged-") + file;
            WriteFileBytes(damaged, bytes);
            int exitCode = -1;
            std::vector<std::string> lines = Decode(damaged, {}, damaged + "-run", &exitCode);
            long reports = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("ERROR: Damaged sound file: ", 0) == 0 ||
                       line.rfind("Warning: Sound file damaged or cut short: sample ", 0) == 0;
            });
            EXPECT_EQ(1, reports);
            // A file that cannot be opened ends the run at once; any other
            // is decoded as far as it goes.
            ASSERT_FALSE(lines.empty());
            bool rejected = lines.back().rfind("ERROR: Damaged sound file: ", 0) == 0;
            EXPECT_TRUE(rejected || lines.back().rfind("END. ", 0) == 0) << lines.back();
            // An input that cannot be used, or programs cut off or failed.
            EXPECT_EQ(rejected ? 66 : 1, exitCode);
            std::filesystem::remove_all(damaged + "-run");
        }
    }
}

// A length field that claims far more than the file holds: the FLAC
// STREAMINFO's 36-bit sample count at its largest (the file also cut to
// half), the frame count of the MP3 Info frame set to FFFFFFFFh. The stream
// is as long as what can be read, the format lines say where it ends, and
// a lossless file gives exactly the samples of the WAV file up to there.
TEST_F(SoundFormatsTest, DamagedLengthFieldsEndTheStreamAtWhatCanBeRead)
{
    const std::vector<uint8_t> wav = StreamSamples("noisy-tape.wav", 'B', 0);
    ASSERT_GT(wav.size(), 100000u);
    struct Case { const char* what; const char* file; const char* damaged; bool lossless; };
    const Case cases[] = {
        {"FLAC claiming 2^36 - 1 samples, cut to half", "noisy-tape.flac", "huge.flac", true},
        {"FLAC cut to half", "noisy-tape.flac", "half.flac", true},
        {"MP3 whose Info frame claims FFFFFFFFh frames", "tape.mp3", "huge.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = ReadFileBytes(c.file);
        const std::string name = c.damaged;
        if (name == "huge.flac") {
            // STREAMINFO from byte 8: its sample count is the low 4 bits of
            // byte 13 and the 4 bytes after it.
            bytes[8 + 13] |= 0x0F;
            std::fill(bytes.begin() + 8 + 14, bytes.begin() + 8 + 18, 0xFF);
        }
        if (name != "huge.mp3") {
            bytes.resize(bytes.size() / 2);
        } else {
            auto info = std::search(bytes.begin(), bytes.end(), std::begin("Info"), std::end("Info") - 1);
            ASSERT_NE(bytes.end(), info);
            std::fill(info + 8, info + 12, 0xFF);   // behind the tag and its flags
        }
        WriteFileBytes(name, bytes);

        StartAfresh();
        session.sound.soundFileName = name.c_str();
        ASSERT_TRUE(OpenSource(session.sound.soundFile, session.sound.soundFileName));
        FormatLines lines;
        ASSERT_TRUE(CheckSoundFile(session.options, session.sound, session.record.input, lines));
        // Asserted: a stream as long as its claim would take hours to read.
        const int64_t frames = session.sound.sourceSize / 4;
        ASSERT_LE(size_t(frames), wav.size() + 4096);
        if (name != "huge.mp3") {
            EXPECT_LT(size_t(frames), wav.size() / 2 + 4096);
            EXPECT_GT(size_t(frames), wav.size() / 4);
        }
        EXPECT_EQ("Warning: Sound file damaged or cut short: sample " + std::to_string(frames) + " cannot be read.",
                  session.sound.soundFault.text);
        CloseFile(session.sound.soundFile);

        std::vector<uint8_t> samples = StreamSamples(name, 'B', 0);
        EXPECT_EQ(size_t(frames), samples.size());
        if (c.lossless && samples.size() <= wav.size()) {
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), wav.begin()));
        }
    }
}

// A FLAC file cut short runs as the WAV file cut at the frame where the
// FLAC stream ends: the same lines (but the warning that says where, and
// the WAV file's 11 frames of header in the positions), the same files.
TEST_F(SoundFormatsTest, CutFlacRunsAsTheWavCutAtTheSameFrame)
{
    auto comparable = [](const std::vector<std::string>& lines, long shift) {
        std::vector<std::string> kept;
        for (const std::string& line : RunLines(lines)) {
            if (line.rfind("Warning: Sound file damaged", 0) == 0 || line.rfind("Robust:", 0) == 0)
                continue;
            kept.push_back(line);
            for (const char* lead : {"Header found at ", "Program found at "})
                if (line.rfind(lead, 0) == 0)
                    kept.back() = lead + std::to_string(std::stol(line.substr(std::string(lead).size())) + shift) + ".";
        }
        return kept;
    };
    auto programFiles = [](const std::string& folder) {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".PRG")
                files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        return files;
    };
    const Bytes flac = ReadFileBytes("tape.flac");
    const Bytes wav = ReadFileBytes("tape.wav");
    const std::vector<std::string> runs[] = {{"-Cl"}, {"-Cl", "-R"}};
    // Cut between a header and its data block, inside a data block, between
    // two programs and inside the last data block; the line on the last
    // program, of the classic run and of the robust one.
    struct Cut { double keep; const char* lines[2]; };
    const Cut cuts[] = {
        {0.12, {"End of file", "ALPHA - ?Load error: Data block not found before the end of the recording"}},
        {0.21, {"ALPHA - ?Load error: User interrupt or unexpected end of file", "ALPHA - ?Load error: Failed checksum"}},
        {0.3, {"ALPHA - Loading ready - Checksum OK", "ALPHA - Loading ready - Checksum OK"}},
        {0.9, {"BETA - ?Load error: User interrupt or unexpected end of file", "BETA - ?Load error: Failed checksum"}},
    };
    for (const Cut& c : cuts) {
        const double keep = c.keep;
        for (size_t r = 0; r < 2; r++) {
            const std::vector<std::string>& options = runs[r];
            SCOPED_TRACE(std::to_string(keep) + (r == 1 ? " -R" : ""));
            WriteFileBytes("cut.flac", Bytes(flac.begin(), flac.begin() + long(double(flac.size()) * keep)));
            int flacCode = -1, wavCode = -1;
            std::vector<std::string> flacLines = Decode("cut.flac", options, "cut-flac", &flacCode);
            auto warning = std::find_if(flacLines.begin(), flacLines.end(), [](const std::string& line) {
                return line.rfind("Warning: Sound file damaged or cut short: sample ", 0) == 0;
            });
            ASSERT_NE(flacLines.end(), warning);
            EXPECT_NE(flacLines.end(), std::find(flacLines.begin(), flacLines.end(), c.lines[r]));
            const size_t frames = std::stoul(warning->substr(warning->find("sample ") + 7));
            Bytes cut(wav.begin(), wav.begin() + long(44 + 4 * frames));
            WriteFileBytes("cut.wav", cut);
            std::vector<std::string> wavLines = Decode("cut.wav", options, "cut-wav", &wavCode);
            EXPECT_EQ(comparable(wavLines, -11), comparable(flacLines, 0));
            // A program cut off by the cut is incomplete or failed.
            EXPECT_EQ(wavCode, flacCode);
            if (std::string(c.lines[r]).find("Checksum OK") == std::string::npos) {
                EXPECT_EQ(1, flacCode);
            }
            EXPECT_EQ(programFiles("cut-wav"), programFiles("cut-flac"));
            std::filesystem::remove_all("cut-flac");
            std::filesystem::remove_all("cut-wav");
        }
    }
}

TEST(LargeSoundFiles, FramesBeyondFourGigabytesOfRf64AndW64)
{
    TempDirectory dir;
    // Sparse files of 5 GiB of 16-bit stereo frames, the last eight of them
    // written: a header made by the library for a short file, its sizes then
    // set for the long one.
    const int64_t dataBytes = int64_t(5) << 30;
    const int64_t dataStart = 104;   // behind the header both kinds get from the library
    const int16_t last[16] = {0x1234, -0x2000, 0x7F00, -0x8000, 0x00FF, -0x0001, 0x4000, 0x3FFF,
                              -0x4000, 0x5A5A, 0x0100, -0x0100, 0x6000, 0x2000, -0x7FFF, 0x0080};
    struct Case { const char* name; int format; const char* line; };
    const Case cases[] = {{"BIG.WAV", SF_FORMAT_RF64, "Format:RF64"}, {"BIG.W64", SF_FORMAT_W64, "Format:W64"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = c.format | SF_FORMAT_PCM_16;
        SNDFILE* sound = sf_open(c.name, SFM_WRITE, &info);
        ASSERT_NE(nullptr, sound);
        int16_t silence[200] = {};
        sf_writef_short(sound, silence, 100);
        sf_close(sound);

        Bytes header = ReadFileBytes(c.name);
        ASSERT_EQ(size_t(dataStart + 400), header.size());
        header.resize(size_t(dataStart));
        auto put64 = [&header](size_t at, uint64_t value) {
            for (int i = 0; i < 8; i++)
                header[at + size_t(i)] = uint8_t(value >> (8 * i));
        };
        const int64_t fileSize = dataStart + dataBytes;
        if (c.format == SF_FORMAT_RF64) {
            put64(20, uint64_t(fileSize - 8));      // ds64: RIFF size, data size, frames
            put64(28, uint64_t(dataBytes));
            put64(36, uint64_t(dataBytes / 4));
        } else {
            put64(16, uint64_t(fileSize));          // the riff chunk and the data chunk, headers included
            put64(96, uint64_t(24 + dataBytes));
        }
        for (size_t i = 0; i < sizeof last / 2; i++) {
            header.push_back(uint8_t(last[i]));
            header.push_back(uint8_t(uint16_t(last[i]) >> 8));
        }
        WriteFileBytes(c.name, {});
        FILE* file = fopen(c.name, "r+b");
        ASSERT_NE(nullptr, file);
        ASSERT_EQ(0, ftruncate(fileno(file), off_t(fileSize)));
        ASSERT_EQ(dataStart, int64_t(fwrite(header.data(), 1, size_t(dataStart), file)));
        ASSERT_EQ(0, fseeko(file, off_t(fileSize - 32), SEEK_SET));
        ASSERT_EQ(32u, fwrite(header.data() + dataStart, 1, 32, file));
        ASSERT_EQ(0, fclose(file));

        StartAfresh();
        session.options.channel = 'R';
        session.sound.soundFileName = c.name;
        ASSERT_TRUE(OpenSource(session.sound.soundFile, session.sound.soundFileName));
        FormatLines lines;
        ASSERT_TRUE(CheckSoundFile(session.options, session.sound, session.record.input, lines));
        EXPECT_EQ(c.line, std::string(lines[0].text));
        EXPECT_EQ(dataBytes, session.sound.sourceSize);
        // The right value of each of the last eight frames: its top byte, centred.
        SeekEven(dataBytes - 32);
        for (int frame = 0; frame < 8; frame++)
            EXPECT_EQ(uint8_t((uint16_t(last[2 * frame + 1]) >> 8) ^ 0x80), NextSample()) << frame;
        EXPECT_TRUE(session.stop.endOfInput);
        CloseFile(session.sound.soundFile);
    }
}

TEST(LibrarySoundRecovery, ResumesBehindARepairedProgram)
{
    TempDirectory dir;
    // GAME has a bit that its cycle decides wrongly; the recovery repairs it,
    // then the run goes on to NEXT, from a WAV file and from a FLAC file of
    // the same samples alike.
    encode::TapeProgram game = recordings::RandomProgram("GAME", 40, 7, {{5, 3, 1, 0}});
    encode::TapeProgram next = recordings::RandomProgram("NEXT", 30, 8);
    encode::EncodeSettings s;
    s.pilotBytes = 64;
    s.leadMs = 20;
    s.gapMs = 1000;
    std::vector<uint8_t> pcm = encode::RecordingPcm({game, next}, nullptr, s);
    WriteFileBytes("tape.wav", encode::EncodeRecording({game, next}, nullptr, s));
    std::string error;
    WriteFileBytes("tape.flac", encode::FlacBytes(pcm, s.sampleRate, 1, 8, error));
    ASSERT_EQ("", error);

    std::vector<std::string> blocks;
    for (const char* file : {"tape.wav", "tape.flac"}) {
        SCOPED_TRACE(file);
        const std::string folder = std::string(file) + "-run";
        std::filesystem::create_directory(folder);
        std::filesystem::current_path(folder);
        BinaryRun run = RunBinary(ORVENDA_BINARY, {"-A", std::string("../") + file});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(recordings::PrgBytes(game), ReadFileBytes("GAME.PRG"));
        EXPECT_EQ(recordings::PrgBytes(next), ReadFileBytes("NEXT.PRG"));
        std::filesystem::current_path(dir.path);
        size_t from = run.output.find("GAME - ?Load error");
        ASSERT_NE(std::string::npos, from);
        blocks.push_back(run.output.substr(from, run.output.find("-----------", from) - from));
        EXPECT_NE(std::string::npos, blocks.back().find("Attempting to recover"));
    }
    EXPECT_EQ(blocks[0], blocks[1]);
}
