// recovery/recovery.cpp
#include "recovery/recovery.h"

#include <bit>

#include "core/text.h"

namespace {

void SetEntry(uint8_t* buffer, const DodgyBit& entry, uint8_t value)
{
    uint8_t mask = MaskOf(entry);
    buffer[entry.byteIndex] = uint8_t((buffer[entry.byteIndex] & ~mask) | (value ? mask : 0));
}

void InvertEntry(uint8_t* buffer, const DodgyBit& entry) { buffer[entry.byteIndex] ^= MaskOf(entry); }

// What entry j adds to the checksum when its bit is 1 and to nothing when it
// is 0: its mask, if its byte lies inside the checksummed bytes and no later
// entry names the same bit (every combination writes the entries in order,
// so the last one of a bit decides it).
uint8_t ChecksumShare(const DodgyBit* list, int entries, int j, uint32_t n)
{
    const DodgyBit& entry = list[j];
    if (entry.byteIndex >= n)
        return 0;
    for (int k = j + 1; k < entries; k++)
        if (list[k].byteIndex == entry.byteIndex && (list[k].bitNumber & 7) == (entry.bitNumber & 7))
            return 0;
    return MaskOf(entry);
}

void Line(const RepairEvents& events, RepairLine where, const ShortString& text)
{
    events.line(events.context, where, text);
}

} // namespace

bool StopsRepair(uint8_t key) { return IsQuitKey(key) || key == 'S'; }

uint8_t XorChecksum(const uint8_t* buffer, uint32_t n)
{
    uint8_t x = 0;
    for (uint32_t k = 0; k < n; k++)
        x ^= buffer[k];
    return x;
}

bool RepairBySingleFlips(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events)
{
    DodgyBit* list = task.list;
    for (int i = 0; i < task.entries; i++) {
        for (int j = 0; j < task.entries; j++)
            SetEntry(buffer, list[j], list[j].decidedValue);
        const DodgyBit& entry = list[i];
        InvertEntry(buffer, entry);
        Line(events, RepairLine::detail,
             "Trying to flip byte " + NumberText(entry.byteIndex) + " bit " + NumberText(entry.bitNumber) + " from " +
                 NumberText(entry.decidedValue) + " to " + NumberText(1 - entry.decidedValue));
        if (XorChecksum(buffer, n) == task.tapeChecksum)
            break;
    }
    return XorChecksum(buffer, n) == task.tapeChecksum;
}

namespace {

// Counted in 64 bits: 31 and 32 entries give 2^31 and 2^32 combinations.
uint64_t ProgressStep(uint64_t combinationCount)
{
    uint64_t step = combinationCount / 100;
    if (step > 1000)
        step /= 100;
    return step == 0 ? 1 : step;
}

// The combination of every entry's decided value: the checksum of the
// data with every listed bit cleared (`base`), and in stepShare[t] the
// shares of entries 0 .. t together.
uint8_t ChecksumWithoutEntries(const RepairTask& task, const uint8_t* buffer, uint32_t n,
                               uint8_t (&stepShare)[dodgyListSize])
{
    uint8_t base = XorChecksum(buffer, n);
    uint8_t together = 0;
    for (int j = 0; j < task.entries; j++) {
        uint8_t share = ChecksumShare(task.list, task.entries, j, n);
        if (buffer[task.list[j].byteIndex] & share)
            base ^= share;
        together ^= share;
        stepShare[j] = together;
    }
    return base;
}

// Tries the combinations in order until one meets the checksum, every one
// has been tried or a key stops it; gives the number tried.
uint64_t SearchCombinations(RepairTask& task, uint8_t base, const uint8_t (&stepShare)[dodgyListSize],
                            const RepairEvents& events)
{
    const uint64_t combinationCount = uint64_t(1) << task.entries;
    const uint64_t progressStep = ProgressStep(combinationCount);
    uint64_t tried = 0;
    uint64_t untilProgress = progressStep;
    uint8_t shares = 0;                       // shares of the current combination
    for (;;) {
        task.lastKey = events.pollKey(events.context);

        if (tried != 0)
            shares ^= stepShare[std::countr_zero(tried)];
        tried++;

        if (--untilProgress == 0) {
            untilProgress = progressStep;
            if (task.entries > 1)
                Line(events, RepairLine::screenOver,
                     "  Attempting hard recovery (" + NumberText(int64_t(tried)) + ") " +
                         NumberText(int64_t(100.0 * double(tried) / double(combinationCount))) + "%");
        }
        if (uint8_t(base ^ shares) == task.tapeChecksum)
            break;
        if (tried >= combinationCount || StopsRepair(task.lastKey))
            break;
    }
    return tried;
}

} // namespace

// Combination c gives entry j the value of bit j of c. Only the listed bits
// change between combinations, so the checksum of combination c is that of
// the data with every listed bit cleared, XORed with the shares of the
// entries set in c; stepping from c - 1 to c changes bits 0 .. t, t being the
// number of trailing zeros of c. The buffer itself receives only the last
// combination tried, which is what it would hold had each been written.
bool RepairByCombinations(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events)
{
    DodgyBit* list = task.list;
    const int entries = task.entries;
    uint8_t saved[dodgyListSize];
    for (int j = 0; j < entries; j++)
        saved[j] = list[j].decidedValue;

    const uint64_t combinationCount = uint64_t(1) << entries;
    Line(events, RepairLine::report,
         "  Attempting hard recovery, " + NumberText(int64_t(combinationCount)) + " permutations to do...");
    Line(events, RepairLine::report, "");

    uint8_t stepShare[dodgyListSize];
    const uint8_t base = ChecksumWithoutEntries(task, buffer, n, stepShare);
    const uint64_t last = SearchCombinations(task, base, stepShare, events) - 1;
    for (int j = 0; j < entries; j++)
        list[j].decidedValue = uint8_t((last >> j) & 1);
    for (int j = 0; j < entries; j++)
        SetEntry(buffer, list[j], list[j].decidedValue);

    bool good = XorChecksum(buffer, n) == task.tapeChecksum;
    if (good) {
        Line(events, RepairLine::detail, "The winning combination:");
        for (int j = 0; j < entries; j++)
            if (list[j].decidedValue != saved[j])
                Line(events, RepairLine::detail,
                     "byte " + NumberText(list[j].byteIndex) + " bit " + NumberText(list[j].bitNumber) +
                         " flipped from " + NumberText(saved[j]) + " to " + NumberText(list[j].decidedValue));
    }
    if (StopsRepair(task.lastKey))
        Line(events, RepairLine::reportOver, "  Hard recovery interrupted.          ");
    else
        Line(events, RepairLine::screenOver, "  Attempting hard recovery 100%       ");
    return good;
}

RepairOutcome RepairData(RepairTask& task, uint8_t* buffer, uint32_t n, const RepairEvents& events)
{
    if (RepairBySingleFlips(task, buffer, n, events)) {
        Line(events, RepairLine::report, "  Easy recovery was successful - Program is probably OK.");
        return RepairOutcome::repaired;
    }
    Line(events, RepairLine::report, "  Easy recovery was unsuccessful");
    if (!RepairByCombinations(task, buffer, n, events)) {
        Line(events, RepairLine::report, "  Hard recovery was unsuccessful");
        return RepairOutcome::failed;
    }
    Line(events, RepairLine::report, "  Hard recovery was successful");
    // Every further changed bit doubles the combinations that may meet
    // the checksum by chance.
    constexpr int trustedEntries = 4;
    if (task.entries <= trustedEntries)
        return RepairOutcome::repaired;
    Line(events, RepairLine::report, "  BUT Program is probably corrupted.");
    return RepairOutcome::doubtful;
}
