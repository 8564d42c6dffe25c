// tests/support/run_program.cpp
#include "support/run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/driver.h"
#include "platform/console.h"
#include "platform/process.h"
#include "support/fake_console.h"

namespace {

// Runs the program for tests in two ways. RunProgram forks the test process and runs the session
// in the child on the fake console; the child sends its exit code, screen and plain lines back
// through this pipe. RunBinary executes a built program and collects its real output streams.
// Files are named relative to the current folder, which TempDirectory switches for as long as it
// lives.
int reportPipe = -1;

// A text travels as its size in four bytes, then its characters, so it may hold newlines or be
// empty. A short write ends the child with 99.
void SendText(const std::string& text)
{
    uint32_t size = uint32_t(text.size());
    if (write(reportPipe, &size, sizeof size) != sizeof size) _exit(99);
    if (size && write(reportPipe, text.data(), size) != ssize_t(size)) _exit(99);
}

// The order is fixed by the reads in RunProgram: exit code, the screen rows, the number of plain
// lines, the lines. _exit skips the exit handlers and buffers inherited from the test process.
void ReportAndExit(int exitCode)
{
    SendText(std::to_string(exitCode));
    for (int row = 1; row <= screenRows; row++)
        SendText(RowText(row));
    SendText(std::to_string(fakeConsole.plainLines.size()));
    for (const std::string& line : fakeConsole.plainLines)
        SendText(line);
    close(reportPipe);
    _exit(exitCode);
}

// A pipe may deliver fewer bytes than asked for, so this reads on until count is reached; false
// means the end or an error came first.
bool ReadAll(int fd, void* into, size_t count)
{
    auto* bytes = static_cast<char*>(into);
    while (count) {
        ssize_t n = read(fd, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

bool ReceiveText(int fd, std::string& text)
{
    uint32_t size;
    if (!ReadAll(fd, &size, sizeof size)) return false;
    text.resize(size);
    return size == 0 || ReadAll(fd, text.data(), size);
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& keys, bool plain,
                      bool keysWaiting, bool stillClock)
{
    int fds[2];
    ProgramRun run;
    if (pipe(fds) != 0) return run;
    // Text still buffered here would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        reportPipe = fds[1];
        UseFakeConsole();
        fakeConsole.plain = plain;
        if (!plain)
            UseFakeTerminal();
        fakeConsole.keysWaiting = keysWaiting;
        fakeConsole.ticksPerRead = stillClock ? 0 : 1;
        TypeKeys(keys);
        exitHook = ReportAndExit;
        std::vector<std::string> args = arguments;
        // The session expects a program name first. {"-A", "REC.WAV"} gets one put in front; a
        // first argument with neither a leading dash nor a dot is taken as the name itself.
        if (args.empty() || args[0].empty() || args[0][0] == '-' || args[0].find('.') != std::string::npos)
            args.insert(args.begin(), "ORVENDA");
        // These pointers refer to the strings in args, which must not change from here on.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        RunSession(session, int(args.size()), argv.data());
    }
    // With this end left open, the reads below would never see the end of a child that died
    // without a report.
    close(fds[1]);
    std::string text;
    if (ReceiveText(fds[0], text)) {
        run.exitCode = atoi(text.c_str());
        for (int row = 1; row <= screenRows; row++) {
            ReceiveText(fds[0], text);
            run.screen.push_back(text);
        }
        if (ReceiveText(fds[0], text)) {
            int count = atoi(text.c_str());
            for (int i = 0; i < count && ReceiveText(fds[0], text); i++)
                run.lines.push_back(text);
        }
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a report larger than the pipe's buffer would otherwise block
    // the child for ever.
    waitpid(child, &status, 0);
    return run;
}

// The input has to fit in the pipe's buffer, as it is written before anything reads it. If a pipe
// or that write fails, the result is returned as it was initialised.
BinaryRun RunBinary(const std::string& binary, const std::vector<std::string>& arguments,
                    const BinaryOptions& options)
{
    BinaryRun run;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return run;
    // Written before the child starts, so that a child that never reads
    // cannot leave the test with a broken pipe.
    if (!options.inputOpen && !options.input.empty() &&
        write(in[1], options.input.data(), options.input.size()) != ssize_t(options.input.size()))
        return run;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The child must drop its own copy of in[1] too, or its standard input would never end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (options.fileSizeLimit) {
            rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            signal(SIGXFSZ, SIG_IGN);       // a write past the limit then fails with EFBIG
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        // Groups go before the user, since after setuid the process may no longer change them.
        // Without root the step is skipped.
        if (options.asNobody && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        signal(SIGPIPE, SIG_DFL);           // as a shell starts it
        std::vector<const char*> argv{binary.c_str()};
        for (const std::string& a : arguments)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(binary.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Closing gives the child an end of input after the text; with inputOpen it waits until the
    // child has ended.
    if (!options.inputOpen)
        close(in[1]);
    if (options.outputUnread)
        close(out[0]);
    char buffer[4096];
    // poll passes over a negative descriptor, which is how an unread or finished stream is left
    // out.
    pollfd streams[2] = {{options.outputUnread ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.output, &run.errors};
    int open = options.outputUnread ? 1 : 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (open > 0) {
        // -1 waits without limit; otherwise the time left is worked out anew each round, and 0
        // only checks.
        int wait = -1;
        if (options.timeoutSeconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? int(left.count()) : 0;
        }
        int ready = poll(streams, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // Time ran out or poll failed. The killed child then reports 128 + 9 = 137 as its exit
        // code.
        if (ready <= 0) {
            kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up is read as well: data may still be queued, and only a read of 0 marks the
            // end.
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, size_t(n));
            } else {
                streams[i].fd = -1;
                open--;
            }
        }
    }
    if (!options.outputUnread)
        close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (options.inputOpen)
        close(in[1]);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    size_t start = 0;
    // Only text ended by a newline becomes a line: "a\nb" gives "a", and "b" stays in output
    // alone.
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(run.output.substr(start, end - start));
    return run;
}

// Expects T.WAV in the current folder. The exit code is not looked at, and a log that can't be
// read gives an empty string.
std::string RunLogOf(const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = options;
    for (const char* a : {"-A", "-L:LOG.TXT", "T.WAV"})
        arguments.push_back(a);
    RunBinary(ORVENDA_BINARY, arguments);
    std::vector<unsigned char> log = ReadFileBytes("LOG.TXT");
    return std::string(log.begin(), log.end());
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TempDirectory::TempDirectory()
{
    previous = std::filesystem::current_path().string();
    char pattern[] = "/tmp/orvenda-test-XXXXXX";
    // mkdtemp writes the final name into pattern, hence the writable array.
    path = mkdtemp(pattern);
    std::filesystem::current_path(path);
}

TempDirectory::~TempDirectory()
{
    std::filesystem::current_path(previous);
    std::error_code ignored;
    // A test may have taken away its own rights to the folder, which would stop the removal.
    // Errors are dropped, as a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

// A missing file gives the same empty result as an empty one.
std::vector<unsigned char> ReadFileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderEntries(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFileBytes(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
