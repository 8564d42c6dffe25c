// platform/stream_spool.cpp
#include "platform/stream_spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"

namespace {

// The temporary file's path, kept in a fixed buffer so that a signal
// handler can remove it; empty while there is none.
char spoolName[4096] = "";

void RemoveAtExit() { RemoveSpoolFile(); }

// Ctrl-C while the stream comes ends the stream (as it ends arecord at the
// other end of the pipe), not the run: what came is decoded.
volatile sig_atomic_t streamStopped = 0;
void OnStopStream(int) { streamStopped = 1; }

// Reads a block of the stream: its size, 0 at its end or once stopped.
size_t ReadStream(int input, char* into, size_t room)
{
    for (;;) {
        if (streamStopped)
            return 0;
        ssize_t n = read(input, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? size_t(n) : 0;   // a stream that fails keeps what came, as one that ends
    }
}

} // namespace

StreamKind KindOfInput(const std::string& name)
{
    struct stat info;
    if (name == "-") {
        if (isatty(STDIN_FILENO))
            return StreamKind::terminal;
        return StreamKind::stream;
    }
    if (stat(name.c_str(), &info) != 0)
        return StreamKind::file;
    // A device is left to the file's own checks, which refuse it: opening
    // one to look at it could already act on it.
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return StreamKind::stream;
    return StreamKind::file;
}

bool SpoolStream(const std::string& name, std::string& spoolPath, int& failure)
{
    failure = 0;
    int input = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        failure = errno;
        return false;
    }
    struct sigaction stop{}, previous{};
    stop.sa_handler = OnStopStream;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;          // no restart: the read that waits returns at once
    streamStopped = 0;
    sigaction(SIGINT, &stop, &previous);
    // The first bytes decide the name, so the first block is read first.
    static char block[65536];
    size_t got = 0;
    while (got < 12) {
        size_t n = ReadStream(input, block + got, sizeof block - got);
        if (n == 0)
            break;
        got += n;
    }
    bool wave = got >= 12 && memcmp(block, "RIFF", 4) == 0 && memcmp(block + 8, "WAVE", 4) == 0;
    // A plain name in the current directory, where the outputs go.
    std::string pattern = std::string("orvenda-stream-XXXXXX") + (wave ? ".wav" : "");
    if (pattern.size() >= sizeof spoolName) {
        failure = ENAMETOOLONG;
        return false;
    }
    std::string writable = pattern;
    int fd = mkostemps(writable.data(), wave ? 4 : 0, O_CLOEXEC);   // created exclusively
    if (fd < 0) {
        failure = errno;
        sigaction(SIGINT, &previous, nullptr);
        if (input != STDIN_FILENO)
            close(input);
        return false;
    }
    memcpy(spoolName, writable.c_str(), writable.size() + 1);
    static bool registered = false;
    if (!registered) {
        atexit(RemoveAtExit);
        registered = true;
    }
    FileHandle spool;
    spool.descriptor = fd;
    spool.name = writable;
    while (got > 0) {
        WriteBlock(spool, block, uint32_t(got));
        got = ReadStream(input, block, sizeof block);
    }
    sigaction(SIGINT, &previous, nullptr);
    CloseFile(spool);
    if (input != STDIN_FILENO) {
        close(input);
    } else {
        // The rest of a stream that was stopped is no answer to a question:
        // standard input leads to nowhere from now on.
        int nowhere = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            dup2(nowhere, STDIN_FILENO);
            close(nowhere);
        }
    }
    spoolPath = writable;
    return true;
}

void RemoveSpoolFile()
{
    if (spoolName[0] != '\0')
        unlink(spoolName);
    spoolName[0] = '\0';
}
