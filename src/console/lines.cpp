// console/lines.cpp
#include "console/lines.h"

#include <cmath>
#include <string>

#include "core/session.h"
#include "platform/console.h"
#include "platform/process.h"

const uint8_t progressMarks[6] = {0xB0, 0xB1, 0xB2, 0xDB, 0xB2, 0xB1};

namespace {

// Writes the text at the status row and moves the status row on; from the
// last status row on, every line end scrolls the whole screen at once.
void WriteStatusLine(const ShortString& text)
{
    Session& s = session;
    MoveCursor(s.console.statusColumn, s.console.statusRow);
    WriteText(text.text);
    s.console.statusRow++;
    if (s.console.statusRow > s.console.lastStatusRow) {
        s.console.statusRow = s.console.lastStatusRow;
        MoveCursor(s.console.statusColumn, s.console.lastStatusRow + 1);
        LineEnd();
    } else {
        LineEnd();
    }
    s.console.transientLine = false;
    Present();
}

// The plain line of a console line: in quiet mode only outcomes and errors.
void PlainOf(const ShortString& text, bool outcome)
{
    bool error = IsErrorText(text.text);
    if (outcome || error || !session.options.quiet)
        PlainLine(text.c_str());
    if (error && PlainOutput())
        StandardErrorLine(text.c_str());
}

} // namespace

bool IsErrorText(std::string_view text)
{
    // The cycle length reports of a data block say what the tape holds,
    // many times over; they are the decoding's, not failures of the run.
    if (text.substr(0, 22) == "ERROR: Too long bit se" || text.substr(0, 22) == "ERROR: Too short bit s")
        return false;
    return text.substr(0, 7) == "Error: " || text.substr(0, 7) == "ERROR: ";
}

void LogText(std::string_view text)
{
    if (!session.console.logEnabled)
        return;
    std::string line(text);
    line += "\r\n";
    WriteBlock(session.console.logFile, line.data(), uint32_t(line.size()));
}

void ReportLines(const std::vector<ShortString>& lines)
{
    for (const ShortString& line : lines)
        ReportLine(line);
}

void ReportLine(const ShortString& text)
{
    if (session.console.silentLines)
        return;
    WriteStatusLine(text);
    PlainOf(text, false);
    LogText(text.text);
}

void ReportOutcomeLine(const ShortString& text)
{
    if (session.console.silentLines)
        return;
    WriteStatusLine(text);
    PlainOf(text, true);
    LogText(text.text);
}

void NoticeLine(const ShortString& text, bool outcome)
{
    if (session.console.silentLines)
        return;
    WriteStatusLine(text);
    PlainOf(text, outcome);
}

void EchoLine(const ShortString& text)
{
    if (session.console.silentLines)
        return;
    WriteStatusLine(text);
    PlainLine(text.c_str());
}

void ScreenLine(const ShortString& text)
{
    if (!session.console.silentLines)
        WriteStatusLine(text);
}

void DetailLine(const ShortString& text)
{
    if (session.console.silentLines)
        return;
    if (session.options.autoMode && !session.console.detailsHidden)
        ReportLine(text);
    else
        LogText(text.text);
    session.console.transientLine = false;
}

void LookForKey(uint8_t& key)
{
    Session& s = session;
    if (KeyWaiting()) {
        int code = ReadKey();
        if (code == 0)
            code = ReadKey();                     // an extended key: keep its scan code
        if (code >= 0)
            key = uint8_t(code);
    }
    s.console.keyPollCounter = uint8_t(s.console.keyPollCounter + 1);
}


ShortString PositionText(int64_t samplePosition, uint16_t byteIndex, uint8_t bitNumber)
{
    return NumberText(samplePosition) + "/Prog.pos:" + NumberText(byteIndex) + " bit:" +
           NumberText(bitNumber);
}

void SetCursorShape(uint8_t flags)
{
    ShowCursor((flags & 32) == 0);
    Present();
}

void ShowProgress()
{
    Session& s = session;
    uint16_t tick = uint16_t(ClockTicks());
    if (tick == s.console.lastTick)
        return;
    s.console.lastTick = tick;
    s.console.progressPhase++;
    if (s.console.progressPhase > 5)
        s.console.progressPhase = 0;
    std::string bar(20, char(0xB0));
    int cell = 20;                                // an empty file counts as consumed
    if (s.sound.soundFileSize > 0) {
        cell = int(std::trunc(double(s.sound.bytesConsumed) / double(s.sound.soundFileSize) * 20.0)) + 1;
        if (cell > 20)
            cell = 20;
    }
    bar[cell - 1] = char(progressMarks[s.console.progressPhase]);
    MoveCursor(49, 1);
    WriteText("Start " + bar + " End");
    Present();
}

void ShowProgressEnd()
{
    std::string bar = "Start " + std::string(19, char(0xB0)) + char(0xDB) + " End";
    MoveCursor(49, 1);
    WriteText(bar);
    Present();
}

void ShowSeeking()
{
    Session& s = session;
    uint8_t attribute = TextAttribute();
    SetTextAttribute(attribute | 0x80);
    ReportLine("Seeking...");
    s.console.statusRow--;
    SetTextAttribute(attribute & 0x7F);
    ScreenLine("Seeking");
    s.console.statusRow--;
}
