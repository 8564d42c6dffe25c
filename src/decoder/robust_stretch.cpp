// decoder/robust_stretch.cpp
#include "decoder/robust_stretch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <mutex>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/session.h"
#include "decoder/robust_detect.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/stream_meter.h"

namespace {

// A stretch shorter than this many frames holds no block.
constexpr int64_t shortestStretch = 200;

// One signal to read: a channel, or both averaged, of frames [from, from +
// size) of the sound file, read a run at a time. The threads of one
// stretch's reading take turns at the file (its reader is not shared).
enum class Channel : uint8_t { left, right, both };
struct Candidate {
    std::string name;
    Channel channel = Channel::left;
    int64_t from = 0;
    // The file's reader, taken in turn, and the samples of the last read
    // (kept for their room).
    std::mutex* reading = nullptr;
    SoundStretch* part = nullptr;
    // Where each read of the file costs a decoding: the stretch's bytes,
    // read once (else empty).
    const std::vector<uint8_t>* bytes = nullptr;
    SignalFeed feed;
};

void ReadCandidate(const void* context, size_t at, size_t count, float* out)
{
    const Candidate& c = *static_cast<const Candidate*>(context);
    std::lock_guard<std::mutex> lock(*c.reading);
    SoundStretch& part = *c.part;
    const size_t frameBytes = c.bytes->size() / std::max<size_t>(1, c.feed.size);
    if (!c.bytes->empty())
        SoundValues(c.bytes->data() + at * frameBytes, c.from + int64_t(at), count, part);
    else
        ReadSoundStretch(c.from + int64_t(at), int64_t(count), part);
    for (size_t i = 0; i < count; i++) {
        const float left = i < part.left.size() ? part.left[i] : 0.0f;
        const float right = i < part.right.size() ? part.right[i] : 0.0f;
        out[i] = c.channel == Channel::left ? left : c.channel == Channel::right ? right : 0.5f * (left + right);
    }
}

// Each channel is read four ways, the next only where the ones before left
// something unsure: both band widths (low-pass cut-off in multiples of the
// 0 bit's frequency) at the higher hysteresis, then both at the lower one
// (shares of the signal's level).
constexpr double bandWidths[] = {1.6, 2.5};
constexpr double hystereses[] = {0.3, 0.15};
constexpr size_t waysPerCandidate = 4;
// More odd cycles than one bit in this many: the reading is in trouble.
constexpr size_t bitsPerOddCycleAllowed = 100;

// The signals to read in turn: the channel asked for first, then the other
// and both averaged; both averaged first where both were asked for. The
// candidates stay where they are made (each feed points at its own).
std::vector<Candidate> CandidatesOf(const RobustLayout& layout, int64_t from, size_t frames, std::mutex& reading,
                                    SoundStretch& part, const std::vector<uint8_t>& bytes)
{
    std::vector<Candidate> candidates;
    candidates.reserve(3);
    auto add = [&](const char* name, Channel channel) {
        candidates.push_back({name, channel, from, &reading, &part, &bytes, {}});
    };
    if (!layout.stereo)
        add("the channel", Channel::left);
    else if (layout.channel == 'L') {
        add("the left channel", Channel::left);
        add("the right channel", Channel::right);
        add("both channels averaged", Channel::both);
    } else if (layout.channel == 'R') {
        add("the right channel", Channel::right);
        add("the left channel", Channel::left);
        add("both channels averaged", Channel::both);
    } else {
        add("both channels averaged", Channel::both);
        add("the left channel", Channel::left);
        add("the right channel", Channel::right);
    }
    for (Candidate& c : candidates)
        c.feed = {frames, ReadCandidate, &c};
    return candidates;
}

std::string HowOf(const Candidate& candidate, const Reading& reading, int polarity)
{
    std::string how = candidate.name + (polarity == 0 ? ", cycles from trough to trough"
                                                       : ", inverted (cycles from crest to crest)");
    how += reading.width < 2.0 ? ", narrow band" : ", wide band";
    how += reading.hysteresis < 0.2 ? ", faint cycles too" : "";
    return how;
}

// Every reading of a stretch's programs is held until the best of each is
// chosen: its confidences packed, since they are most of its room and few of
// them are looked at again.
struct HeldReading {
    FoundProgram program;   // without its data bits' confidences
    PackedConfidences confidence;
};

// The reading with its data bits' confidences back.
FoundProgram Unpacked(HeldReading& held)
{
    FoundProgram p = std::move(held.program);
    p.confidence = UnpackConfidences(held.confidence);
    held.confidence = {};
    return p;
}

// The programs of one reading's bits in one polarity, added to `all`; true
// when something in them is unsure.
bool AddPrograms(const Candidate& candidate, const Reading& reading, int polarity, const std::vector<RobustBit>& bits,
                 const SignalReport& report, std::vector<HeldReading>& all)
{
    bool trouble = false;
    std::string how = HowOf(candidate, reading, polarity);
    for (RobustProgram& rp : FindPrograms(bits)) {
        FoundProgram p = FromRobust(std::move(rp), how, report);
        if (!p.trusted && (polarity == 0 || p.hasData))
            trouble = true;
        PackedConfidences packed = PackConfidences(p.confidence);
        std::vector<float>().swap(p.confidence);
        all.push_back({std::move(p), std::move(packed)});
    }
    if (polarity == 0 && !bits.empty() && report.oddCycles > int(bits.size() / bitsPerOddCycleAllowed))
        trouble = true;
    return trouble;
}

// Every reading of the stretch's programs, candidate by candidate and way by
// way, until one leaves nothing unsure (or every way where `lookEverywhere`).
std::vector<HeldReading> ReadEveryWay(const std::vector<Candidate>& candidates, const RobustEvents& events,
                                      int64_t from, double zeroGuess, bool lookEverywhere, bool twoCores)
{
    double floors[2] = {0, 0};   // of the current channel band-passed, per width; 0 until measured
    // With a second core, the wide band's floor of a channel is measured
    // on it beside the channel's first reading, which the narrow band serves.
    std::thread wideFloor;
    DecodeBuffers buffers;
    std::vector<HeldReading> all;
    for (size_t attempt = 0; attempt < waysPerCandidate * candidates.size(); attempt++) {
        if (attempt > 0 && events.quitAsked())
            break;
        const Candidate& candidate = candidates[attempt / waysPerCandidate];
        const size_t band = attempt % 2;
        const Reading reading{bandWidths[band], hystereses[attempt % waysPerCandidate / 2]};
        if (attempt % waysPerCandidate == 0) {
            if (wideFloor.joinable())
                wideFloor.join();
            floors[0] = floors[1] = 0;
            if (twoCores)
                wideFloor = std::thread([&floors, &candidate, zeroGuess] {
                    floors[1] = FeedNoiseFloor(candidate.feed, zeroGuess, bandWidths[1]);
                });
        }
        if (band == 1 && wideFloor.joinable())
            wideFloor.join();
        if (floors[band] == 0)
            floors[band] = FeedNoiseFloor(candidate.feed, zeroGuess, reading.width);
        bool trouble = lookEverywhere;
        DecodeFeed(candidate.feed, from, zeroGuess, reading, floors[band], twoCores, buffers,
                   [&](int polarity, std::vector<RobustBit>& bits, const SignalReport& report) {
                       trouble = AddPrograms(candidate, reading, polarity, bits, report, all) || trouble;
                   });
        if (!trouble)
            break;
    }
    if (wideFloor.joinable())
        wideFloor.join();
    return all;
}

using HeardHeaders = std::vector<std::pair<int64_t, HeaderLook>>;

// A reading whose header is in doubt takes the surest bits of every reading
// of its header so far (those within `together` frames of it).
void TakeSurestHeaderOf(FoundProgram& p, const HeardHeaders& headers, int64_t together)
{
    if (p.trusted || p.headerDoubt < headerDoubtLimit)
        return;
    std::vector<HeaderLook> readings;
    for (const auto& [frame, header] : headers)
        if (std::llabs(frame - p.headerFrame) < together)
            readings.push_back(header);
    TakeSurestHeader(p, readings);
}

// Readings of one program by several channels or polarities lie close
// together; the best of each group stands, judged with the header of them
// all where its own is in doubt.
// The readings' confidences are unpacked only where they are used: those of
// the best of each group, and of every reading of a group that is combined.
std::vector<FoundProgram> BestOfEachProgram(std::vector<HeldReading>& all, double zeroGuess, HeardHeaders& headers)
{
    std::vector<FoundProgram> found;
    std::sort(all.begin(), all.end(), [](const HeldReading& a, const HeldReading& b) {
        return a.program.headerFrame < b.program.headerFrame;
    });
    const int64_t together = int64_t(zeroGuess * sameProgramZeroCycles);
    for (const HeldReading& r : all)
        headers.push_back({r.program.headerFrame, {r.program.header, r.program.headerConfidence}});
    for (HeldReading& r : all)
        TakeSurestHeaderOf(r.program, headers, together);
    for (size_t i = 0; i < all.size();) {
        size_t j = i, best = i;
        while (j < all.size() && all[j].program.headerFrame - all[i].program.headerFrame < together) {
            if (ScoreOf(all[j].program) > ScoreOf(all[best].program))
                best = j;
            j++;
        }
        if (all[best].program.trusted) {
            found.push_back(Unpacked(all[best]));
        } else {
            std::vector<FoundProgram> group;
            for (size_t k = i; k < j; k++)
                group.push_back(Unpacked(all[k]));
            CombineReadings(group, 0, group.size(), best - i);
            found.push_back(std::move(group[best - i]));
        }
        i = j;
    }
    return found;
}

// A long stretch is decoded in pieces cut in the middle of its gaps, so that
// the samples held at once are those of a few programs at most, whatever the
// length of the recording: no block runs across a gap. A stretch of up to
// about a minute and a half at 44.1 kHz is read whole. The level is judged in
// windows of 10 ms: a gap is a run of windows near the quietest ones (the
// noise floor, the quietest thousandth) or of digital silence lasting a
// fifth of a second, where the loud windows lie well
// above them. A piece without a gap that is still too long to hold at once
// is read in windows that overlap by half, so that every program shorter
// than the overlap lies whole in one of them.
constexpr double levelWindowSeconds = 0.01;
constexpr int gapWindows = 20;
constexpr int gapKept = 25;   // windows of a gap kept on each side of a piece
constexpr double gapNearFloor = 2.0;
constexpr double contrastNeeded = 3.0;
constexpr double silentLevel = 3e-4;   // about ten steps of 16 bits
constexpr int64_t longestPiece = int64_t(1) << 23;   // frames held at once at most (gapless stretches)
constexpr int64_t pieceReadFrames = int64_t(1) << 20;

using Span = std::pair<int64_t, int64_t>;

// The level (RMS, both channels averaged) of every whole window of the
// stretch, window k starting at from + k * window.
// The first long run of one value in frames [at, limit) that the input
// knows of, as frames [heldFrom, heldTo); false without one.
bool HeldFramesAhead(int64_t at, int64_t limit, int64_t& heldFrom, int64_t& heldTo)
{
    const SampleProducer& producer = InstalledProducer();
    const int64_t frameBytes = SessionLayout().BytesPerFrame();
    int64_t from = 0, to = 0;
    if (producer.heldAhead == nullptr ||
        !producer.heldAhead(producer.state, at * frameBytes, limit * frameBytes, from, to))
        return false;
    heldFrom = (from + frameBytes - 1) / frameBytes;
    heldTo = to / frameBytes;
    return heldTo > heldFrom;
}

// The swing of one window about its own mean from the exact sums of its
// values: a value is a whole number of `unit`s (both channels averaged), so
// the sums in whole units are exact, and equal to those of the values
// added up one by one as floating point.
struct WindowSums {
    int64_t sum = 0;       // in units
    int64_t squares = 0;   // in units squared
    int64_t frames = 0;
};

float LevelOf(const WindowSums& w, double unit)
{
    const double sum = double(w.sum) * unit, squares = double(w.squares) * (unit * unit);
    const double mean = sum / double(w.frames);
    return float(std::sqrt(std::max(0.0, squares / double(w.frames) - mean * mean)));
}

// A frame's value in units: its one channel, or the sum of its two.
template <bool sixteenBit, bool stereo>
inline int32_t FrameUnits(const uint8_t* at)
{
    auto sample = [](const uint8_t* p) {
        return sixteenBit ? int32_t(int16_t(uint16_t(p[0] | p[1] << 8))) : int32_t(p[0]) - 128;
    };
    return stereo ? sample(at) + sample(at + (sixteenBit ? 2 : 1)) : sample(at);
}

// Adds `count` frames of `bytes` to the window's sums.
template <bool sixteenBit, bool stereo>
void AddFrames(const uint8_t* bytes, int64_t count, WindowSums& w)
{
    constexpr int frameBytes = (sixteenBit ? 2 : 1) * (stereo ? 2 : 1);
    int64_t sum = 0, squares = 0;
    int64_t f = 0;
#if defined(__SSE2__)
    if constexpr (sixteenBit && stereo) {
        // Four frames at once: each frame's two samples summed as 32 bits,
        // the squares of the sums (up to 2^32) as 64 bits.
        const __m128i ones = _mm_set1_epi16(1);
        __m128i sums = _mm_setzero_si128(), evens = _mm_setzero_si128(), odds = _mm_setzero_si128();
        for (; f + 4 <= count; f += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + f * frameBytes));
            const __m128i v = _mm_madd_epi16(x, ones);
            const __m128i sign = _mm_srai_epi32(v, 31);
            const __m128i size = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
            sums = _mm_add_epi32(sums, v);
            evens = _mm_add_epi64(evens, _mm_mul_epu32(size, size));
            const __m128i high = _mm_srli_epi64(size, 32);
            odds = _mm_add_epi64(odds, _mm_mul_epu32(high, high));
        }
        alignas(16) int32_t s4[4];
        alignas(16) int64_t q2[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(s4), sums);
        sum += int64_t(s4[0]) + s4[1] + s4[2] + s4[3];
        _mm_store_si128(reinterpret_cast<__m128i*>(q2), _mm_add_epi64(evens, odds));
        squares += q2[0] + q2[1];
    }
#endif
    for (; f < count; f++) {
        const int64_t v = FrameUnits<sixteenBit, stereo>(bytes + f * frameBytes);
        sum += v;
        squares += v * v;
    }
    w.sum += sum;
    w.squares += squares;
    w.frames += count;
}

// Adds the levels of the whole windows of frames [first, first + count) of
// the sound file (clipped to it; `first` starts a window) to `levels`, one
// block of bytes at a time. False when the file cannot be read.
template <bool sixteenBit, bool stereo>
bool AddWindowLevelsOf(int64_t first, int64_t count, int64_t window, std::vector<float>& levels, StretchSpread* spread)
{
    const SampleProducer& producer = InstalledProducer();
    constexpr int64_t frameBytes = (sixteenBit ? 2 : 1) * (stereo ? 2 : 1);
    const int64_t frames = producer.size / frameBytes;
    first = std::clamp<int64_t>(first, 0, frames);
    count = std::clamp<int64_t>(count, 0, frames - first);
    if (producer.fetch == nullptr)
        return false;
    // Full scale is 1 (a 16-bit value over 32768, an 8-bit one over 128);
    // both channels averaged halve the unit of their sum.
    const double unit = (sixteenBit ? 1.0 / 32768.0 : 1.0 / 128.0) * (stereo ? 0.5 : 1.0);
    WindowSums w;
    constexpr int64_t blockFrames = 16384 / frameBytes;
    for (int64_t done = 0; done < count; done += blockFrames) {
        const int64_t part = std::min(blockFrames, count - done);
        const uint8_t* bytes = producer.fetch(producer.state, (first + done) * frameBytes, uint32_t(part * frameBytes), true);
        if (spread != nullptr) {
            const int64_t skip = std::clamp<int64_t>(spread->from - (first + done), 0, part);
            AddSampleSpread(bytes + skip * frameBytes, uint32_t(part - skip), spread->samples);
            spread->frames += part - skip;
        }
        for (int64_t f = 0; f < part;) {
            const int64_t n = std::min(part - f, window - w.frames);
            AddFrames<sixteenBit, stereo>(bytes + f * frameBytes, n, w);
            f += n;
            if (w.frames == window) {
                levels.push_back(LevelOf(w, unit));
                w = WindowSums{};
            }
        }
    }
    return true;
}

bool AddWindowLevels(int64_t first, int64_t count, int64_t window, std::vector<float>& levels, StretchSpread* spread)
{
    const FrameLayout layout = SessionLayout();
    if (layout.SixteenBit())
        return layout.Stereo() ? AddWindowLevelsOf<true, true>(first, count, window, levels, spread)
                               : AddWindowLevelsOf<true, false>(first, count, window, levels, spread);
    return layout.Stereo() ? AddWindowLevelsOf<false, true>(first, count, window, levels, spread)
                           : AddWindowLevelsOf<false, false>(first, count, window, levels, spread);
}

// Stops early (the levels so far) when the events ask it to.
std::vector<float> WindowLevels(const RobustEvents& events, int64_t from, int64_t to, int64_t window,
                                StretchSpread* spread)
{
    std::vector<float> levels;
    // Whole windows in every read, so that window k starts at from + k * window.
    const int64_t readFrames = window * (pieceReadFrames / window);
    for (int64_t at = from; at < to;) {
        events.reached(at);
        if (events.quitAsked())
            break;
        int64_t count = std::min(readFrames, to - at);
        // A window that lies wholly in a run of one value (the held level
        // of a long pulse of a tape image) has no swing: its level is 0,
        // as its samples would give it, without reading them.
        int64_t heldFrom = 0, heldTo = 0, inside = 0;
        for (int64_t look = at; look < at + count && HeldFramesAhead(look, at + count, heldFrom, heldTo);
             look = heldTo) {
            const int64_t firstInside = from + (std::max(heldFrom, at) - from + window - 1) / window * window;
            inside = firstInside < std::min(heldTo, to) ? (std::min(heldTo, to) - firstInside) / window : 0;
            if (inside > 0) {
                count = firstInside - at;   // up to the run's first whole window
                break;
            }
        }
        if (inside > 0 && count == 0) {
            levels.insert(levels.end(), size_t(inside), 0.0f);
            at += inside * window;
            continue;
        }
        // A window's level is its swing about its own mean: a level held
        // still (a DC offset in a silence, the held level of a long pulse)
        // is as quiet as no signal at all.
        if (!AddWindowLevels(at, count, window, levels, spread))
            break;
        at += count;
    }
    return levels;
}

// The level below which a window belongs to a gap.
double GapLevel(const std::vector<float>& levels)
{
    std::vector<float> sorted = levels;
    // The gaps may be a few tenths of a second in minutes of signal.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 1000), sorted.end());
    double low = std::max(1e-6, double(sorted[sorted.size() / 1000]));
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() * 9 / 10), sorted.end());
    double high = sorted[sorted.size() * 9 / 10];
    // Digital silence is a gap whatever the contrast; a piece of nothing
    // else is not read at all.
    double below = silentLevel;
    if (high > contrastNeeded * low)
        below = std::max(below, std::min(gapNearFloor * low, std::sqrt(low * high)));
    return below;
}

// The stretches between the gaps. A piece keeps a little of the gaps on both
// sides, and holds at least a fifth of a second above them (a click is no
// program).
std::vector<Span> BetweenGaps(const std::vector<float>& levels, double below, int64_t from, int64_t to,
                              int64_t window)
{
    std::vector<Span> plain;
    int64_t start = from;
    size_t loud = 0;   // windows above the gaps' level since start
    for (size_t w = 0; w < levels.size();) {
        if (levels[w] >= below) {
            loud++;
            w++;
            continue;
        }
        size_t end = w;
        while (end < levels.size() && levels[end] < below)
            end++;
        if (end - w >= size_t(gapWindows)) {
            size_t kept = std::min((end - w) / 2, size_t(gapKept));
            if (loud >= size_t(gapWindows))
                plain.push_back({start, from + int64_t(w + kept) * window});
            start = from + int64_t(end - kept) * window;
            loud = 0;
        }
        w = end;
    }
    if (loud >= size_t(gapWindows))
        plain.push_back({start, to});
    return plain;
}

// Neighbours taken together as far as they fit: every cut changes what the
// reading of the pieces on both sides learns from the recording. What is
// still too long is read in windows that overlap by half.
std::vector<Span> JoinedAndCut(const std::vector<Span>& plain)
{
    std::vector<Span> joined;
    for (const auto& piece : plain) {
        if (!joined.empty() && piece.second - joined.back().first <= longestPiece / 2)
            joined.back().second = piece.second;
        else
            joined.push_back(piece);
    }
    std::vector<Span> pieces;
    for (const auto& piece : joined) {
        if (piece.second - piece.first <= longestPiece) {
            pieces.push_back(piece);
            continue;
        }
        for (int64_t at = piece.first; at < piece.second; at += longestPiece / 2) {
            pieces.push_back({at, std::min(piece.second, at + longestPiece)});
            if (at + longestPiece >= piece.second)
                break;
        }
    }
    return pieces;
}

// The sequence detector reads a program's part of the stretch again from
// this many 0-bit cycles ahead of its header (its pilot).
constexpr double detectLeadZeroCycles = 1500;

// Where no reading of a program is trusted, the sequence detector reads its
// part of the stretch again (from the pilot ahead of its header to the next
// program's), channel by channel; its reading stands where it is trusted, or
// alone (no further takes) where it is worth more than the one that stood.
// Further takes line up and combine the readings of each program bit by bit:
// there the reading that stood is kept for that unless the detector's is trusted.
void DetectWhereUntrusted(std::vector<FoundProgram>& found, const std::vector<Candidate>& candidates,
                          const RobustEvents& events, int64_t from, size_t frames, double zeroGuess,
                          HeardHeaders& headers)
{
    const int64_t lead = int64_t(zeroGuess * detectLeadZeroCycles),
                  together = int64_t(zeroGuess * sameProgramZeroCycles);
    const bool alone = session.options.takeNames.empty();
    auto at = [&](int64_t frame) { return size_t(std::clamp<int64_t>(frame - lead - from, 0, int64_t(frames))); };
    for (size_t k = 0; k < found.size() && !session.stop.quitRequested; k++) {
        if (found[k].trusted)
            continue;
        DetectRequest request;
        request.firstFrame = from;
        request.begin = at(found[k].headerFrame);
        request.end = k + 1 < found.size() ? at(found[k + 1].headerFrame) : frames;
        request.zeroLength = found[k].signal.zeroLength > 0 ? found[k].signal.zeroLength : zeroGuess;
        // Only the part to read is held, as the detector's request sees it.
        DetectRequest part = request;
        part.firstFrame = from + int64_t(request.begin);
        part.begin = 0;
        part.end = request.end - std::min(request.end, request.begin);
        for (const Candidate& candidate : candidates) {
            if (events.quitAsked())
                break;
            // Read a run at a time, so that the channels' samples of the
            // whole part are never held beside it.
            std::vector<float> signal(part.end);
            for (size_t at = 0; at < part.end; at += candidate.feed.runLength)
                candidate.feed.read(candidate.feed.context, request.begin + at,
                                    std::min(candidate.feed.runLength, part.end - at), signal.data() + at);
            SignalReport report;
            for (const RobustProgram& rp : DetectPrograms(signal, part, report)) {
                FoundProgram p = FromRobust(rp, candidate.name + ", sequence detection", report);
                headers.push_back({p.headerFrame, {p.header, p.headerConfidence}});
                TakeSurestHeaderOf(p, headers, together);
                // The detector and the zero crossings misread different
                // bits: each one's bits where the other is unsure.
                if (!p.trusted && alone && std::llabs(p.headerFrame - found[k].headerFrame) < together) {
                    std::vector<FoundProgram> pair = {found[k], p};
                    CombineReadings(pair, 0, 2, 1);
                    // The two together stand where they are trusted, or where
                    // they meet the checksum as read and the reading before
                    // did not; else the reading before stays open to the
                    // classic reading's confirmation.
                    auto asRead = [](const FoundProgram& q) { return q.repair.passed && q.repair.changes.empty(); };
                    if (pair[1].trusted || (asRead(pair[1]) && !asRead(found[k]))) {
                        pair[1].lostBits = p.lostBits || found[k].lostBits;
                        p = pair[1];
                    }
                }
                if (std::llabs(p.headerFrame - found[k].headerFrame) < together &&
                    (p.trusted || (alone && ScoreOf(p) > ScoreOf(found[k]))))
                    found[k] = p;
            }
            if (found[k].trusted)
                break;
        }
    }
}

} // namespace

std::vector<Span> Pieces(const RobustLayout& layout, int64_t from, int64_t to)
{
    RobustEvents quiet;
    quiet.reached = [](int64_t) {};
    quiet.quitAsked = [] { return false; };
    return Pieces(layout, quiet, from, to);
}

std::vector<Span> Pieces(const RobustLayout& layout, const RobustEvents& events, int64_t from, int64_t to,
                         StretchSpread* spread)
{
    if (to - from <= longestPiece / 2)
        return {{from, to}};
    const int64_t window = std::max<int64_t>(64, int64_t(layout.sampleRate * levelWindowSeconds));
    std::vector<float> levels = WindowLevels(events, from, to, window, spread);
    if (session.stop.quitRequested)
        return {};
    if (levels.size() < size_t(4 * gapWindows))
        return {{from, to}};
    return JoinedAndCut(BetweenGaps(levels, GapLevel(levels), from, to, window));
}

std::vector<FoundProgram> DecodeStretch(const RobustLayout& layout, const RobustEvents& events, int64_t from,
                                        int64_t to, bool lookEverywhere)
{
    SoundStretch probe;
    if (to - from < shortestStretch || !ReadSoundStretch(from, 0, probe))
        return {};
    const size_t frames = size_t(std::clamp<int64_t>(to, from, std::max(from, SoundFileFrames())) - from);
    if (frames == 0)
        return {};
    const double zeroGuess = ZeroGuess(layout);
    std::mutex reading;
    SoundStretch part;
    std::vector<uint8_t> bytes;
    if (layout.costlyReads && !ReadSoundBytes(from, int64_t(frames), bytes))
        bytes.clear();
    const std::vector<Candidate> candidates = CandidatesOf(layout, from, frames, reading, part, bytes);
    std::vector<HeldReading> all = ReadEveryWay(candidates, events, from, zeroGuess, lookEverywhere, layout.twoCores);
    HeardHeaders headers;
    std::vector<FoundProgram> found = BestOfEachProgram(all, zeroGuess, headers);
    all = {};
    if (!layout.exactPulses)
        DetectWhereUntrusted(found, candidates, events, from, frames, zeroGuess, headers);
    // Held packed by the caller until they are weighed and read.
    for (FoundProgram& p : found)
        PackProgram(p);
    return found;
}
