// tests/support/run_program.cpp
#include "support/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "run/driver.h"
#include "platform/console.h"
#include "platform/process.h"
#include "support/fake_console.h"

namespace {

int reportPipe = -1;

void SendText(const std::string& text)
{
    uint32_t size = uint32_t(text.size());
    if (write(reportPipe, &size, sizeof size) != sizeof size) _exit(99);
    if (size && write(reportPipe, text.data(), size) != ssize_t(size)) _exit(99);
}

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
        if (args.empty() || args[0].empty() || args[0][0] == '-' || args[0].find('.') != std::string::npos)
            args.insert(args.begin(), "ORVENDA");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        RunSession(int(args.size()), argv.data());
    }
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
    waitpid(child, &status, 0);
    return run;
}

BinaryRun RunBinary(const std::string& binary, const std::vector<std::string>& arguments,
                    const std::string& input)
{
    BinaryRun run;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return run;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        std::vector<const char*> argv{binary.c_str()};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(binary.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
    close(in[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TempDirectory::TempDirectory()
{
    previous = std::filesystem::current_path().string();
    char pattern[] = "/tmp/orvenda-test-XXXXXX";
    path = mkdtemp(pattern);
    std::filesystem::current_path(path);
}

TempDirectory::~TempDirectory()
{
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::vector<unsigned char> ReadFileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
