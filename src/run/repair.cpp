// run/repair.cpp
#include "run/repair.h"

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

// Carries one repair from disk to disk: RecoverProgram loads the saved file, hands its data to the
// search, writes the result back and notes it in the run record only after the write succeeded.
// One buffer passes through all the steps, holding the data from offset 0 during the search and
// the load address followed by the data once the write has begun. The search shows its lines and
// asks for keys through two callbacks whose context is the console.
const char* const writeFailed = "Error: Could not write recovered file.";

void ConsoleRepairLine(void* context, RepairLine where, const ShortString& text)
{
    ConsoleLog& console = *static_cast<ConsoleLog*>(context);
    switch (where) {
    case RepairLine::report:
        ReportLine(console, text);
        break;
    case RepairLine::detail:
        DetailLine(console, text);
        break;
    // Stepping statusRow back first puts the new line over the one before it.
    case RepairLine::screenOver:
        console.statusRow--;
        ScreenLine(console, text);
        break;
    case RepairLine::reportOver:
        console.statusRow--;
        ReportLine(console, text);
        break;
    }
}

// Every look of the search is one that reaches the keyboard.
uint8_t ConsoleRepairKey(void* context)
{
    ConsoleLog& console = *static_cast<ConsoleLog*>(context);
    // Reset first, so that a key left from an earlier look is not returned again as a new press.
    console.lastKey = '@';
    console.keyPollCounter = 0;
    PollKey(console, console.lastKey);
    console.lastKey = UpperCaseLetter(console.lastKey);
    return console.lastKey;
}

RepairTask TaskOf(ProgramState& program, uint16_t count)
{
    RepairTask task;
    task.list = program.dodgyBits;
    task.entries = ListedEntries(count);
    task.tapeChecksum = program.tapeChecksum;
    return task;
}

} // namespace

RepairEvents ConsoleRepairEvents(ConsoleLog& console)
{
    return RepairEvents{ConsoleRepairLine, ConsoleRepairKey, &console};
}

uint32_t LoadProgramFile(ConsoleLog& console, uint8_t* buffer, const ShortString& name)
{
    FileHandle file;
    if (OpenExisting(file, name.c_str()) != fileOk) {
        ReportLine(console, "Error: File (" + name + ") to be recovered not found");
        EndProcess(0);
    }
    int64_t size = FileSize(file);
    // The upper limit also keeps n + 2 within the buffer, which WriteRepairedProgram needs when it
    // moves the data up. A file of exactly 2 bytes passes and gives n = 0.
    if (size < 2 || size > int64_t(recoveryBufferSize)) {
        CloseFile(file);
        ReportLine(console, size < 2 ? "  Recovery skipped - the file is shorter than a load address."
                                     : "  Recovery skipped - the file is longer than any program.");
        return unrecoverableFile;
    }
    uint32_t n = uint32_t(size - 2);
    ReadExact(file, buffer, 2);
    ReadExact(file, buffer, n);               // the data bytes replace the load address
    CloseFile(file);
    return n;
}

bool WriteRepairedProgram(ConsoleLog& console, OutputFiles& output, RunCounters& counters, uint8_t* buffer, uint32_t n,
                          const ShortString& name)
{
    FileHandle file;
    if (OpenExisting(file, name.c_str()) != fileOk) {
        ReportLine(console, "Error: File in recovery not found.");
        EndProcess(0);
    }
    // Must come before the read below, which overwrites the first two bytes. The ranges overlap,
    // hence memmove: with n = 2048 the data goes from 0..2047 to 2..2049.
    memmove(buffer + 2, buffer, n);
    ReadExact(file, buffer, 2);              // the load address, as stored
    CloseFile(file);

    std::string target = ResolveExisting(name.c_str());
    if (target.empty())
        target = name.text;
    // The saved file stays as read until its repaired successor is whole;
    // the successor is this run's file in its place.
    FileIdentity before, after;
    // The old identity has to be taken before FinishFile, after which the name leads to the new
    // file.
    bool noted = IdentifyPlainFile(target.c_str(), before);
    FileHandle out;
    bool written = CreateReplacement(out, target.c_str()) == fileOk && TryWriteBlock(out, buffer, n + 2) &&
                   IdentifyOpenFile(out, after);
    if (!written)
        AbandonFile(out);
    // FinishFile runs only for a completely written file; an abandoned one goes straight to the
    // same error line.
    if (!written || FinishFile(out) != fileOk) {
        ReportLine(console, writeFailed);
        counters.writeFailed = true;
        return false;
    }
    if (noted)
        NoteRewrittenFile(output, before, after);
    return true;
}

bool EasyRecovery(ConsoleLog& console, ProgramState& program, uint8_t* buffer, uint16_t count, uint32_t n)
{
    RepairTask task = TaskOf(program, count);
    return RepairBySingleFlips(task, buffer, n, ConsoleRepairEvents(console));
}

bool HardRecovery(ConsoleLog& console, ProgramState& program, StopFlags& stop, uint8_t* buffer, uint16_t count,
                  uint32_t n)
{
    RepairTask task = TaskOf(program, count);
    bool good = RepairByCombinations(task, buffer, n, ConsoleRepairEvents(console));
    // The task is local, so a quit key seen by the search would be lost if it were not carried
    // into the stop flags here.
    if (IsQuitKey(task.lastKey))
        stop.quitRequested = true;
    return good;
}

namespace {

// Whether each listed bit of the buffer is set.
struct ListedBits {
    bool set[dodgyListSize] = {};
};

ListedBits BitsOf(const RepairTask& task, const uint8_t* buffer)
{
    ListedBits bits;
    for (int j = 0; j < task.entries; j++)
        bits.set[j] = (buffer[task.list[j].byteIndex] & MaskOf(task.list[j])) != 0;
    return bits;
}

// The run's notes of a repair written back: the bits it flipped, among the
// checksummed bytes, and whether it is doubtful.
void NoteRepair(RunRecord& record, const RepairTask& task, const ListedBits& before, const ListedBits& after,
                uint32_t n, RepairOutcome outcome)
{
    for (int j = 0; j < task.entries; j++) {
        const DodgyBit& entry = task.list[j];
        // An entry at or past n lies outside the data and is not noted, nor is one whose bit ended
        // as it began.
        if (entry.byteIndex < n && before.set[j] != after.set[j])
            NoteRepairedBit(record, entry.byteIndex, uint8_t(entry.bitNumber & 7));
    }
    if (outcome == RepairOutcome::doubtful)
        NoteDoubtfulRepair(record);
    else
        NoteRepaired(record);
}

} // namespace

bool RecoverProgram(Session& s, const ShortString& savedName, uint8_t count)
{
    // Zeroed, so that BitsOf reads a defined value for an entry whose byteIndex lies past the
    // loaded data.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[recoveryBufferSize]());
    if (!block) {
        ReportLine(s.console, "  Recovery skipped - not enough memory.");
        return false;
    }
    uint8_t* buffer = block.get();

    ShortString name = s.options.longNames ? ShortPathOf(savedName) : savedName;
    uint32_t n = LoadProgramFile(s.console, buffer, name);
    if (n == unrecoverableFile)
        return false;
    RepairTask task = TaskOf(s.program, count);
    // The listed bits as saved, so that the bits a repair flips can be named.
    const ListedBits asSaved = BitsOf(task, buffer);
    RepairOutcome outcome = RepairData(task, buffer, n, ConsoleRepairEvents(s.console));
    // Checked before the outcome, so that a quit key still stops the run when the search failed.
    if (IsQuitKey(task.lastKey))
        s.stop.quitRequested = true;
    if (outcome == RepairOutcome::failed)
        return false;
    // Taken before the write, which shifts the data by two bytes and would leave each byteIndex
    // pointing at the wrong byte.
    const ListedBits repaired = BitsOf(task, buffer);
    // A repair that cannot be written leaves the program as it was read.
    if (!WriteRepairedProgram(s.console, s.output, s.counters, buffer, n, name))
        return false;
    NoteRepair(s.record, task, asSaved, repaired, n, outcome);
    return true;
}
