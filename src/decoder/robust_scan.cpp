// decoder/robust_scan.cpp
#include "decoder/robust_scan.h"

#include <algorithm>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/robust_blocks.h"
#include "decoder/sync.h"
#include "decoder/sync_search.h"
#include "input/sample_source.h"

namespace {

// The header's 31 bytes behind its sync, its cycles judged as in a data block.
void ScanHeader(ScannedProgram& program)
{
    Session& s = session;
    program.headerFrame = s.counters.samplePos;
    s.program.dodgyCount = 0;
    s.program.byteIndex = 0;
    for (int i = 0; i < 31 && !s.stop.quitRequested && !s.stop.endOfInput; i++)
        program.header[i] = ReadTapeByte();
    program.headerEndFrame = s.counters.samplePos;
    program.headerPassed = !s.stop.endOfInput;
    program.headerClean = program.headerPassed && !s.program.bitErrorSeen && s.program.dodgyCount == 0;
    s.program.blockSynced = false;
}

// The data block's bytes and checksum behind its sync, with its uncertain
// bits and whether a cycle of a wrong length came.
void ScanData(ScannedProgram& program, int32_t size)
{
    Session& s = session;
    program.hasData = true;
    program.dataFrame = s.counters.samplePos;
    s.program.dodgyCount = 0;
    program.data.reserve(size_t(size) + 1);
    s.program.byteIndex = 0;
    // A full list of uncertain bits raises bitErrorSeen too: a length
    // error is told by the flag rising while the list still had room
    // (or filling up in the same run of bytes, which counts as one).
    bool listWasFull = false;
    while (s.program.byteIndex <= size && !s.stop.quitRequested && !s.stop.endOfInput) {
        uint8_t run[256];
        uint32_t got = ReadTapeBytes(run, uint32_t(std::min<int64_t>(256, size + 1 - s.program.byteIndex)));
        program.data.insert(program.data.end(), run, run + got);
        s.program.byteIndex += int32_t(got);
        if (s.program.bitErrorSeen && !listWasFull)
            program.dataLengthError = true;
        listWasFull = s.program.dodgyCount == dodgyListSize && !program.dataLengthError;
    }
    program.dataEndFrame = s.counters.samplePos;
    uint8_t x = 0;
    for (int32_t i = 0; i < size && i < int32_t(program.data.size()); i++)
        x ^= program.data[size_t(i)];
    // A full list of uncertain bits also raises bitErrorSeen, so a pass
    // is told by the checksum alone.
    program.dataPassed = int32_t(program.data.size()) == size + 1 && program.data.back() == x && !s.stop.endOfInput;
    program.dataClean = program.dataPassed && !s.program.bitErrorSeen && s.program.dodgyCount == 0;
    program.dodgy.assign(s.program.dodgyBits, s.program.dodgyBits + std::min<int>(s.program.dodgyCount, dodgyListSize));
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
        if (!FindSync(1))
            break;
        ScannedProgram program;
        ScanHeader(program);
        int32_t size = HeaderProgramSize(program.header);
        if (s.stop.endOfInput || s.stop.quitRequested || size < 0) {
            programs.push_back(program);
            continue;
        }
        s.program.bitErrorSeen = false;
        if (!FindSync(0)) {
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
    return SearchSync(search);
}
