// console/lines.h
// Status lines on the 80x50 screen with an optional mirror into the log,
// the counting key poll, number texts, the cursor shape and the progress bar
// in the top row. Callers compose a finished line; nothing here formats.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/key_poll.h"
#include "core/session.h"
#include "core/short_string.h"
#include "core/text.h"
#include "platform/console.h"

// Every line goes through the console's record: its status row, its log,
// whether lines are silent, quiet or show their details (set from the
// options when the run starts).
void ReportLine(ConsoleLog& console, const ShortString& text);   // screen and log
// A line of the outcome: a program's status line or the closing line, which
// plain output keeps also in quiet mode.
void ReportOutcomeLine(ConsoleLog& console, const ShortString& text);
// Screen and plain output, never the log; `outcome`: kept in quiet mode too.
void NoticeLine(ConsoleLog& console, const ShortString& text, bool outcome = false);
// A line another run printed, passed on as it is: screen and plain output.
void EchoLine(ConsoleLog& console, const ShortString& text);
// The error lines ("Error: ...", "ERROR: ..."): quiet plain output keeps
// them, and plain output sends them to standard error too.
bool IsErrorText(std::string_view text);
void ReportLines(ConsoleLog& console, const std::vector<ShortString>& lines);
void DetailLine(ConsoleLog& console, const ShortString& text);   // screen and log in automatic mode, else log only
void ScreenLine(ConsoleLog& console, const ShortString& text);   // screen only
// ScreenLine(prefix + NumberText(count)) without making the text: a running
// count ("Saving NAME, bytes:N") is shown after every few bytes it counts.
void ScreenCountLine(ConsoleLog& console, const ShortString& prefix, int64_t count);
void LogText(ConsoleLog& console, std::string_view text);   // the text, CR, LF into the open log

void LookForKey(ConsoleLog& console, uint8_t& key);   // PollKey's call that looks at the keyboard
// Looks at the keyboard on one call in 256: inline, since it runs per bit.
inline void PollKey(ConsoleLog& console, uint8_t& key)
{
    if (PollsBeforeLook(console.keyPollCounter) == 0) [[unlikely]]
        LookForKey(console, key);
    else
        console.keyPollCounter++;
}
ShortString PositionText(int64_t samplePosition, uint16_t byteIndex, uint8_t bitNumber);
void SetCursorShape(uint8_t flags);         // 32 hides the cursor, 0 shows it
// At most one redraw per clock tick, of how far the sound input is read.
void ShowProgress(ConsoleLog& console, const SoundInput& sound);
void ShowProgressEnd();
// "Seeking..." with blinking dots, the next line written over it.
void ShowSeeking(ConsoleLog& console);

extern const uint8_t progressMarks[6];
