// run/robust_run.cpp
#include "run/robust_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "decoder/data.h"
#include "decoder/header.h"
#include "decoder/robust_blocks.h"
#include "decoder/robust_scan.h"
#include "decoder/robust_signal.h"
#include "decoder/bits.h"
#include "decoder/sync.h"
#include "files/output_file.h"
#include "input/sample_source.h"
#include "input/tap_source.h"
#include "platform/console.h"
#include "platform/files.h"
#include "recovery/recovery.h"
#include "run/driver.h"

namespace {

// The largest chance of a wrong bit among the header's that still lets its
// name and addresses be announced.
constexpr double headerDoubtLimit = 1e-3;
// A bit whose confidence is at most this is one the robust reading is unsure of.
constexpr float unsureConfidence = 6.0f;
// The share of its confidence that a bit keeps when it is the surest of
// several readings.
constexpr float combinedShare = 0.7f;

// One program as it will be reported: its bytes as read and, after a
// repair, as repaired, with what the robust decoding decided.
struct FoundProgram {
    int64_t headerFrame = 0;
    int64_t dataFrame = 0;
    std::vector<uint8_t> header;        // 31 bytes
    bool hasData = false;
    std::vector<uint8_t> data;          // as read: data bytes and the checksum
    std::vector<uint8_t> repaired;      // the data bytes after the repair
    std::vector<float> confidence;      // of the data bits as read, 8 per byte
    bool inStep = false;                // the trailer follows the data block in step
    bool fromClassic = false;
    bool trusted = false;               // to be announced as loaded or repaired
    double headerDoubt = 0;             // how likely a header bit is wrong
    RepairResult repair;
    std::string how;                    // channel and polarity
    SignalReport signal;
};

struct RobustState {
    bool analysed = false;
    std::vector<FoundProgram> programs;
    size_t next = 0;
    // The bytes handed to the header and data steps.
    const std::vector<uint8_t>* feed = nullptr;
    size_t fed = 0;
};
RobustState robust;

// Why a header has no data block, and the words for it.
enum class MissingData : uint8_t { nextHeader, recordingEnded };
const char* const missingDataTexts[] = {
    "Data block not found before the next header",
    "Data block not found before the end of the recording",
};

uint8_t FedByte()
{
    if (robust.feed == nullptr || robust.fed >= robust.feed->size())
        return 0;
    return (*robust.feed)[robust.fed++];
}

double SampleRate()
{
    int32_t rate = session.wavFormat.sampleRate;
    return rate >= 4000 ? double(rate) : 44100.0;
}

int64_t FrameCount()
{
    const Session& s = session;
    int64_t frameBytes = (s.sixteenBit ? 2 : 1) * (s.stereo ? 2 : 1);
    return InstalledProducer().size / frameBytes;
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
    p.how = how;
    p.signal = report;
    // The header has no checksum: only bits that are all clear make its
    // name and addresses safe to announce.
    for (float c : rp.header.confidence)
        p.headerDoubt += std::exp(-robustConfidenceWeight * double(c));
    if (rp.hasData) {
        p.hasData = true;
        p.dataFrame = rp.data.syncFrame;
        p.data = rp.data.bytes;
        p.confidence = rp.data.confidence;
        p.inStep = rp.data.complete && rp.data.trailerSeen;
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
    std::vector<FoundProgram> all;
    for (size_t attempt = 0; attempt < ways * candidates.size(); attempt++) {
        const Candidate& candidate = candidates[attempt / ways];
        const size_t band = attempt % 2;
        const Reading reading{widths[band], hystereses[attempt % ways / 2]};
        if (attempt % ways == 0) {
            conditioned[0] = {};
            conditioned[1] = {};
        }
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
    return found;
}

// The classic reading and the robust one differ only in bits that the
// robust one was unsure of: two ways of reading agree, and the classic
// checksum settles the rest.
bool AgreesWhereSure(const FoundProgram& p, const std::vector<uint8_t>& classic)
{
    if (p.data.size() != classic.size() || p.confidence.size() != 8 * classic.size())
        return false;
    for (size_t i = 0; i < classic.size(); i++) {
        uint8_t differ = p.data[i] ^ classic[i];
        for (int k = 0; k < 8 && differ != 0; k++)
            if ((differ & (0x80 >> k)) != 0 && p.confidence[8 * i + size_t(k)] > unsureConfidence)
                return false;
    }
    return true;
}

// How likely the classic reading is still wrong, judged with the robust
// reading's confidences: where both are unsure of two bits in one bit
// position, two wrong ones would pass the checksum together.
double ClassicChance(const FoundProgram& p, const std::vector<uint8_t>& classic)
{
    RobustBlock block;
    block.bytes = classic;
    block.confidence = p.confidence;
    block.complete = true;
    block.trailerSeen = true;
    return RepairDataBlock(block).chanceWrong;
}

FoundProgram FromClassic(const ScannedProgram& sp)
{
    FoundProgram p;
    p.headerFrame = sp.headerFrame;
    p.dataFrame = sp.dataFrame;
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
            s.bytesConsumed = stretch.first * (s.soundFileSize / std::max<int64_t>(1, frames));
            ShowProgress();
            for (FoundProgram& p : DecodeStretch(stretch.first, stretch.second, !anyTrusted)) {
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
        const int64_t together = int64_t(rate / 4405.0 * 300);
        for (size_t i = 0; i < scanned.size(); i++) {
            const ScannedProgram& sp = scanned[i];
            if (!ClassicPassed(sp) || trusted[i])
                continue;
            FoundProgram classic = FromClassic(sp);
            FoundProgram* match = nullptr;
            for (FoundProgram& p : result)
                if (std::llabs(p.headerFrame - classic.headerFrame) < together)
                    match = &p;
            if (match == nullptr) {
                if (ClassicClean(sp))
                    result.push_back(classic);
            } else if (!match->trusted && match->hasData && match->header == classic.header &&
                       AgreesWhereSure(*match, classic.data) && ClassicChance(*match, classic.data) < 1e-3) {
                *match = classic;
            }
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

void Feed(const std::vector<uint8_t>& bytes)
{
    robust.feed = &bytes;
    robust.fed = 0;
    tapeByteSource = FedByte;
}

void EndFeed()
{
    tapeByteSource = nullptr;
    robust.feed = nullptr;
}

void ReportDecision(const FoundProgram& p)
{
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
                       " (least confident of its bit position)");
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
        if (p.headerDoubt >= headerDoubtLimit)
            DetailLine("Robust: the header's bits are not all clear; the file is kept as read.");
        else if (r.passed)
            DetailLine("Robust: a chance pass is too likely; the file is kept as read.");
        ReportLine("  Hard recovery was unsuccessful");
    }
}

void PresentProgram(const FoundProgram& p)
{
    Session& s = session;
    s.blockSynced = false;
    s.bitErrorSeen = false;
    s.samplePos = p.headerFrame;
    int64_t headerAt = ShownFramePosition(s.samplePos);
    DetailLine("Header found at " + NumberText(headerAt) + ".");
    NoteHeader(s.samplePos, headerAt);
    ReportDecision(p);
    Feed(p.header);
    bool headerRead = ReadHeader();
    EndFeed();
    if (!headerRead || s.outputOpen)
        NoteHeaderFields(s.outputOpen ? s.outputName.text : std::string());
    if (!headerRead) {
        ReportLine(s.lastError);
        NoteHeaderFailure();
    } else if (!p.hasData) {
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
        Feed(bytes);
        bool loaded = LoadData();
        EndFeed();
        // A block that passes its checksum by chance too easily is saved as
        // read and reported as failed, as if its checksum had not matched.
        bool doubtful = !p.trusted && p.repair.passed && p.repair.changes.empty() && !p.fromClassic;
        bool checksumRead = s.byteIndex >= s.programSize;
        if (doubtful && checksumRead) {
            loaded = false;
            s.lastError = "Failed checksum";
        }
        NoteDataEnd(s.samplePos, loaded);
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
    }
    if (headerRead || !(s.lastError == "Error whilst reading header"))
        s.outputName = "";
}

} // namespace

void ResetRobustRun() { robust = RobustState{}; }

void RobustSearchPass()
{
    Session& s = session;
    if (!robust.analysed)
        Analyse();

    ShowSeeking();

    if (s.quitRequested || robust.next >= robust.programs.size()) {
        ReportLine("-----------");
        s.endOfInput = true;
        return;
    }
    size_t programsBefore = s.record.programs.size();
    PresentProgram(robust.programs[robust.next++]);
    ShowNewStatus(programsBefore);
    ReportLine("-----------");
}
