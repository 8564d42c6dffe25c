// tests/support/fake_console.cpp
#include "support/fake_console.h"

#include "core/session.h"
#include "platform/console.h"
#include "platform/process.h"
#include "run/start_afresh.h"

// The one state behind all the device functions below. Tests set it up before a run and read the
// collected results from it afterwards.
FakeConsole fakeConsole;

namespace {

// Reading a key does not look at keysWaiting, so keys hidden from this poll are still handed out
// to a blocking question.
bool FakeKeyWaiting() { return fakeConsole.keysWaiting && !fakeConsole.keys.empty(); }

int FakeReadKey()
{
    if (fakeConsole.keys.empty())
        return -1;
    int key = fakeConsole.keys.front();
    fakeConsole.keys.pop_front();
    return key;
}

uint32_t FakeTicks()
{
    // The value before the step is returned: starting at 0 with a step of 1, the readings are 0,
    // 1, 2.
    uint32_t now = fakeConsole.ticks;
    fakeConsole.ticks += fakeConsole.ticksPerRead;
    return now;
}

void FakeRetrace() { fakeConsole.retraceWaits++; }

void FakePlainLine(const char* text)
{
    if (fakeConsole.plain)
        fakeConsole.plainLines.push_back(text);
}

const ConsoleDevice fakeDevice = {FakeKeyWaiting, FakeReadKey, FakeTicks, nullptr, FakeRetrace, FakePlainLine, nullptr};
// The same without plain output, as on a terminal: PlainOutput() is false.
const ConsoleDevice fakeTerminal = {FakeKeyWaiting, FakeReadKey, FakeTicks, nullptr, FakeRetrace, nullptr, nullptr};

} // namespace

// Call this before typing keys or setting fields, since it replaces the whole fake and clears the
// exit hook.
void UseFakeConsole()
{
    StartAfresh();
    grid = ConsoleGrid{};
    fakeConsole = FakeConsole{};
    consoleDevice = &fakeDevice;
    exitHook = nullptr;
    finalWrites = nullptr;
}

void UseFakeTerminal() { consoleDevice = &fakeTerminal; }

void TypeKeys(const std::string& text)
{
    // The cast keeps bytes above 127 positive, so that \x90 is key 144 and none can be mistaken
    // for the -1 of ended input.
    for (char c : text)
        fakeConsole.keys.push_back(c == '\n' ? 13 : (unsigned char)c);
}

std::string ScreenRow(int row) { return RowText(row); }

bool ScreenHasLine(const std::string& text)
{
    for (int row = 1; row <= screenRows; row++)
        if (RowText(row).compare(0, text.size(), text) == 0)
            return true;
    return false;
}
