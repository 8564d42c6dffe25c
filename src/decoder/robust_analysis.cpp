// decoder/robust_analysis.cpp
#include "decoder/robust_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/robust_choice.h"
#include "decoder/robust_scan.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/stream_meter.h"

namespace {

// The classic decoding's blocks are found again, and stretches are decoded
// again, from this many long cycles before a block's sync at the slowest
// speed (a copy this much slower than the right speed).
constexpr double syncLongCycles = 90;
constexpr double slowestSpeed = 1.3;
// How often the stretches are made anew when a robust header shows that the
// classic decoding read a data block that was another program's.
constexpr int mostRounds = 4;

using Span = std::pair<int64_t, int64_t>;

// The stretches left to the robust decoding: all but the blocks that the
// classic decoding read cleanly, the stretch between such a header and its
// data block included. Those programs go to `result` as they stand.
std::vector<Span> OpenStretches(const std::vector<ScannedProgram>& scanned, const ClassicTrust& trust,
                                int64_t syncSpan, int64_t frames, std::vector<FoundProgram>& result)
{
    std::vector<Span> covered;
    for (size_t i = 0; i < scanned.size(); i++) {
        if (!trust.trusted[i])
            continue;
        covered.push_back({scanned[i].headerFrame - syncSpan, scanned[i].headerEndFrame});
        covered.push_back({scanned[i].dataFrame - syncSpan, scanned[i].dataEndFrame});
        result.push_back(FromClassic(scanned[i]));
    }
    std::sort(covered.begin(), covered.end());
    std::vector<Span> open;
    int64_t at = 0;
    for (const auto& c : covered) {
        if (c.first > at)
            open.push_back({at, c.first});
        at = std::max(at, c.second);
    }
    if (frames > at)
        open.push_back({at, frames});
    return open;
}

// A stretch between programs that the classic decoding read cleanly, in
// which it sees no block sync at all, holds pilot, gaps and silence; one
// between such a header and its data block holds no other header, or the
// data block was borrowed. False for those: nothing to decode there.
bool MayHoldBlock(const Span& stretch, const std::vector<ScannedProgram>& scanned, const ClassicTrust& trust,
                  int64_t syncSpan)
{
    int inside = -1;
    for (size_t i = 0; i < scanned.size(); i++)
        if (trust.trusted[i] && stretch.first >= scanned[i].headerEndFrame && stretch.second <= scanned[i].dataFrame)
            inside = int(i);
    if (inside >= 0) {
        int64_t header = ProbeSync(stretch.first, scanned[size_t(inside)].dataFrame, 1);
        return !(header < 0 || header > scanned[size_t(inside)].dataFrame);
    }
    int64_t data = ProbeSync(stretch.first, stretch.second + syncSpan, 0);
    return !(data < 0 || data - syncSpan / 2 >= stretch.second);
}

// Whether the stretch holds the whole stream of samples of a recording
// (not of a tape image), whose first sample starts a frame counted from
// the file's first byte; `first` is then that frame.
bool WholeStream(const RobustLayout& layout, const Span& stretch, int64_t& first)
{
    const int64_t frameBytes = SessionLayout().BytesPerFrame(), start = StreamSampleStart(InstalledProducer());
    first = start / frameBytes;
    return !layout.exactPulses && start % frameBytes == 0 && stretch.first <= first && stretch.second >= layout.frames;
}

// A recording whose samples, all of them, lie too close together for the
// cycle meter to find a cycle holds no tape in the C64's own format: the
// pulses that the classic decoding logged for it (noise about a silence)
// are let go, so that nothing measures that stream again to find them.
void LetGoOfFlatPulses(const RobustLayout& layout, const StretchSpread& spread)
{
    if (spread.frames == layout.frames - spread.from && SpreadMakesNoCycle(spread.samples))
        LoggedRomPulses().clear();
}

// The programs of one stretch, piece by piece; `quit` rises when a quit
// comes. Pieces that overlap read a program twice: the better reading stands.
// Where the events can, the pieces are decoded beside this first; the rest
// here in turn. Either way they are taken in their order.
std::vector<FoundProgram> DecodeOpenStretch(const RobustLayout& layout, const RobustEvents& events,
                                            const Span& stretch, bool lookEverywhere, int64_t together, bool& quit)
{
    std::vector<FoundProgram> decoded;
    StretchSpread spread;
    const bool whole = WholeStream(layout, stretch, spread.from);
    const std::vector<Span> pieces = Pieces(layout, events, stretch.first, stretch.second, whole ? &spread : nullptr);
    if (whole && !session.stop.quitRequested)
        LetGoOfFlatPulses(layout, spread);
    quit = quit || session.stop.quitRequested;
    std::vector<std::vector<FoundProgram>> byPiece(pieces.size());
    std::vector<bool> done(pieces.size(), false);
    if (!quit && events.decodePieces != nullptr && pieces.size() > 1)
        events.decodePieces(layout, pieces, lookEverywhere, byPiece, done);
    // After a quit, the pieces decoded before it still count, up to the
    // first one that was not.
    for (size_t k = 0; k < pieces.size(); k++) {
        if (!done[k]) {
            if (quit)
                break;
            events.reached(pieces[k].first);
            if (events.quitAsked()) {
                quit = true;
                break;
            }
            byPiece[k] = DecodeStretch(layout, events, pieces[k].first, pieces[k].second, lookEverywhere);
        }
        for (FoundProgram& p : byPiece[k]) {
            bool again = false;
            for (FoundProgram& q : decoded)
                if (std::llabs(q.headerFrame - p.headerFrame) < together) {
                    again = true;
                    if (ScoreOf(p) > ScoreOf(q))
                        q = p;
                }
            if (!again)
                decoded.push_back(std::move(p));
        }
        byPiece[k] = {};
        quit = quit || session.stop.quitRequested;
    }
    return decoded;
}

// A header inside a program read by the classic decoding means that its
// data block was another program's: that program is no longer trusted.
// True when one was.
bool UntrustBorrowed(const FoundProgram& p, const std::vector<ScannedProgram>& scanned, ClassicTrust& trust)
{
    bool changed = false;
    for (size_t i = 0; i < scanned.size(); i++) {
        if (trust.trusted[i] && p.headerFrame > scanned[i].headerEndFrame && p.headerFrame < scanned[i].dataFrame) {
            trust.trusted[i] = false;
            changed = true;
        }
    }
    return changed;
}

} // namespace

RobustAnalysis AnalyseRecording(const RobustLayout& layout, const RobustEvents& events)
{
    std::vector<ScannedProgram> scanned = ScanClassic();
    bool quit = session.stop.quitRequested;
    const int64_t syncSpan = int64_t(syncLongCycles * layout.sampleRate / oneCycleHz * slowestSpeed);
    const int64_t together = int64_t(ZeroGuess(layout) * sameProgramZeroCycles);
    ClassicTrust trust = TrustOfClassic(scanned);

    std::vector<FoundProgram> result;
    for (int round = 0; round < mostRounds && !quit; round++) {
        result.clear();
        bool changed = false;
        for (const Span& stretch : OpenStretches(scanned, trust, syncSpan, layout.frames, result)) {
            if (quit)
                break;
            if (trust.anyTrusted) {
                if (!MayHoldBlock(stretch, scanned, trust, syncSpan))
                    continue;
                quit = session.stop.quitRequested;
            }
            for (FoundProgram& p : DecodeOpenStretch(layout, events, stretch, !trust.anyTrusted, together, quit)) {
                changed = UntrustBorrowed(p, scanned, trust) || changed;
                result.push_back(std::move(p));
            }
        }
        if (!changed)
            break;
    }
    WeighClassicReadings(scanned, trust, together, result);
    std::sort(result.begin(), result.end(),
              [](const FoundProgram& a, const FoundProgram& b) { return a.headerFrame < b.headerFrame; });
    RobustAnalysis analysis;
    analysis.programs = std::move(result);
    analysis.quit = quit;
    return analysis;
}
