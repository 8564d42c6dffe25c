// decoder/robust_programs.cpp
#include "decoder/robust_programs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/text.h"

namespace {

// The share of its confidence that a bit keeps when several readings of one
// recording are taken together: they see the same noise, so their surest
// reading of a bit is surer by chance than one reading alone.
constexpr float combinedShare = 0.85f;
// The header's bytes that count: the two addresses, then the name.
constexpr size_t headerAddressBytes = 4;
constexpr size_t headerNameFirst = 5;
constexpr size_t headerNameBytes = 16;

// How far readings of one recording together lean towards a 1 for each of
// their bits: the surest of them that read a 1 less the surest that read a
// 0. Readings of one recording share its noise, so their confidences do not
// add up; where they disagree, the bit is as unsure as their surest readings
// make it.
void SurestLeaning(const std::vector<const std::vector<uint8_t>*>& bytes,
                   const std::vector<const std::vector<float>*>& confidences, std::vector<uint8_t>& outBytes,
                   std::vector<float>& outConfidence)
{
    outBytes.assign(bytes[0]->size(), 0);
    outConfidence.assign(confidences[0]->size(), 0.0f);
    for (size_t bit = 0; bit < outConfidence.size(); bit++) {
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        float one = 0, zero = 0;
        for (size_t r = 0; r < bytes.size(); r++) {
            float confidence = (*confidences[r])[bit];
            if ((*bytes[r])[bit / 8] & mask)
                one = std::max(one, confidence);
            else
                zero = std::max(zero, confidence);
        }
        if (one > zero)
            outBytes[bit / 8] |= mask;
        outConfidence[bit] = std::fabs(one - zero) * combinedShare;
    }
}

// How likely a bit of the header's addresses or name is wrong, and that share
// of it that lies in the name.
void HeaderDoubts(const std::vector<float>& confidence, double& headerDoubt, double& nameDoubt)
{
    // The header has no checksum: only bits that are all clear make its
    // name and addresses safe to announce. The bytes that neither the file
    // nor its name take (the one between the addresses and the name, the
    // filler behind the name) do not count.
    headerDoubt = 0;
    nameDoubt = 0;
    for (size_t k = 0; k < confidence.size(); k++) {
        size_t byte = k / 8;
        double doubt = std::exp(-robustConfidenceWeight * double(confidence[k]));
        if (byte < headerAddressBytes)
            headerDoubt += doubt;
        else if (byte >= headerNameFirst && byte < headerNameFirst + headerNameBytes)
            nameDoubt += doubt;
    }
    headerDoubt += nameDoubt;
}

} // namespace

double ChanceRight(const FoundProgram& p)
{
    if (p.header.size() != robustHeaderBytes || !p.hasData || !p.repair.passed)
        return 0;
    // A block that fails its checksum is kept as read unless its repair is
    // trusted: then the file is surely wrong.
    if (!p.repair.changes.empty() && !RepairTrusted(p.repair))
        return 0;
    return (1.0 - std::min(1.0, p.repair.chanceWrong)) * std::exp(-p.headerDoubt);
}

double ScoreOf(const FoundProgram& p)
{
    double score = p.header.size() == robustHeaderBytes ? 1.0 : 0.0;
    if (p.hasData) {
        score += 1.0;
        if (p.trusted)
            score += 10.0 + (p.repair.changes.empty() ? 0.5 : 0.0);
        // Between readings that are not trusted, the one whose file is the
        // likeliest to be right as a whole, header and data; the readings
        // whose files are surely wrong by the checksum's, the surest first.
        score += 2.0 * ChanceRight(p);
        if (p.repair.passed)
            score += 0.01;
        score -= 0.01 * std::min(1.0, p.repair.chanceWrong);
    }
    score -= 0.01 * std::min(1.0, p.headerDoubt);
    return score;
}

namespace {

// A program from a robust reading, its data block repaired in `work` (the
// reading's own block, or a copy of it): everything else is taken from the
// reading before the repair changes `work`.
FoundProgram Made(const RobustProgram& rp, RobustBlock& work, const std::string& how, const SignalReport& report)
{
    FoundProgram p;
    p.headerFrame = rp.header.syncFrame;
    p.header = rp.header.bytes;
    p.headerConfidence = rp.header.confidence;
    p.how = how;
    p.signal = report;
    HeaderDoubts(rp.header.confidence, p.headerDoubt, p.nameDoubt);
    if (rp.hasData) {
        p.hasData = true;
        p.dataFrame = rp.data.syncFrame;
        p.dataEndFrame = rp.data.endFrame;
        p.data = rp.data.bytes;
        p.confidence = rp.data.confidence;
        p.beyond = rp.data.beyond;
        p.inStep = rp.data.complete && rp.data.trailerSeen;
        p.lostBits = rp.data.slipRisk;
        p.repair = RepairDataBlock(work);
        p.trusted = RepairTrusted(p.repair) && p.headerDoubt < headerDoubtLimit;
        p.repaired = work.bytes;
        if (!p.repaired.empty())
            p.repaired.pop_back();   // the checksum byte is not part of the file
    }
    return p;
}

} // namespace

FoundProgram FromRobust(const RobustProgram& rp, const std::string& how, const SignalReport& report)
{
    RobustBlock copy;
    if (rp.hasData)
        copy = rp.data;
    return Made(rp, copy, how, report);
}

FoundProgram FromRobust(RobustProgram&& rp, const std::string& how, const SignalReport& report)
{
    FoundProgram p = Made(rp, rp.data, how, report);
    rp = {};
    return p;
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

// Where no reading of a program is good enough alone, the readings whose
// blocks stayed in step are taken together, bit by bit by their surest
// readings (SurestLeaning). A bit that one reading got wrong is often one
// that another read clearly; the repair then sees the rest.
void CombineReadings(std::vector<FoundProgram>& all, size_t from, size_t to, size_t best)
{
    std::vector<const std::vector<uint8_t>*> bytes;
    std::vector<const std::vector<float>*> confidences;
    for (size_t k = from; k < to; k++) {
        const FoundProgram& p = all[k];
        if (p.hasData && p.inStep && p.header == all[best].header && p.data.size() == all[best].data.size() &&
            p.confidence.size() == 8 * p.data.size()) {
            bytes.push_back(&p.data);
            confidences.push_back(&p.confidence);
        }
    }
    if (bytes.size() < 2)
        return;
    RobustBlock block;
    block.complete = true;
    block.trailerSeen = true;
    SurestLeaning(bytes, confidences, block.bytes, block.confidence);
    // It stands in for the best reading: its header, trailer and signal.
    FoundProgram combined = all[best];
    combined.data = block.bytes;
    combined.confidence = block.confidence;
    combined.repair = RepairDataBlock(block);
    combined.trusted = RepairTrusted(combined.repair) && combined.headerDoubt < headerDoubtLimit;
    combined.repaired = block.bytes;
    combined.repaired.pop_back();
    combined.how = "the surest bits of " + NumberText(uint32_t(bytes.size())).text + " readings";
    if (ScoreOf(combined) > ScoreOf(all[best]))
        all[best] = combined;
}

namespace {

// A character of the name that no name is made of: a control code.
bool UnlikelyNameCharacter(uint8_t c)
{
    return (c & 0x7f) < 0x20;
}

// The readings of one recording see the same noise: where the smearing of a
// change of bits makes them all read a byte the same wrong way, the surest
// of them is no surer of it than the rest. A name character that no name is
// made of is therefore only as sure as the least sure reading of each of its
// bits (none where a reading read the bit the other way).
void WeakestForUnlikelyNames(const std::vector<const std::vector<uint8_t>*>& bytes,
                             const std::vector<const std::vector<float>*>& confidences,
                             const std::vector<uint8_t>& header, std::vector<float>& confidence)
{
    for (size_t byte = headerNameFirst; byte < headerNameFirst + headerNameBytes; byte++) {
        if (!UnlikelyNameCharacter(header[byte]))
            continue;
        for (size_t bit = 8 * byte; bit < 8 * byte + 8; bit++) {
            const uint8_t mask = uint8_t(0x80 >> (bit % 8));
            for (size_t r = 0; r < bytes.size(); r++) {
                bool same = ((*bytes[r])[byte] & mask) == (header[byte] & mask);
                confidence[bit] = same ? std::min(confidence[bit], (*confidences[r])[bit]) : 0.0f;
                if (!same)
                    break;
            }
        }
    }
}

} // namespace

void TakeSurestHeader(FoundProgram& p, const std::vector<HeaderLook>& readings)
{
    if (p.fromClassic || p.header.size() != robustHeaderBytes || p.headerDoubt < headerDoubtLimit)
        return;
    std::vector<const std::vector<uint8_t>*> bytes;
    std::vector<const std::vector<float>*> confidences;
    for (const HeaderLook& r : readings)
        if (r.bytes.size() == robustHeaderBytes && r.confidence.size() == 8 * robustHeaderBytes) {
            bytes.push_back(&r.bytes);
            confidences.push_back(&r.confidence);
        }
    if (bytes.size() < 2)
        return;
    std::vector<uint8_t> header;
    std::vector<float> confidence;
    SurestLeaning(bytes, confidences, header, confidence);
    WeakestForUnlikelyNames(bytes, confidences, header, confidence);
    double headerDoubt = 0, nameDoubt = 0;
    HeaderDoubts(confidence, headerDoubt, nameDoubt);
    // The data block was read at the length of the program's own header.
    if (headerDoubt >= p.headerDoubt || HeaderProgramSize(header.data()) != HeaderProgramSize(p.header.data()))
        return;
    p.header = header;
    p.headerConfidence = confidence;
    p.headerDoubt = headerDoubt;
    p.nameDoubt = nameDoubt;
    p.trusted = p.hasData && RepairTrusted(p.repair) && p.headerDoubt < headerDoubtLimit;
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

bool VerdictDoubtful(RobustVerdict verdict)
{
    return verdict == RobustVerdict::loadedDoubtful || verdict == RobustVerdict::dataGoodHeaderDoubtful ||
           verdict == RobustVerdict::dataGoodNameDoubtful;
}

// A block whose checksum matches as read, in step with its trailer and under
// a clear header, is loaded even where unsure bits could cancel, unless that
// is too likely; then, and under a doubtful header, it is saved as read and
// reported as failed, as if its checksum had not matched.
AsReadJudgement JudgeAsRead(const FoundProgram& p)
{
    AsReadJudgement judgement;
    bool asRead = !p.fromClassic && p.repair.passed && p.repair.changes.empty();
    judgement.loose = asRead && !p.trusted && p.inStep && p.headerDoubt < headerDoubtLimit &&
                      p.repair.chanceWrong < asReadPassLimit;
    judgement.doubtful = asRead && !p.trusted && !judgement.loose;
    return judgement;
}

RobustRepairOutcome RepairOutcomeOf(const FoundProgram& p)
{
    const RepairResult& r = p.repair;
    if (p.trusted)
        return r.changes.size() == 1 ? RobustRepairOutcome::easy : RobustRepairOutcome::hard;
    // The data block is good once repaired; only the header is in doubt.
    if (p.headerDoubt >= headerDoubtLimit && RepairTrusted(r) && !r.changes.empty())
        return RobustRepairOutcome::dataGoodHeaderDoubtful;
    if (p.headerDoubt >= headerDoubtLimit)
        return RobustRepairOutcome::headerDoubtful;
    if (r.passed)
        return RobustRepairOutcome::chancePass;
    return RobustRepairOutcome::failed;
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
    r.confidence = KeptFrom(p.packed.codes.empty() ? p.confidence : UnpackConfidences(p.packed));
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
    // The takes keep no end of their data blocks: the start stands for it.
    p.dataEndFrame = p.dataFrame;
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

namespace {

// Where the takes combined are not to be trusted, a take whose data block
// passes its checksum as read is judged under the combined header instead
// (a take that lost its header, or read it unclearly, is judged as it would
// be under a clear one): taken when it is then trusted, or when the
// combination fails its checksum as read, since its bytes are the likelier.
// Gives the take whose reading was taken (-1: none).
int PreferPassingReading(const MergedProgram& m, const std::vector<TakeResult>& takes, FoundProgram& p)
{
    int chosen = -1;
    const bool combinedPasses = p.repair.passed && p.repair.changes.empty();
    for (size_t t = 0; t < m.readingOf.size(); t++) {
        if (m.readingOf[t] < 0 || !m.combined.hasData)
            continue;
        const TakeReading& r = takes[t].readings[size_t(m.readingOf[t])];
        uint8_t syndrome = 0;
        for (uint8_t b : r.data)
            syndrome ^= b;
        if (!r.hasData || r.data.size() != m.combined.data.bytes.size() || syndrome != 0)
            continue;
        RobustProgram rp = m.combined;
        rp.data.bytes = r.data;
        rp.data.confidence = Unkept(r.confidence);
        rp.data.complete = true;
        rp.data.trailerSeen = r.inStep;
        rp.data.trailerAskew = false;
        rp.data.slipRisk = !r.inStep;
        FoundProgram q = FromReading(rp, nullptr, m.headerFrame);
        q.how = r.how;
        q.signal = r.signal;
        const bool better = q.trusted || (!combinedPasses && q.repair.chanceWrong < p.repair.chanceWrong) ||
                            (!combinedPasses && !(p.repair.passed && p.repair.changes.empty()));
        if (better && (!p.trusted || q.trusted)) {
            p = q;
            chosen = int(t);
            if (p.trusted)
                return chosen;
        }
    }
    return chosen;
}

} // namespace

FoundProgram ChooseMerged(const MergedProgram& m, const std::vector<FoundProgram>& programs,
                          const std::vector<TakeResult>& takes)
{
    size_t holding = 0;
    for (int r : m.readingOf)
        holding += r >= 0;
    FoundProgram p;
    std::vector<int> decided = m.decidedBits;
    if (holding == 1 && m.readingOf[0] >= 0)
        p = programs[size_t(m.readingOf[0])];
    else if (m.standing == 0)
        p = programs[size_t(m.readingOf[0])];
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
        if (!p.trusted) {
            const int chosen = PreferPassingReading(m, takes, p);
            if (chosen >= 0)
                decided = DecidedByReading(m, takes, size_t(chosen));
        }
    }
    if (!m.conflicting.empty()) {
        // Two passes that disagree: neither is taken. The file holds the
        // first of them as read, with a failed status.
        size_t t = size_t(m.conflicting[0]);
        p = t == 0 ? programs[size_t(m.readingOf[0])]
                   : FromReading(m.combined, &takes[t].readings[size_t(m.readingOf[t])], m.headerFrame);
        p.trusted = false;
        if (p.fromClassic)
            p.how = "the classic decoding's reading";
        p.fromClassic = false;
        p.repair.chanceWrong = 1;
    }
    for (size_t t = 0; t < m.readingOf.size(); t++)
        if (m.readingOf[t] >= 0)
            p.takeUse.push_back({int(t) + 1, decided.empty() ? 0 : decided[t], m.standing == int(t),
                                 std::find(m.conflicting.begin(), m.conflicting.end(), int(t)) !=
                                     m.conflicting.end()});
    return p;
}

namespace {

// Every field below is written and read: a field added to the records must
// be added here too (the sizes catch the records growing on this platform).
static_assert(sizeof(void*) != 8 || sizeof(FoundProgram) == 464, "FoundProgram changed: update its encoding");
static_assert(sizeof(RepairResult) == 40 && sizeof(SignalReport) == 24 && sizeof(TakeUseNote) == 12,
              "a record of FoundProgram changed: update its encoding");

struct Writer {
    std::string& out;
    template <typename T> void Plain(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    template <typename T> void List(const std::vector<T>& values)
    {
        Plain(uint64_t(values.size()));
        if (!values.empty())
            out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    void Text(const std::string& text)
    {
        Plain(uint64_t(text.size()));
        out.append(text);
    }
};

struct Reader {
    const std::string& in;
    size_t& at;
    bool ok = true;
    template <typename T> void Plain(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        ok = ok && in.size() - at >= sizeof value;
        if (ok) {
            std::memcpy(&value, in.data() + at, sizeof value);
            at += sizeof value;
        }
    }
    template <typename T> void List(std::vector<T>& values)
    {
        uint64_t count = 0;
        Plain(count);
        ok = ok && count <= (in.size() - at) / sizeof(T);
        if (!ok)
            return;
        values.resize(size_t(count));
        if (count > 0)
            std::memcpy(values.data(), in.data() + at, size_t(count) * sizeof(T));
        at += size_t(count) * sizeof(T);
    }
    void Text(std::string& text)
    {
        uint64_t count = 0;
        Plain(count);
        ok = ok && count <= in.size() - at;
        if (!ok)
            return;
        text.assign(in, at, size_t(count));
        at += size_t(count);
    }
};

// One program's fields in one order, for writing and for reading.
template <typename Coder, typename Program> bool CodeProgram(Coder& c, Program& p)
{
    c.Plain(p.headerFrame);
    c.Plain(p.dataFrame);
    c.Plain(p.dataEndFrame);
    c.List(p.header);
    c.List(p.headerConfidence);
    c.Plain(p.hasData);
    c.List(p.data);
    c.List(p.repaired);
    c.List(p.confidence);
    c.List(p.beyond);
    c.Plain(p.inStep);
    c.Plain(p.lostBits);
    c.Plain(p.fromClassic);
    c.Plain(p.classicRepair);
    c.Plain(p.confirmed);
    c.Plain(p.trusted);
    c.Plain(p.headerDoubt);
    c.Plain(p.nameDoubt);
    c.Plain(p.verdict);
    c.Plain(p.repair.passed);
    c.Plain(p.repair.chanceWrong);
    c.List(p.repair.changes);
    c.Text(p.how);
    c.Plain(p.signal);
    c.Text(p.takesNote);
    c.Text(p.takesConflict);
    c.List(p.takeUse);
    c.List(p.packed.values);
    c.List(p.packed.codes);
    c.List(p.packed.others);
    return true;
}

} // namespace

PackedConfidences PackConfidences(const std::vector<float>& confidence)
{
    PackedConfidences packed;
    packed.codes.resize(confidence.size());
    // The values by their bits (so that -0 and +0 stay apart), in a table of
    // twice the room; the first 255 values met get codes.
    constexpr size_t slots = 512;
    uint32_t keys[slots];
    uint8_t codes[slots];
    bool used[slots] = {};
    for (size_t k = 0; k < confidence.size(); k++) {
        uint32_t key = 0;
        std::memcpy(&key, &confidence[k], sizeof key);
        size_t slot = (key * 2654435761u) >> 23;
        while (used[slot] && keys[slot] != key)
            slot = (slot + 1) % slots;
        if (!used[slot] && packed.values.size() < packedOther) {
            used[slot] = true;
            keys[slot] = key;
            codes[slot] = uint8_t(packed.values.size());
            packed.values.push_back(confidence[k]);
        }
        if (used[slot]) {
            packed.codes[k] = codes[slot];
        } else {
            packed.codes[k] = packedOther;
            packed.others.push_back(confidence[k]);
        }
    }
    packed.others.shrink_to_fit();
    return packed;
}

std::vector<float> UnpackConfidences(const PackedConfidences& packed)
{
    std::vector<float> confidence(packed.codes.size());
    size_t other = 0;
    for (size_t k = 0; k < confidence.size(); k++)
        confidence[k] = packed.codes[k] != packedOther ? packed.values[packed.codes[k]] : packed.others[other++];
    return confidence;
}

void PackProgram(FoundProgram& p)
{
    if (p.confidence.empty())
        return;
    p.packed = PackConfidences(p.confidence);
    std::vector<float>().swap(p.confidence);
}

void UnpackProgram(FoundProgram& p)
{
    if (p.packed.codes.empty())
        return;
    p.confidence = UnpackConfidences(p.packed);
    p.packed = {};
}

void AppendEncodedPrograms(std::string& out, const std::vector<FoundProgram>& programs)
{
    Writer w{out};
    w.Plain(uint64_t(programs.size()));
    for (const FoundProgram& p : programs)
        CodeProgram(w, p);
}

bool DecodeProgramsAt(const std::string& in, size_t& at, std::vector<FoundProgram>& programs)
{
    Reader r{in, at};
    uint64_t count = 0;
    r.Plain(count);
    programs.clear();
    for (uint64_t k = 0; k < count && r.ok; k++) {
        FoundProgram p;
        CodeProgram(r, p);
        if (r.ok)
            programs.push_back(std::move(p));
    }
    return r.ok;
}
