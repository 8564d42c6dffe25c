// run/batch.cpp
#include "run/batch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console/lines.h"
#include "core/session.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/report.h"

const char* const batchArgumentsVariable = "ORVENDA_BATCH_ARGUMENTS";

const char* const summaryHeader =
    "recording,format,programs,ok,repaired,doubtful,failed,incomplete,skipped,seconds,status";

namespace {

// One recording of the batch, from its start to its row.
struct BatchJob {
    std::string folder;          // DIR/NAME
    std::string path;            // the recording's absolute path
    ChildProcess child;
    bool started = false;
    bool ended = false;
    int exitCode = -1;
    std::string output, errors, row;
};

std::string LastComponent(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return CurrentDirectory() + "/" + path;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// A field of the CSV file: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> SplitFields(const std::string& row)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (true) {
        size_t comma = row.find(',', at);
        fields.push_back(row.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return fields;
        at = comma + 1;
    }
}

// The status of a recording: what its exit code says when it did not run
// through, else its worst program (none: nothing found).
std::string RecordingStatus(int exitCode, const std::vector<std::string>& counts)
{
    if (exitCode == exitNoInput)
        return "unreadable";
    if (exitCode == exitCannotCreate)
        return "output failed";
    if (exitCode != 0 && exitCode != exitAttention)
        return "error " + std::to_string(exitCode);
    // counts: programs, ok, repaired, doubtful, failed, incomplete, skipped
    const char* const worstFirst[] = {"failed", "incomplete", "doubtful", "repaired", "ok", "skipped"};
    const int column[] = {4, 5, 3, 2, 1, 6};
    for (size_t i = 0; i < std::size(worstFirst); i++)
        if (counts.size() > size_t(column[i]) && std::atoi(counts[size_t(column[i])].c_str()) > 0)
            return worstFirst[i];
    return "none";
}

// The fields of the recording's line of summary.csv.
std::vector<std::string> SummaryRow(const Recording& recording, const BatchJob& job)
{
    // The child's row: format, the seven counts, seconds; empty when it
    // ended before its summary.
    std::vector<std::string> fields = SplitFields(job.row);
    if (fields.size() != 9)
        fields = {"", "0", "0", "0", "0", "0", "0", "0", ""};
    if (job.exitCode == exitNoInput)
        fields[0] = "";          // a recording that could not be read has no format
    std::vector<std::string> counts(fields.begin() + 1, fields.begin() + 8);
    std::string status = RecordingStatus(job.exitCode, counts);
    fields.insert(fields.begin(), recording.path);
    fields.push_back(status);
    return fields;
}

// Prints a finished recording's lines: its standard output as lines, its
// standard error on ours (on a terminal, as lines too).
void PrintBlock(ConsoleLog& console, const BatchJob& job)
{
    size_t at = 0;
    while (at < job.output.size()) {
        size_t end = job.output.find('\n', at);
        if (end == std::string::npos)
            end = job.output.size();
        EchoLine(console, ShortString(Cp437OfUtf8(job.output.substr(at, end - at))));
        at = end + 1;
    }
    if (job.errors.empty())
        return;
    if (PlainOutput()) {
        std::fflush(stderr);
        (void)!write(STDERR_FILENO, job.errors.data(), job.errors.size());
        return;
    }
    // On the screen, the lines of standard error that its output lacks.
    at = 0;
    while (at < job.errors.size()) {
        size_t end = job.errors.find('\n', at);
        if (end == std::string::npos)
            end = job.errors.size();
        std::string line = job.errors.substr(at, end - at);
        if (job.output.find(line + "\n") == std::string::npos)
            EchoLine(console, ShortString(Cp437OfUtf8(line)));
        at = end + 1;
    }
}

// The table of the closing lines: the CSV's fields in aligned columns.
std::vector<std::string> TableLines(const std::vector<std::vector<std::string>>& cells)
{
    std::vector<size_t> widths;
    for (size_t row = 0; row < cells.size(); row++) {
        for (size_t i = 0; i < cells[row].size(); i++) {
            if (widths.size() <= i)
                widths.push_back(0);
            if (cells[row][i].size() > widths[i])
                widths[i] = cells[row][i].size();
        }
    }
    std::vector<std::string> lines;
    for (const std::vector<std::string>& row : cells) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

// The exit code of the whole batch: 0 when every recording's is 0; the
// first one other than 0 and 1 in the order of the arguments; else 1.
int BatchExitCode(const std::vector<BatchJob>& jobs)
{
    bool attention = false;
    for (const BatchJob& job : jobs) {
        if (job.exitCode != 0 && job.exitCode != exitAttention)
            return job.exitCode;
        attention = attention || job.exitCode == exitAttention;
    }
    return attention ? exitAttention : 0;
}

[[noreturn]] void EndBatch(int exitCode)
{
    if (!PlainOutput()) {
        std::string line;
        ReadLine(line, 255);
    }
    SetCursorShape(0);
    EndProcess(exitCode);
}

} // namespace

std::vector<std::string> FolderNames(const std::vector<Recording>& recordings)
{
    std::vector<std::string> names;
    for (const Recording& recording : recordings) {
        std::string name = LastComponent(recording.path);
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0)
            name = name.substr(0, dot);
        if (name.empty() || name == "." || name == "..")
            name = "recording";
        // summary.csv is the batch's own file in the same folder.
        auto taken = [&](const std::string& n) {
            return n == "summary.csv" || std::find(names.begin(), names.end(), n) != names.end();
        };
        std::string numbered = name;
        for (int number = 2; taken(numbered); number++)
            numbered = name + "-" + std::to_string(number);
        names.push_back(numbered);
    }
    return names;
}

std::vector<std::string> CommonArguments(int argc, const char* const* argv)
{
    std::vector<std::string> common;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (StartsWith(a, "--out=") || StartsWith(a, "--jobs=") || StartsWith(a, "--take="))
            continue;             // a take goes to its recording's run alone
        if (a == "-j") {
            i++;                  // and its number
            continue;
        }
        if (StartsWith(a, "-j"))
            continue;
        if (a.empty() || a[0] != '-')
            continue;             // a recording
        // The files an option names go inside the recording's folder.
        for (const char* prefix : {"--report=", "--html=", "--tap=", "-L:", "-l:"}) {
            if (StartsWith(a, prefix)) {
                a = prefix + LastComponent(a.substr(strlen(prefix)));
                break;
            }
        }
        common.push_back(a);
    }
    return common;
}

std::vector<std::string> TypedCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const char* batch = std::getenv(batchArgumentsVariable);
    if (!batch || !std::getenv(childSummaryVariable))
        return arguments;
    nlohmann::json list = nlohmann::json::parse(batch, nullptr, false);
    if (!list.is_array())
        return arguments;
    std::vector<std::string> typed;
    for (const nlohmann::json& argument : list) {
        if (!argument.is_string())
            return arguments;
        typed.push_back(argument.get<std::string>());
    }
    return typed;
}

void WriteBatchRow(const Session& s, int exitCode)
{
    const char* named = std::getenv(childSummaryVariable);
    if (!named || exitCode < 0)
        return;
    int descriptor = std::atoi(named);
    StatusCounts counts = CountStatuses(s.record);
    std::string format;
    double seconds = -1;
    InputSummary(s, format, seconds);
    std::string row = format + "," + std::to_string(s.record.programs.size());
    for (ProgramStatus status : {ProgramStatus::ok, ProgramStatus::repaired, ProgramStatus::doubtful,
                                 ProgramStatus::failed, ProgramStatus::incomplete, ProgramStatus::skipped})
        row += "," + std::to_string(counts[int(status)]);
    char secondsText[32] = "";
    if (seconds >= 0)
        std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
    row += std::string(",") + secondsText;
    (void)!write(descriptor, row.data(), row.size());
}

void RunBatch(const Options& options, ConsoleLog& console, int argc, const char* const* argv)
{
    std::string why;
    if (!MakeDirectories(options.outDirectory, why)) {
        ReportLine(console,
                   ShortString("Error: Could not create folder " + Cp437OfUtf8(options.outDirectory) + " (" + why + ")."));
        EndBatch(exitCannotCreate);
    }
    std::vector<std::string> names = FolderNames(options.recordings);
    std::vector<std::string> common = CommonArguments(argc, argv);
    // The recordings' runs inherit it with the rest of the environment.
    nlohmann::json typed = std::vector<std::string>(argv + 1, argv + argc);
    setenv(batchArgumentsVariable, typed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(), 1);
    std::vector<BatchJob> jobs(options.recordings.size());
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].folder = options.outDirectory + "/" + names[i];
        jobs[i].path = AbsolutePath(options.recordings[i].path);
    }
    size_t limit = size_t(options.jobs > 0 ? options.jobs : ProcessorCount());
    size_t next = 0, running = 0, printed = 0;
    while (printed < jobs.size()) {
        while (next < jobs.size() && running < limit) {
            BatchJob& job = jobs[next++];
            std::vector<std::string> arguments = common;
            // The recording's own takes, found from its folder as from here.
            for (const std::string& own : options.recordings[next - 1].own)
                arguments.push_back(StartsWith(own, "--take=") ? "--take=" + AbsolutePath(own.substr(7)) : own);
            arguments.push_back(job.path);
            int failure = 0;
            if (!MakeDirectories(job.folder, why)) {
                job.ended = true;
                job.exitCode = exitCannotCreate;
                job.output = "Error: Could not create folder " + job.folder + " (" + why + ").\n";
            } else if (!StartSelf(arguments, job.folder, job.child, failure)) {
                job.ended = true;
                job.exitCode = failure;
                job.output = "Error: Could not start the run of " + job.path + " (" + strerror(failure) + ").\n";
            } else {
                job.started = true;
                running++;
            }
        }
        // The blocks go out in the order of the arguments.
        while (printed < jobs.size() && jobs[printed].ended)
            PrintBlock(console, jobs[printed++]);
        if (running == 0)
            continue;
        int exitCode = 0;
        int pid = WaitForChild(exitCode);
        for (BatchJob& job : jobs) {
            if (!job.started || job.ended || job.child.pid != pid)
                continue;
            job.ended = true;
            job.exitCode = exitCode;
            job.output = TakeChildText(job.child.output);
            job.errors = TakeChildText(job.child.errors);
            job.row = TakeChildText(job.child.summary);
            running--;
        }
        // No child left to wait for: the ones still counted as running are lost.
        if (pid < 0) {
            for (BatchJob& job : jobs)
                if (job.started && !job.ended) {
                    job.ended = true;
                    job.exitCode = 127;
                }
            running = 0;
        }
    }

    std::vector<std::vector<std::string>> rows = {SplitFields(summaryHeader)};
    for (size_t i = 0; i < jobs.size(); i++)
        rows.push_back(SummaryRow(options.recordings[i], jobs[i]));
    std::string csv;
    for (const std::vector<std::string>& row : rows) {
        for (size_t i = 0; i < row.size(); i++)
            csv += (i > 0 ? "," : "") + CsvField(row[i]);
        csv += "\n";
    }
    int exitCode = BatchExitCode(jobs);
    std::string summaryPath = options.outDirectory + "/summary.csv";
    if (!WriteWholeFile(summaryPath, csv.data(), csv.size(), why)) {
        ReportLine(console, ShortString("Error: Could not write " + Cp437OfUtf8(summaryPath) + " (" + why + ")."));
        exitCode = exitCannotCreate;
    }
    NoticeLine(console, "", true);
    for (const std::string& line : TableLines(rows))
        NoticeLine(console, ShortString(Cp437OfUtf8(line)), true);
    EndBatch(exitCode);
}
