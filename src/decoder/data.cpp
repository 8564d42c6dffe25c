// decoder/data.cpp
#include "decoder/data.h"

#include "console/lines.h"
#include "decoder/bits.h"
#include "core/session.h"
#include "input/sample_source.h"
#include "platform/process.h"

namespace {

constexpr int progressInterval = 16;

// The loaded bytes reach the file in blocks: one write per byte costs more
// than the decoding of the byte. Every return of LoadData writes the rest.
uint8_t pendingBytes[4096];   // the first dataLoad.pendingCount hold bytes

struct DataLoadState {
    uint32_t pendingCount = 0;
};
DataLoadState dataLoad;

void WritePending()
{
    DataLoadState& d = dataLoad;
    if (d.pendingCount > 0)
        WriteBlock(session.outputFile, pendingBytes, d.pendingCount);
    d.pendingCount = 0;
}

void SaveByte(uint8_t value)
{
    DataLoadState& d = dataLoad;
    pendingBytes[d.pendingCount++] = value;
    if (d.pendingCount == sizeof pendingBytes)
        WritePending();
}

// The running byte count replaces its previous line unless another line
// came in between (every line operation clears transientLine).
void ShowSavingLine()
{
    Session& s = session;
    if (s.transientLine)
        s.statusRow--;
    ScreenLine("Saving " + s.outputName + ", bytes:" + NumberText(s.byteIndex + 1));
    s.transientLine = true;
}

} // namespace

void ResetDataLoad() { dataLoad = DataLoadState{}; }

bool LoadData()
{
    Session& s = session;
    s.byteIndex = 0;
    s.checksum = 0;
    ScreenLine("");
    // A load that breaks off keeps every byte that was read, also when the
    // process is ended in the middle of it.
    dataLoad.pendingCount = 0;
    pendingWrites = WritePending;
    auto savingLineAfter = [&](int64_t index) {
        return index % progressInterval == 0 || s.programSize - index < progressInterval;
    };
    while (s.byteIndex < s.programSize && !s.quitRequested && !s.endOfInput) {
        // The bytes up to the next Saving line, as many at once as the
        // decoder gives.
        uint8_t run[progressInterval];
        uint32_t wanted = 1;
        while (!savingLineAfter(s.byteIndex + wanted - 1))
            wanted++;
        const uint32_t got = ReadTapeBytes(run, wanted);
        for (uint32_t i = 0; i < got; i++) {
            if (savingLineAfter(s.byteIndex))
                ShowSavingLine();
            SaveByte(run[i]);
            s.checksum ^= run[i];
            s.byteIndex++;
        }
    }
    pendingWrites = nullptr;
    WritePending();
    NoteOutcome(StepOutcome::interruptedOrEnded);
    bool ok = true;
    if (s.byteIndex >= s.programSize) {
        s.tapeChecksum = ReadTapeByte();
        if (s.tapeChecksum != s.checksum) {
            ok = false;
            NoteOutcome(StepOutcome::failedChecksum);
        }
    }
    ReportLine("");
    // A failed load is followed by a recovery that saves the file position.
    SyncSourcePosition();
    return ok && !s.endOfInput && !s.quitRequested;
}
