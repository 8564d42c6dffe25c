// console/lines.cpp
#include "console/lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/session.h"
#include "platform/console.h"
#include "platform/process.h"

// Sends finished lines to the screen, plain output and log, and draws the progress bar in place.
// ReportLine and DetailLine choose the targets, with WriteStatusLine moving the shared status row
// and LogText dropping text while no log is enabled. Key polling and progress drawing keep their
// counters in the session, so both stay cheap when called often.
const uint8_t progressMarks[6] = {0xB0, 0xB1, 0xB2, 0xDB, 0xB2, 0xB1};

namespace {

// Writes the text at the status row and moves the status row on; from the
// last status row on, every line end scrolls the whole screen at once.
void WriteStatusLine(ConsoleLog& c, std::string_view text)
{
    MoveCursor(c.statusColumn, c.statusRow);
    WriteText(text.data(), text.size());
    c.statusRow++;
    if (c.statusRow > c.lastStatusRow) {
        c.statusRow = c.lastStatusRow;
        MoveCursor(c.statusColumn, c.lastStatusRow + 1);
        LineEnd();
    } else {
        LineEnd();
    }
    c.transientLine = false;
    Present();
}

// The plain line of a console line: in quiet mode only outcomes and errors.
void PlainOf(const ConsoleLog& c, const ShortString& text, bool outcome)
{
    bool error = IsErrorText(text.text);
    if (outcome || error || !c.quiet)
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

void LogText(ConsoleLog& c, std::string_view text)
{
    if (!c.logEnabled)
        return;
    std::string line(text);
    line += "\r\n";
    WriteBlock(c.logFile, line.data(), uint32_t(line.size()));
}

void ReportLines(ConsoleLog& c, const std::vector<ShortString>& lines)
{
    for (const ShortString& line : lines)
        ReportLine(c, line);
}

void ReportLine(ConsoleLog& c, const ShortString& text)
{
    if (c.silentLines)
        return;
    WriteStatusLine(c, text);
    PlainOf(c, text, false);
    LogText(c, text.text);
}

void ReportOutcomeLine(ConsoleLog& c, const ShortString& text)
{
    if (c.silentLines)
        return;
    WriteStatusLine(c, text);
    PlainOf(c, text, true);
    LogText(c, text.text);
}

void NoticeLine(ConsoleLog& c, const ShortString& text, bool outcome)
{
    if (c.silentLines)
        return;
    WriteStatusLine(c, text);
    PlainOf(c, text, outcome);
}

void EchoLine(ConsoleLog& c, const ShortString& text)
{
    if (c.silentLines)
        return;
    WriteStatusLine(c, text);
    PlainLine(text.c_str());
}

void ScreenLine(ConsoleLog& c, const ShortString& text)
{
    if (!c.silentLines)
        WriteStatusLine(c, text.text);
}

void ScreenCountLine(ConsoleLog& c, const ShortString& prefix, int64_t count)
{
    if (c.silentLines)
        return;
    // The text is cut at ShortString's limit, as the concatenation cuts it.
    char text[ShortString::limit + 24];
    const size_t length = prefix.size();
    std::memcpy(text, prefix.c_str(), length);
    const char* end = std::to_chars(text + length, text + sizeof text, count).ptr;
    WriteStatusLine(c, std::string_view(text, std::min(size_t(end - text), ShortString::limit)));
}

void DetailLine(ConsoleLog& c, const ShortString& text)
{
    if (c.silentLines)
        return;
    if (c.automatic && !c.detailsHidden)
        ReportLine(c, text);
    else
        LogText(c, text.text);
    c.transientLine = false;
}

void LookForKey(ConsoleLog& c, uint8_t& key)
{
    if (KeyWaiting()) {
        int code = ReadKey();
        if (code == 0)
            code = ReadKey();                     // an extended key: keep its scan code
        if (code >= 0)
            key = uint8_t(code);
    }
    c.keyPollCounter = uint8_t(c.keyPollCounter + 1);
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

void ShowProgress(ConsoleLog& c, const SoundInput& sound)
{
    uint16_t tick = uint16_t(ClockTicks());
    if (tick == c.lastTick)
        return;
    c.lastTick = tick;
    c.progressPhase++;
    if (c.progressPhase > 5)
        c.progressPhase = 0;
    std::string bar(20, char(0xB0));
    int cell = 20;                                // an empty file counts as consumed
    if (sound.soundFileSize > 0) {
        cell = int(std::trunc(double(sound.bytesConsumed) / double(sound.soundFileSize) * 20.0)) + 1;
        if (cell > 20)
            cell = 20;
    }
    bar[cell - 1] = char(progressMarks[c.progressPhase]);
    MoveCursor(49, 1);
    WriteText("Start " + bar + " End");
    Present();
}

void ShowProgressEnd()
{
    // Drawn whatever the clock says, and as wide as the running bar, so it covers it completely.
    std::string bar = "Start " + std::string(19, char(0xB0)) + char(0xDB) + " End";
    MoveCursor(49, 1);
    WriteText(bar);
    Present();
}

void ShowSeeking(ConsoleLog& c)
{
    uint8_t attribute = TextAttribute();
    SetTextAttribute(attribute | 0x80);
    ReportLine(c, "Seeking...");
    c.statusRow--;
    SetTextAttribute(attribute & 0x7F);
    ScreenLine(c, "Seeking");
    c.statusRow--;
}
