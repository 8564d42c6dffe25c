// platform/host_console.cpp
// A plain host console: lines to standard output, keys from standard input.
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/process.h"

namespace {

bool inputEnded = false;

bool NoKeyWaiting() { return false; }

int ReadInputByte()
{
    if (inputEnded)
        return -1;
    unsigned char byte;
    ssize_t n;
    do
        n = read(STDIN_FILENO, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
        inputEnded = true;
        return -1;
    }
    return byte == '\n' ? 13 : byte;
}

uint32_t HostTicks()
{
    using namespace std::chrono;
    auto elapsed = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return uint32_t(elapsed * 182 / 10000000);
}

void WriteLine(const char* text)
{
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

const ConsoleDevice plainDevice = {NoKeyWaiting, ReadInputByte, HostTicks, nullptr, nullptr, WriteLine};

void RestoreOnExit(int) { RestoreHostConsole(); }

} // namespace

void StartHostConsole()
{
    consoleDevice = &plainDevice;
    exitHook = RestoreOnExit;
}

void RestoreHostConsole() { fflush(stdout); }
