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
    program.headerFrame = s.samplePos;
    s.dodgyCount = 0;
    s.byteIndex = 0;
    for (int i = 0; i < 31 && !s.quitRequested && !s.endOfInput; i++)
        program.header[i] = ReadTapeByte();
    program.headerEndFrame = s.samplePos;
    program.headerPassed = !s.endOfInput;
    program.headerClean = program.headerPassed && !s.bitErrorSeen && s.dodgyCount == 0;
    s.blockSynced = false;
}

// The data block's bytes and checksum behind its sync, with its uncertain
// bits and whether a cycle of a wrong length came.
void ScanData(ScannedProgram& program, int32_t size)
{
    Session& s = session;
    program.hasData = true;
    program.dataFrame = s.samplePos;
    s.dodgyCount = 0;
    program.data.reserve(size_t(size) + 1);
    s.byteIndex = 0;
    // A full list of uncertain bits raises bitErrorSeen too: a length
    // error is told by the flag rising while the list still had room
    // (or filling up in the same run of bytes, which counts as one).
    bool listWasFull = false;
    while (s.byteIndex <= size && !s.quitRequested && !s.endOfInput) {
        uint8_t run[256];
        uint32_t got = ReadTapeBytes(run, uint32_t(std::min<int64_t>(256, size + 1 - s.byteIndex)));
        program.data.insert(program.data.end(), run, run + got);
        s.byteIndex += int32_t(got);
        if (s.bitErrorSeen && !listWasFull)
            program.dataLengthError = true;
        listWasFull = s.dodgyCount == dodgyListSize && !program.dataLengthError;
    }
    program.dataEndFrame = s.samplePos;
    uint8_t x = 0;
    for (int32_t i = 0; i < size && i < int32_t(program.data.size()); i++)
        x ^= program.data[size_t(i)];
    // A full list of uncertain bits also raises bitErrorSeen, so a pass
    // is told by the checksum alone.
    program.dataPassed = int32_t(program.data.size()) == size + 1 && program.data.back() == x && !s.endOfInput;
    program.dataClean = program.dataPassed && !s.bitErrorSeen && s.dodgyCount == 0;
    program.dodgy.assign(s.dodgyBits, s.dodgyBits + std::min<int>(s.dodgyCount, dodgyListSize));
}

} // namespace

std::vector<ScannedProgram> ScanClassic()
{
    Session& s = session;
    std::vector<ScannedProgram> programs;
    // Detail lines go nowhere while neither the screen nor a log takes them.
    bool autoMode = s.autoMode, logEnabled = s.logEnabled;
    s.autoMode = false;
    s.logEnabled = false;
    while (!s.quitRequested && !s.endOfInput) {
        s.blockSynced = false;
        s.bitErrorSeen = false;
        if (!FindSync(1))
            break;
        ScannedProgram program;
        ScanHeader(program);
        int32_t size = HeaderProgramSize(program.header);
        if (s.endOfInput || s.quitRequested || size < 0) {
            programs.push_back(program);
            continue;
        }
        s.bitErrorSeen = false;
        if (!FindSync(0)) {
            programs.push_back(program);
            break;
        }
        ScanData(program, size);
        programs.push_back(program);
    }
    s.blockSynced = false;
    s.autoMode = autoMode;
    s.logEnabled = logEnabled;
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
