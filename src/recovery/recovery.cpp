// recovery/recovery.cpp
#include "recovery/recovery.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "console/lines.h"
#include "core/session.h"
#include "files/output_file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

const char* const writeFailed = "Error: Could not write recovered file.";

// The list holds at most dodgyListSize entries, whatever count a caller passes.
int ListedEntries(uint16_t count) { return count < dodgyListSize ? int(count) : dodgyListSize; }

uint8_t MaskOf(const DodgyBit& entry) { return uint8_t(128 >> (entry.bitNumber & 7)); }

void SetEntry(uint8_t* buffer, const DodgyBit& entry, uint8_t value)
{
    uint8_t mask = MaskOf(entry);
    buffer[entry.byteIndex] = uint8_t((buffer[entry.byteIndex] & ~mask) | (value ? mask : 0));
}

void InvertEntry(uint8_t* buffer, const DodgyBit& entry) { buffer[entry.byteIndex] ^= MaskOf(entry); }

bool StopKey(uint8_t key) { return IsQuitKey(key) || key == 'S'; }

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

} // namespace

uint32_t LoadProgramFile(uint8_t* buffer, const ShortString& name)
{
    FileHandle file;
    if (OpenExisting(file, name.c_str()) != fileOk) {
        ReportLine("Error: File (" + name + ") to be recovered not found");
        EndProcess(0);
    }
    int64_t size = FileSize(file);
    if (size < 2 || size > int64_t(recoveryBufferSize)) {
        CloseFile(file);
        ReportLine(size < 2 ? "  Recovery skipped - the file is shorter than a load address."
                            : "  Recovery skipped - the file is longer than any program.");
        return unrecoverableFile;
    }
    uint32_t n = uint32_t(size - 2);
    ReadExact(file, buffer, 2);
    ReadExact(file, buffer, n);               // the data bytes replace the load address
    CloseFile(file);
    return n;
}

bool WriteRepairedProgram(uint8_t* buffer, uint32_t n, const ShortString& name)
{
    FileHandle file;
    if (OpenExisting(file, name.c_str()) != fileOk) {
        ReportLine("Error: File in recovery not found.");
        EndProcess(0);
    }
    memmove(buffer + 2, buffer, n);
    ReadExact(file, buffer, 2);              // the load address, as stored
    CloseFile(file);

    std::string target = ResolveExisting(name.c_str());
    if (target.empty())
        target = name.text;
    // The saved file stays as read until its repaired successor is whole;
    // the successor is this run's file in its place.
    FileIdentity before, after;
    bool noted = IdentifyPlainFile(target.c_str(), before);
    FileHandle out;
    bool written = CreateReplacement(out, target.c_str()) == fileOk && TryWriteBlock(out, buffer, n + 2) &&
                   IdentifyOpenFile(out, after);
    if (!written)
        AbandonFile(out);
    if (!written || FinishFile(out) != fileOk) {
        ReportLine(writeFailed);
        session.writeFailed = true;
        return false;
    }
    if (noted)
        NoteRewrittenFile(before, after);
    return true;
}

uint8_t XorChecksum(const uint8_t* buffer, uint32_t n)
{
    uint8_t x = 0;
    for (uint32_t k = 0; k < n; k++)
        x ^= buffer[k];
    return x;
}

bool EasyRecovery(uint8_t* buffer, uint16_t count, uint32_t n)
{
    Session& s = session;
    int entries = ListedEntries(count);
    for (int i = 0; i < entries; i++) {
        for (int j = 0; j < entries; j++)
            SetEntry(buffer, s.dodgyBits[j], s.dodgyBits[j].decidedValue);
        const DodgyBit& entry = s.dodgyBits[i];
        InvertEntry(buffer, entry);
        DetailLine("Trying to flip byte " + NumberText(entry.byteIndex) + " bit " + NumberText(entry.bitNumber) +
                   " from " + NumberText(entry.decidedValue) + " to " + NumberText(1 - entry.decidedValue));
        if (XorChecksum(buffer, n) == s.tapeChecksum)
            break;
    }
    return XorChecksum(buffer, n) == s.tapeChecksum;
}

// Combination c gives entry j the value of bit j of c. Only the listed bits
// change between combinations, so the checksum of combination c is that of
// the data with every listed bit cleared, XORed with the shares of the
// entries set in c; stepping from c - 1 to c changes bits 0 .. t, t being the
// number of trailing zeros of c. The buffer itself receives only the last
// combination tried, which is what it would hold had each been written.
bool HardRecovery(uint8_t* buffer, uint16_t count, uint32_t n)
{
    Session& s = session;
    DodgyBit* list = s.dodgyBits;
    int entries = ListedEntries(count);

    uint8_t saved[dodgyListSize];
    for (int j = 0; j < entries; j++)
        saved[j] = list[j].decidedValue;

    // Counted in 64 bits: 31 and 32 entries give 2^31 and 2^32 combinations.
    uint64_t combinationCount = uint64_t(1) << entries;
    uint64_t progressStep = combinationCount / 100;
    if (progressStep > 1000)
        progressStep /= 100;
    if (progressStep == 0)
        progressStep = 1;

    ReportLine("  Attempting hard recovery, " + NumberText(int64_t(combinationCount)) + " permutations to do...");
    ReportLine("");

    uint8_t base = XorChecksum(buffer, n);
    uint8_t stepShare[dodgyListSize];         // shares of entries 0 .. t together
    uint8_t together = 0;
    for (int j = 0; j < entries; j++) {
        uint8_t share = ChecksumShare(list, entries, j, n);
        if (buffer[list[j].byteIndex] & share)
            base ^= share;
        together ^= share;
        stepShare[j] = together;
    }

    uint64_t tried = 0;
    uint64_t untilProgress = progressStep;
    uint8_t shares = 0;                       // shares of the current combination
    for (;;) {
        s.lastKey = '@';
        s.keyPollCounter = 0;
        PollKey(s.lastKey);
        s.lastKey = UpperCaseLetter(s.lastKey);

        if (tried != 0)
            shares ^= stepShare[std::countr_zero(tried)];
        tried++;

        if (--untilProgress == 0) {
            untilProgress = progressStep;
            if (entries > 1) {
                s.statusRow--;
                ScreenLine("  Attempting hard recovery (" + NumberText(int64_t(tried)) + ") " +
                           NumberText(int64_t(100.0 * double(tried) / double(combinationCount))) + "%");
            }
        }
        if (uint8_t(base ^ shares) == s.tapeChecksum)
            break;
        if (tried >= combinationCount || StopKey(s.lastKey))
            break;
    }

    uint64_t last = tried - 1;
    for (int j = 0; j < entries; j++)
        list[j].decidedValue = uint8_t((last >> j) & 1);
    for (int j = 0; j < entries; j++)
        SetEntry(buffer, list[j], list[j].decidedValue);

    bool good = XorChecksum(buffer, n) == s.tapeChecksum;
    if (good) {
        DetailLine("The winning combination:");
        for (int j = 0; j < entries; j++)
            if (list[j].decidedValue != saved[j])
                DetailLine("byte " + NumberText(list[j].byteIndex) + " bit " + NumberText(list[j].bitNumber) +
                           " flipped from " + NumberText(saved[j]) + " to " + NumberText(list[j].decidedValue));
    }

    s.statusRow--;
    if (IsQuitKey(s.lastKey))
        s.quitRequested = true;
    if (StopKey(s.lastKey))
        ReportLine("  Hard recovery interrupted.          ");
    else
        ScreenLine("  Attempting hard recovery 100%       ");
    return good;
}

bool RecoverProgram(const ShortString& savedName, uint8_t count)
{
    Session& s = session;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[recoveryBufferSize]());
    if (!block) {
        ReportLine("  Recovery skipped - not enough memory.");
        return false;
    }
    uint8_t* buffer = block.get();

    ShortString name = s.longNames ? ShortPathOf(savedName) : savedName;
    uint32_t n = LoadProgramFile(buffer, name);
    if (n == unrecoverableFile)
        return false;
    // The listed bits as saved, so that the bits a repair flips can be named.
    int entries = ListedEntries(count);
    uint8_t asSaved[dodgyListSize];
    for (int j = 0; j < entries; j++)
        asSaved[j] = buffer[s.dodgyBits[j].byteIndex] & MaskOf(s.dodgyBits[j]);

    bool repaired = false;
    bool doubtful = false;       // so many bits changed that a chance pass is likely
    if (EasyRecovery(buffer, count, n)) {
        ReportLine("  Easy recovery was successful - Program is probably OK.");
        repaired = true;
    } else {
        ReportLine("  Easy recovery was unsuccessful");
        if (HardRecovery(buffer, count, n)) {
            ReportLine("  Hard recovery was successful");
            repaired = true;
            doubtful = count > 4;
            if (doubtful)
                ReportLine("  BUT Program is probably corrupted.");
        } else {
            ReportLine("  Hard recovery was unsuccessful");
        }
    }
    if (!repaired)
        return false;
    bool flipped[dodgyListSize] = {};
    for (int j = 0; j < entries; j++) {
        const DodgyBit& entry = s.dodgyBits[j];
        flipped[j] = entry.byteIndex < n && (buffer[entry.byteIndex] & MaskOf(entry)) != asSaved[j];
    }
    // A repair that cannot be written leaves the program as it was read.
    if (!WriteRepairedProgram(buffer, n, name))
        return false;
    for (int j = 0; j < entries; j++)
        if (flipped[j])
            NoteRepairedBit(s.dodgyBits[j].byteIndex, uint8_t(s.dodgyBits[j].bitNumber & 7));
    if (doubtful)
        NoteDoubtfulRepair();
    else
        NoteRepaired();
    return true;
}
