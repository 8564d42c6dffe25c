// The recording assessment: slices of crafted waveforms, the mode rules, the
// condensed calibration with its warnings, and whole recordings from the
// encoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "run/driver.h"
#include "run/assess.h"
#include "core/session.h"
#include "encode/encode.h"
#include "input/sample_source.h"
#include "input/wav_reader.h"
#include "platform/console.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

// Runs the assessment on recordings built in memory and checks what it leaves in the global
// session and on the fake console. Crafted cycles from Cycles go through Open into a sound file,
// where AnalyseSlice measures one slice; CondenseSlices is fed hand-made slices, and
// AssessRecording runs the whole way. Since the session is shared, a test sets options and
// calibration after the console is set up and before the call it checks. TearDown closes the last
// sound file.
class AssessmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFakeConsole();
        fakeConsole.plain = true;
    }
    void TearDown() override { CloseFile(session.sound.soundFile); }
    void Open(const std::vector<uint8_t>& bytes, const std::string& name = "TAPE.RAW")
    {
        // A test may open several recordings in turn, so the descriptor of the one before is
        // closed first.
        CloseFile(session.sound.soundFile);
        OpenSoundFile(name, bytes);
    }
    TempDirectory dir;
};

// A run of equal cycles: length is in samples, crest and trough are 8-bit sample levels.
struct Group { int count, length, crest, trough; };

// A lead cycle, whose first trough the slice cannot see (it is measured from
// the slice start and so one sample longer), then the groups, then the
// closing trough of the last cycle.
std::vector<uint8_t> Cycles(const std::vector<Group>& groups)
{
    std::vector<uint8_t> samples;
    AppendCycle(samples, 40, 200, 40);
    for (const Group& g : groups)
        AppendCycles(samples, g.count, g.length, g.crest, g.trough);
    // Without this short cycle the last group would count one cycle too few. Its crest of 200
    // still enters the mean crest level, as the lead's does.
    AppendCycle(samples, 4, 200, 40);
    return samples;
}

// What a recording without a single cycle reports in automatic mode. The two mode lines stand at
// index 3 and 4, which SilentFile relies on when it takes them out.
std::vector<std::string> SilentLines()
{
    return {
        "Warning: Failed to assess max & min peak volumes.",
        "         If errors are produced, resample and",
        "         check that sample rate is sufficient.",
        "Mode of 0 bit length: 0",
        "Mode of 1 bit length: 0",
        "Warning: Possible difficulties discovered in differentiating between",
        "         1 and 0 bits. Check that sample rate is sufficient.",
    };
}

} // namespace

// The mode is the index with the highest count, not the count itself. An empty histogram gives 0,
// which is also the value for no length found.
TEST(HistogramModeTest, HighestCountThenLongestLength)
{
    struct Case { const char* what; std::vector<std::pair<int, uint8_t>> entries; uint8_t mode; };
    const Case cases[] = {
        {"empty", {}, 0},
        {"one length", {{10, 16}}, 10},
        {"highest count", {{10, 170}, {14, 55}}, 10},
        {"tie takes the longer", {{10, 40}, {14, 40}}, 14},
        {"full count", {{3, 255}, {200, 254}}, 3},
        {"length 255", {{255, 20}}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every case, so that counts of the case before cannot win.
        uint8_t histogram[256] = {};
        for (auto [length, count] : c.entries)
            histogram[length] = count;
        EXPECT_EQ(c.mode, HistogramMode(histogram));
    }
}

// Ties go the other way than in HistogramMode. In {14, 10, 10, 14, 0, 0, 0} the three zeros are
// passed over, 10 and 14 stand at two each, and 10 is taken.
TEST(CommonValueTest, MostFrequentNonZeroThenSmallest)
{
    struct Case { const char* what; std::vector<uint8_t> values; uint8_t value; };
    const Case cases[] = {
        {"all zero", {0, 0, 0}, 0},
        {"zero never counts", {0, 0, 0, 9}, 9},
        {"highest count", {12, 10, 12, 10, 12}, 12},
        {"tie takes the smaller", {14, 10, 10, 14, 0, 0, 0}, 10},
        {"255", {255, 255, 1}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value, CommonValue(c.values.data(), int(c.values.size())));
    }
}

TEST_F(AssessmentTest, SliceOfACleanRecording)
{
    // The lengths of a clean slice: 10 and 14 stand out, the rest is rare.
    // The 0-bit crests average 180.5, rounded up.
    Open(Cycles({{85, 10, 180, 40}, {30, 14, 200, 40}, {85, 10, 181, 40}, {25, 14, 200, 40},
                 {6, 11, 150, 40}, {5, 9, 150, 40}, {1, 20, 150, 40}, {1, 30, 150, 40}}));
    // The lead and the 238 group cycles stay below the limit of 255 cycles, and their samples
    // below 20000, so the slice takes in every group.
    SliceResult r = AnalyseSlice(0);
    EXPECT_EQ(10, r.zeroLen);
    EXPECT_EQ(14, r.oneLen);
    EXPECT_EQ(181, r.zeroCrest);
    EXPECT_EQ(200, r.oneCrest);
    // The mean crest below is a whole-number division: the 240 crests add up to 44035, which gives
    // 183.
    EXPECT_EQ(40, r.troughMean);
    // Every crest counts: the lead's, the groups' and the closing one.
    EXPECT_EQ((200 + 85 * 180 + 55 * 200 + 85 * 181 + 13 * 150 + 200) / 240, r.crestMean);
}

TEST_F(AssessmentTest, SliceLengthRules)
{
    // The first group's crests are 180, the others' 200; a rejected pair
    // leaves every length and crest value at 0.
    struct Case { const char* what; std::vector<Group> groups; uint8_t zero, one, zeroCrest; };
    // In the tie with an adjacent length, 10 and 11 are both seen 40 times, so 11 becomes the 0
    // bit; 10 is then passed over as its neighbour, and 15 with 20 cycles becomes the 1 bit. In
    // the plain tie 14 becomes the 0 bit, the remaining 10 is shorter, and the pair is rejected.
    // The limit of twice the length is inclusive: 10 with 20 passes, 10 with 21 does not.
    const Case cases[] = {
        {"twice as long passes", {{60, 10, 180, 40}, {30, 20, 200, 40}}, 10, 20, 180},
        {"longer than twice is rejected", {{60, 10, 180, 40}, {30, 21, 200, 40}}, 0, 0, 0},
        {"most frequent longer than second", {{60, 14, 180, 40}, {30, 10, 200, 40}}, 0, 0, 0},
        {"tie takes the longer as 0 bit", {{40, 10, 180, 40}, {40, 14, 200, 40}}, 0, 0, 0},
        {"tie with an adjacent length", {{40, 10, 180, 40}, {40, 11, 200, 40}, {20, 15, 200, 40}}, 11, 15, 200},
        {"neighbours of the 0 bit never become the 1 bit",
         {{100, 10, 180, 40}, {50, 11, 200, 40}, {20, 14, 200, 40}}, 10, 14, 180},
        {"seen 15 times is ignored", {{60, 10, 180, 40}, {15, 14, 200, 40}}, 0, 0, 0},
        {"seen 16 times takes part", {{60, 10, 180, 40}, {16, 14, 200, 40}}, 10, 14, 180},
        {"one length alone", {{100, 10, 180, 40}}, 0, 0, 0},
        {"longer than 255 samples is not recorded",
         {{30, 120, 180, 10}, {20, 200, 200, 10}, {20, 300, 200, 10}}, 120, 200, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(Cycles(c.groups));
        SliceResult r = AnalyseSlice(0);
        EXPECT_EQ(c.zero, r.zeroLen);
        EXPECT_EQ(c.one, r.oneLen);
        EXPECT_EQ(c.zeroCrest, r.zeroCrest);
        // In the accepted cases the 1 bit comes from a later group, never the first, so its crest
        // is 200 whichever length won.
        EXPECT_EQ(c.zero ? 200 : 0, r.oneCrest);
    }
}

TEST_F(AssessmentTest, SliceEndsAfter255CyclesOr20000Samples)
{
    // The lead's trough sample closes cycle 1 at sample index 41; cycle 255
    // closes 254 cycles of 10 later, so 2582 samples are taken.
    Open(Cycles({{400, 10, 180, 40}}));
    // Index 41 plus 254 times 10 is 2581; counted from 0, that makes 2582 samples, one byte each.
    AnalyseSlice(0);
    EXPECT_EQ(2582, session.sound.bytesConsumed);

    // A flat level closes no cycle, so here the sample limit ends the slice. The means stay 0
    // although the samples lie at 128, because no crest or trough was counted.
    Open(std::vector<uint8_t>(30000, 128));
    SliceResult r = AnalyseSlice(0);
    EXPECT_EQ(20000, session.sound.bytesConsumed);
    EXPECT_EQ(0, r.crestMean);
    EXPECT_EQ(0, r.troughMean);
}

TEST_F(AssessmentTest, CrestAtLevelZeroClosesNoCycle)
{
    // A 4-sample cycle that drops to 0 after its peak merges with the
    // 10-sample cycle after it into one of 14.
    std::vector<Group> groups;
    // The 60 pairs become 60 cycles of 14 samples. The crest of the merged cycle is the 180 of its
    // second part, as the check of zeroCrest shows.
    for (int i = 0; i < 60; i++) {
        groups.push_back({1, 4, 0, 40});
        groups.push_back({1, 10, 180, 40});
    }
    // Seen 30 times against 60, and not longer than twice 14, so 20 passes as the 1 bit.
    groups.push_back({30, 20, 200, 40});
    Open(Cycles(groups));
    SliceResult r = AnalyseSlice(0);
    EXPECT_EQ(14, r.zeroLen);
    EXPECT_EQ(20, r.oneLen);
    EXPECT_EQ(180, r.zeroCrest);

    // A full-scale square wave has crests only at 0: no cycle at all, and
    // the crest counter at 0 wraps.
    std::vector<uint8_t> square;
    // 5000 periods of 4 samples are exactly the 20000 samples a slice may take.
    for (int i = 0; i < 5000; i++)
        square.insert(square.end(), {255, 255, 0, 0});
    Open(square);
    r = AnalyseSlice(0);
    EXPECT_EQ(0, r.zeroLen);
    EXPECT_EQ(0, r.oneLen);
    EXPECT_EQ(0, r.crestMean);
    EXPECT_EQ(0, r.troughMean);
    EXPECT_EQ(20000, session.sound.bytesConsumed);

    // 256 crests at level 0 wrap their byte counter to 0, so they drop out
    // of the mean crest level.
    Open(Cycles({{256, 4, 0, 40}, {50, 10, 180, 40}}));
    r = AnalyseSlice(0);
    EXPECT_EQ((200 + 50 * 180 + 200) / 52, r.crestMean);
}

TEST_F(AssessmentTest, SliceAtAnOffsetBeyondTwoGigabytes)
{
    // A sparse file of 3 GiB whose only signal lies past 2 GiB.
    const int64_t size = int64_t(3) << 30;
    // 3221125472, more than a signed 32-bit offset can hold, with room behind it for a full slice
    // of 20000 samples.
    const int64_t offset = size - 100000;
    Open({});
    MakeSoundFileWritable();
    // Growing the file this way writes no data, so the 3 GiB take up hardly any disk space where
    // the file system supports holes.
    ASSERT_EQ(0, ftruncate(session.sound.soundFile.descriptor, size));
    std::vector<uint8_t> signal = Cycles({{60, 10, 180, 40}, {30, 14, 200, 40}});
    SeekTo(session.sound.soundFile, offset);
    WriteBlock(session.sound.soundFile, signal.data(), uint32_t(signal.size()));
    // The source was first opened on an empty file, so it is opened again now that the file has
    // its size and signal.
    ASSERT_TRUE(OpenSource(session.sound.soundFile, session.sound.soundFileName));
    SliceResult r = AnalyseSlice(offset);
    EXPECT_EQ(10, r.zeroLen);
    EXPECT_EQ(14, r.oneLen);
}

TEST_F(AssessmentTest, VolumeAndBitLengthWarnings)
{
    const std::string high1 = "Warning: Sampling volume is high. If errors are";
    const std::string high2 = "         produced, resample with reduced sampling volume.";
    const std::string low1 = "Warning: Sampling volume is low. If errors are";
    const std::string low2 = "         produced, resample with increased sampling volume.";
    const std::string diff1 = "Warning: Minumum-Maximum volume difference is low. If errors are";
    const std::string diff2 = "         produced, check sampling volume and resample.";
    const std::string bits1 = "Warning: Possible difficulties discovered in differentiating between";
    const std::string bits2 = "         1 and 0 bits. Check that sample rate is sufficient.";
    const std::string failed1 = "Warning: Failed to assess max & min peak volumes.";
    const std::string failed2 = "         If errors are produced, resample and";
    const std::string failed3 = "         check that sample rate is sufficient.";
    const std::string loud1 = "Warning: Volume is quite high. Check that the peak";
    const std::string loud2 = "         volumes do not go out of the scale.";
    struct Case {
        const char* what;
        uint8_t trough, crest, zero, one, oneCrest;
        std::vector<std::string> lines;
    };
    // The length rule here is stricter than the slice's own: 10 and 18 bring the warning although
    // a slice accepts 10 with 20. Equal trough and crest give the failure lines alone, not the one
    // about a low difference as well. The last case fixes the order of the groups of lines: peaks,
    // bit lengths, then the 1-bit crest.
    const Case cases[] = {
        {"a clean recording", 60, 200, 10, 14, 200, {}},
        {"high", 140, 235, 10, 14, 200, {high1, high2}},
        {"low", 20, 200, 10, 14, 200, {low1, low2}},
        {"low and flat", 100, 119, 10, 14, 200, {low1, low2, diff1, diff2}},
        {"high, low and flat", 129, 140, 10, 14, 200, {high1, high2, diff1, diff2}},
        {"trough not below crest", 150, 150, 10, 14, 200, {failed1, failed2, failed3}},
        {"lengths 10 and 17 pass", 60, 200, 10, 17, 200, {}},
        {"lengths 10 and 13 differ by less than 4", 60, 200, 10, 13, 200, {bits1, bits2}},
        {"lengths 10 and 18 fail", 60, 200, 10, 18, 200, {bits1, bits2}},
        {"lengths 6 and 9 fail", 60, 200, 6, 9, 200, {bits1, bits2}},
        {"crest 210 is fine", 60, 200, 10, 14, 210, {}},
        {"crest 211 is quite high", 60, 200, 10, 14, 211, {loud1, loud2}},
        {"all in order", 150, 150, 6, 9, 250, {failed1, failed2, failed3, bits1, bits2, loud1, loud2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh console for every case, since the lines are compared as a whole.
        UseFakeConsole();
        fakeConsole.plain = true;
        SliceResult slices[sliceCount];
        // With all slices alike, the condensed values are the case's own and just the warning
        // rules are under test. The order differs: a slice has the crest before the trough, the
        // case the trough first.
        for (SliceResult& slice : slices)
            slice = {c.crest, c.trough, c.zero, c.one, 150, c.oneCrest};
        CondenseSlices(session, slices);
        EXPECT_EQ(c.lines, fakeConsole.plainLines);
        // A warning rejects nothing here: lengths such as 10 and 18 are stored all the same.
        EXPECT_EQ(c.zero, session.calibration.zeroLength);
        EXPECT_EQ(c.one, session.calibration.oneLength);
    }
}

TEST_F(AssessmentTest, CondensesTheSlices)
{
    SliceResult slices[sliceCount];
    for (int i = 0; i < sliceCount; i++) {
        // Crest means 200 and 201 tie at 40 slices each: the smaller wins.
        // The 1-bit crests average 180.5 over the slices that have one.
        uint8_t crest = i < 40 ? 200 : i < 80 ? 201 : 0;
        uint8_t oneCrest = i < 30 ? 180 : i < 60 ? 181 : 0;
        // Every value is condensed by itself, not slice by slice: the 0 bit's 10 comes from the
        // first 90 slices, the 1 bit's 15 from the first 55.
        slices[i] = {crest, 60, uint8_t(i < 90 ? 10 : 11), uint8_t(i < 55 ? 15 : 14), 170, oneCrest};
    }
    // Set to something other than 0, so that the reset by CondenseSlices shows.
    session.calibration.volumeThreshold = 5;
    CondenseSlices(session, slices);
    EXPECT_EQ(200, session.calibration.maxPeakLevel);
    EXPECT_EQ(60, session.calibration.minPeakLevel);
    EXPECT_EQ(10, session.calibration.zeroLength);
    EXPECT_EQ(15, session.calibration.oneLength);
    EXPECT_EQ(170, session.calibration.zeroPeakLevel);
    EXPECT_EQ(181, session.calibration.onePeakLevel);
    EXPECT_EQ(0, session.calibration.volumeThreshold);   // without the threshold option

    UseFakeConsole();
    session.calibration.volumeThreshold = 5;
    // With the option given, the threshold of 5 must survive the condensing.
    session.options.thresholdGiven = true;
    CondenseSlices(session, slices);
    EXPECT_EQ(5, session.calibration.volumeThreshold);
}

TEST_F(AssessmentTest, SilentFile)
{
    struct Case { const char* what; const char* name; bool autoMode; bool fallback; };
    // The samples are the same in the three cases and carry no WAV header; the file name and the
    // mode alone decide whether the default lengths are used.
    const Case cases[] = {
        {"interactive", "SILENT.WAV", false, false},
        {"automatic, WAV file", "silent.wav", true, true},
        {"automatic, raw file", "SILENT.RAW", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseFile(session.sound.soundFile);
        UseFakeConsole();
        fakeConsole.plain = true;
        session.options.autoMode = c.autoMode;
        // The console keeps its own flag for the automatic mode, so both are set together.
        session.console.automatic = session.options.autoMode;
        // Values that differ from 0 and from each other, to tell a fallback from a failed
        // analysis.
        session.sound.defaultZeroLength = 5;
        session.sound.defaultOneLength = 7;
        Open(std::vector<uint8_t>(50000, 128), c.name);
        session.console.statusRow = 7;
        AssessRecording(session);
        std::vector<std::string> expected = SilentLines();
        if (!c.autoMode)   // the mode lines go to the log only
            expected.erase(expected.begin() + 3, expected.begin() + 5);
        if (c.fallback) {
            expected.push_back("         Bit lengths set to default values (analysis rejected).");
            expected.push_back("         Defaulted 0 bit length to 5.");
            expected.push_back("         Defaulted 1 bit length to 7.");
        }
        EXPECT_EQ(expected, fakeConsole.plainLines);
        EXPECT_EQ(c.fallback ? 5 : 0, session.calibration.zeroLength);
        EXPECT_EQ(c.fallback ? 7 : 0, session.calibration.oneLength);
        // The fallback replaces the bit lengths and nothing else; the peak levels stay 0.
        EXPECT_EQ(0, session.calibration.maxPeakLevel);
        EXPECT_EQ(0, session.calibration.zeroPeakLevel);
    }
}

TEST_F(AssessmentTest, ShowsItsProgressOnTheScreenOnly)
{
    Open(std::vector<uint8_t>(50, 128));   // shorter than 101 bytes: every slice at 0
    session.console.statusColumn = 3;
    session.console.statusRow = 7;
    AssessRecording(session);
    EXPECT_EQ("  Assessing sound file 100%", ScreenRow(7));
    // The status column of 3 puts two blanks before the text, which are cut off here; the progress
    // line above shows them. The warnings start on the row after the progress.
    EXPECT_EQ("Warning: Failed to assess max & min peak volumes.", ScreenRow(8).substr(2));
    // This run is not automatic, so the two mode lines are missing from the screen.
    EXPECT_EQ(SilentLines().size() - 2, fakeConsole.plainLines.size());
    // The file ends long before a slice is full, yet the assessment must not leave the end of
    // input set, or a decoding loop that runs until then would not start.
    EXPECT_FALSE(session.stop.endOfInput);
}

TEST_F(AssessmentTest, RecordingsFromTheEncoder)
{
    encode::TapeProgram program;
    program.name = encode::PetsciiName("ASSESS");
    for (int i = 0; i < 3000; i++)
        program.data.push_back(uint8_t(i * 37 + i / 7));
    struct Case { int rate, bits, channels; uint8_t zero, one; };
    // The lengths follow the rate: 10 and 14 samples at 44100 Hz are 10.9 and 15.2 at 48000 Hz,
    // found as 11 and 15, and 5 and 7 at 22050 Hz. Sample width and channels must make no
    // difference.
    const Case cases[] = {
        {22050, 8, 1, 5, 7},   {22050, 16, 2, 5, 7},  {44100, 8, 1, 10, 14},
        {44100, 16, 2, 10, 14}, {48000, 8, 2, 11, 15}, {48000, 16, 1, 11, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bits << " bit, " << c.channels);
        CloseFile(session.sound.soundFile);
        UseFakeConsole();
        encode::EncodeSettings settings;
        settings.sampleRate = c.rate;
        settings.bitsPerSample = c.bits;
        settings.channels = c.channels;
        Open(encode::EncodeRecording({program}, nullptr, settings), "TAPE.WAV");
        // Stops the test on a wrong rate, as the bit lengths below are counted in samples and
        // would tell nothing.
        ASSERT_EQ(c.rate, ReportWavFormat(session));
        AssessRecording(session);
        EXPECT_EQ(c.zero, session.calibration.zeroLength);
        EXPECT_EQ(c.one, session.calibration.oneLength);
        EXPECT_LT(session.calibration.minPeakLevel, session.calibration.maxPeakLevel);
        // The 0-bit crest may lie above the 1-bit crest, but by less than 20 levels.
        EXPECT_LT(session.calibration.zeroPeakLevel, session.calibration.onePeakLevel + 20);
        // 128 is the middle of the 8-bit range, so a crest has to lie above it.
        EXPECT_GT(session.calibration.zeroPeakLevel, 128);
        EXPECT_GT(session.calibration.onePeakLevel, 128);
    }
}

TEST(AssessmentRunTest, StartUpLinesOfAnEncodedRecording)
{
    TempDirectory dir;
    encode::TapeProgram program;
    program.name = encode::PetsciiName("RUN");
    program.data.assign(500, 0xA5);
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.channels = 2;
    settings.amplitude = 60;   // crests well below the warning level
    WriteFileBytes("TAPE.WAV", encode::EncodeRecording({program}, nullptr, settings));
    ProgramRun run = RunProgram({"-A", "TAPE.WAV"}, "\n", true);
    EXPECT_EQ(0, run.exitCode);
    std::vector<std::string> expected = {
        "TAPE.WAV", "Format:PCM", "Bits:16", "Rate:44100", "Channels:2 (Stereo)",
        "Mode of 0 bit length: 10", "Mode of 1 bit length: 14", "Using volume treshold: 0",
    };
    // The comparison copies that many lines from the start, so a shorter output must stop the test
    // here. Lines after these are not checked.
    ASSERT_GE(run.lines.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(run.lines.begin(), run.lines.begin() + expected.size()));
}
