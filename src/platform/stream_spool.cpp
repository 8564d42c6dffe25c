// platform/stream_spool.cpp
#include "platform/stream_spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return StreamKind::stream;
    if (S_ISCHR(info.st_mode)) {
        int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        bool terminal = fd >= 0 && isatty(fd);
        if (fd >= 0)
            close(fd);
        if (terminal)
            return StreamKind::terminal;
    }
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
    // The first bytes decide the name, so the first block is read first.
    static char block[65536];
    size_t got = 0;
    while (got < 12) {
        ssize_t n = read(input, block + got, sizeof block - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;              // a stream that ends or fails early keeps what came
        got += size_t(n);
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
    for (;;) {
        if (got > 0)
            WriteBlock(spool, block, uint32_t(got));
        got = 0;
        ssize_t n = read(input, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got = size_t(n);
    }
    CloseFile(spool);
    if (input != STDIN_FILENO)
        close(input);
    spoolPath = writable;
    return true;
}

void RemoveSpoolFile()
{
    if (spoolName[0] != '\0')
        unlink(spoolName);
    spoolName[0] = '\0';
}
