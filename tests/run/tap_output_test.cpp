// --tap=FILE: a recording written out as a tape image while it is decoded.
// The image holds every cycle (a loader in another format in front of the
// programs included) and gives the same programs when it is decoded in turn;
// a failure to write it is one line and leaves the decoding alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/flac_writer.h"
#include "encode/tap_writer.h"
#include "encode/wav_writer.h"
#include "input/tap_image.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

using encode::Cycle;
using encode::EncodeSettings;
using encode::TapeProgram;
using recordings::PrgBytes;

// Pulses of the three kinds of the standard format, then the programs.
std::vector<Cycle> Tape(const std::vector<TapeProgram>& programs, const EncodeSettings& s)
{
    // The lead-in silence lasts 0.05 s, given in samples, so it scales with the sample rate. The
    // result is one list in playing order: this silence, 600 pulses, a 0.2 s silence and the
    // programs.
    std::vector<Cycle> cycles = {Cycle{s.sampleRate * 0.05, -1, true}};
    // The seed is fixed, so two calls with the same programs and settings give the same cycles.
    // The mono cases below rely on this when they compare a count from one call with a recording
    // made from another.
    std::mt19937 random(4);
    const double kinds[3] = {48, 66, 86};
    // The kinds are in tape image units of 8 clock cycles. 48 becomes 384 cycles, which divided by
    // the clock gives seconds and multiplied by the sample rate gives a length in samples, usually
    // not a whole number.
    for (int i = 0; i < 600; i++)
        cycles.push_back(Cycle{kinds[random() % 3] * 8 / encode::palClock * s.sampleRate, -1, false});
    cycles.push_back(Cycle{s.sampleRate * 0.2, -1, true});
    EncodeSettings noLead = s;
    noLead.leadMs = 0;   // the silence above leads in
    std::vector<Cycle> fast = encode::RecordingCycles(programs, noLead);
    cycles.insert(cycles.end(), fast.begin(), fast.end());
    return cycles;
}

// Each channel is rendered on its own, so the channels may hold different programs and differ in
// length until they are padded.
std::vector<unsigned char> Wav(const std::vector<std::vector<Cycle>>& channels, const EncodeSettings& s)
{
    std::vector<std::vector<int16_t>> signals;
    for (const std::vector<Cycle>& c : channels)
        signals.push_back(encode::RenderSignal(c, s));
    // The channels share one sample count in a WAV file, so the shorter ones are filled up with
    // zero samples to the longest. In the stereo case the two tapes carry different programs and
    // need this.
    size_t length = 0;
    for (const auto& signal : signals)
        length = std::max(length, signal.size());
    for (auto& signal : signals)
        signal.resize(length, 0);
    return encode::WavBytes(encode::StandardLayout(s.sampleRate, int(channels.size()), s.bitsPerSample),
                            encode::PcmBytes(signals, s.bitsPerSample));
}

// Each case makes a recording, decodes it while the image is written, then decodes the image
// alone. The programs of both runs are compared with the source bytes, so an image that merely
// looks plausible does not pass.
TEST(TapOutput, ImageOfARecordingDecodesToTheSamePrograms)
{
    struct Case {
        const char* what;
        int bits;
        bool stereo;
        bool invert;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"8-bit mono", 8, false, false, {}},
        {"16-bit stereo, the right channel", 16, true, false, {"-CR"}},
        {"8-bit mono, inverted", 8, false, true, {"-I"}},
    };
    const std::vector<TapeProgram> left = {recordings::RandomProgramAt("LEFT ONE", 900, 0x0801, 21),
                                           recordings::RandomProgramAt("LEFT TWO", 300, 0x2000, 22)};
    const std::vector<TapeProgram> right = {recordings::RandomProgramAt("RIGHT", 1200, 0x1000, 23)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so each case starts in an empty folder and cannot find the
        // image or programs of the case before it.
        TempDirectory dir;
        EncodeSettings s;
        s.bitsPerSample = c.bits;
        s.invert = c.invert;
        s.pilotBytes = 64;
        s.gapMs = 300;
        // With -CR the programs of the right channel are expected. The left channel holds others,
        // so reading the wrong one shows up in both the names and the count.
        const std::vector<TapeProgram>& expected = c.stereo ? right : left;
        // These are the cycles of the channel to be decoded. They serve as the second channel in
        // stereo, and in both layouts they give the number of pulses expected in the image.
        std::vector<Cycle> cycles = Tape(expected, s);
        std::vector<std::vector<Cycle>> channels = {Tape(left, s)};
        if (c.stereo)
            channels.push_back(cycles);
        WriteFileBytes("REC.WAV", Wav(channels, s));

        std::vector<std::string> arguments = {"-A", "--tap=Out.tap"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("REC.WAV");
        // The Enter answers the closing "Press enter", and plain output is on because the checks
        // look at the collected lines.
        ProgramRun run = RunProgram(arguments, "\n", true);
        // Every cycle, and the time after the last trough.
        EXPECT_TRUE(HasLine(run.lines, "TAP image written: Out.tap (" + std::to_string(cycles.size() + 1) + " pulses)"))
            << ::testing::PrintToString(run.lines);
        ASSERT_TRUE(std::filesystem::exists("Out.tap"));   // the name as typed

        // The second run works in a folder of its own. Its programs would otherwise have the same
        // names as those of the first run, and the comparison could not tell which run wrote them.
        std::filesystem::create_directory("again");
        std::filesystem::current_path("again");
        ProgramRun again = RunProgram({"-A", "../Out.tap"}, "\n", true);
        EXPECT_TRUE(HasLine(again.lines, "END. " + std::to_string(expected.size()) +
                                             " file(s) extracted or found. Press enter."))
            << ::testing::PrintToString(again.lines);
        for (const TapeProgram& program : expected) {
            std::string name(program.name.begin(), program.name.end());
            // Trailing spaces are cut before the others become underscores, or padding would end
            // up in the file name. "LEFT ONE" has its last letter at index 7, so 8 characters stay
            // and the file is LEFT_ONE.PRG; "RIGHT" ends at index 4 and keeps 5.
            name = name.substr(0, std::min<size_t>(8, name.find_last_not_of(' ') + 1));
            std::replace(name.begin(), name.end(), ' ', '_');
            EXPECT_EQ(PrgBytes(program), ReadFileBytes(name + ".PRG")) << name;
            // The first run left its programs one folder up. Checking them too shows that writing
            // the image did not disturb the decoding.
            EXPECT_EQ(PrgBytes(program), ReadFileBytes("../" + name + ".PRG")) << name;
        }
        std::filesystem::current_path("..");
    }
}

// Every pulse of the image is the length of its cycle in the recording, to
// within one unit (8 clock cycles), at rates that do not divide the clock.
TEST(TapOutput, EveryPulseIsItsCycleToAUnit)
{
    struct Case {
        const char* what;
        int rate;
        int bits;
    };
    const Case cases[] = {
        {"44.1 kHz, 16 bits", 44100, 16},
        {"48 kHz, 8 bits", 48000, 8},
        {"96 kHz, 16 bits", 96000, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        EncodeSettings s;
        s.sampleRate = c.rate;
        s.bitsPerSample = c.bits;
        // Units from the shortest fast bit to the longest standard pulse,
        // at fractions of a sample.
        std::vector<double> units;
        std::mt19937 random(7);
        for (int i = 0; i < 2000; i++)
            units.push_back(36 + (random() % 5400) / 100.0);
        std::vector<Cycle> cycles = {Cycle{s.sampleRate * 0.05, -1, true}};
        for (double u : units)
            cycles.push_back(Cycle{u * 8 / encode::palClock * s.sampleRate, -1, false});
        cycles.push_back(Cycle{s.sampleRate * 0.05, -1, true});
        // A sine whose troughs fall between samples, where the cycles say.
        std::vector<int16_t> signal = encode::RenderExactSine(cycles, s);
        WriteFileBytes("REC.WAV", encode::WavBytes(encode::StandardLayout(s.sampleRate, 1, s.bitsPerSample),
                                                   encode::PcmBytes({signal}, s.bitsPerSample)));
        ProgramRun run = RunProgram({"-A", "--tap=OUT.TAP", "REC.WAV"}, "\n", true);
        // The lead's silence, every cycle, and the time after the last trough.
        ASSERT_TRUE(HasLine(run.lines, "TAP image written: OUT.TAP (" + std::to_string(units.size() + 2) + " pulses)"))
            << ::testing::PrintToString(run.lines);

        std::vector<unsigned char> bytes = ReadFileBytes("OUT.TAP");
        std::vector<uint8_t> file(bytes.begin(), bytes.end());
        TapImage image;
        ShortString error;
        ASSERT_TRUE(ReadTapImage(file.data(), file.size(), image, error)) << error.text;
        std::vector<double> pulses;
        size_t at = 0;
        uint32_t length = 0;
        while (NextTapPulse(image, at, length))
            pulses.push_back(length / 8.0);
        ASSERT_EQ(units.size() + 2, pulses.size());
        // The last cycle's rise runs on into the silence after it.
        int off = 0;
        for (size_t i = 0; i + 1 < units.size(); i++)
            if (std::abs(pulses[i + 1] - units[i]) > 1 && off++ < 5)
                ADD_FAILURE() << "pulse " << i << ": " << pulses[i + 1] << " units, the cycle " << units[i];
        EXPECT_EQ(0, off);
    }
}

// The recording must still decode to the right program in every case, and neither the sound file
// nor the folder's contents may suffer from the refused image.
TEST(TapOutput, AFailureToWriteIsOneLine)
{
    struct Case {
        const char* what;
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"a missing folder", "NOWHERE/OUT.TAP", "Error: Could not write TAP image NOWHERE/OUT.TAP: No such file or directory"},
        // The line is in the screen's code page: \x90 is É.
        {"a missing folder not named in ASCII", "NOWHÉRE/OUT.TAP",
         "Error: Could not write TAP image NOWH\x90RE/OUT.TAP: No such file or directory"},
        {"the sound file itself", "REC.WAV", "Error: Could not write TAP image REC.WAV: it is the sound file."},
        {"the log file", "LOG.TXT", "Error: Could not write TAP image LOG.TXT: it is the log file."},
    };
    const TapeProgram program = recordings::RandomProgramAt("KEPT", 500, 0x0801, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        recordings::WriteRecording("REC.WAV", {program});
        // Taken before the run, to prove afterwards that the case naming REC.WAV as the image left
        // the recording unchanged byte for byte.
        std::vector<unsigned char> recording = ReadFileBytes("REC.WAV");
        // The log is switched on in all cases, so that LOG.TXT is a real conflict in the last one
        // and the expected folder contents are the same for each.
        ProgramRun run = RunProgram({"-A", "-L:LOG.TXT", std::string("--tap=") + c.name, "REC.WAV"}, "\n", true);
        EXPECT_TRUE(HasLine(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(HasLine(run.lines, "KEPT - Loading ready - Checksum OK"));
        EXPECT_EQ(PrgBytes(program), ReadFileBytes("KEPT.PRG"));
        EXPECT_EQ(recording, ReadFileBytes("REC.WAV"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before the exact
        // comparison. Exact means that a partial image, a temporary file or a newly made NOWHERE
        // folder fails the test.
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"KEPT.PRG", "LOG.TXT", "REC.WAV"}), names);
    }
}

// A tape image as the sound file gives its own pulses, at the PAL clock.
TEST(TapOutput, AnImageGivesItsOwnPulses)
{
    TempDirectory dir;
    const std::vector<double> pulses = {100000, 232, 328, 232, 4000};   // whole units in each half
    // The source is made with settings other than the defaults, while the expected image further
    // down uses the defaults. The output therefore has to be converted and cannot be a plain copy
    // of the input.
    std::vector<uint8_t> source = encode::TapBytes(pulses, encode::TapSettings{2, true});
    WriteFileBytes("NTSC.TAP", source);
    ProgramRun run = RunProgram({"-A", "--tap=PAL.TAP", "NTSC.TAP"}, "\n", true);
    // The count is 5, one for each source pulse. The recordings in the first test give one more
    // than their cycles, for the time after the last trough.
    EXPECT_TRUE(HasLine(run.lines, "TAP image written: PAL.TAP (5 pulses)")) << ::testing::PrintToString(run.lines);
    std::vector<double> pal;
    for (double p : pulses)
        pal.push_back(p * encode::palClock / encode::ntscClock);
    std::vector<uint8_t> expected = encode::TapBytes(pal, encode::TapSettings{});
    EXPECT_EQ(expected, ReadFileBytes("PAL.TAP"));
}

// A file that the sound library reads is all samples, whatever its name: a
// FLAC file named .WAV whose first samples spell a WAV header gives the same
// image as under another name.
TEST(TapOutput, ALibraryFileNamedWavIsAllSamples)
{
    TempDirectory dir;
    EncodeSettings s;
    s.bitsPerSample = 16;
    s.pilotBytes = 64;
    std::vector<int16_t> signal =
        encode::RenderSignal(Tape({recordings::RandomProgramAt("FLAC", 200, 0x0801, 41)}, s), s);
    // These 20 bytes are a RIFF tag with size 16, a WAVE tag and a data chunk of 65536 bytes (0,
    // 0, 1, 0 with the low byte first). They make exactly 10 samples of 16 bits, so the real
    // signal behind them stays aligned.
    const uint8_t header[20] = {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 1, 0};
    std::vector<uint8_t> pcm(header, header + sizeof header);
    std::vector<uint8_t> samples = encode::PcmBytes({signal}, 16);
    pcm.insert(pcm.end(), samples.begin(), samples.end());
    std::string error;
    std::vector<uint8_t> flac = encode::FlacBytes(pcm, s.sampleRate, 1, 16, error);
    // An empty result means that the encoder failed, and the reason is then in the error text.
    // Without a stop here both runs would work on an empty file.
    ASSERT_FALSE(flac.empty()) << error;
    std::vector<std::vector<unsigned char>> images;
    for (const char* name : {"REC.WAV", "REC.FLA"}) {
        SCOPED_TRACE(name);
        WriteFileBytes(name, std::vector<unsigned char>(flac.begin(), flac.end()));
        ProgramRun run = RunProgram({"-A", "--tap=OUT.TAP", name}, "\n", true);
        EXPECT_TRUE(HasLine(run.lines, "Format:FLAC")) << ::testing::PrintToString(run.lines);
        images.push_back(ReadFileBytes("OUT.TAP"));
        // Removed so that the second run cannot pass on the image left by the first.
        std::filesystem::remove("OUT.TAP");
    }
    // A missing image is read as an empty vector, so two failed runs would compare equal without
    // this check.
    EXPECT_FALSE(images[0].empty());
    EXPECT_EQ(images[1], images[0]);
}

}  // namespace
