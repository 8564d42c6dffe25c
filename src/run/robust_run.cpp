// run/robust_run.cpp
#include "run/robust_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "decoder/robust_blocks.h"
#include "decoder/robust_detect.h"
#include "decoder/robust_scan.h"
#include "decoder/robust_signal.h"
#include "decoder/takes.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "files/output_file.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/tap_source.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/repair.h"
#include "run/present.h"
#include "run/rom_run.h"
#include "run/takes_run.h"

namespace {

// The largest chance of a wrong bit among the header's that still lets its
// name and addresses be announced.
constexpr double headerDoubtLimit = 1e-3;
// The header's bytes that count: the two addresses, then the name.
constexpr size_t headerAddressBytes = 4;
constexpr size_t headerNameFirst = 5;
constexpr size_t headerNameBytes = 16;
// The largest chance of a wrong pass with which a block whose checksum
// matches as read, in step with its trailer, is still reported as loaded.
constexpr double asReadPassLimit = 1e-2;
// A bit whose confidence is at most this is one the robust reading is unsure of.
constexpr float unsureConfidence = 6.0f;
// The share of its confidence that a bit keeps when it is the surest of
// several readings.
constexpr float combinedShare = 0.7f;

// What the robust decoding knows of a program, for its detail line and the
// run's account: the data block good (as read, repaired, or as read though a
// chance pass is not quite unlikely), good but under a doubtful header or
// name, or failed, cut short, or missing.
enum class RobustVerdict {
    classicClean,
    classicConfirmed,
    classicRepaired,
    loaded,
    loadedDoubtful,
    repaired,
    dataGoodHeaderDoubtful,
    dataGoodNameDoubtful,
    failed,
    incomplete,
    noData,
};

const char* VerdictText(RobustVerdict verdict)
{
    switch (verdict) {
    case RobustVerdict::classicClean: return "data good: read cleanly by the classic decoding";
    case RobustVerdict::classicConfirmed: return "data good: the classic reading, confirmed";
    case RobustVerdict::classicRepaired: return "data repaired: the classic reading's crest-decided bits";
    case RobustVerdict::loaded: return "data good: its checksum matches as read";
    case RobustVerdict::loadedDoubtful: return "data probably good: its checksum matches as read, but unsure bits could cancel";
    case RobustVerdict::repaired: return "data repaired";
    case RobustVerdict::dataGoodHeaderDoubtful: return "data good, header doubtful: its addresses are not all clear";
    case RobustVerdict::dataGoodNameDoubtful: return "data good, name doubtful: a character of it is not clear";
    case RobustVerdict::failed: return "failed";
    case RobustVerdict::incomplete: return "failed: the data block is incomplete";
    case RobustVerdict::noData: return "failed: no data block";
    }
    return "failed";
}

// One program as it will be reported: its bytes as read and, after a
// repair, as repaired, with what the robust decoding decided.
struct FoundProgram {
    int64_t headerFrame = 0;
    int64_t dataFrame = 0;
    int64_t dataEndFrame = -1;          // behind the data block's checksum byte; -1: not known
    std::vector<uint8_t> header;        // 31 bytes
    std::vector<float> headerConfidence; // of the header bits, 8 per byte (empty: the classic reading's)
    bool hasData = false;
    std::vector<uint8_t> data;          // as read: data bytes and the checksum
    std::vector<uint8_t> repaired;      // the data bytes after the repair
    std::vector<float> confidence;      // of the data bits as read, 8 per byte
    std::vector<float> beyond;          // with further takes: the bits behind the block
    bool inStep = false;                // the trailer follows the data block in step
    bool lostBits = false;              // erasures or cycles of no kind inside the data block
    bool fromClassic = false;
    bool classicRepair = false;         // the classic reading, repaired from its crest-decided bits
    bool confirmed = false;             // the classic reading, lined up with a robust one that agrees
    bool trusted = false;               // to be announced as loaded or repaired
    double headerDoubt = 0;             // how likely a bit of its addresses or name is wrong
    double nameDoubt = 0;               // that share of it that lies in the name
    RobustVerdict verdict = RobustVerdict::failed;
    RepairResult repair;
    std::string how;                    // channel and polarity
    SignalReport signal;
    std::string takesNote;              // with further takes: which held it, what each decided
    std::string takesConflict;          // takes that pass with different bytes
    std::vector<TakeUseNote> takeUse;   // the takes that held it, for the run's account
};

struct RobustState {
    bool analysed = false;
    std::vector<FoundProgram> programs;
    size_t next = 0;
    // With further takes: what each of them read, the main input's left empty.
    std::vector<TakeResult> takes;
};
RobustState robust;

// Why a header has no data block, and the words for it.
enum class MissingData : uint8_t { nextHeader, recordingEnded };
const char* const missingDataTexts[] = {
    "Data block not found before the next header",
    "Data block not found before the end of the recording",
};

double SampleRate()
{
    int32_t rate = session.wavFormat.sampleRate;
    return rate >= 4000 ? double(rate) : 44100.0;
}

int64_t FrameCount()
{
    return SessionFrames(InstalledProducer().size);
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double ScoreOf(const FoundProgram& p)
{
    double score = p.header.size() == robustHeaderBytes ? 1.0 : 0.0;
    if (p.hasData) {
        score += 1.0;
        if (p.repair.passed)
            score += 1.0;
        if (p.trusted)
            score += 10.0 + (p.repair.changes.empty() ? 0.5 : 0.0);
        score -= std::min(1.0, p.repair.chanceWrong);
    }
    score -= std::min(1.0, p.headerDoubt);
    return score;
}

FoundProgram FromRobust(const RobustProgram& rp, const std::string& how, const SignalReport& report)
{
    FoundProgram p;
    p.headerFrame = rp.header.syncFrame;
    p.header = rp.header.bytes;
    p.headerConfidence = rp.header.confidence;
    p.how = how;
    p.signal = report;
    // The header has no checksum: only bits that are all clear make its
    // name and addresses safe to announce. The bytes that neither the file
    // nor its name take (the one between the addresses and the name, the
    // filler behind the name) do not count.
    for (size_t k = 0; k < rp.header.confidence.size(); k++) {
        size_t byte = k / 8;
        double doubt = std::exp(-robustConfidenceWeight * double(rp.header.confidence[k]));
        if (byte < headerAddressBytes)
            p.headerDoubt += doubt;
        else if (byte >= headerNameFirst && byte < headerNameFirst + headerNameBytes)
            p.nameDoubt += doubt;
    }
    p.headerDoubt += p.nameDoubt;
    if (rp.hasData) {
        p.hasData = true;
        p.dataFrame = rp.data.syncFrame;
        p.dataEndFrame = rp.data.endFrame;
        p.data = rp.data.bytes;
        p.confidence = rp.data.confidence;
        p.beyond = rp.data.beyond;
        p.inStep = rp.data.complete && rp.data.trailerSeen;
        p.lostBits = rp.data.slipRisk;
        RobustBlock copy = rp.data;
        p.repair = RepairDataBlock(copy);
        p.trusted = RepairTrusted(p.repair) && p.headerDoubt < headerDoubtLimit;
        p.repaired = copy.bytes;
        if (!p.repaired.empty())
            p.repaired.pop_back();   // the checksum byte is not part of the file
    }
    return p;
}

struct Candidate {
    std::string name;
    const std::vector<float>* signal = nullptr;
    std::vector<float> mixed;
};

// Between the long steps of the analysis: the progress bar moves, and Esc
// or Q stops the run as it does during the classic decoding.
bool QuitAsked()
{
    Session& s = session;
    ShowProgress();
    LookForKey(s.lastKey);
    if (IsQuitKey(s.lastKey))
        s.quitRequested = true;
    return s.quitRequested;
}

// Where no reading of a program is good enough alone, the readings whose
// blocks stayed in step are taken together: each bit from the reading that
// is surest of it. A bit that one reading got wrong is often one that
// another read clearly; the repair then sees the rest.
void CombineReadings(std::vector<FoundProgram>& all, size_t from, size_t to, size_t best)
{
    std::vector<const FoundProgram*> readings;
    for (size_t k = from; k < to; k++) {
        const FoundProgram& p = all[k];
        if (p.hasData && p.inStep && p.header == all[best].header && p.data.size() == all[best].data.size() &&
            p.confidence.size() == 8 * p.data.size())
            readings.push_back(&p);
    }
    if (readings.size() < 2)
        return;
    RobustBlock block;
    block.complete = true;
    block.trailerSeen = true;
    block.bytes.assign(readings[0]->data.size(), 0);
    block.confidence.assign(readings[0]->confidence.size(), 0.0f);
    for (size_t bit = 0; bit < block.confidence.size(); bit++) {
        const FoundProgram* surest = readings[0];
        for (const FoundProgram* r : readings)
            if (r->confidence[bit] > surest->confidence[bit])
                surest = r;
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if (surest->data[bit / 8] & mask)
            block.bytes[bit / 8] |= mask;
        // The surest of several is surer by chance too: it counts less.
        block.confidence[bit] = surest->confidence[bit] * combinedShare;
    }
    FoundProgram combined = *readings[0];
    combined.data = block.bytes;
    combined.confidence = block.confidence;
    combined.repair = RepairDataBlock(block);
    combined.trusted = RepairTrusted(combined.repair) && combined.headerDoubt < headerDoubtLimit;
    combined.repaired = block.bytes;
    combined.repaired.pop_back();
    combined.how = "the surest bits of " + NumberText(uint32_t(readings.size())).text + " readings";
    if (ScoreOf(combined) > ScoreOf(all[best]))
        all[best] = combined;
}

// Where no reading of a program is trusted, the sequence detector reads its
// part of the stretch again (from the pilot ahead of its header to the next
// program's), channel by channel; its reading stands only where it is trusted.
void DetectWhereUntrusted(std::vector<FoundProgram>& found, const std::vector<Candidate>& candidates, int64_t from,
                          size_t frames, double zeroGuess)
{
    const int64_t lead = int64_t(zeroGuess * 1500), together = int64_t(zeroGuess * 300);
    auto at = [&](int64_t frame) { return size_t(std::clamp<int64_t>(frame - lead - from, 0, int64_t(frames))); };
    for (size_t k = 0; k < found.size() && !session.quitRequested; k++) {
        if (found[k].trusted)
            continue;
        DetectRequest request;
        request.firstFrame = from;
        request.begin = at(found[k].headerFrame);
        request.end = k + 1 < found.size() ? at(found[k + 1].headerFrame) : frames;
        request.zeroLength = found[k].signal.zeroLength > 0 ? found[k].signal.zeroLength : zeroGuess;
        for (const Candidate& candidate : candidates) {
            if (QuitAsked())
                break;
            SignalReport report;
            for (const RobustProgram& rp : DetectPrograms(*candidate.signal, request, report)) {
                FoundProgram p = FromRobust(rp, candidate.name + ", sequence detection", report);
                if (p.trusted && std::llabs(p.headerFrame - found[k].headerFrame) < together)
                    found[k] = p;
            }
            if (found[k].trusted)
                break;
        }
    }
}

// Decodes one stretch of the recording; the programs whose headers lie in
// it, each from the channel and polarity that read it best.
std::vector<FoundProgram> DecodeStretch(int64_t from, int64_t to, bool lookEverywhere)
{
    const Session& s = session;
    std::vector<FoundProgram> found;
    SoundStretch stretch;
    if (to - from < 200 || !ReadSoundStretch(from, to - from, stretch))
        return found;
    double zeroGuess = SampleRate() / 4405.0;

    std::vector<Candidate> candidates;
    if (!s.stereo) {
        candidates.push_back({"the channel", &stretch.left, {}});
    } else {
        Candidate mix{"both channels averaged", nullptr, {}};
        mix.mixed.resize(stretch.left.size());
        for (size_t i = 0; i < mix.mixed.size(); i++)
            mix.mixed[i] = 0.5f * (stretch.left[i] + stretch.right[i]);
        Candidate left{"the left channel", &stretch.left, {}};
        Candidate right{"the right channel", &stretch.right, {}};
        candidates.reserve(3);
        if (s.channel == 'L') {
            candidates.push_back(std::move(left));
            candidates.push_back(std::move(right));
            candidates.push_back(std::move(mix));
        } else if (s.channel == 'R') {
            candidates.push_back(std::move(right));
            candidates.push_back(std::move(left));
            candidates.push_back(std::move(mix));
        } else {
            candidates.push_back(std::move(mix));
            candidates.push_back(std::move(left));
            candidates.push_back(std::move(right));
        }
        // The mix's own vector moved with it: it is pointed at only now.
        for (Candidate& c : candidates)
            if (c.signal == nullptr)
                c.signal = &c.mixed;
    }

    // Each channel read four ways, the next only where the ones before
    // left something unsure: both band widths at the higher hysteresis,
    // then both at the lower one. A channel is band-passed once per width.
    const double widths[] = {1.6, 2.5};
    const double hystereses[] = {0.3, 0.15};
    const size_t ways = 4;
    std::vector<float> conditioned[2];   // the current channel band-passed, per width
    // The wide band of a channel is made on a second core beside its first
    // reading, which the narrow band serves.
    std::thread wideBand;
    std::vector<FoundProgram> all;
    for (size_t attempt = 0; attempt < ways * candidates.size(); attempt++) {
        if (attempt > 0 && QuitAsked())
            break;
        const Candidate& candidate = candidates[attempt / ways];
        const size_t band = attempt % 2;
        const Reading reading{widths[band], hystereses[attempt % ways / 2]};
        if (attempt % ways == 0) {
            if (wideBand.joinable())
                wideBand.join();
            conditioned[0] = {};
            conditioned[1] = {};
            const std::vector<float>* signal = candidate.signal;
            wideBand = std::thread([&conditioned, signal, zeroGuess, width = widths[1]] {
                conditioned[1] = ConditionSignal(*signal, zeroGuess, width);
            });
        }
        if (band == 1 && wideBand.joinable())
            wideBand.join();
        if (conditioned[band].empty())
            conditioned[band] = ConditionSignal(*candidate.signal, zeroGuess, reading.width);
        std::vector<RobustBit> bits[2];
        SignalReport reports[2];
        DecodeConditioned(conditioned[band], *candidate.signal, from, zeroGuess, reading.hysteresis, bits[0],
                          reports[0], bits[1], reports[1]);
        bool trouble = lookEverywhere;
        size_t bitCount = bits[0].size();
        for (int polarity = 0; polarity < 2; polarity++) {
            std::string how = candidate.name + (polarity == 0 ? ", cycles from trough to trough"
                                                               : ", inverted (cycles from crest to crest)");
            how += reading.width < 2.0 ? ", narrow band" : ", wide band";
            how += reading.hysteresis < 0.2 ? ", faint cycles too" : "";
            for (const RobustProgram& rp : FindPrograms(bits[polarity])) {
                FoundProgram p = FromRobust(rp, how, reports[polarity]);
                if (!p.trusted && (polarity == 0 || p.hasData))
                    trouble = true;
                all.push_back(p);
            }
        }
        if (bitCount > 0 && reports[0].oddCycles > int(bitCount / 100))
            trouble = true;
        if (!trouble)
            break;
    }
    if (wideBand.joinable())
        wideBand.join();
    // Readings of one program by several channels or polarities lie close
    // together; the best of each group stands.
    std::sort(all.begin(), all.end(),
              [](const FoundProgram& a, const FoundProgram& b) { return a.headerFrame < b.headerFrame; });
    const int64_t together = int64_t(zeroGuess * 300);
    for (size_t i = 0; i < all.size();) {
        size_t j = i, best = i;
        while (j < all.size() && all[j].headerFrame - all[i].headerFrame < together) {
            if (ScoreOf(all[j]) > ScoreOf(all[best]))
                best = j;
            j++;
        }
        if (!all[best].trusted)
            CombineReadings(all, i, j, best);
        found.push_back(all[best]);
        i = j;
    }
    DetectWhereUntrusted(found, candidates, from, stretch.left.size(), zeroGuess);
    return found;
}

// The confidence of a bit that the classic decoding read from a cycle of a
// clear length, where the robust reading has none of its own.
constexpr float classicPlainConfidence = 8.0f;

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

std::vector<std::pair<int64_t, int64_t>> Pieces(int64_t from, int64_t to)
{
    std::vector<std::pair<int64_t, int64_t>> pieces;
    if (to - from <= longestPiece / 2)
        return {{from, to}};
    const int64_t window = std::max<int64_t>(64, int64_t(SampleRate() * levelWindowSeconds));
    std::vector<float> levels;
    // Whole windows in every read, so that window k starts at from + k * window.
    const int64_t readFrames = window * (pieceReadFrames / window);
    for (int64_t at = from; at < to; at += readFrames) {
        SoundStretch part;
        int64_t count = std::min(readFrames, to - at);
        if (!ReadSoundStretch(at, count, part))
            break;
        for (size_t w = 0; w + size_t(window) <= part.left.size(); w += size_t(window)) {
            double sum = 0;
            for (size_t i = w; i < w + size_t(window); i++) {
                double v = part.right.empty() ? part.left[i] : 0.5 * (part.left[i] + part.right[i]);
                sum += v * v;
            }
            levels.push_back(float(std::sqrt(sum / double(window))));
        }
    }
    std::vector<std::pair<int64_t, int64_t>> plain;
    if (levels.size() < size_t(4 * gapWindows))
        return {{from, to}};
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
    // A piece keeps a little of the gaps on both sides, and holds at least
    // a fifth of a second above them (a click is no program).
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
    // Neighbours taken together as far as they fit: every cut changes what
    // the reading of the pieces on both sides learns from the recording.
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& piece : plain) {
        if (!joined.empty() && piece.second - joined.back().first <= longestPiece / 2)
            joined.back().second = piece.second;
        else
            joined.push_back(piece);
    }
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

// How far the robust reading's bits may run ahead of or behind the classic
// reading's: a few dropouts whose bit counts were guessed wrong.
constexpr int alignBand = 16;
// The cost of a bit that one reading has and the other lacks: next to a bit
// the robust reading could not read (erased, or a cycle of no kind) it is
// where a slip happens; elsewhere only a slip explains it.
constexpr float slipCost = 0.5f;
constexpr float plainGapCost = 12.0f;

// Lines the robust reading's data bits up with the classic reading's, letting
// bits go missing or come in where the robust reading has erasures or odd
// cycles, so that a slip by a few bits does not make every bit behind it
// disagree. `confidence` gets, for each classic bit, the confidence of the
// robust bit it lines up with (0 where none does), `differs` whether that
// bit says otherwise; the answer is false when
// a robust bit that is sure of itself says otherwise than the classic bit.
bool RealignedAgreement(const FoundProgram& p, const std::vector<uint8_t>& classic,
                        const std::vector<bool>& crestDecided, std::vector<float>& confidence,
                        std::vector<bool>& differs)
{
    const int n = int(8 * classic.size());
    const int m = int(std::min(p.confidence.size(), 8 * p.data.size()));
    confidence.assign(size_t(n), 0.0f);
    differs.assign(size_t(n), false);
    if (n == 0 || m == 0)
        return false;
    auto classicBit = [&](int i) { return (classic[size_t(i / 8)] >> (7 - i % 8)) & 1; };
    auto robustBit = [&](int j) { return (p.data[size_t(j / 8)] >> (7 - j % 8)) & 1; };
    auto gapAt = [&](int j) {
        for (int k = std::max(0, j - 2); k <= std::min(m - 1, j + 2); k++)
            if (p.confidence[size_t(k)] <= 0.0f)
                return slipCost;
        return plainGapCost;
    };
    const int width = 2 * alignBand + 1;   // column d: robust bit j = i + d - alignBand
    const float infinite = 1e30f;
    std::vector<float> previous(size_t(width), infinite), current(size_t(width), infinite);
    // 0: both bits taken, 1: a robust bit left out, 2: a classic bit without a robust one.
    std::vector<uint8_t> step(size_t(n + 1) * size_t(width), 0);
    for (int d = alignBand; d < width; d++) {
        int j = d - alignBand;
        if (j > m)
            break;
        previous[size_t(d)] = j == 0 ? 0.0f : previous[size_t(d - 1)] + gapAt(j - 1);
        step[size_t(d)] = 1;
    }
    for (int i = 1; i <= n; i++) {
        std::fill(current.begin(), current.end(), infinite);
        for (int d = 0; d < width; d++) {
            int j = i + d - alignBand;
            if (j < 0 || j > m)
                continue;
            float best = infinite;
            uint8_t how = 0;
            if (j > 0 && previous[size_t(d)] < infinite) {
                float c = p.confidence[size_t(j - 1)];
                best = previous[size_t(d)] + (classicBit(i - 1) == robustBit(j - 1) ? 0.0f : c);
            }
            if (j > 0 && d > 0 && current[size_t(d - 1)] + gapAt(j - 1) < best) {
                best = current[size_t(d - 1)] + gapAt(j - 1);
                how = 1;
            }
            if (d + 1 < width && previous[size_t(d + 1)] + gapAt(std::min(j, m - 1)) < best) {
                best = previous[size_t(d + 1)] + gapAt(std::min(j, m - 1));
                how = 2;
            }
            current[size_t(d)] = best;
            step[size_t(i) * size_t(width) + size_t(d)] = how;
        }
        previous.swap(current);
    }
    // The robust block may end with bits of the trailer or lack a few.
    int endD = -1;
    for (int d = 0; d < width; d++)
        if (previous[size_t(d)] < infinite && (endD < 0 || previous[size_t(d)] < previous[size_t(endD)]))
            endD = d;
    if (endD < 0)
        return false;
    bool agree = true;
    int i = n, d = endD;
    while (i > 0) {
        int j = i + d - alignBand;
        uint8_t how = step[size_t(i) * size_t(width) + size_t(d)];
        if (how == 0 && j > 0) {
            float c = p.confidence[size_t(j - 1)];
            confidence[size_t(i - 1)] = c;
            differs[size_t(i - 1)] = classicBit(i - 1) != robustBit(j - 1) && c > 0.0f;
            // A bit that the classic decoding decided by its crest is one it
            // was unsure of too: there the two readings leave it open.
            if (differs[size_t(i - 1)] && size_t(i - 1) < crestDecided.size() && crestDecided[size_t(i - 1)])
                confidence[size_t(i - 1)] = 0.0f;
            else if (differs[size_t(i - 1)] && c > unsureConfidence)
                agree = false;
            i--;
        } else if (how == 1) {
            d--;
        } else {
            i--;
            d++;
        }
        if (d < 0 || d >= width)
            return false;
    }
    return agree;
}

// The classic header and the robust one differ only in bits that the
// robust reading was unsure of.
bool HeadersAgree(const FoundProgram& p, const uint8_t* classic)
{
    if (p.header.size() != size_t(robustHeaderBytes))
        return false;
    for (size_t i = 0; i < p.header.size(); i++) {
        uint8_t differ = p.header[i] ^ classic[i];
        for (int k = 0; k < 8 && differ != 0; k++) {
            if ((differ & (0x80 >> k)) == 0)
                continue;
            size_t bit = 8 * i + size_t(k);
            if (bit >= p.headerConfidence.size() || p.headerConfidence[bit] > unsureConfidence)
                return false;
        }
    }
    return true;
}

// How likely the classic reading is still wrong, judged with the robust
// reading's confidences lined up with its bits: where both are unsure of two
// bits in one bit position, two wrong ones would pass the checksum together.
double ClassicChance(const std::vector<uint8_t>& classic, const std::vector<float>& confidence)
{
    RobustBlock block;
    block.bytes = classic;
    block.confidence = confidence;
    block.complete = true;
    block.trailerSeen = true;
    return RepairDataBlock(block).chanceWrong;
}

FoundProgram FromClassic(const ScannedProgram& sp)
{
    FoundProgram p;
    p.headerFrame = sp.headerFrame;
    p.dataFrame = sp.dataFrame;
    p.dataEndFrame = sp.dataEndFrame;
    p.header.assign(sp.header, sp.header + robustHeaderBytes);
    p.hasData = true;
    p.data = sp.data;
    p.repaired = sp.data;
    p.repaired.pop_back();
    p.fromClassic = true;
    p.trusted = true;
    p.repair.passed = true;
    p.repair.chanceWrong = 0;
    return p;
}

// The classic reading of a program whose checksum failed, made to pass the
// way its recovery would: by changing bits that it decided by their crests.
// Only a change that no other choice of those bits matches is taken (one
// such bit per failing bit position); none where a cycle of a wrong length
// came, since the bits may have slipped there.
bool ClassicRepair(const ScannedProgram& sp, FoundProgram& out)
{
    int32_t size = HeaderProgramSize(sp.header);
    if (!sp.hasData || sp.dataPassed || sp.dataLengthError || sp.dodgy.empty() || size < 0 ||
        sp.data.size() != size_t(size) + 1)
        return false;
    uint8_t syndrome = 0;
    for (uint8_t b : sp.data)
        syndrome ^= b;
    std::vector<uint8_t> bytes = sp.data;
    RepairResult repair;
    for (int position = 0; position < 8; position++) {
        uint8_t mask = uint8_t(0x80 >> position);
        if ((syndrome & mask) == 0)
            continue;
        const DodgyBit* only = nullptr;
        int listed = 0;
        for (const DodgyBit& d : sp.dodgy)
            if (d.bitNumber == position && d.byteIndex < bytes.size()) {
                only = &d;
                listed++;
            }
        if (listed != 1)
            return false;
        RepairResult::Change change;
        change.byteIndex = only->byteIndex;
        change.bitNumber = uint8_t(position);
        change.from = (bytes[only->byteIndex] & mask) ? 1 : 0;
        repair.changes.push_back(change);
        bytes[only->byteIndex] ^= mask;
    }
    out = FromClassic(sp);
    out.repaired = bytes;
    out.repaired.pop_back();
    out.repair = repair;
    out.repair.passed = true;
    out.classicRepair = true;
    return true;
}

void Analyse()
{
    Session& s = session;
    std::vector<ScannedProgram> scanned = ScanClassic();
    bool quit = s.quitRequested;
    const double rate = SampleRate();
    const int64_t syncSpan = int64_t(90 * rate / 3150.0 * 1.3);   // 90 long cycles at the slowest
    const int64_t frames = FrameCount();

    // Uncertain cycles decided by their crests, but no length error and the
    // checksum met, all through the recording, is a sound recording sampled
    // coarsely; its classic reading stands.
    bool allPassed = !scanned.empty();
    for (const ScannedProgram& sp : scanned)
        allPassed = allPassed && ClassicPassed(sp);
    // Where the classic decoding stumbled anywhere, the recording is damaged
    // throughout, and a clean reading may be a chance pass: the robust
    // decoding reads it all, and a clean classic reading counts only where it
    // agrees or stands alone.
    std::vector<bool> trusted(scanned.size());
    bool anyTrusted = false;
    for (size_t i = 0; i < scanned.size(); i++) {
        trusted[i] = allPassed && ClassicClean(scanned[i]);
        anyTrusted = anyTrusted || trusted[i];
    }

    const int64_t together = int64_t(rate / 4405.0 * 300);
    std::vector<FoundProgram> result;
    for (int round = 0; round < 4 && !quit; round++) {
        result.clear();
        // Stretches left to the robust decoding: all but the blocks that
        // the classic decoding read cleanly, the stretch between such a
        // header and its data block included.
        std::vector<std::pair<int64_t, int64_t>> covered;
        for (size_t i = 0; i < scanned.size(); i++) {
            if (!trusted[i])
                continue;
            covered.push_back({scanned[i].headerFrame - syncSpan, scanned[i].headerEndFrame});
            covered.push_back({scanned[i].dataFrame - syncSpan, scanned[i].dataEndFrame});
            result.push_back(FromClassic(scanned[i]));
        }
        std::sort(covered.begin(), covered.end());
        std::vector<std::pair<int64_t, int64_t>> open;
        int64_t at = 0;
        for (const auto& c : covered) {
            if (c.first > at)
                open.push_back({at, c.first});
            at = std::max(at, c.second);
        }
        if (frames > at)
            open.push_back({at, frames});

        bool changed = false;
        for (const auto& stretch : open) {
            if (quit)
                break;
            // A stretch between programs that the classic decoding read
            // cleanly, in which it sees no block sync at all, holds pilot,
            // gaps and silence; one between such a header and its data
            // block holds no other header, or the data block was borrowed.
            if (anyTrusted) {
                int inside = -1;
                for (size_t i = 0; i < scanned.size(); i++)
                    if (trusted[i] && stretch.first >= scanned[i].headerEndFrame &&
                        stretch.second <= scanned[i].dataFrame)
                        inside = int(i);
                if (inside >= 0) {
                    int64_t header = ProbeSync(stretch.first, scanned[size_t(inside)].dataFrame, 1);
                    if (header < 0 || header > scanned[size_t(inside)].dataFrame)
                        continue;
                } else {
                    int64_t data = ProbeSync(stretch.first, stretch.second + syncSpan, 0);
                    if (data < 0 || data - syncSpan / 2 >= stretch.second)
                        continue;
                }
                quit = s.quitRequested;
            }
            std::vector<FoundProgram> decoded;
            for (const auto& piece : Pieces(stretch.first, stretch.second)) {
                if (quit)
                    break;
                s.bytesConsumed = piece.first * (s.soundFileSize / std::max<int64_t>(1, frames));
                if (QuitAsked()) {
                    quit = true;
                    break;
                }
                for (FoundProgram& p : DecodeStretch(piece.first, piece.second, !anyTrusted)) {
                    // Pieces that overlap read a program twice: the better
                    // reading stands.
                    bool again = false;
                    for (FoundProgram& q : decoded)
                        if (std::llabs(q.headerFrame - p.headerFrame) < together) {
                            again = true;
                            if (ScoreOf(p) > ScoreOf(q))
                                q = p;
                        }
                    if (!again)
                        decoded.push_back(p);
                }
                quit = quit || s.quitRequested;
            }
            for (FoundProgram& p : decoded) {
                // A header inside a program read by the classic decoding
                // means that its data block was another program's.
                for (size_t i = 0; i < scanned.size(); i++) {
                    if (trusted[i] && p.headerFrame > scanned[i].headerEndFrame &&
                        p.headerFrame < scanned[i].dataFrame) {
                        trusted[i] = false;
                        changed = true;
                    }
                }
                result.push_back(p);
            }
        }
        if (!changed)
            break;
    }
    {
        // A classic reading that passes, as read or repaired from the bits it
        // decided by their crests, stands unless the robust reading of the
        // program is sure of itself and says otherwise; where the robust
        // reading is unsure, the classic one stands when the two agree on
        // every bit the robust one is sure of, lined up across its slips.
        for (size_t i = 0; i < scanned.size(); i++) {
            const ScannedProgram& sp = scanned[i];
            if (trusted[i])
                continue;
            FoundProgram classic;
            if (ClassicPassed(sp))
                classic = FromClassic(sp);
            else if (!ClassicRepair(sp, classic))
                continue;
            FoundProgram* match = nullptr;
            for (FoundProgram& p : result)
                if (std::llabs(p.headerFrame - classic.headerFrame) < together)
                    match = &p;
            if (match == nullptr) {
                if (ClassicClean(sp))
                    result.push_back(classic);
                continue;
            }
            if (match->fromClassic || !match->hasData || !HeadersAgree(*match, sp.header))
                continue;
            // A cycle of a wrong length inside the classic block: its bits
            // may have slipped and come back in step by chance, and under a
            // lossy codec both readings may share the same smeared cycles.
            if (sp.dataLengthError && !match->trusted)
                continue;
            // Only where the robust reading lost bits (erasures, cycles of no
            // kind), or where the classic decoding met every checksum in the
            // recording, does a plain classic reading add what it lacks; where
            // the robust reading read every cycle and still failed, the two
            // may share the errors of the same smeared cycles.
            if (!match->trusted && !match->lostBits && !allPassed)
                continue;
            if (match->trusted) {
                // The same bytes both ways: the classic pass as read says it plainly.
                if (!classic.classicRepair && match->repaired == classic.repaired && match->header == classic.header)
                    *match = classic;
                continue;
            }
            std::vector<bool> crestDecided(8 * sp.data.size(), false);
            for (const DodgyBit& d : sp.dodgy)
                if (8 * size_t(d.byteIndex) + d.bitNumber < crestDecided.size())
                    crestDecided[8 * size_t(d.byteIndex) + d.bitNumber] = true;
            std::vector<float> lined;
            std::vector<bool> leansOther;
            std::vector<uint8_t> repairedBlock = classic.repaired;
            uint8_t checksum = 0;
            for (uint8_t b : classic.repaired)
                checksum ^= b;
            repairedBlock.push_back(checksum);
            if (!RealignedAgreement(*match, repairedBlock, crestDecided, lined, leansOther))
                continue;
            // A bit that the classic decoding read from a cycle of a clear
            // length (none of a wrong length came in this block) has a
            // confidence of its own: the two readings see the same samples,
            // so the surer one counts, not both together; where the robust
            // reading leans the other way, by what it leans.
            for (size_t k = 0; k < lined.size(); k++) {
                if (crestDecided[k])
                    continue;
                if (leansOther[k])
                    lined[k] = std::max(0.0f, classicPlainConfidence - lined[k]);
                else
                    lined[k] = std::max(lined[k], classicPlainConfidence);
            }
            double chance = ClassicChance(repairedBlock, lined);
            if (chance >= 1e-3)
                continue;
            classic.repair.chanceWrong = chance;
            classic.confirmed = true;
            classic.how = match->how;
            *match = classic;
        }
    }
    std::sort(result.begin(), result.end(),
              [](const FoundProgram& a, const FoundProgram& b) { return a.headerFrame < b.headerFrame; });
    robust.programs = result;
    robust.next = 0;
    robust.analysed = true;
    s.quitRequested = quit;
    s.endOfInput = false;
}

void ReportDecision(const FoundProgram& p)
{
    if (p.fromClassic && p.confirmed) {
        DetailLine("Robust: read by the classic decoding; the robust reading from " + p.how +
                   " agrees on every bit it is sure of.");
        return;
    }
    if (p.fromClassic) {
        DetailLine("Robust: read cleanly by the classic decoding.");
        return;
    }
    DetailLine("Robust: read from " + p.how + ".");
    DetailLine("Robust: 0 bit " + Fixed(p.signal.zeroLength, 1) + " and 1 bit " + Fixed(p.signal.oneLength, 1) +
               " samples at the start, lengths followed through the recording.");
}

std::string ChanceText(double chance)
{
    if (chance <= 1e-9)
        return "below 1 in 1000000000";
    return "about 1 in " + std::to_string(int64_t(std::llround(1.0 / chance)));
}

// Writes the repaired program over its file, as the classic recovery does:
// the load address as saved, then the repaired bytes; false when it cannot.
bool WriteRepaired(const FoundProgram& p)
{
    const Session& s = session;
    std::vector<uint8_t> buffer(p.repaired.size() + 2);
    std::copy(p.repaired.begin(), p.repaired.end(), buffer.begin());
    ShortString name = s.longNames ? ShortPathOf(s.outputName) : s.outputName;
    return WriteRepairedProgram(buffer.data(), uint32_t(p.repaired.size()), name);
}

// The bits a written repair changed, for the run's account.
void NoteRobustRepair(const RepairResult& r)
{
    for (const RepairResult::Change& c : r.changes)
        NoteRepairedBit(int32_t(c.byteIndex), uint8_t(c.bitNumber));
    NoteRepaired();
}

void Repair(const FoundProgram& p)
{
    ReportLine("Attempting to recover..." + session.outputName + " press S to skip.");
    const RepairResult& r = p.repair;
    if (r.passed) {
        for (const RepairResult::Change& c : r.changes)
            DetailLine("Robust: byte " + NumberText(c.byteIndex) + " bit " + NumberText(c.bitNumber) +
                       " changed from " + NumberText(c.from) + " to " + NumberText(1 - c.from) +
                       (p.classicRepair ? " (decided by its crest in the classic decoding)"
                                        : " (least confident of its bit position)"));
        DetailLine("Robust: " + std::to_string(r.changes.size()) + " bit(s) changed, chance of a wrong pass " +
                   ChanceText(r.chanceWrong) + ".");
    } else {
        DetailLine("Robust: the data block is incomplete; nothing to repair.");
    }
    if (p.trusted && r.changes.size() == 1) {
        ReportLine("  Easy recovery was successful - Program is probably OK.");
        if (WriteRepaired(p))
            NoteRobustRepair(r);
        return;
    }
    ReportLine("  Easy recovery was unsuccessful");
    if (p.trusted) {
        ReportLine("  Hard recovery was successful");
        if (WriteRepaired(p))
            NoteRobustRepair(r);
    } else {
        if (p.headerDoubt >= headerDoubtLimit && RepairTrusted(r) && !r.changes.empty()) {
            // The data block is good once repaired; only the header is in
            // doubt. The file gets the good data, the status stays failed.
            if (WriteRepaired(p))
                DetailLine("Robust: the header's bits are not all clear; the file holds the repaired data.");
        } else if (p.headerDoubt >= headerDoubtLimit) {
            DetailLine("Robust: the header's bits are not all clear; the file is kept as read.");
        } else if (r.passed) {
            DetailLine("Robust: a chance pass is too likely; the file is kept as read.");
        }
        ReportLine("  Hard recovery was unsuccessful");
    }
}

RobustVerdict VerdictOf(const FoundProgram& p, bool looseAsRead)
{
    if (!p.hasData)
        return RobustVerdict::noData;
    if (p.fromClassic)
        return p.classicRepair ? RobustVerdict::classicRepaired
                               : p.confirmed ? RobustVerdict::classicConfirmed : RobustVerdict::classicClean;
    if (!p.repair.passed)
        return RobustVerdict::incomplete;
    if (p.trusted)
        return p.repair.changes.empty() ? RobustVerdict::loaded : RobustVerdict::repaired;
    if (looseAsRead)
        return RobustVerdict::loadedDoubtful;
    if (RepairTrusted(p.repair) && p.headerDoubt >= headerDoubtLimit)
        return p.nameDoubt >= p.headerDoubt - p.nameDoubt ? RobustVerdict::dataGoodNameDoubtful
                                                          : RobustVerdict::dataGoodHeaderDoubtful;
    return RobustVerdict::failed;
}

// The verdict for the run's account: what it knows of the data block and
// of the header, with the detail line's words.
ProgramVerdict VerdictNote(const FoundProgram& p)
{
    ProgramVerdict note;
    note.known = true;
    note.detail = VerdictText(p.verdict);
    switch (p.verdict) {
    case RobustVerdict::classicClean:
    case RobustVerdict::classicConfirmed:
    case RobustVerdict::loaded:
    case RobustVerdict::dataGoodHeaderDoubtful:
    case RobustVerdict::dataGoodNameDoubtful: note.data = DataState::good; break;
    case RobustVerdict::loadedDoubtful: note.data = DataState::probablyGood; break;
    case RobustVerdict::classicRepaired:
    case RobustVerdict::repaired: note.data = DataState::repaired; break;
    case RobustVerdict::failed: note.data = DataState::failed; break;
    case RobustVerdict::incomplete: note.data = DataState::incomplete; break;
    case RobustVerdict::noData: note.data = DataState::missing; break;
    }
    if (p.headerDoubt >= headerDoubtLimit)
        note.header = p.nameDoubt >= p.headerDoubt - p.nameDoubt ? HeaderState::nameDoubtful : HeaderState::doubtful;
    return note;
}

void PresentProgram(FoundProgram& p)
{
    Session& s = session;
    s.blockSynced = false;
    s.bitErrorSeen = false;
    s.samplePos = p.headerFrame;
    int64_t headerAt = ShownFramePosition(s.samplePos);
    DetailLine("Header found at " + NumberText(headerAt) + ".");
    NoteHeader(s.samplePos, headerAt);
    if (s.record.enabled && !s.record.programs.empty())
        CurrentProgram().takes = p.takeUse;
    ReportDecision(p);
    if (!p.takesConflict.empty())
        ReportOutcomeLine(p.takesConflict);
    bool headerRead = ReadHeader(HeaderFile{}, &p.header);
    if (!headerRead || s.outputOpen)
        NoteHeaderFields(s.outputOpen ? s.outputName.text : std::string());
    if (!headerRead) {
        ReportLine(s.lastError);
        NoteHeaderFailure();
    } else if (!p.hasData) {
        p.verdict = RobustVerdict::noData;
        // The data block is looked for up to the next header; after the
        // last header, up to the end of the recording, which cut it off.
        bool lastHeader = robust.next >= robust.programs.size();
        ReportOutcomeLine(s.programName + " - ?Load error: " +
                          missingDataTexts[int(lastHeader ? MissingData::recordingEnded : MissingData::nextHeader)]);
        NoteStatus(lastHeader ? ProgramStatus::incomplete : ProgramStatus::failed);
        if (s.outputOpen) {
            CloseFile(s.outputFile);
            s.outputOpen = false;
        }
    } else {
        s.samplePos = p.dataFrame;
        int64_t dataAt = ShownFramePosition(s.samplePos);
        DetailLine("Program found at " + NumberText(dataAt) + ".");
        NoteDataBlock(s.samplePos, dataAt);
        s.dodgyCount = 0;
        std::vector<uint8_t> bytes = p.data;
        if (bytes.size() < size_t(std::max(0, s.programSize)) + 1)
            bytes.resize(size_t(std::max(0, s.programSize)) + 1, 0);
        bool loaded = LoadData(&bytes);
        // A block whose checksum matches as read, in step with its trailer
        // and under a clear header, is loaded even where unsure bits could
        // cancel, unless that is too likely; then, and under a doubtful
        // header, it is saved as read and reported as failed, as if its
        // checksum had not matched.
        bool asRead = !p.fromClassic && p.repair.passed && p.repair.changes.empty();
        bool looseAsRead = asRead && !p.trusted && p.inStep && p.headerDoubt < headerDoubtLimit &&
                           p.repair.chanceWrong < asReadPassLimit;
        bool doubtful = asRead && !p.trusted && !looseAsRead;
        bool checksumRead = s.byteIndex >= s.programSize;
        if (doubtful && checksumRead) {
            loaded = false;
            NoteOutcome(StepOutcome::failedChecksum);
        }
        NoteDataEnd(s.samplePos, loaded);
        // The bytes came through the feed, which does not move the position:
        // the block's end is where the reading found it.
        if (s.record.enabled && p.dataEndFrame > p.dataFrame)
            CurrentProgram().dataEndSample = p.dataEndFrame;
        if (doubtful && checksumRead && !s.endOfInput && !s.quitRequested)
            NoteStatus(ProgramStatus::failed);
        if (loaded) {
            ReportOutcomeLine(s.programName + " - Loading ready - Checksum OK");
            s.loadOk = true;
        } else {
            ReportOutcomeLine(s.programName + " - ?Load error: " + s.lastError);
            s.loadOk = false;
        }
        s.filesFound++;
        if (s.outputOpen) {
            CloseFile(s.outputFile);
            s.outputOpen = false;
        }
        if (!s.loadOk && !s.quitRequested)
            Repair(p);
        p.verdict = VerdictOf(p, looseAsRead);
        // Data that is probably good, or good under a header or name that
        // is not all clear, is neither ok nor failed.
        if (p.verdict == RobustVerdict::loadedDoubtful || p.verdict == RobustVerdict::dataGoodHeaderDoubtful ||
            p.verdict == RobustVerdict::dataGoodNameDoubtful)
            NoteStatus(ProgramStatus::doubtful);
        if (looseAsRead)
            DetailLine("Robust: unsure bits of the data block could still cancel in its checksum, chance of a "
                       "wrong pass " + ChanceText(p.repair.chanceWrong) + ".");
        if (!s.quitRequested) {
            DetailLine(std::string("Robust: ") + VerdictText(p.verdict) + ".");
            NoteVerdict(VerdictNote(p));
        }
    }
    if (!p.takesNote.empty())
        DetailLine("Takes: " + s.programName.text + p.takesNote);
    if (headerRead || s.lastOutcome != StepOutcome::headerError)
        s.outputName = "";
}

TakeReading ReadingOf(const FoundProgram& p)
{
    TakeReading r;
    r.headerFrame = p.headerFrame;
    r.dataFrame = p.dataFrame;
    r.header = p.header;
    r.headerConfidence = KeptFrom(p.headerConfidence);
    r.hasData = p.hasData;
    r.data = p.data;
    r.confidence = KeptFrom(p.confidence);
    r.beyond = p.beyond;
    r.inStep = p.inStep || p.fromClassic;
    r.trusted = p.trusted;
    if (p.trusted)
        r.good = p.repaired;
    r.fromClassic = p.fromClassic;
    r.how = p.how;
    r.signal = p.signal;
    return r;
}

// A program as a take read it, or as the takes combined, for presenting:
// judged by the robust decoding's repair and acceptance, unless the take
// passed it by itself; then it stands as that take's bytes.
FoundProgram FromReading(const RobustProgram& reading, const TakeReading* standing, int64_t frame)
{
    RobustProgram rp = reading;
    if (standing != nullptr) {
        rp.header.bytes = standing->header;
        rp.header.confidence = Unkept(standing->headerConfidence);
        rp.data.bytes = standing->good;
        uint8_t checksum = 0;
        for (uint8_t b : standing->good)
            checksum ^= b;
        rp.data.bytes.push_back(checksum);
        rp.data.confidence = Unkept(standing->confidence);
        rp.data.complete = true;
        rp.data.trailerSeen = true;
        rp.hasData = true;
    }
    if (rp.header.confidence.size() != 8 * rp.header.bytes.size())
        rp.header.confidence.assign(8 * rp.header.bytes.size(), classicPlainConfidence);
    if (rp.data.confidence.size() != 8 * rp.data.bytes.size())
        rp.data.confidence.assign(8 * rp.data.bytes.size(), classicPlainConfidence);
    FoundProgram p = FromRobust(rp, standing != nullptr ? standing->how : "the takes combined",
                                standing != nullptr ? standing->signal : SignalReport{});
    p.headerFrame = frame;
    p.dataFrame = frame + (standing != nullptr ? standing->dataFrame - standing->headerFrame : 1);
    p.dataEndFrame = -1;   // a take's reading keeps no end
    if (standing != nullptr) {
        p.trusted = true;
        p.repair = RepairResult{};
        p.repair.passed = true;
        p.repair.chanceWrong = 0;
        p.repaired = standing->good;
        p.fromClassic = standing->fromClassic;
        p.inStep = true;
    }
    return p;
}

// With further takes: the main input's programs matched with theirs and
// combined; the takes that brought nothing say so in a line each.
void MergeInTakes()
{
    std::vector<TakeResult>& takes = robust.takes;
    CollectTakes(takes);
    takes[0].readings.clear();
    for (const FoundProgram& p : robust.programs)
        takes[0].readings.push_back(ReadingOf(p));
    std::vector<MergedProgram> merged = MergeTakes(takes);
    ReportTakeOutcomes(takes);
    std::vector<FoundProgram> programs;
    for (const MergedProgram& m : merged) {
        size_t holding = 0;
        for (int r : m.readingOf)
            holding += r >= 0;
        FoundProgram p;
        if (holding == 1 && m.readingOf[0] >= 0)
            p = robust.programs[size_t(m.readingOf[0])];
        else if (m.standing == 0)
            p = robust.programs[size_t(m.readingOf[0])];
        else if (m.standing > 0)
            p = FromReading(m.combined, &takes[size_t(m.standing)].readings[size_t(m.readingOf[size_t(m.standing)])],
                            m.headerFrame);
        else {
            p = FromReading(m.combined, nullptr, m.headerFrame);
            // The lengths the detail line gives are those of the first take that held it.
            for (size_t t = 0; t < m.readingOf.size(); t++)
                if (m.readingOf[t] >= 0) {
                    p.signal = takes[t].readings[size_t(m.readingOf[t])].signal;
                    break;
                }
        }
        if (!m.conflicting.empty()) {
            // Two passes that disagree: neither is taken. The file holds the
            // first of them as read, with a failed status.
            size_t t = size_t(m.conflicting[0]);
            p = t == 0 ? robust.programs[size_t(m.readingOf[0])]
                       : FromReading(m.combined, &takes[t].readings[size_t(m.readingOf[t])], m.headerFrame);
            p.trusted = false;
            if (p.fromClassic)
                p.how = "the classic decoding's reading";
            p.fromClassic = false;
            p.repair.chanceWrong = 1;
            p.takesConflict = ConflictLine(m.conflicting);
        }
        p.takesNote = TakesNote(m, takes.size());
        for (size_t t = 0; t < m.readingOf.size(); t++)
            if (m.readingOf[t] >= 0)
                p.takeUse.push_back({int(t) + 1, m.decidedBits.empty() ? 0 : m.decidedBits[t], m.standing == int(t),
                                     std::find(m.conflicting.begin(), m.conflicting.end(), int(t)) !=
                                         m.conflicting.end()});
        programs.push_back(std::move(p));
    }
    robust.programs = std::move(programs);
    robust.takes.clear();
}

} // namespace

std::vector<TakeReading> ReadTakePrograms()
{
    Analyse();
    std::vector<TakeReading> readings;
    for (const FoundProgram& p : robust.programs)
        readings.push_back(ReadingOf(p));
    robust = RobustState{};
    return readings;
}

void KeepTakes(std::vector<TakeResult> takes) { robust.takes = std::move(takes); }

void ResetRobustRun() { robust = RobustState{}; }

void RobustSearchPass()
{
    Session& s = session;
    if (!robust.analysed) {
        Analyse();
        MeasureRomPulses();
        if (!robust.takes.empty())
            MergeInTakes();
    }

    ShowSeeking();

    bool more = robust.next < robust.programs.size();
    PresentRomFiles(more ? robust.programs[robust.next].headerFrame : romEverything);
    if (s.quitRequested || robust.next >= robust.programs.size()) {
        ReportLine("-----------");
        s.endOfInput = true;
        return;
    }
    FoundProgram& p = robust.programs[robust.next++];
    PresentProgram(p);
    ShowNewStatus();
    ReportLine("-----------");
}
