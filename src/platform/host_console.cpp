// platform/host_console.cpp
// The console device of a real run. With standard output a terminal, the
// grid is drawn on the terminal's alternate screen; otherwise report lines
// go to standard output as plain text. Keys come from the terminal in raw
// mode (signals stay on, so Ctrl-C interrupts as usual), or as bytes from
// standard input when that is a pipe or a file. Every way out of the
// process puts the terminal back as it was.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <atomic>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/stream_spool.h"

namespace {

constexpr int64_t nanosPerSecond = 1000000000;
constexpr int64_t keyCheckInterval = 1000000;         // 1 ms between looks at the terminal
constexpr int64_t escapeTimeout = 30000000;           // a lone Esc after 30 ms
constexpr int64_t framePeriod = nanosPerSecond / 70;  // the retrace pace

const char enterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
const char leaveScreen[] = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";
const char redrawScreen[] = "\x1b[0m\x1b[r\x1b[H\x1b[2J";

// Set once at start-up and read by the signal handlers.
bool outputTerminal = false;
bool inputTerminal = false;
termios originalModes;
termios rawModes;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t screenActive = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t resumed = 0;

TerminalScreen screen;
std::string frame;
bool outputBroken = false;

// Terminal input: bytes read but not yet decoded, and decoded key codes.
uint8_t pending[256];
size_t pendingLength = 0;
int64_t pendingSince = 0;
int keyQueue[64];
size_t keyHead = 0, keyCount = 0;
bool inputEnded = false;
int64_t lastKeyCheck = -keyCheckInterval;

// Input that is not a terminal.
uint8_t pipeBuffer[4096];
size_t pipeAt = 0, pipeLength = 0;
bool afterCarriageReturn = false;

int64_t NowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);             // answered without a system call (vDSO)
    return int64_t(now.tv_sec) * nanosPerSecond + now.tv_nsec;
}

// Writes everything to the terminal; safe in a signal handler.
bool WriteAll(const char* bytes, size_t length)
{
    while (length) {
        ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            poll(&out, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

template <size_t n> void Send(const char (&text)[n]) { WriteAll(text, n - 1); }

// Leaves the last screen's text on the normal screen, as a DOS program's
// screen stays after it ends: rows up to the last one in use, without
// colours. Uses no allocation, so a signal handler may call it.
void DumpScreen()
{
    if (grid.paletteActive)
        return;                                       // the info screen's picture is no text
    static char text[screenRows * (screenColumns * 3 + 2)];
    auto blank = [](uint8_t c) { return c == ' ' || c == 0 || c == 255; };
    int lastRow = 0;
    for (int row = 1; row <= screenRows; row++)
        for (const Cell& cell : grid.cells[row - 1])
            if (!blank(cell.character))
                lastRow = row;
    size_t length = 0;
    for (int row = 1; row <= lastRow; row++) {
        int end = screenColumns;
        while (end > 0 && blank(grid.cells[row - 1][end - 1].character))
            end--;
        for (int column = 1; column <= end; column++) {
            uint32_t code = cp437Unicode[grid.cells[row - 1][column - 1].character];
            if (code < 0x80) {
                text[length++] = char(code);
            } else if (code < 0x800) {
                text[length++] = char(0xC0 | code >> 6);
                text[length++] = char(0x80 | (code & 0x3F));
            } else {
                text[length++] = char(0xE0 | code >> 12);
                text[length++] = char(0x80 | (code >> 6 & 0x3F));
                text[length++] = char(0x80 | (code & 0x3F));
            }
        }
        text[length++] = '\r';
        text[length++] = '\n';
    }
    WriteAll(text, length);
}

// Puts the terminal back; safe in a signal handler.
void RestoreTerminal(bool dumpScreen)
{
    if (screenActive) {
        screenActive = 0;
        Send(leaveScreen);
        if (dumpScreen)
            DumpScreen();
    }
    if (rawActive) {
        rawActive = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
    }
}

void EnterTerminal()
{
    if (inputTerminal && tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) == 0)
        rawActive = 1;
    if (outputTerminal) {
        Send(enterScreen);
        screenActive = 1;
    }
}

void OnEndSignal(int number)
{
    WritePendingBytes();                              // plain write() calls
    RemoveUnfinishedFile();                           // the old file stays whole
    RemoveSpoolFile();
    RestoreTerminal(true);
    _exit(128 + number);
}

void OnFatalSignal(int)
{
    // The handler is reset on entry: returning repeats the fault (or abort's
    // raise) with the default action, after the terminal is sane again.
    RestoreTerminal(false);
}

void OnStop(int)
{
    int savedErrno = errno;
    bool hadScreen = screenActive;
    RestoreTerminal(false);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);         // the process stops here until continued
    struct sigaction action = {};
    action.sa_handler = OnStop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
    if (inputTerminal && tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) == 0)
        rawActive = 1;
    if (hadScreen) {
        Send(enterScreen);
        screenActive = 1;
        resumed = 1;
    }
    errno = savedErrno;
}

void OnResize(int) { resized = 1; }

void Handle(int number, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void QuerySize(int& columns, int& lines)
{
    winsize size = {};
    columns = screenColumns;
    lines = screenRows;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        lines = size.ws_row;
    }
}

// A resize or a resume after Ctrl-Z: clear and draw everything again.
bool TakeTerminalEvents()
{
    if (!resized && !resumed)
        return false;
    resized = 0;
    resumed = 0;
    int columns, lines;
    QuerySize(columns, lines);
    ResetTerminalScreen(screen, columns, lines);
    if (screenActive)
        Send(redrawScreen);
    return true;
}

void HostPresent()
{
    if (!screenActive || outputBroken)
        return;
    TakeTerminalEvents();
    frame.clear();
    RenderFrame(screen, grid, frame);
    if (!frame.empty() && !WriteAll(frame.data(), frame.size()))
        outputBroken = true;                          // the terminal is gone; a hangup follows
}

// --- Keys from a terminal ---

void QueueKey(int key)
{
    keyQueue[(keyHead + keyCount) % std::size(keyQueue)] = key;
    keyCount++;
}

// Reads what the terminal has within the timeout (milliseconds, -1 for no
// limit); false when nothing arrived.
bool ReadTerminal(int timeout)
{
    if (pendingLength == sizeof pending)
        return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, timeout);
    if (ready <= 0)
        return false;                                 // timeout, or a signal (resize) woke us
    if (!(in.revents & POLLIN)) {
        inputEnded = true;                            // hangup or error
        return false;
    }
    ssize_t n = read(STDIN_FILENO, pending + pendingLength, sizeof pending - pendingLength);
    if (n < 0 && errno == EINTR)
        return false;
    if (n <= 0) {
        inputEnded = true;
        return false;
    }
    pendingLength += size_t(n);
    pendingSince = NowNanos();
    return true;
}

void DecodePending(int64_t now)
{
    while (pendingLength > 0 && keyCount + 2 <= std::size(keyQueue)) {
        bool final = now - pendingSince >= escapeTimeout || pendingLength == sizeof pending;
        int keys[2];
        int count;
        size_t used = DecodeKey(pending, pendingLength, final, keys, count);
        if (used == 0)
            return;                                   // the rest of a sequence may follow
        for (int i = 0; i < count; i++)
            QueueKey(keys[i]);
        memmove(pending, pending + used, pendingLength - used);
        pendingLength -= used;
    }
}

bool TerminalKeyWaiting()
{
    if (keyCount > 0)
        return true;
    if (inputEnded)
        return false;
    int64_t now = NowNanos();
    if (now - lastKeyCheck < keyCheckInterval)
        return false;
    lastKeyCheck = now;
    ReadTerminal(0);
    DecodePending(now);
    return keyCount > 0;
}

int TerminalReadKey()
{
    for (;;) {
        if (keyCount > 0) {
            int key = keyQueue[keyHead];
            keyHead = (keyHead + 1) % std::size(keyQueue);
            keyCount--;
            return key;
        }
        if (inputEnded)
            return -1;
        if (TakeTerminalEvents())
            HostPresent();
        int timeout = -1;
        if (pendingLength > 0) {
            int64_t left = pendingSince + escapeTimeout - NowNanos();
            timeout = left > 0 ? int((left + 999999) / 1000000) : 0;
        }
        ReadTerminal(timeout);
        DecodePending(NowNanos());
    }
}

// --- Keys from a pipe or a file ---

int InputByte()
{
    if (pipeAt == pipeLength) {
        if (inputEnded)
            return -1;
        ssize_t n;
        do
            n = read(STDIN_FILENO, pipeBuffer, sizeof pipeBuffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            inputEnded = true;
            return -1;
        }
        pipeAt = 0;
        pipeLength = size_t(n);
    }
    return pipeBuffer[pipeAt++];
}

// The next character of standard input as a key: a line end ("\n", "\r"
// or "\r\n") is one Enter; UTF-8 gives the code page 437 character, and
// a character that code page 437 does not have is dropped, as it is from a
// terminal.
int InputKey()
{
    for (;;) {
        int byte = InputByte();
        if (byte < 0)
            return -1;
        bool secondHalf = byte == '\n' && afterCarriageReturn;
        afterCarriageReturn = byte == '\r';
        if (secondHalf)
            continue;
        if (byte == '\n' || byte == '\r')
            return 13;
        size_t size = Utf8SequenceLength(uint8_t(byte));
        if (size == 1)
            return byte;
        std::string sequence(1, char(byte));
        while (sequence.size() < size) {
            int next = InputByte();
            if (next < 0)
                return -1;
            if ((next & 0xC0) != 0x80) {
                pipeAt--;                     // not part of it: read again as a key of its own
                break;
            }
            sequence.push_back(char(next));
        }
        if (sequence.size() == size) {
            std::string character = Cp437OfUtf8(sequence);
            if (character != "?")
                return uint8_t(character[0]);
        }
    }
}

bool HostKeyWaiting() { return inputTerminal && TerminalKeyWaiting(); }
// Only a terminal delivers keys that are waiting; a pipe or a file never does.
bool HostKeysCanArrive() { return inputTerminal; }
int HostReadKey() { return inputTerminal ? TerminalReadKey() : InputKey(); }

// The PC timer: 1193182 Hz divided by 65536, about 18.2 ticks a second.
uint32_t TicksNow()
{
    double seconds = double(NowNanos()) / double(nanosPerSecond);
    return uint32_t(uint64_t(seconds * (1193182.0 / 65536.0)));
}

// The decoding loops read the tick count once per bit, millions of times a
// second. As the timer interrupt does on a PC, an interval timer keeps the
// count up to date (every 10 ms), so that a read is a plain load.
std::atomic<uint32_t> timerTicks{0};
volatile sig_atomic_t tickTimerRunning = 0;

void OnTickTimer(int)
{
    int savedErrno = errno;
    timerTicks.store(TicksNow(), std::memory_order_relaxed);
    errno = savedErrno;
}

uint32_t HostTicks()
{
    return tickTimerRunning ? timerTicks.load(std::memory_order_relaxed) : TicksNow();
}

void HostWaitRetrace()
{
    HostPresent();
    int64_t next = (NowNanos() / framePeriod + 1) * framePeriod;
    timespec until{time_t(next / nanosPerSecond), long(next % nanosPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// With the lines going to a file or a pipe and the keys coming from a
// terminal, a question would wait unseen: its prompt went into the output.
// When a key is waited for, the last line is shown on standard error (if
// that is a terminal) and the keys of the answer are echoed behind it.
std::string lastLine;              // UTF-8, the last plain line
bool promptShown = false;          // lastLine is on standard error, its answer echoed
bool errorLineOpen = false;        // standard error's cursor stands behind the prompt
bool scanCodeNext = false;         // the next key is an extended key's scan code

void ToErrors(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

int PlainReadKey()
{
    if (!inputTerminal)
        return InputKey();
    bool asked = keyCount == 0 && isatty(STDERR_FILENO);
    if (asked && !promptShown) {
        ToErrors(lastLine);
        promptShown = errorLineOpen = true;
    }
    int key = TerminalReadKey();
    bool scanCode = scanCodeNext;
    scanCodeNext = key == 0;
    if (!promptShown || scanCode || key == 0)
        return key;
    if (key == 13) {
        ToErrors("\n");
        errorLineOpen = false;
    } else if (key == 8 || key == 127)
        ToErrors("\b \b");
    else if (key >= 32)
        ToErrors(Utf8OfCp437(std::string(1, char(key))));
    return key;
}

// Lines go out as UTF-8. A reader that has gone away (a pipe into a
// program that stopped reading) takes no more of them; the run goes on.
void WritePlainLine(const char* text)
{
    if (errorLineOpen)
        ToErrors("\n");               // the answer was a key, not a line
    promptShown = errorLineOpen = false;
    lastLine = Utf8OfCp437(text);
    if (outputBroken)
        return;
    std::string line = lastLine + '\n';
    if (!WriteAll(line.data(), line.size()))
        outputBroken = true;
}

const ConsoleDevice terminalDevice = {HostKeyWaiting, HostReadKey, HostTicks, HostPresent,
                                      HostWaitRetrace, nullptr, HostKeysCanArrive};
const ConsoleDevice plainDevice = {HostKeyWaiting, PlainReadKey, HostTicks, nullptr,
                                   HostWaitRetrace, WritePlainLine, HostKeysCanArrive};

// A standard stream that the caller closed is opened on /dev/null. Else the
// first files the run opens would get its number: the lines would be written
// into the log or a program file, and keys read from the recording.
void OpenClosedStandardStreams()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int nowhere = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (nowhere >= 0 && nowhere != descriptor) {
            dup2(nowhere, descriptor);
            close(nowhere);
        }
    }
}

void RestoreOnExit(int) { RestoreHostConsole(); }
void RestoreAtExit() { RestoreHostConsole(); }

} // namespace

void StartHostConsole()
{
    OpenClosedStandardStreams();
    outputTerminal = isatty(STDOUT_FILENO);
    inputTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &originalModes) == 0;
    if (inputTerminal) {
        // Raw keys: no echo, no line editing, no translation of CR; ISIG
        // stays on, so Ctrl-C, Ctrl-\ and Ctrl-Z act as in any program.
        rawModes = originalModes;
        rawModes.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
        rawModes.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK);
        rawModes.c_cc[VMIN] = 1;
        rawModes.c_cc[VTIME] = 0;
    }

    // Handlers first, so that no signal can leave a changed terminal behind.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        Handle(number, OnEndSignal, 0);
    // Output that nobody reads any more fails as a write instead of ending
    // the process: every program is still decoded and written.
    Handle(SIGPIPE, SIG_IGN, 0);
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        Handle(number, OnFatalSignal, int(SA_RESETHAND));
    if (inputTerminal || outputTerminal)
        Handle(SIGTSTP, OnStop, SA_RESTART);
    if (outputTerminal)
        Handle(SIGWINCH, OnResize, SA_RESTART);
    exitHook = RestoreOnExit;
    atexit(RestoreAtExit);

    timerTicks.store(TicksNow(), std::memory_order_relaxed);
    Handle(SIGALRM, OnTickTimer, SA_RESTART);
    itimerval every{{0, 10000}, {0, 10000}};
    if (setitimer(ITIMER_REAL, &every, nullptr) == 0)
        tickTimerRunning = 1;

    if (outputTerminal) {
        int columns, lines;
        QuerySize(columns, lines);
        ResetTerminalScreen(screen, columns, lines);
    }
    EnterTerminal();
    consoleDevice = outputTerminal ? &terminalDevice : &plainDevice;
}

void RestoreHostConsole()
{
    RestoreTerminal(true);
    fflush(stdout);
}
