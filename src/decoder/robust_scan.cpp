// decoder/robust_scan.cpp
#include "decoder/robust_scan.h"

#include <algorithm>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/data.h"
#include "decoder/header.h"
#include "decoder/robust_blocks.h"
#include "decoder/sync.h"
#include "decoder/sync_search.h"
#include "input/sample_source.h"

namespace {

// The scan shows nothing of a data block's progress.
void NoProgress(void*, const DataReading&, int32_t) {}
void NoBytesEnd(void*, const DataReading&) {}

// The header's 31 bytes behind its sync, as the classic header step reads
// them, with whether a cycle in them was uncertain or of a wrong length.
void ScanHeader(ScannedProgram& program)
{
    Session& s = session;
    program.headerFrame = s.counters.samplePos;
    s.program.dodgyCount = 0;
    s.program.byteIndex = 0;
    TapeBytes samples;
    const HeaderReading reading = ReadHeaderBlock(samples, s.stop);
    std::copy(reading.block + 1, reading.block + 1 + headerBytes, program.header);
    program.headerEndFrame = s.counters.samplePos;
    program.headerPassed = !s.stop.endOfInput;
    program.headerClean = program.headerPassed && !s.program.bitErrorSeen && s.program.dodgyCount == 0;
    s.program.blockSynced = false;
}

// Whether a cycle of a wrong length came while the list of uncertain bits
// still had room. The list running over counts as one only in the byte
// that filled it: the block is then judged byte by byte, and once a byte
// leaves the list full, what comes later is no longer told apart.
bool LengthErrorIn(const std::vector<CycleDoubt>& doubts)
{
    int listed = 0;
    for (size_t i = 0; i < doubts.size();) {
        if (listed == dodgyListSize)
            return false;
        const int32_t byte = doubts[i].byteIndex;
        bool error = false;
        for (; i < doubts.size() && doubts[i].byteIndex == byte; i++) {
            if (doubts[i].kind != DoubtKind::dodgyBit || listed == dodgyListSize)
                error = true;
            else
                listed++;
        }
        if (error)
            return true;
    }
    return false;
}

// The data block's bytes and checksum behind its sync, as the classic data
// step reads them, with its uncertain bits and whether it can be repaired.
void ScanData(ScannedProgram& program, int32_t size)
{
    Session& s = session;
    program.hasData = true;
    program.dataFrame = s.counters.samplePos;
    s.program.dodgyCount = 0;
    TapeBytes samples;
    DataReading reading;
    ReadDataBlock(s.program, s.stop, size, samples, DataEvents{NoProgress, NoBytesEnd, nullptr}, reading);
    program.data = std::move(reading.bytes);
    if (reading.checksumRead)
        program.data.push_back(reading.checksumOnTape);
    program.dataEndFrame = s.counters.samplePos;
    program.dataLengthError = LengthErrorIn(reading.doubts);
    program.dataPassed = reading.checksumRead && reading.checksumOnTape == reading.checksum && !s.stop.endOfInput;
    program.dataClean = program.dataPassed && reading.doubts.empty();
    for (const CycleDoubt& d : reading.doubts) {
        if (d.kind == DoubtKind::dodgyBit && program.dodgy.size() < size_t(dodgyListSize))
            program.dodgy.push_back(DodgyBit{uint16_t(d.byteIndex), d.bitNumber, d.decided});
    }
}

} // namespace

std::vector<ScannedProgram> ScanClassic()
{
    Session& s = session;
    std::vector<ScannedProgram> programs;
    // Detail lines go nowhere while neither the screen nor a log takes them.
    bool detailsHidden = s.console.detailsHidden, logEnabled = s.console.logEnabled;
    s.console.detailsHidden = true;
    s.console.logEnabled = false;
    while (!s.stop.quitRequested && !s.stop.endOfInput) {
        s.program.blockSynced = false;
        s.program.bitErrorSeen = false;
        if (!FindSync(s, 1))
            break;
        ScannedProgram program;
        ScanHeader(program);
        int32_t size = HeaderProgramSize(program.header);
        if (s.stop.endOfInput || s.stop.quitRequested || size < 0) {
            programs.push_back(program);
            continue;
        }
        s.program.bitErrorSeen = false;
        if (!FindSync(s, 0)) {
            programs.push_back(program);
            break;
        }
        ScanData(program, size);
        programs.push_back(program);
    }
    s.program.blockSynced = false;
    s.console.detailsHidden = detailsHidden;
    s.console.logEnabled = logEnabled;
    return programs;
}

int64_t ProbeSync(int64_t from, int64_t limit, uint8_t blockType)
{
    SyncSearch search;
    search.pattern = SyncPatternOf(blockType);
    search.start = from;
    search.limit = limit;
    return SearchSync(session, search);
}
