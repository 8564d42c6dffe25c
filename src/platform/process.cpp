// platform/process.cpp
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"

ExitHook exitHook = nullptr;
PendingWrites pendingWrites = nullptr;
void* pendingContext = nullptr;
FinalWrites finalWrites = nullptr;

namespace {
int savedStandardError = -1;       // the real standard error while muted
bool inWorker = false;             // this process is a worker started by StartWorker
}

void MuteStandardError(bool muted)
{
    // A second mute would otherwise save /dev/null as the real standard error.
    if (muted == (savedStandardError >= 0))
        return;
    std::fflush(stderr);
    if (muted) {
        int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0)
            return;
        // The copy gets number 3 or higher, clear of the standard descriptors; on failure this
        // stays -1 and nothing is muted.
        savedStandardError = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (savedStandardError >= 0)
            dup2(nowhere, 2);
        close(nowhere);
    } else {
        dup2(savedStandardError, 2);
        close(savedStandardError);
        savedStandardError = -1;
    }
}

void StandardErrorLine(const char* text)
{
    std::string line = Utf8OfCp437(text) + "\n";
    std::fflush(stderr);
    for (size_t at = 0; at < line.size();) {
        ssize_t n = write(STDERR_FILENO, line.data() + at, line.size() - at);
        if (n <= 0)
            return;             // nobody reads the errors: the run goes on
        at += size_t(n);
    }
}

void WritePendingBytes()
{
    PendingWrites hook = pendingWrites;
    pendingWrites = nullptr;           // a failing write must not come back here
    if (hook)
        hook();
}

void EndProcess(int exitCode)
{
    if (inWorker)
        _exit(exitCode);
    MuteStandardError(false);
    WritePendingBytes();
    // A program file being written is whole now: it takes its name.
    FinishOpenReplacement();
    FinalWrites final = finalWrites;
    finalWrites = nullptr;
    if (final)
        final();
    ExitHook hook = exitHook;
    exitHook = nullptr;            // a failure inside the hook must not loop
    if (hook)
        hook(exitCode);
    std::exit(exitCode);
}

const char* const childSummaryVariable = "ORVENDA_SUMMARY_FD";

namespace {

int MemoryFile(const char* name)
{
    return memfd_create(name, MFD_CLOEXEC);
}

void CloseIfOpen(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

} // namespace

bool StartSelf(const std::vector<std::string>& arguments, const std::string& directory, ChildProcess& child,
               int& failure)
{
    child = ChildProcess{};
    child.output = MemoryFile("output");
    child.errors = MemoryFile("errors");
    child.summary = MemoryFile("summary");
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv;
    std::string self = "orvenda";
    argv.push_back(self.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment as it is, with the summary's descriptor named.
    std::string named = std::string(childSummaryVariable) + "=3";
    std::vector<char*> environment;
    for (char** e = environ; *e; e++)
        if (strncmp(*e, named.c_str(), strlen(childSummaryVariable) + 1) != 0)
            environment.push_back(*e);
    environment.push_back(named.data());
    environment.push_back(nullptr);
    failure = 0;
    pid_t pid = -1;
    if (child.output >= 0 && child.errors >= 0 && child.summary >= 0 && input >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        pid = fork();
    }
    if (pid == 0) {
        // In the child: only async-signal-safe calls until the exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (dup2(input, 0) < 0 || dup2(child.output, 1) < 0 || dup2(child.errors, 2) < 0 ||
            dup2(child.summary, 3) < 0 || chdir(directory.c_str()) != 0)
            _exit(127);
        execve("/proc/self/exe", argv.data(), environment.data());
        _exit(127);
    }
    if (pid < 0)
        failure = errno != 0 ? errno : EAGAIN;
    if (input >= 0)
        close(input);
    if (pid < 0) {
        CloseIfOpen(child.output);
        CloseIfOpen(child.errors);
        CloseIfOpen(child.summary);
        return false;
    }
    child.pid = pid;
    return true;
}

int WaitForChild(int& exitCode)
{
    int status = 0;
    pid_t pid;
    do
        pid = waitpid(-1, &status, 0);
    while (pid < 0 && errno == EINTR);
    if (pid < 0)
        return -1;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return int(pid);
}

std::string TakeChildText(int& descriptor)
{
    std::string text;
    if (descriptor < 0)
        return text;
    if (lseek(descriptor, 0, SEEK_SET) == 0) {
        char block[65536];
        for (;;) {
            ssize_t n = read(descriptor, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(block, size_t(n));
        }
    }
    CloseIfOpen(descriptor);
    return text;
}

std::string ChildTextFrom(int descriptor, int64_t offset)
{
    std::string text;
    struct stat status = {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || status.st_size <= offset)
        return text;
    text.resize(size_t(status.st_size - offset));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pread(descriptor, text.data() + done, text.size() - done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    text.resize(done);
    return text;
}

int StartWorker(int& resultFile)
{
    resultFile = MemoryFile("worker");
    int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (resultFile < 0 || nowhere < 0) {
        CloseIfOpen(resultFile);
        CloseIfOpen(nowhere);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        close(nowhere);
        if (pid < 0)
            CloseIfOpen(resultFile);
        return pid < 0 ? -1 : int(pid);
    }
    inWorker = true;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    // The caller's handlers restore its terminal and finish its files: none
    // of that is the worker's business.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGALRM, SIGPIPE})
        signal(number, SIG_DFL);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(nowhere, 0);
    dup2(nowhere, 1);
    dup2(nowhere, 2);
    close(nowhere);
    consoleDevice = nullptr;
    exitHook = nullptr;
    pendingWrites = nullptr;
    finalWrites = nullptr;
    return 0;
}

bool AddWorkerResult(int resultFile, const std::string& part)
{
    for (size_t at = 0; at < part.size();) {
        ssize_t n = write(resultFile, part.data() + at, part.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

void EndWorker(int resultFile, const std::string& result) { _exit(AddWorkerResult(resultFile, result) ? 0 : 1); }

bool AwaitWorker(int pid, int milliseconds, int& exitCode)
{
    for (int waited = 0;; waited += 5) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended < 0) {
            exitCode = -1;
            return true;
        }
        if (ended == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (waited >= milliseconds)
            return false;
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

void StopWorker(int pid)
{
    kill(pid_t(pid), SIGKILL);
    int status = 0;
    while (waitpid(pid_t(pid), &status, 0) < 0 && errno == EINTR) {
    }
}

int ProcessorCount()
{
    // The processors this process may run on (taskset narrows them).
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

int64_t OwnMemoryShare()
{
    FILE* file = std::fopen("/proc/self/smaps_rollup", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    long long kilobytes = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "Pss: %lld kB", &kilobytes) == 1)
            break;
    std::fclose(file);
    return int64_t(kilobytes) * 1024;
}

bool MakeDirectories(const std::string& path, std::string& why)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            why = strerror(errno);
            return false;
        }
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "not a directory";
        return false;
    }
    return true;
}
