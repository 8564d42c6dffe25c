// decoder/robust_scan.cpp
#include "decoder/robust_scan.h"

#include <algorithm>

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/robust_blocks.h"
#include "decoder/sync.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"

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
        program.headerFrame = s.samplePos;
        // Cycles of the header are judged as in a data block.
        s.dodgyCount = 0;
        s.byteIndex = 0;
        for (int i = 0; i < 31 && !s.quitRequested && !s.endOfInput; i++)
            program.header[i] = ReadTapeByte();
        program.headerEndFrame = s.samplePos;
        program.headerPassed = !s.endOfInput;
        program.headerClean = program.headerPassed && !s.bitErrorSeen && s.dodgyCount == 0;
        s.blockSynced = false;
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
        programs.push_back(program);
    }
    s.blockSynced = false;
    s.autoMode = autoMode;
    s.logEnabled = logEnabled;
    return programs;
}

int64_t ProbeSync(int64_t from, int64_t limit, uint8_t blockType)
{
    Session& s = session;
    int64_t frameBytes = int64_t(SessionLayout().BytesPerFrame());
    // SeekEven rounds an odd offset up; a frame of one byte may start at one.
    int64_t frame = frameBytes == 1 && from % 2 != 0 ? from + 1 : from;
    SeekEven(frame * frameBytes);
    s.samplePos = frame;
    s.endOfInput = false;
    s.blockSynced = false;
    ResetDecoder();
    const SyncPattern pattern = SyncPatternOf(blockType);
    const uint64_t patternOlder = pattern.older;
    const uint16_t patternNewer = pattern.newer;
    uint64_t older = 0;
    uint16_t newer = 0;
    // Outside a block no cycle is reported, so the look is silent.
    while (!s.endOfInput && !s.quitRequested && s.samplePos < limit) {
        ReadTapeBits(older, newer, patternOlder, patternNewer);
        if (older == patternOlder && newer == patternNewer)
            return s.samplePos;
    }
    return -1;
}
