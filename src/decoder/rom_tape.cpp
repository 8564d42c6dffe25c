// decoder/rom_tape.cpp
#include "decoder/rom_tape.h"

#include <algorithm>
#include <cmath>

#include "decoder/robust_blocks.h"

namespace {

// The pulse classes against the short pulse of a leader: the nominal
// lengths are 30h, 42h and 56h units, so medium is 1.375 and long 1.79
// shorts; the bounds lie halfway, and far outside the three nothing counts.
constexpr double shortMediumBound = 1.1875;
constexpr double mediumLongBound = 1.583;
constexpr double shortestShort = 0.6;
constexpr double longestLong = 2.3;
// A leader: this many pulses in a row, each close to their running mean.
constexpr size_t leastLeader = 40;
constexpr double leaderSpread = 0.15;
// Pulses of a byte: marker, 8 data bits and the check bit, two each.
constexpr size_t pulsesPerByte = 20;
// A byte's length in shorts: long + medium + 9 bits of short + medium.
constexpr double byteShorts = 1.79 + 1.375 + 9 * 2.375;
// Short pulses in a row that end a copy where a byte marker was expected.
constexpr int leaderAgain = 8;
// The second copy follows the first after about 79 shorts.
constexpr double copyGapShorts = 400;
// A byte erased in the vote: its bits where the copies agree are probably
// right, its other bits are unknown; bytes a copy gave cleanly are sure.
constexpr float agreedConfidence = 3.0f;
constexpr float oneCopyConfidence = 25.0f;     // passed its check bit in one copy
constexpr float twoCopyConfidence = 40.0f;     // passed in both, alike
// The largest number of bytes where the copies disagree cleanly that the
// checksum chooses among by trying every combination.
constexpr size_t mostConflicts = 12;

enum PulseClass : uint8_t { shortPulse, mediumPulse, longPulse, otherPulse };

struct Classes {
    double shortLength = 0;
    PulseClass Of(uint32_t length) const
    {
        double l = double(length);
        if (l < shortestShort * shortLength || l > longestLong * shortLength)
            return otherPulse;
        if (l < shortMediumBound * shortLength)
            return shortPulse;
        if (l < mediumLongBound * shortLength)
            return mediumPulse;
        return longPulse;
    }
};

// One byte of one copy as read.
struct CopyByte {
    uint8_t value = 0;
    uint8_t readBits = 0;     // the data bits whose pulse pair was valid
    bool checkRead = false;
    bool checkBit = false;
    bool marker = false;      // it was reached at all
    bool Passed() const
    {
        if (readBits != 0xFF || !checkRead)
            return false;
        int ones = __builtin_popcount(value) + (checkBit ? 1 : 0);
        return (ones & 1) == 1;
    }
};

struct CopyRead {
    int copy = 0;                 // 1 or 2, 0 when no countdown byte told
    int64_t start = 0;            // the first byte marker's start
    int64_t end = 0;
    std::vector<CopyByte> bytes;  // payload and checksum, behind the countdown
    bool endMarker = false;
};

bool Contiguous(const RomPulse* p, size_t i)
{
    return i == 0 || p[i].end - int64_t(p[i].length) == p[i - 1].end;
}

// The leader that starts at or after `from`: true with `at` on its first
// pulse behind it and the classes from its mean.
bool FindLeader(const RomPulse* p, size_t count, size_t& from, Classes& classes)
{
    size_t runStart = from;
    double sum = 0;
    for (size_t i = from; i < count; i++) {
        size_t run = i - runStart;
        double mean = run > 0 ? sum / double(run) : 0;
        bool fits = run > 0 && Contiguous(p, i) && std::fabs(double(p[i].length) - mean) <= leaderSpread * mean;
        if (!fits) {
            if (run >= leastLeader) {
                classes.shortLength = mean;
                from = i;
                return true;
            }
            runStart = i;
            sum = 0;
        }
        sum += double(p[i].length);
    }
    size_t run = count - runStart;
    if (run >= leastLeader) {
        classes.shortLength = sum / double(run);
        from = count;
        return true;
    }
    from = count;
    return false;
}

// The bit of a pulse pair, -1 if it is none.
int PairBit(PulseClass a, PulseClass b)
{
    if (a == shortPulse && b == mediumPulse)
        return 0;
    if (a == mediumPulse && b == shortPulse)
        return 1;
    return -1;
}

// Reads one copy from `i` (behind a leader). `i` ends behind it.
// The pulses of a copy with their classes; past the end, other pulses.
struct CopyPulses {
    const RomPulse* p;
    size_t count;
    const Classes& classes;
    PulseClass Of(size_t k) const { return k < count ? classes.Of(p[k].length) : otherPulse; }
};

// The nine bits behind a byte marker at pulse i: eight data bits, least
// significant first, and the check bit; a byte whose pulses break off
// counts as unread.
CopyByte ReadMarkedByte(const CopyPulses& c, size_t i)
{
    CopyByte byte;
    byte.marker = true;
    bool broken = false;
    for (int bit = 0; bit < 9; bit++) {
        size_t k = i + 2 + 2 * size_t(bit);
        broken = broken || !Contiguous(c.p, k) || !Contiguous(c.p, k + 1);
        int value = PairBit(c.Of(k), c.Of(k + 1));
        if (value < 0)
            continue;
        if (bit < 8) {
            byte.readBits |= uint8_t(1 << bit);
            byte.value |= uint8_t(value << bit);
        } else {
            byte.checkRead = true;
            byte.checkBit = value == 1;
        }
    }
    if (broken)
        byte.readBits = 0, byte.checkRead = false;
    return byte;
}

// Out of step at pulse i: a leader again ends the copy, else the next
// marker within two bytes' pulses is where reading goes on. False when the
// copy ends here.
bool FindNextMarker(const CopyPulses& c, size_t& i)
{
    int shorts = 0;
    size_t k = i;
    while (k < c.count && c.Of(k) == shortPulse && shorts < leaderAgain)
        k++, shorts++;
    if (shorts >= leaderAgain)
        return false;
    size_t limit = std::min(c.count, i + 2 * pulsesPerByte);
    size_t next = i + 1;
    while (next + 1 < limit && !(c.Of(next) == longPulse && c.Of(next + 1) != longPulse))
        next++;
    if (next + 1 >= limit)
        return false;
    i = next;
    return true;
}

// The countdown at the copy's start tells which copy it is and where the
// payload begins.
void TakeCountdown(const std::vector<CopyByte>& raw, int64_t first, CopyRead& copy)
{
    for (size_t j = 0; j < raw.size() && j < 9; j++) {
        const CopyByte& b = raw[j];
        uint8_t low = b.value & 0x7F;
        if (!b.Passed() || low < 1 || low > 9)
            continue;
        size_t payload = j + low;
        copy.copy = (b.value & 0x80) ? 1 : 2;
        copy.start = first;
        if (payload <= raw.size())
            copy.bytes.assign(raw.begin() + long(payload), raw.end());
        break;
    }
}

CopyRead ReadCopy(const RomPulse* p, size_t count, size_t& i, const Classes& classes)
{
    const CopyPulses c{p, count, classes};
    CopyRead copy;
    std::vector<CopyByte> raw;
    std::vector<int64_t> starts;
    double byteLength = byteShorts * classes.shortLength;
    int inStepBytes = 0;
    // Skip to the first long pulse (the leader's last shorts may be uneven).
    while (i < count && c.Of(i) == shortPulse && Contiguous(p, i))
        i++;
    int64_t first = -1;
    while (i + 1 < count) {
        PulseClass a = c.Of(i), b = c.Of(i + 1);
        if (a == longPulse && b == shortPulse && Contiguous(p, i + 1)) {
            copy.endMarker = true;
            copy.end = p[i + 1].end;
            i += 2;
            break;
        }
        bool inStep = Contiguous(p, i) || first < 0;
        if (a == longPulse && b == mediumPulse && inStep && i + pulsesPerByte <= count) {
            int64_t start = p[i].end - int64_t(p[i].length);
            if (first < 0)
                first = start;
            // Bytes lost in a stretch without markers count by their time,
            // the byte's length taken from the bytes in step so far.
            size_t index = 0;
            if (!raw.empty()) {
                double spacing = double(start - starts.back());
                long long steps = std::llround(spacing / byteLength);
                index = raw.size() - 1 + size_t(std::max(1LL, steps));
                if (steps == 1) {
                    inStepBytes++;
                    byteLength += (spacing - byteLength) / double(std::min(inStepBytes, 64));
                }
            }
            raw.resize(index, CopyByte{});
            raw.push_back(ReadMarkedByte(c, i));
            starts.resize(index, 0);
            starts.push_back(start);
            copy.end = p[i + pulsesPerByte - 1].end;
            i += pulsesPerByte;
            continue;
        }
        if (first < 0 && a == otherPulse)
            break;
        if (first < 0 || !FindNextMarker(c, i))
            break;
    }
    TakeCountdown(raw, first, copy);
    return copy;
}

uint8_t XorOf(const std::vector<uint8_t>& bytes, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; i++)
        x ^= bytes[i];
    return x;
}

// The vote of two copies (either may be missing).
// The length of a block read in two copies: that of a copy that reached
// its end marker, the longer if both did and differ.
size_t VotedLength(const CopyRead* const (&copies)[2])
{
    size_t n = 0;
    bool marked = false;
    for (const CopyRead* c : copies) {
        if (!c)
            continue;
        if (c->endMarker && (!marked || c->bytes.size() > n))
            n = c->bytes.size(), marked = true;
        else if (!marked)
            n = std::max(n, c->bytes.size());
    }
    return n;
}

// What the byte-by-byte vote leaves to the checksum: the confidence of
// every bit, the bytes both copies passed with different values, the bytes
// neither passed, and per erased byte the check bit where the copies
// agree on it (-1 where they do not).
struct Ballot {
    std::vector<float> confidence;
    std::vector<size_t> conflicts;
    std::vector<size_t> erased;
    std::vector<int> knownCheck;
};

// A byte neither copy passed. Bits read alike in two readings that differ
// elsewhere are probably right; two identical failing readings say nothing
// about which bit is wrong.
void VoteErasedByte(const CopyByte* const (&read)[2], size_t i, RomBlockRead& block, Ballot& ballot)
{
    block.source[i] = RomByteSource::lost;
    ballot.erased.push_back(i);
    uint8_t value = 0, sure = 0;
    if (read[0] && read[1]) {
        uint8_t both = read[0]->readBits & read[1]->readBits;
        uint8_t alike = uint8_t(both & ~(read[0]->value ^ read[1]->value));
        bool identical = read[0]->readBits == read[1]->readBits && read[0]->value == read[1]->value &&
                         read[0]->checkRead == read[1]->checkRead && read[0]->checkBit == read[1]->checkBit;
        value = read[0]->value;
        sure = identical ? 0 : alike;
        if (read[0]->checkRead && read[1]->checkRead && read[0]->checkBit == read[1]->checkBit && !identical)
            ballot.knownCheck[i] = read[0]->checkBit ? 1 : 0;
    }
    block.bytes[i] = value;
    for (int bit = 0; bit < 8; bit++)
        ballot.confidence[8 * i + size_t(7 - bit)] = (sure >> bit & 1) ? agreedConfidence : 0.0f;
}

// Each byte from the copies that passed its check bit.
void VoteBytes(const CopyRead* const (&copies)[2], size_t n, RomBlockRead& block, Ballot& ballot)
{
    ballot.confidence.assign(8 * n, oneCopyConfidence);
    ballot.knownCheck.assign(n, -1);
    for (size_t i = 0; i < n; i++) {
        const CopyByte* read[2] = {nullptr, nullptr};
        for (int c = 0; c < 2; c++)
            if (copies[c] && i < copies[c]->bytes.size() && copies[c]->bytes[i].marker)
                read[c] = &copies[c]->bytes[i];
        bool passed[2] = {read[0] && read[0]->Passed(), read[1] && read[1]->Passed()};
        block.checkFailures[i] = uint8_t((passed[0] ? 0 : 1) | (passed[1] ? 0 : 2));
        if (passed[0] && passed[1] && read[0]->value == read[1]->value) {
            block.bytes[i] = read[0]->value;
            block.source[i] = RomByteSource::bothCopies;
            std::fill_n(ballot.confidence.begin() + long(8 * i), 8, twoCopyConfidence);
        } else if (passed[0] && !passed[1]) {
            block.bytes[i] = read[0]->value;
            block.source[i] = RomByteSource::firstCopy;
        } else if (!passed[0] && passed[1]) {
            block.bytes[i] = read[1]->value;
            block.source[i] = RomByteSource::secondCopy;
        } else if (passed[0] && passed[1]) {
            block.bytes[i] = read[0]->value;
            block.source[i] = RomByteSource::checksum;
            ballot.conflicts.push_back(i);
        } else {
            VoteErasedByte(read, i, block, ballot);
        }
    }
}

// Both copies passed but disagree: the checksum chooses, if exactly one
// choice meets it.
void ChooseByChecksum(const CopyRead* second, size_t n, const std::vector<size_t>& conflicts, RomBlockRead& block)
{
    uint32_t found = 0, choice = 0;
    for (uint32_t m = 0; m < (1u << conflicts.size()); m++) {
        std::vector<uint8_t> trial = block.bytes;
        for (size_t k = 0; k < conflicts.size(); k++)
            if (m >> k & 1)
                trial[conflicts[k]] = second->bytes[conflicts[k]].value;
        if (XorOf(trial, n) == 0)
            found++, choice = m;
    }
    if (found == 1) {
        for (size_t k = 0; k < conflicts.size(); k++)
            if (choice >> k & 1)
                block.bytes[conflicts[k]] = second->bytes[conflicts[k]].value;
        block.outcome = RomOutcome::repaired;
    } else {
        block.outcome = RomOutcome::lost;
        for (size_t k : conflicts)
            block.source[k] = RomByteSource::lost;
    }
}

// Erasures (and any disagreement beside them): the checksum-guided repair
// over the bits' confidences, taken only when trusted.
void RepairErasures(const CopyRead* const (&copies)[2], Ballot& ballot, RomBlockRead& block)
{
    for (size_t k : ballot.conflicts) {
        uint8_t differ = uint8_t(copies[0]->bytes[k].value ^ copies[1]->bytes[k].value);
        for (int bit = 0; bit < 8; bit++)
            ballot.confidence[8 * k + size_t(7 - bit)] = (differ >> bit & 1) ? 0.0f : agreedConfidence;
        ballot.erased.push_back(k);
    }
    RobustBlock robust;
    robust.bytes = block.bytes;
    robust.confidence = ballot.confidence;
    robust.complete = true;
    robust.cyclesInOrder = false;   // bits of the ballot, not cycles side by side
    RepairResult repair = RepairDataBlock(robust);
    bool trusted = RepairTrusted(repair);
    // A repaired byte must meet a check bit that the copies agree on.
    for (size_t k : ballot.erased) {
        if (ballot.knownCheck[k] < 0)
            continue;
        int ones = __builtin_popcount(robust.bytes[k]) + ballot.knownCheck[k];
        trusted = trusted && (ones & 1) == 1;
    }
    block.chanceWrong = repair.chanceWrong;
    if (trusted) {
        block.bytes = robust.bytes;
        for (size_t k : ballot.erased)
            block.source[k] = RomByteSource::checksum;
        block.outcome = RomOutcome::repaired;
    } else {
        for (size_t k : ballot.erased)
            block.source[k] = RomByteSource::lost;
        block.outcome = RomOutcome::lost;
    }
}

RomBlockRead Vote(const CopyRead* first, const CopyRead* second)
{
    RomBlockRead block;
    const CopyRead* const copies[2] = {first, second};
    block.copySeen[0] = first != nullptr;
    block.copySeen[1] = second != nullptr;
    block.position = first ? first->start : second->start;
    block.endPosition = second ? second->end : first->end;
    const size_t n = VotedLength(copies);
    block.bytes.assign(n, 0);
    block.source.assign(n, RomByteSource::lost);
    block.checkFailures.assign(n, 0);
    if (n == 0) {
        block.outcome = RomOutcome::lost;
        return block;
    }

    Ballot ballot;
    VoteBytes(copies, n, block, ballot);
    if (ballot.conflicts.empty() && ballot.erased.empty())
        block.outcome = XorOf(block.bytes, n) == 0 ? RomOutcome::ok : RomOutcome::checksumFailed;
    else if (ballot.erased.empty() && ballot.conflicts.size() <= mostConflicts)
        ChooseByChecksum(second, n, ballot.conflicts, block);
    else
        RepairErasures(copies, ballot, block);
    // The last byte is the checksum, as the outcome left it.
    block.tapeChecksum = block.bytes[n - 1];
    block.bytes.pop_back();
    return block;
}

}  // namespace

RomSourceCounts CountSources(const RomBlockRead& block)
{
    RomSourceCounts counts;
    for (RomByteSource s : block.source) {
        switch (s) {
        case RomByteSource::bothCopies: counts.bothCopies++; break;
        case RomByteSource::firstCopy: counts.firstCopy++; break;
        case RomByteSource::secondCopy: counts.secondCopy++; break;
        case RomByteSource::checksum: counts.checksum++; break;
        case RomByteSource::lost: counts.lost++; break;
        }
    }
    return counts;
}

namespace {

// The run of similar pulses at the end of the log, and whether a leader
// lies in it, as FindLeader would see them from its front: pulse i extends
// the run when it follows the one before and lies near the run's mean.
void FollowRun(const std::vector<RomPulse>& log, size_t i, RomLogTrim& trim)
{
    const size_t run = i - trim.runStart;
    const double mean = run > 0 ? trim.runSum / double(run) : 0;
    const bool fits = run > 0 && Contiguous(log.data(), i) &&
                      std::fabs(double(log[i].length) - mean) <= leaderSpread * mean;
    if (!fits) {
        trim.leaderSeen = trim.leaderSeen || run >= leastLeader;
        trim.runStart = i;
        trim.runSum = 0;
    }
    trim.runSum += double(log[i].length);
    trim.leaderSeen = trim.leaderSeen || i + 1 - trim.runStart >= leastLeader;
}

} // namespace

void KeepRomPulse(std::vector<RomPulse>& log, RomLogTrim& trim, const RomPulse& pulse)
{
    if (trim.logged != log.size() || (!log.empty() && (log.front().end != trim.front || log.back().end != trim.back))) {
        // The reader took pulses from the front, or the log was made anew.
        const uint64_t dropped = trim.dropped;
        trim = RomLogTrim{};
        trim.dropped = dropped;
        for (size_t i = 0; i < log.size(); i++)
            FollowRun(log, i, trim);
    }
    log.push_back(pulse);
    const size_t i = log.size() - 1;
    const bool breaks = i > 0 && !Contiguous(log.data(), i);
    FollowRun(log, i, trim);
    // The new pulse starts a run of its own after a break, and nothing
    // before it could be a leader: what lies before it is passed over.
    if (breaks && !trim.leaderSeen && trim.runStart == i) {
        trim.dropped += i;
        log.erase(log.begin(), log.begin() + long(i));
        trim.runStart = 0;
    }
    trim.logged = log.size();
    trim.front = log.front().end;
    trim.back = log.back().end;
}

bool HasRomLeader(const RomPulse* pulses, size_t count)
{
    size_t from = 0;
    Classes classes;
    return FindLeader(pulses, count, from, classes);
}

std::vector<RomBlockRead> ReadRomBlocks(const RomPulse* pulses, size_t count)
{
    std::vector<CopyRead> copies;
    std::vector<double> shorts;
    size_t i = 0;
    while (i < count) {
        Classes classes;
        if (!FindLeader(pulses, count, i, classes))
            break;
        CopyRead copy = ReadCopy(pulses, count, i, classes);
        if (copy.copy != 0) {
            copies.push_back(std::move(copy));
            shorts.push_back(classes.shortLength);
        }
    }
    std::vector<RomBlockRead> blocks;
    for (size_t k = 0; k < copies.size(); k++) {
        const CopyRead& c = copies[k];
        if (c.copy == 1 && k + 1 < copies.size() && copies[k + 1].copy == 2 &&
            copies[k + 1].start - c.end < int64_t(copyGapShorts * shorts[k])) {
            blocks.push_back(Vote(&c, &copies[k + 1]));
            k++;
        } else if (c.copy == 1) {
            blocks.push_back(Vote(&c, nullptr));
        } else {
            blocks.push_back(Vote(nullptr, &c));
        }
    }
    return blocks;
}

std::vector<RomFileRead> ReadRomFiles(const RomPulse* pulses, size_t count)
{
    std::vector<RomFileRead> files;
    size_t expected = 0;     // the data size the last program header announced
    bool wantsData = false;
    for (RomBlockRead& block : ReadRomBlocks(pulses, count)) {
        const size_t n = block.bytes.size();
        if (!files.empty() && wantsData && n == expected) {
            files.back().data.push_back(std::move(block));
            wantsData = false;
            continue;
        }
        if (!files.empty() && files.back().type == romDataHeader && n == romHeaderPayload &&
            block.bytes[0] == romDataBlock) {
            files.back().data.push_back(std::move(block));
            continue;
        }
        uint8_t type = n == romHeaderPayload ? block.bytes[0] : 0;
        if (type != romBasicProgram && type != romProgram && type != romDataHeader && type != romEndOfTape)
            continue;   // a block without its header: nobody's
        RomFileRead file;
        file.type = type;
        file.startAddress = uint16_t(block.bytes[1] | block.bytes[2] << 8);
        file.endAddress = uint16_t(block.bytes[3] | block.bytes[4] << 8);
        std::copy(block.bytes.begin() + 5, block.bytes.begin() + 5 + long(romNameLength), file.name.begin());
        file.header = std::move(block);
        wantsData = type == romBasicProgram || type == romProgram;
        expected = file.endAddress >= file.startAddress ? size_t(file.endAddress - file.startAddress) : 0;
        files.push_back(std::move(file));
    }
    return files;
}
