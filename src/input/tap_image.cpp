// input/tap_image.cpp
#include "input/tap_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace {

uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t(p[3]) << 24; }

// One pulse, or one half wave of version 2: a byte of units, or 0 and then
// (not in version 0) 3 bytes of cycles.
bool TakeLength(const TapImage& image, size_t& at, uint32_t& cycles)
{
    if (at >= image.dataSize)
        return false;
    uint8_t units = image.data[at];
    if (units != 0) {
        cycles = uint32_t(units) * 8;
        at++;
        return true;
    }
    if (image.version == 0) {
        cycles = tapUnknownLength;
        at++;
        return true;
    }
    if (image.dataSize - at < 4)
        return false;
    cycles = Le24(image.data + at + 1);
    at += 4;
    return true;
}

// The first checkpoint at or before sample `sample`.
const TapCheckpoint& CheckpointFor(const TapSamples& tap, int64_t sample, int64_t& pulse)
{
    auto after = std::upper_bound(tap.checkpoints.begin(), tap.checkpoints.end(), sample,
                                  [](int64_t s, const TapCheckpoint& c) { return s < c.firstSample; });
    size_t index = after == tap.checkpoints.begin() ? 0 : size_t(after - tap.checkpoints.begin()) - 1;
    pulse = int64_t(index) * tapCheckpointSpacing;
    return tap.checkpoints[index];
}

// Where a walk to sample `first` starts: at the checkpoint before it, or at
// the cursor's pulse when that lies between the checkpoint and the sample,
// so that a reader going block by block never walks a pulse twice.
TapCursor WalkStart(const TapSamples& tap, const TapCursor& cursor, int64_t first)
{
    int64_t pulse = 0;
    const TapCheckpoint& from = CheckpointFor(tap, first, pulse);
    if (cursor.firstSample >= from.firstSample && cursor.firstSample <= first)
        return cursor;
    return TapCursor{from.dataOffset, from.firstSample};
}

// Sample j (0..n-1) of a cycle of n samples with the crest level `crest`:
// the trough at 0, a strict rise to the peak (held where the cycle is too
// long to climb one level a sample), the crest sample right after the peak
// and a strict fall that stays above the next cycle's trough. Every step
// is at least one level, so the slope turns exactly twice per cycle.
struct CycleShape {
    uint32_t n = 0;
    uint32_t rise = 0;        // samples 1..rise climb, rise..top hold the peak
    uint32_t top = 0;         // the last sample of the peak
    uint32_t fall = 0;        // samples top+1 .. n-1
    int peak = 0;
    int crest = 0;
};

constexpr int peakAboveCrest = 6;
constexpr int tapHighestCrest = 205;

CycleShape ShapeOf(uint32_t n, uint8_t crest)
{
    CycleShape c;
    c.n = n;
    c.crest = crest;
    c.peak = crest + peakAboveCrest;
    c.fall = std::min<uint32_t>(n - 1 - n / 2, uint32_t(crest - tapTroughLevel - 1));
    c.top = n - 1 - c.fall;
    c.rise = std::min<uint32_t>(c.top, uint32_t(c.peak - tapTroughLevel));
    return c;
}

// A line of integer samples base + (slope * k + offset) / divisor for k = 0, 1,
// ...: the quotient and remainder carried from one sample to the next, so
// that the climb and the fall of a cycle take no division a sample.
struct SampleLine {
    int64_t quotient = 0;
    int64_t remainder = 0;
    int64_t stepQuotient = 0;
    int64_t stepRemainder = 0;
    int64_t divisor = 1;
};

SampleLine LineFrom(int64_t slope, int64_t offset, int64_t divisor, int64_t k)
{
    const int64_t at = slope * k + offset;
    return SampleLine{at / divisor, at % divisor, slope / divisor, slope % divisor, divisor};
}

inline void StepLine(SampleLine& line)
{
    line.quotient += line.stepQuotient;
    line.remainder += line.stepRemainder;
    if (line.remainder >= line.divisor) {
        line.remainder -= line.divisor;
        line.quotient++;
    }
}

// Samples `from` to `to` - 1 of the cycle into `into`: the climb
// lo + ceil((peak - lo) j / rise) for j < rise, the held peak up to top (most
// of a long pulse) at once, then the fall crest - (crest - lo - 1) k /
// (fall - 1) for its k-th sample (the crest throughout for a fall of one).
void FillShape(const TapSamples& tap, const CycleShape& c, uint32_t from, uint32_t to, uint8_t* into)
{
    const int lo = tapTroughLevel;
    uint32_t j = from;
    const bool full = c.crest == tapHighestCrest && c.rise == tap.fullClimb.size() && c.fall == tap.fullFall.size();
    if (full && j < to && j < c.rise) {
        const uint32_t end = std::min(to, c.rise);
        std::memcpy(into, tap.fullClimb.data() + j, end - j);
        into += end - j;
        j = end;
    }
    if (j < to && j < c.rise) {
        // The trough (j = 0) is the climb's first sample: lo + 0.
        SampleLine climb = LineFrom(c.peak - lo, c.rise - 1, c.rise, j);
        for (; j < to && j < c.rise; j++, StepLine(climb))
            *into++ = uint8_t(lo + climb.quotient);
    }
    if (j < to && j <= c.top) {
        uint32_t end = std::min(to, c.top + 1);
        std::memset(into, c.peak, end - j);
        into += end - j;
        j = end;
    }
    if (j < to && c.fall <= 1) {
        std::memset(into, c.crest, to - j);
        return;
    }
    if (full && j < to) {
        std::memcpy(into, tap.fullFall.data() + (j - c.top - 1), to - j);
        return;
    }
    if (j < to) {
        SampleLine fall = LineFrom(c.crest - lo - 1, 0, c.fall - 1, j - c.top - 1);
        for (; j < to; j++, StepLine(fall))
            *into++ = uint8_t(c.crest - fall.quotient);
    }
}

} // namespace

bool HasTapSignature(const uint8_t* bytes, size_t count)
{
    return count >= 12 && (std::memcmp(bytes, "C64-TAPE-RAW", 12) == 0 || std::memcmp(bytes, "C16-TAPE-RAW", 12) == 0);
}

bool ReadTapImage(const uint8_t* bytes, size_t count, TapImage& image, ShortString& error)
{
    if (!HasTapSignature(bytes, count)) {
        error = "ERROR: Not a TAP image.";
        return false;
    }
    if (count < tapHeaderSize) {
        error = "ERROR: TAP header is cut short.";
        return false;
    }
    TapImage read;
    read.version = bytes[12];
    if (read.version > 2) {
        error = "ERROR: Unknown TAP version:" + NumberText(read.version);
        return false;
    }
    if (bytes[14] > 1) {
        error = "ERROR: Unknown TAP video standard:" + NumberText(bytes[14]);
        return false;
    }
    read.ntsc = bytes[14] == 1;
    uint32_t announced = Le32(bytes + 16);
    size_t present = count - tapHeaderSize;
    read.data = bytes + tapHeaderSize;
    read.dataSize = std::min<size_t>(announced, present);
    read.cutShort = announced > present;
    // A long pulse cut off at the end, or a half wave without its partner.
    size_t at = 0;
    uint32_t cycles = 0;
    while (NextTapPulse(read, at, cycles)) {
    }
    if (at < read.dataSize)
        read.cutShort = true;
    image = read;
    return true;
}

bool NextTapPulse(const TapImage& image, size_t& at, uint32_t& cycles)
{
    size_t next = at;
    uint32_t first = 0;
    if (!TakeLength(image, next, first))
        return false;
    if (image.version == 2) {
        uint32_t second = 0;
        if (!TakeLength(image, next, second))
            return false;
        first += second;   // at most 2 x (2^24 - 1): no overflow
    }
    cycles = first;
    at = next;
    return true;
}

std::vector<uint8_t> TapHeaderBytes(uint8_t version, bool ntsc, uint32_t dataLength)
{
    std::vector<uint8_t> header(tapHeaderSize, 0);
    std::memcpy(header.data(), "C64-TAPE-RAW", 12);
    header[12] = version;
    header[14] = ntsc ? 1 : 0;
    for (int i = 0; i < 4; i++)
        header[16 + size_t(i)] = uint8_t(dataLength >> (8 * i));
    return header;
}

void AppendTapPulse(std::vector<uint8_t>& data, double cycles)
{
    constexpr int64_t longestField = 0xFFFFFF;
    // The usual pulse, one byte of 1 to 255 units, rounded here as llround
    // does (halves away from zero; the part below the whole units is exact)
    // without its call: an image of a long recording has millions of them.
    const double eighths = cycles / 8.0;
    if (eighths >= 0.5 && eighths < 255.5) {
        const int whole = int(eighths);
        data.push_back(uint8_t(whole + (eighths - whole >= 0.5)));
        return;
    }
    int64_t units = std::max<int64_t>(1, std::llround(eighths));
    if (units <= 255) {
        data.push_back(uint8_t(units));
        return;
    }
    int64_t left = std::llround(cycles);
    while (left > 0) {
        int64_t part = std::min(left, longestField);
        // A remainder too short for a long pulse joins the part before it.
        if (left - part > 0 && left - part < 256 * 8)
            part -= 256 * 8;
        data.insert(data.end(), {0, uint8_t(part), uint8_t(part >> 8), uint8_t(part >> 16)});
        left -= part;
    }
}

uint32_t TapCycleSamples(const TapSamples& tap, uint32_t cycles)
{
    double samples = std::round(double(cycles) * tap.samplesPerCycle);
    return std::max(tapShortestCycle, uint32_t(samples));
}

uint8_t TapCrestLevel(const TapSamples& tap, uint32_t cycles)
{
    // 4 microseconds a level: about two levels per unit of 8 cycles, 157 for
    // a 0 bit of 227 us and 179 for a 1 bit of 317 us.
    double micros = double(cycles) * 1e6 / TapClock(tap.image);
    double level = std::round(100.0 + micros / 4.0);
    return uint8_t(std::clamp(level, 110.0, double(tapHighestCrest)));
}

void IndexTapSamples(const TapImage& image, TapSamples& tap)
{
    tap = TapSamples{};
    tap.image = image;
    const double clock = TapClock(image);
    // The most common length, in units, of the pulses that can be 0 bits.
    const uint32_t shortest = uint32_t(std::ceil(150e-6 * clock / 8));
    const uint32_t longest = uint32_t(300e-6 * clock / 8);
    std::vector<uint32_t> counts(longest + 1, 0);
    size_t at = 0;
    uint32_t cycles = 0;
    while (NextTapPulse(image, at, cycles)) {
        uint32_t units = (cycles + 4) / 8;
        if (units >= shortest && units <= longest)
            counts[units]++;
    }
    uint32_t mode = 0;
    for (uint32_t units = shortest; units <= longest; units++)
        if (counts[units] > counts[mode])
            mode = units;
    // The climb and fall of a cycle long enough for both to be whole.
    const CycleShape full = ShapeOf(4 * 256, tapHighestCrest);
    std::vector<uint8_t> climb(full.rise), fall(full.fall);
    FillShape(tap, full, 0, full.rise, climb.data());            // no copies made yet: computed
    FillShape(tap, full, full.top + 1, full.n, fall.data());
    tap.fullClimb = std::move(climb);
    tap.fullFall = std::move(fall);
    tap.samplesPerCycle = mode != 0 ? tapZeroSamples / (8.0 * mode) : tapFallbackRate / clock;
    tap.sampleRate = tap.samplesPerCycle * clock;
    at = 0;
    while (true) {
        if (tap.pulseCount % tapCheckpointSpacing == 0)
            tap.checkpoints.push_back({at, tap.sampleCount});
        if (!NextTapPulse(image, at, cycles))
            break;
        tap.pulseCount++;
        tap.sampleCount += TapCycleSamples(tap, cycles);
    }
}

size_t FillTapSamples(const TapSamples& tap, int64_t first, uint8_t* into, size_t count)
{
    TapCursor cursor;
    return FillTapSamples(tap, cursor, first, into, count);
}

size_t FillTapSamples(const TapSamples& tap, TapCursor& cursor, int64_t first, uint8_t* into, size_t count,
                      TapCursor* firstPulse)
{
    if (first < 0 || first >= tap.sampleCount || count == 0)
        return 0;
    const TapCursor begin = WalkStart(tap, cursor, first);
    size_t at = begin.dataOffset;
    int64_t start = begin.firstSample;
    size_t written = 0;
    uint32_t cycles = 0;
    while (written < count) {
        const size_t pulseAt = at;
        if (!NextTapPulse(tap.image, at, cycles))
            break;
        uint32_t n = TapCycleSamples(tap, cycles);
        int64_t wanted = first + int64_t(written);
        if (start + n > wanted) {
            uint32_t j = uint32_t(wanted - start);
            uint32_t to = uint32_t(std::min<int64_t>(n, int64_t(j) + int64_t(count - written)));
            FillShape(tap, ShapeOf(n, TapCrestLevel(tap, cycles)), j, to, into + written);
            if (written == 0 && firstPulse != nullptr)
                *firstPulse = TapCursor{pulseAt, start};
            written += to - j;
            cursor = TapCursor{pulseAt, start};
        }
        start += n;
    }
    return written;
}

bool TapHeldLevel(const TapSamples& tap, const TapCursor& cursor, int64_t& from, int64_t& to, uint8_t& level)
{
    size_t at = cursor.dataOffset;
    uint32_t cycles = 0;
    if (cursor.firstSample < 0 || !NextTapPulse(tap.image, at, cycles))
        return false;
    const CycleShape shape = ShapeOf(TapCycleSamples(tap, cycles), TapCrestLevel(tap, cycles));
    level = uint8_t(shape.peak);
    from = cursor.firstSample + shape.rise;
    to = cursor.firstSample + shape.top + 1;
    return true;
}

bool TapLongHeldAhead(const TapSamples& tap, const TapCursor& cursor, int64_t first, int64_t limit, int64_t& from,
                      int64_t& to)
{
    if (first < 0 || first >= tap.sampleCount)
        return false;
    const TapCursor begin = WalkStart(tap, cursor, first);
    size_t at = begin.dataOffset;
    int64_t start = begin.firstSample;
    uint32_t cycles = 0;
    while (start < limit && NextTapPulse(tap.image, at, cycles)) {
        const uint32_t n = TapCycleSamples(tap, cycles);
        if (start + n > first && n > uint32_t(tapLongHeld)) {
            const CycleShape shape = ShapeOf(n, TapCrestLevel(tap, cycles));
            from = start + shape.rise;
            to = start + shape.top + 1;
            if (to - from >= tapLongHeld && to > first && from < limit)
                return true;
        }
        start += n;
    }
    return false;
}

int64_t TapPulsesBefore(const TapSamples& tap, int64_t sample)
{
    if (sample <= 0 || tap.checkpoints.empty())
        return 0;
    int64_t pulse = 0;
    const TapCheckpoint& from = CheckpointFor(tap, sample, pulse);
    size_t at = from.dataOffset;
    int64_t start = from.firstSample;
    uint32_t cycles = 0;
    while (NextTapPulse(tap.image, at, cycles)) {
        int64_t end = start + TapCycleSamples(tap, cycles);
        if (end > sample)
            break;
        start = end;
        pulse++;
    }
    return pulse;
}
