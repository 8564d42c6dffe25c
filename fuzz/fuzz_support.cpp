// fuzz/fuzz_support.cpp
#include "fuzz_support.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/session.h"
#include "input/sample_source.h"
#include "input/sound_library.h"
#include "platform/files.h"
#include "run/repair.h"
#include "run/driver.h"
#include "platform/console.h"
#include "platform/process.h"
#include "run/start_afresh.h"

namespace {

std::string outerDirectory;      // /dev/shm/orvenda-fuzz-PID, or in /tmp
std::string workDirectory;       // outerDirectory + "/work"
// keyIndex is the next entry of keyQueue to hand out, so the two are always reset together.
std::vector<int> keyQueue;
size_t keyIndex = 0;
uint32_t clockReads = 0;
uint32_t skipAfterPolls = 0;     // 0: never
uint32_t pollsWithoutKey = 0;
// Set by KeyWaiting to promise a key, cleared when NextKey delivers it; until then each further
// poll also reports a key waiting.
bool skipPending = false;

// B stands twice so that each two-bit choice, 0 to 3, is a valid index.
const char channels[4] = {'B', 'L', 'R', 'B'};

// Only the patient user below ever has a key waiting.
bool KeyWaiting()
{
    // With 0 the test stops before counting. With 3, the first two polls return false and the
    // third, where 3 < 3 fails, announces the key.
    if (skipAfterPolls == 0 || ++pollsWithoutKey < skipAfterPolls)
        return false;
    skipPending = true;
    return true;
}

int NextKey()
{
    // The S goes ahead of the queued keys without using one up, and the poll count starts again
    // from zero for the next long wait.
    if (skipPending) {
        skipPending = false;
        pollsWithoutKey = 0;
        return 'S';
    }
    if (keyIndex >= keyQueue.size())
        return -1;
    return keyQueue[keyIndex++];
}

// The clock ticks every 37 looks: often enough that the progress bar keeps
// redrawing, seldom enough that the decoder also gets to take bits and bytes
// in runs between the ticks.
uint32_t RunningClock() { return clockReads++ / 37; }

// Nothing is shown and nothing is printed: the grid is the only screen.
const ConsoleDevice fuzzDevice = {.keyWaiting = KeyWaiting, .readKey = NextKey, .clockTicks = RunningClock};

// ResetRun installs this as the exit hook. It does not return, because FuzzFailure aborts; a long
// error text is cut to fit the buffer.
void UnexpectedEnd(int exitCode)
{
    char line[160];
    snprintf(line, sizeof line, "the process was ended with exit code %d (last error: %s)", exitCode,
             session.counters.lastError.c_str());
    FuzzFailure(line);
}

// EnterWorkDirectory builds the directory name from this and RemoveStaleTrees recognises it by
// this, so both must use the same text followed by the bare process id.
const char* const treePrefix = "orvenda-fuzz-";

// Removes the trees of fuzz processes that no longer run.
void RemoveStaleTrees(const char* base)
{
    DIR* directory = opendir(base);
    if (!directory)
        return;
    // Paths are collected first and removed after closedir, so the directory does not change while
    // it is being read.
    std::vector<std::string> stale;
    size_t prefixLength = strlen(treePrefix);
    while (dirent* entry = readdir(directory)) {
        if (strncmp(entry->d_name, treePrefix, prefixLength) != 0)
            continue;
        char* end = nullptr;
        long pid = strtol(entry->d_name + prefixLength, &end, 10);
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
        // gone; a refusal for lack of permission means it still runs, so its tree stays. Names
        // such as "orvenda-fuzz-12x" fail the *end test, and pid > 0 matters because kill treats 0
        // and negative numbers as process groups.
        if (pid > 0 && *end == 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(std::string(base) + "/" + entry->d_name);
    }
    closedir(directory);
    for (const std::string& path : stale) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
}

// Runs through atexit, which abort() bypasses: after a FuzzFailure the tree stays until a later
// fuzz process finds it stale.
void RemoveTree()
{
    if (outerDirectory.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(outerDirectory, error);
}

} // namespace

void FuzzFailure(const std::string& message)
{
    fprintf(stderr, "\n==orvenda-fuzz== %s\n", message.c_str());
    fflush(stderr);
    abort();
}

namespace {

// Owns the characters that fuzzerArgv points into, so it must live as long as the process and must
// not change once those pointers are taken.
std::vector<std::string> fuzzerArguments;
std::vector<char*> fuzzerArgv;

std::string Absolute(const std::string& start, const std::string& path)
{
    return path.empty() || path[0] == '/' ? path : start + "/" + path;
}

// The fuzzer's own arguments with every path made absolute.
void RewriteArguments(int* argc, char*** argv)
{
    char here[4096];
    if (!getcwd(here, sizeof here))
        FuzzFailure("cannot read the current directory");
    const std::string start = here;
    const char* const pathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                     "-merge_control_file=", "-features_dir=", "-stop_file="};
    bool prefixGiven = false;
    for (int i = 0; i < *argc; i++) {
        std::string argument = (*argv)[i];
        // Argument 0, the program's own name, goes to the flag branch and stays as it was given.
        if (i > 0 && !argument.empty() && argument[0] != '-') {
            argument = Absolute(start, argument);
        } else {
            for (const char* flag : pathFlags) {
                size_t length = strlen(flag);
                // Compares only the start of the argument: started in /home/u, "-dict=a.txt"
                // becomes "-dict=/home/u/a.txt".
                if (argument.compare(0, length, flag) == 0) {
                    argument = flag + Absolute(start, argument.substr(length));
                    prefixGiven = prefixGiven || strcmp(flag, "-artifact_prefix=") == 0;
                }
            }
        }
        fuzzerArguments.push_back(argument);
    }
    // Without a prefix libFuzzer writes crash files to the current directory, which by then is the
    // work directory that is deleted at exit. The closing slash is needed because the prefix is
    // joined directly to the file name.
    if (!prefixGiven)
        fuzzerArguments.push_back("-artifact_prefix=" + start + "/");
    // Pointers are taken only after the last push_back, since growing the vector can move the
    // strings.
    for (std::string& argument : fuzzerArguments)
        fuzzerArgv.push_back(argument.data());
    fuzzerArgv.push_back(nullptr);
    *argc = int(fuzzerArguments.size());
    *argv = fuzzerArgv.data();
}

} // namespace

void EnterFuzzDirectory(int* argc, char*** argv)
{
    // Must come before EnterWorkDirectory, while getcwd still gives the starting directory. The
    // empty test keeps a second call from appending the arguments again.
    if (argc && argv && fuzzerArguments.empty())
        RewriteArguments(argc, argv);
    EnterWorkDirectory();
}

void EnterWorkDirectory()
{
    if (workDirectory.empty()) {
        // Memory-backed when the machine has it: every input creates and
        // removes files, which a disk file system makes the slowest part.
        // The name carries the process id, so that the trees of fuzzers that
        // ended without clean-up (a crash, a timeout) can be removed here.
        for (const char* base : {"/dev/shm", "/tmp"}) {
            RemoveStaleTrees(base);
            std::string path = std::string(base) + "/" + treePrefix + std::to_string(getpid());
            std::error_code error;
            // A tree under our own id comes from an ended process whose number was reused.
            // RemoveStaleTrees keeps it, as that id is running now, and mkdir would fail on it.
            std::filesystem::remove_all(path, error);
            if (mkdir(path.c_str(), 0700) == 0) {
                outerDirectory = path;
                break;
            }
        }
        if (outerDirectory.empty())
            FuzzFailure("cannot make a temporary directory");
        // The extra level gives CheckNothingOutside a parent directory in which anything but
        // "work" is a stray.
        workDirectory = outerDirectory + "/work";
        if (mkdir(workDirectory.c_str(), 0700) != 0)
            FuzzFailure("cannot make " + workDirectory);
        atexit(RemoveTree);
    }
    if (chdir(workDirectory.c_str()) != 0)
        FuzzFailure("cannot enter " + workDirectory);
}

void ResetRun(const std::vector<uint8_t>& keys, uint32_t skipPolls)
{
    skipAfterPolls = skipPolls;
    pollsWithoutKey = 0;
    skipPending = false;
    StartAfresh();
    grid = ConsoleGrid{};
    consoleDevice = &fuzzDevice;
    exitHook = UnexpectedEnd;
    keyQueue.assign(keys.begin(), keys.end());
    keyIndex = 0;
    // Starting the clock from zero lets the same input meet its ticks at the same looks when it is
    // replayed.
    clockReads = 0;
}

void FinishRun()
{
    StartAfresh();
    grid = ConsoleGrid{};
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<int>().swap(keyQueue);
    keyIndex = 0;
}

std::vector<std::string> WorkDirectoryNames()
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(workDirectory.c_str())) {
        while (dirent* entry = readdir(directory))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(directory);
    }
    // readdir promises no order, so sorting is what lets callers compare two listings with ==.
    std::sort(names.begin(), names.end());
    return names;
}

void CleanWorkDirectory()
{
    for (const std::string& name : WorkDirectoryNames()) {
        std::string path = workDirectory + "/" + name;
        chmod(path.c_str(), 0700);   // a read-only file or directory goes too
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error)
            FuzzFailure("cannot remove " + path + ": " + error.message());
    }
    // Whatever happened, the next input starts in the working directory.
    EnterWorkDirectory();
}

void CheckNothingOutside()
{
    DIR* directory = opendir(outerDirectory.c_str());
    if (!directory)
        FuzzFailure("cannot read " + outerDirectory);
    std::string stray;
    while (dirent* entry = readdir(directory)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
            strcmp(entry->d_name, "work") == 0)
            continue;
        // Copied into a string because the entry is no longer valid after closedir.
        stray = entry->d_name;
        break;
    }
    closedir(directory);
    if (!stray.empty())
        FuzzFailure("a file was created outside the working directory: " + stray);
}

void WriteBytes(const char* name, const uint8_t* data, size_t size)
{
    int descriptor = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0)
        FuzzFailure(std::string("cannot create ") + name);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from what is done. A size of 0
    // skips it and leaves an empty file.
    while (done < size) {
        ssize_t written = write(descriptor, data + done, size - done);
        if (written <= 0)
            FuzzFailure(std::string("cannot write ") + name);
        done += size_t(written);
    }
    close(descriptor);
}

void ApplyReading(unsigned channelChoice, bool invert, unsigned thresholdChoice)
{
    Session& s = session;
    s.options.channel = channels[channelChoice & 3];
    s.options.invertMask = invert ? 255 : 0;
    // Choice 0 gives -1, which leaves both the session's threshold and thresholdGiven untouched;
    // choice 1 sets a threshold of 0 and marks it as given.
    const int thresholds[4] = {-1, 0, 1, 20};
    int threshold = thresholds[thresholdChoice & 3];
    if (threshold >= 0) {
        s.calibration.volumeThreshold = uint8_t(threshold);
        s.options.thresholdGiven = true;
    }
}

void ApplyStreamReading(uint8_t choices)
{
    Session& s = session;
    s.sound.sixteenBit = (choices & 1) != 0;
    s.sound.stereo = (choices & 2) != 0;
    s.options.channel = channels[(choices >> 2) & 3];
    s.options.invertMask = (choices & 16) ? 255 : 0;
    const uint8_t thresholds[4] = {0, 1, 3, 20};
    // Shifting an eight-bit value by 6 leaves 0 to 3, so no mask is needed. For example, 0xD6
    // gives 8-bit, stereo, channel L, inverted, threshold 20.
    s.calibration.volumeThreshold = thresholds[choices >> 6];
}

void DecodeUnlessHuge(size_t inputSize)
{
    Session& s = session;
    constexpr int64_t streamBytesPerInputByte = 4096;
    // A 100-byte input may claim up to 409600 stream bytes. Sounds not read through the library
    // pass without asking for a stream size.
    bool decodable = !s.sound.librarySound || LibraryStreamSize() <= streamBytesPerInputByte * int64_t(inputSize);
    PrepareDecoding(session);
    if (decodable)
        SearchAll(session);
}

void DecodeSoundFile(size_t inputSize)
{
    Session& s = session;
    if (!OpenSource(s.sound.soundFile, s.sound.soundFileName))
        FuzzFailure("cannot open the sound file");
    if (ReportSoundFormat(session))
        DecodeUnlessHuge(inputSize);
    // Reached whether or not the format was accepted, so the files are closed and the directory
    // checks run for rejected sounds too.
    CloseSoundRun();
}

void CloseSoundRun()
{
    Session& s = session;
    CloseFile(s.sound.soundFile);
    CloseLibrarySound();
    if (s.output.outputOpen)
        CloseFile(s.output.outputFile);
    // Looks for leftovers only after the files are closed; rfind with position 0 matches the
    // prefix at the start of the name alone.
    for (const std::string& name : WorkDirectoryNames())
        if (name.rfind("!1z4x5v9-", 0) == 0)
            FuzzFailure(std::string("a temporary file was left behind: ") + name);
    CheckNothingOutside();
}
