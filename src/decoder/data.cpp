// decoder/data.cpp
#include "decoder/data.h"

#include "console/lines.h"
#include "decoder/session.h"
#include "decoder/sync.h"

namespace {

constexpr int progressInterval = 16;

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

bool LoadData()
{
    Session& s = session;
    s.byteIndex = 0;
    s.checksum = 0;
    ScreenLine("");
    // Every byte goes to the file at once, so a load that breaks off keeps
    // what was read.
    while (s.byteIndex < s.programSize && !s.quitRequested && !s.endOfInput) {
        uint8_t value = ReadTapeByte();
        if (s.byteIndex % progressInterval == 0 || s.programSize - s.byteIndex < progressInterval)
            ShowSavingLine();
        WriteByte(s.outputFile, value);
        s.checksum ^= value;
        s.byteIndex++;
    }
    s.lastError = "User interrupt or unexpected end of file";
    bool ok = true;
    if (s.byteIndex >= s.programSize) {
        s.tapeChecksum = ReadTapeByte();
        if (s.tapeChecksum != s.checksum) {
            ok = false;
            s.lastError = "Failed checksum";
        }
    }
    ReportLine("");
    return ok && !s.endOfInput && !s.quitRequested;
}
