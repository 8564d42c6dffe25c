// assessment/assessment.cpp
#include "assessment/assessment.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>

#include "core/text.h"
#include "core/session.h"
#include "input/sample_source.h"

namespace {

// Turns samples into calibration values held in the session, in two stages. AssessRecording calls
// AnalyseSlice at each offset; that walks the samples, cuts them into cycles at the troughs and
// returns modes and means from histograms local to the call. CondenseSlices then merges the
// slices, leaving out zeros, and stores the results in the session before VolumeWarnings and
// BitLengthCheck read them there, so that order must stay. Both checks may write to the session
// too: the first the volume threshold, the second the bit lengths.
constexpr int samplesPerSlice = 20000;
constexpr int cyclesPerSlice = 255;
constexpr uint8_t rareLengthCut = 16;   // lengths seen fewer times in a slice are dropped
constexpr int spacingDivisor = 101;

struct CycleSlot {
    uint8_t length = 0;                  // 0: never filled
    uint8_t crest = 0;
};

// Mean of the levels weighted by their counts, truncated; 0 without counts.
uint8_t HistogramMean(const uint8_t (&histogram)[256])
{
    uint32_t weighted = 0;
    uint32_t total = 0;
    for (int level = 0; level < 256; level++) {
        weighted += uint32_t(level) * histogram[level];
        total += histogram[level];
    }
    return total == 0 ? 0 : uint8_t(weighted / total);
}

// Rounded mean crest level of the recorded cycles of one length.
uint8_t CrestOfLength(const CycleSlot (&cycles)[256], uint8_t length)
{
    uint32_t sum = 0;
    uint32_t count = 0;
    for (const CycleSlot& slot : cycles) {
        if (slot.length == length) {
            sum += slot.crest;
            count++;
        }
    }
    return count == 0 ? 0 : uint8_t(std::round(double(sum) / double(count)));
}

// Mean of the non-zero values, rounded, halves away from zero; 0 when none.
uint8_t MeanOfGiven(const uint8_t* values, int count)
{
    // Slices without a value hold 0 and must not pull the mean down: 100, 101 and 0 give 201 / 2 =
    // 100.5, stored as 101.
    uint32_t sum = 0;
    int given = 0;
    for (int i = 0; i < count; i++) {
        if (values[i] > 0) {
            sum += values[i];
            given++;
        }
    }
    return given == 0 ? 0 : uint8_t(std::round(double(sum) / double(given)));
}

// A slice of the C64's own tape format also gives a plausible pair: its
// short and medium pulses. Its long pulses (about 1.3 mediums, one to
// every nineteen of the others) tell it apart: a fast-save slice has next
// to no cycles that long, since they would be bit errors there.
bool LooksLikeRomFormat(const uint8_t (&lengths)[256], uint8_t zeroLen, uint8_t oneLen)
{
    constexpr double longFrom = 1.2, longTo = 1.5;   // of the pair's longer length
    constexpr int leastShare = 25;                    // per mille of the pair's cycles
    constexpr int mostShare = 250;                    // per mille of the longer length's cycles
    constexpr int leastLongs = 4;
    if (zeroLen == 0 || oneLen == 0)
        return false;
    int longs = 0, zeros = 0, ones = 0;
    const int from = std::max(int(std::ceil(longFrom * oneLen)), oneLen + 2);
    for (int l = from; l <= int(longTo * oneLen) && l < 256; l++)
        longs += lengths[l];
    for (int d = -1; d <= 1; d++) {
        zeros += lengths[uint8_t(zeroLen + d)];
        ones += lengths[uint8_t(oneLen + d)];
    }
    // The long pulses stand apart from the mediums: a peak of their own,
    // not the tail of a spread.
    uint8_t highest = 0;
    for (int l = from; l <= int(longTo * oneLen) && l < 256; l++)
        highest = std::max(highest, lengths[l]);
    return longs >= leastLongs && 1000 * longs >= leastShare * (zeros + ones) && 1000 * longs <= mostShare * ones &&
           from - 1 < 256 && highest > 2 * lengths[from - 1];
}

// Slices of the C64's own format that noise hid from LooksLikeRomFormat
// (its long pulses split): their pairs are about 1.7 times those of the
// fast-save slices on the same tape. Where such slices would give the
// recording's 0-bit length although fast-save slices are there too, they
// are dropped (their crests as well), so that the fast-save bits calibrate
// the decoder; otherwise nothing changes.
void DropRomFamily(uint8_t* zeroLens, uint8_t* oneLens, uint8_t* zeroCrests, uint8_t* oneCrests)
{
    constexpr double familyFrom = 1.5, familyTo = 2.0;   // ROM short / fast 0 bit
    constexpr double pairFrom = 1.25, pairTo = 1.6;     // fast 1 bit / 0 bit
    constexpr int leastSlices = 2;
    const uint8_t chosen = CommonValue(zeroLens, sliceCount);
    uint8_t fastZero = 0;
    for (int length = 1; length < 256 && fastZero == 0; length++) {
        if (!(chosen >= familyFrom * length && chosen <= familyTo * length))
            continue;
        // A fast-save family: its pairs in the ratio of its 0 and 1 bits.
        int slices = 0;
        for (int i = 0; i < sliceCount; i++)
            slices += zeroLens[i] == length && oneLens[i] >= pairFrom * length && oneLens[i] <= pairTo * length;
        if (slices >= leastSlices)
            fastZero = uint8_t(length);
    }
    if (fastZero == 0)
        return;
    for (int i = 0; i < sliceCount; i++) {
        if (zeroLens[i] >= familyFrom * fastZero) {
            zeroLens[i] = 0;
            oneLens[i] = 0;
            zeroCrests[i] = 0;
            oneCrests[i] = 0;
        }
    }
}

// A line of a warning; `first` starts a new warning.
void WarningLine(Assessment& out, const char* text, bool first = false)
{
    out.lines.push_back(AssessmentLine{first ? AssessmentLineKind::warningStart : AssessmentLineKind::warning, text});
}

void DetailLine(Assessment& out, const ShortString& text)
{
    out.lines.push_back(AssessmentLine{AssessmentLineKind::detail, text});
}

void VolumeWarnings(const Options& options, TapeCalibration& c, Assessment& out)
{
    if (c.minPeakLevel >= c.maxPeakLevel) {
        WarningLine(out, "Warning: Failed to assess max & min peak volumes.", true);
        WarningLine(out, "         If errors are produced, resample and");
        WarningLine(out, "         check that sample rate is sufficient.");
        return;
    }
    if (c.minPeakLevel > 128 || c.maxPeakLevel > 230) {
        WarningLine(out, "Warning: Sampling volume is high. If errors are", true);
        WarningLine(out, "         produced, resample with reduced sampling volume.");
    }
    if (c.minPeakLevel < 32 || c.maxPeakLevel < 128) {
        WarningLine(out, "Warning: Sampling volume is low. If errors are", true);
        WarningLine(out, "         produced, resample with increased sampling volume.");
    }
    if (int(c.maxPeakLevel) - int(c.minPeakLevel) < 20) {
        WarningLine(out, "Warning: Minumum-Maximum volume difference is low. If errors are", true);
        WarningLine(out, "         produced, check sampling volume and resample.");
    }
    if (!options.thresholdGiven)
        c.volumeThreshold = 0;
}

void BitLengthCheck(const Options& options, const SoundInput& sound, TapeCalibration& c, Assessment& out)
{
    int zero = c.zeroLength;
    int one = c.oneLength;
    // |1.5 x zero - one| > 2, in whole numbers.
    if (std::abs(one - zero) >= 4 && std::abs(3 * zero - 2 * one) <= 4)
        return;
    WarningLine(out, "Warning: Possible difficulties discovered in differentiating between", true);
    WarningLine(out, "         1 and 0 bits. Check that sample rate is sufficient.");
    if (!options.autoMode || !(NameEndsInWav(sound.soundFileName) || sound.librarySound || sound.rawLayout))
        return;
    WarningLine(out, "         Bit lengths set to default values (analysis rejected).");
    c.zeroLength = sound.defaultZeroLength;
    c.oneLength = sound.defaultOneLength;
    DetailLine(out, "         Defaulted 0 bit length to " + NumberText(c.zeroLength) + ".");
    DetailLine(out, "         Defaulted 1 bit length to " + NumberText(c.oneLength) + ".");
}

} // namespace

uint8_t HistogramMode(const uint8_t (&histogram)[256])
{
    uint8_t best = 0;
    uint8_t bestCount = 0;
    for (int length = 0; length < 256; length++) {
        // The >= lets a later, longer length replace an equal count: 40 cycles of 20 and 40 of 30
        // give 30. The test for a count above 0 keeps an empty histogram at 0.
        if (histogram[length] > 0 && histogram[length] >= bestCount) {
            best = uint8_t(length);
            bestCount = histogram[length];
        }
    }
    return best;
}

uint8_t CommonValue(const uint8_t* values, int count)
{
    int counts[256] = {};
    for (int i = 0; i < count; i++)
        counts[values[i]]++;
    uint8_t best = 0;
    int bestCount = 0;
    // Starts at 1 because 0 means a slice without a value, which would otherwise win when most
    // slices fail. The strict > keeps the smaller value on a tie.
    for (int value = 1; value < 256; value++) {
        if (counts[value] > bestCount) {
            best = uint8_t(value);
            bestCount = counts[value];
        }
    }
    return best;
}

namespace {

// What one slice's samples show: histograms of the crest and trough levels
// and of the cycle lengths (byte counters: they may wrap), and the length
// and crest of each cycle in the order they came.
struct SliceCounts {
    uint8_t crests[256] = {};
    uint8_t troughs[256] = {};
    uint8_t lengths[256] = {};
    CycleSlot cycles[256] = {};
};

void CountSlice(int64_t offset, SliceCounts& c)
{
    Session& s = session;
    char direction = '@';
    char previousDirection = '@';
    uint8_t previous = 0;
    uint8_t current = 0;
    int cycles = 0;
    int samples = 0;
    uint8_t crestLevel = 0;              // 0: no crest since the last counted trough
    int64_t position = offset;
    int64_t cycleStart = offset;

    while (!s.stop.endOfInput && cycles < cyclesPerSlice && samples < samplesPerSlice) {
        samples++;
        previous = current;
        current = NextSample();
        previousDirection = direction;
        direction = previous > current ? 'd' : 'a';
        if (previousDirection == 'a' && direction == 'd') {
            c.crests[current]++;
            crestLevel = current;
        }
        if (previousDirection == 'd' && direction == 'a' && crestLevel > 0) {
            c.troughs[current]++;
            int64_t length = position - cycleStart;
            if (length < 256) {
                c.lengths[length]++;
                c.cycles[cycles] = CycleSlot{uint8_t(length), crestLevel};
            }
            cycles++;
            cycleStart = position;
            crestLevel = 0;
        }
        position++;
    }
}

// The slice's measurements from its counts; a pair of lengths that is not
// plausible, or that of the C64's own format, gives none.
SliceResult ResultOfCounts(SliceCounts& c)
{
    uint8_t allLengths[256];
    std::copy(std::begin(c.lengths), std::end(c.lengths), std::begin(allLengths));
    for (uint8_t& count : c.lengths)
        if (count < rareLengthCut)
            count = 0;

    SliceResult result;
    result.zeroLen = HistogramMode(c.lengths);
    // Lengths next to the 0-bit length belong to it, never to the 1 bit.
    c.lengths[uint8_t(result.zeroLen - 1)] = 0;
    c.lengths[result.zeroLen] = 0;
    c.lengths[uint8_t(result.zeroLen + 1)] = 0;
    result.oneLen = HistogramMode(c.lengths);
    result.troughMean = HistogramMean(c.troughs);
    result.crestMean = HistogramMean(c.crests);

    // A plausible pair has the 1 bit longer than the 0 bit, but at most twice as long.
    if (!(result.zeroLen < result.oneLen && result.oneLen <= 2 * result.zeroLen) ||
        LooksLikeRomFormat(allLengths, result.zeroLen, result.oneLen)) {
        result.zeroLen = 0;
        result.oneLen = 0;
    }
    if (result.zeroLen > 0 && result.oneLen > 0) {
        result.oneCrest = CrestOfLength(c.cycles, result.oneLen);
        result.zeroCrest = CrestOfLength(c.cycles, result.zeroLen);
    }
    return result;
}

} // namespace

SliceResult AnalyseSlice(int64_t offset)
{
    SeekEven(offset);
    SliceCounts counts;
    CountSlice(offset, counts);
    return ResultOfCounts(counts);
}

void CondenseSlicesInto(const SliceResult (&slices)[sliceCount], const Options& options, const SoundInput& sound,
                        TapeCalibration& c, Assessment& out)
{
    uint8_t crestMeans[sliceCount], troughMeans[sliceCount], zeroLens[sliceCount],
        oneLens[sliceCount], zeroCrests[sliceCount], oneCrests[sliceCount];
    for (int i = 0; i < sliceCount; i++) {
        crestMeans[i] = slices[i].crestMean;
        troughMeans[i] = slices[i].troughMean;
        zeroLens[i] = slices[i].zeroLen;
        oneLens[i] = slices[i].oneLen;
        zeroCrests[i] = slices[i].zeroCrest;
        oneCrests[i] = slices[i].oneCrest;
    }
    DropRomFamily(zeroLens, oneLens, zeroCrests, oneCrests);
    c.zeroPeakLevel = MeanOfGiven(zeroCrests, sliceCount);
    c.onePeakLevel = MeanOfGiven(oneCrests, sliceCount);
    c.maxPeakLevel = CommonValue(crestMeans, sliceCount);
    c.minPeakLevel = CommonValue(troughMeans, sliceCount);
    c.zeroLength = CommonValue(zeroLens, sliceCount);
    c.oneLength = CommonValue(oneLens, sliceCount);

    VolumeWarnings(options, c, out);
    DetailLine(out, "Mode of 0 bit length: " + NumberText(c.zeroLength));
    DetailLine(out, "Mode of 1 bit length: " + NumberText(c.oneLength));
    BitLengthCheck(options, sound, c, out);
    if (c.onePeakLevel > 210) {
        WarningLine(out, "Warning: Volume is quite high. Check that the peak", true);
        WarningLine(out, "         volumes do not go out of the scale.");
    }
}

void MeasureRecording(const AssessmentEvents& events, const Options& options, const SoundInput& sound,
                      TapeCalibration& calibration, StopFlags& stop, Assessment& out)
{
    events.progress(events.context, assessingStarts);
    int64_t spacing = sound.soundFileSize / spacingDivisor;
    SliceResult slices[sliceCount];
    for (int i = 1; i <= sliceCount; i++) {
        slices[i - 1] = AnalyseSlice(i * spacing);
        int percent = int(std::trunc(double(i) / 100.0 * 100.0));
        events.progress(events.context, percent);
    }
    CondenseSlicesInto(slices, options, sound, calibration, out);
    // The slices read the stream to its end maybe; the decoding starts anew.
    stop.endOfInput = false;
}

void DeriveThresholds(TapeCalibration& c)
{
    c.midLength = (int(c.zeroLength) + int(c.oneLength)) / 2.0;
    c.halfGap = (int(c.oneLength) - int(c.zeroLength)) / 2.0;
    c.dodgyBand = c.halfGap / 3.4;
}
