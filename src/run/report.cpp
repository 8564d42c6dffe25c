// run/report.cpp
#include "run/report.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "input/input_description.h"
#include "input/sample_source.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/wall_clock.h"
#include "run/options.h"
#include "run/report_page.h"

using json = nlohmann::ordered_json;

namespace {

json PositionOrNull(int64_t position) { return position < 0 ? json(nullptr) : json(position); }

json NumberOrNull(int64_t value) { return value < 0 ? json(nullptr) : json(value); }

// The time of a sample position from the start of the recording, or null.
json SecondsOrNull(int64_t position, double rate)
{
    return position < 0 || rate <= 0 ? json(nullptr) : json(double(position) / rate);
}

// Seconds since 1970 as ISO 8601 in UTC: 2027-01-02T14:02:13Z.
std::string IsoUtcTime(int64_t seconds)
{
    std::time_t time = std::time_t(seconds);
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// When and how the run was started: the number of the version line stands
// alone as `version`.
json RunPart(const Options& options, const RunRecord& record)
{
    json run;
    run["started"] = IsoUtcTime(record.startedAt);
    run["arguments"] = options.arguments;
    run["version"] = versionNumber;
    run["robust"] = options.robust;
    return run;
}

// The SHA-256 of a host file's bytes in lower-case hexadecimal; empty when
// it cannot be read.
std::string FileSha256(const std::string& name)
{
    sha256_ctx context;
    sha256_init(&context);
    auto take = [](void* into, const uint8_t* bytes, size_t count) {
        sha256_update(static_cast<sha256_ctx*>(into), count, bytes);
    };
    if (!ReadHostFile(name, take, &context))
        return "";
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// An input as its format check described it: the format, the rate, bits
// and channels read (null where none was read).
void AddDescription(json& part, const InputDescription& input, const std::string& fileName)
{
    part["format"] = FormatName(input, fileName);
    part["rate"] = NumberOrNull(input.rate);
    part["bits"] = NumberOrNull(input.bits);
    part["channels"] = NumberOrNull(input.channels);
}

// The input: its file with its size and digest, its description and the
// length of its recording.
json InputPart(const Options& options, const SoundInput& sound, const RunRecord& record)
{
    json input;
    input["file"] = Utf8OfCp437(SoundFilePath(sound));
    input["format"] = nullptr;   // in its place in the order; the description gives it
    std::string path = HostPathOf(SoundFilePath(sound).c_str());
    int64_t bytes = HostFileSize(path);
    input["bytes"] = bytes >= 0 ? json(bytes) : json(nullptr);
    std::string digest = bytes >= 0 ? FileSha256(path) : std::string();
    input["sha256"] = digest.empty() ? json(nullptr) : json(digest);
    AddDescription(input, record.input, sound.soundFileName.text);
    // A tape image's stream has a rate of its own, which is no property of
    // the file: its time is given, its rate stays null.
    double seconds = StreamSeconds(options, sound, record.input);
    input["seconds"] = seconds >= 0 ? json(seconds) : json(nullptr);
    return input;
}

json AssessmentPart(const TapeCalibration& c, const RunRecord& record)
{
    json a;
    const char* const fields[] = {"zeroLength", "oneLength", "maxPeakLevel", "minPeakLevel",
                                  "zeroPeakLevel", "onePeakLevel", "threshold"};
    const int values[] = {c.zeroLength, c.oneLength, c.maxPeakLevel, c.minPeakLevel,
                          c.zeroPeakLevel, c.onePeakLevel, c.volumeThreshold};
    for (size_t i = 0; i < std::size(fields); i++)
        a[fields[i]] = record.assessed ? json(values[i]) : json(nullptr);
    if (record.assessed) {
        a["midLength"] = c.midLength;
        a["uncertainBand"] = {c.midLength - c.dodgyBand, c.midLength + c.dodgyBand};
        a["tooShortBelow"] = 0.8 * c.zeroLength;
        a["tooLongAbove"] = 1.2 * c.oneLength;
        a["crestDecisionLevel"] = (int(c.zeroPeakLevel) + int(c.onePeakLevel)) / 2.0;
    }
    a["warnings"] = record.warnings;
    return a;
}

// The byte position in the sound file of the sample at a position, in a
// stream of frames of `frameBytes`.
int64_t OffsetOf(const ProgramNote& p, int64_t position, int64_t frameBytes)
{
    return p.positionOffset + position * frameBytes;
}

json ProgramPart(const ProgramNote& p, double rate, int64_t frameBytes)
{
    json o;
    o["name"] = p.name;
    o["file"] = p.file.empty() ? json(nullptr) : json(Utf8OfCp437(p.file));
    o["loadAddress"] = p.headerRead ? json(p.loadAddress) : json(nullptr);
    o["endAddress"] = p.headerRead ? json(p.endAddress) : json(nullptr);
    o["size"] = p.headerRead ? json(p.size) : json(nullptr);
    o["headerAt"] = PositionOrNull(p.headerAt);
    o["dataAt"] = PositionOrNull(p.dataAt);
    o["headerSample"] = PositionOrNull(p.headerSample);
    o["dataSample"] = PositionOrNull(p.dataSample);
    o["dataEndSample"] = PositionOrNull(p.dataEndSample);
    o["headerSeconds"] = SecondsOrNull(p.headerSample, rate);
    o["dataSeconds"] = SecondsOrNull(p.dataSample, rate);
    o["dataEndSeconds"] = SecondsOrNull(p.dataEndSample, rate);
    o["status"] = StatusName(p.status);
    // What is known of the data block and the header beside the status, and
    // the words of the detail line that says it.
    o["data"] = DataStateName(DataStateOf(p));
    o["header"] = HeaderStateName(HeaderStateOf(p));
    o["detail"] = p.verdict.known ? json(p.verdict.detail) : json(nullptr);
    o["format"] = p.format;
    if (p.format == "rom")
        o["copies"] = {{"both", p.romBothCopies}, {"first", p.romFirstCopy}, {"second", p.romSecondCopy},
                       {"checksum", p.romChecksum}, {"lost", p.romLost}};
    json checksum;
    checksum["expected"] = p.checksumRead ? json(p.expectedChecksum) : json(nullptr);
    checksum["computed"] = p.dataEndSample >= 0 ? json(p.computedChecksum) : json(nullptr);
    o["checksum"] = checksum;
    json uncertain = json::array();
    for (const UncertainBitNote& u : p.uncertainBits)
        uncertain.push_back({{"byte", u.byte}, {"bit", u.bit}, {"value", u.value}, {"at", u.at},
                             {"length", u.length}, {"crest", u.crest}, {"sample", u.sample},
                             {"seconds", SecondsOrNull(u.sample, rate)},
                             {"offset", OffsetOf(p, u.sample - 1, frameBytes)}});
    o["uncertainBits"] = uncertain;
    json repaired = json::array();
    for (const RepairedBitNote& r : p.repairedBits)
        repaired.push_back({{"byte", r.byte}, {"bit", r.bit}});
    o["repairedBits"] = repaired;
    json errors = json::array();
    for (const LengthErrorNote& e : p.lengthErrors)
        errors.push_back({{"byte", e.byte}, {"bit", e.bit}, {"length", e.length}, {"at", e.at},
                          {"sample", e.sample}, {"seconds", SecondsOrNull(e.sample, rate)},
                          {"offset", OffsetOf(p, e.sample - 1, frameBytes)}});
    o["lengthErrors"] = errors;
    if (!p.takes.empty()) {
        json takes = json::array();
        for (const TakeUseNote& t : p.takes)
            takes.push_back({{"take", t.take}, {"decided", t.decided}, {"passed", t.passed},
                             {"conflicting", t.conflicting}});
        o["takes"] = takes;
    }
    std::string digest = p.file.empty() ? std::string() : FileSha256(HostPathOf(p.file.c_str()));
    o["sha256"] = digest.empty() ? json(nullptr) : json(digest);
    return o;
}

// Whether the code page 437 name reaches the file of that identity.
bool Reaches(const std::string& name, const FileIdentity& identity)
{
    FileIdentity other;
    return IdentifyPlainFile(name.c_str(), other) && other == identity;
}

// Why the target must not be replaced, or empty: it is the sound file, the
// log or a program file of the run. The target is written exactly as typed,
// so it is identified exactly as typed; the run's own files by the names the
// run opened them under. The sound file may be closed by now (the reports
// of a repair are written at its end), so identities are compared rather
// than open files.
std::string ProtectedTarget(const Session& s, const std::string& target)
{
    FileIdentity identity;
    if (!IdentifyHostPath(target, identity))
        return "";
    if (Reaches(SoundFilePath(s.sound), identity))
        return "it is the sound file";
    if (s.console.logEnabled && Reaches(s.options.logFileName.text, identity))
        return "it is the log file";
    if (std::find(s.output.writtenFiles.begin(), s.output.writtenFiles.end(), identity) != s.output.writtenFiles.end())
        return "it is a program file of this run";
    return "";
}

// Writes the text under a temporary name beside the target and renames it
// over the target; false with the reason otherwise, nothing left behind.
bool WriteThroughRename(const Session& s, const std::string& target, const std::string& text, std::string& reason)
{
    reason = ProtectedTarget(s, target);
    if (!reason.empty())
        return false;
    return WriteWholeFile(target, text.data(), text.size(), reason);
}

void WriteOne(Session& s, const char* what, const std::string& target, const std::string& text)
{
    std::string reason;
    if (WriteThroughRename(s, target, text, reason))
        return;
    ReportLine(s.console, ShortString(std::string("Error: Could not write ") + what + " " + Cp437OfUtf8(target) + " (" + reason +
                           ")."));
    s.counters.outputFailed = true;
}

// The samples from `position` on (at most `count`), read from the sound
// file at the byte offset that position has; fewer at the file's end.
SampleWindow ReadSampleWindow(Session& s, int64_t position, int64_t offset, uint32_t count)
{
    SampleWindow window;
    window.first = position;
    // The reader stands wherever the run left it, over the sound file; a run
    // that ended while the file was closed (during a repair) shows no samples.
    if (offset < 0 || !IsOpen(s.sound.soundFile))
        return window;
    // The reader starts at even offsets; an odd one takes a sample more.
    bool odd = (offset & 1) != 0;
    SeekEven(odd ? offset - 1 : offset);
    s.stop.endOfInput = false;
    if (odd)
        NextSample();
    // The call that raises endOfInput still delivers the file's last sample.
    while (window.samples.size() < count && !s.stop.endOfInput)
        window.samples.push_back(NextSample());
    return window;
}

// The samples around each place: a few cycles before the cycle and after it.
void ReadPlaces(Session& s, std::vector<PlottedPlace>& places)
{
    const TapeCalibration& c = s.calibration;
    const RunRecord& record = s.record;
    int64_t around = 3 * int64_t(c.oneLength > 0 ? c.oneLength : 14);
    for (PlottedPlace& place : places) {
        int64_t shown = place.note.length < 300 ? place.note.length : 300;
        int64_t first = place.note.sample - 1 - shown - around;
        if (first < 0)
            first = 0;
        int64_t offset = OffsetOf(record.programs[place.program], first, StreamFrameBytes(s.options, s.sound));
        place.window = ReadSampleWindow(s, first, offset, uint32_t(place.note.sample + around - first));
    }
}

// The account of the run so far.
json ReportDocument(const Session& s)
{
    json document;
    document["program"] = versionLine;
    document["run"] = RunPart(s.options, s.record);
    document["input"] = InputPart(s.options, s.sound, s.record);
    if (!s.record.takes.empty()) {
        // The main input is a take as well, described by its lines as the others are.
        document["input"]["formatLines"] = s.record.formatLines;
        json takes = json::array();
        for (size_t t = 0; t < s.record.takes.size(); t++) {
            const TakeInputNote& note = s.record.takes[t];
            json take = {{"take", t + 2}, {"file", note.file}, {"outcome", note.outcome}};
            // A take that could not even be opened was read as nothing.
            InputDescription described = note.input;
            if (!described.checked && note.outcome == "unreadable")
                described.bits = described.channels = -1;
            AddDescription(take, described, Cp437OfUtf8(note.file));
            take["formatLines"] = note.formatLines;
            takes.push_back(take);
        }
        document["takes"] = takes;
    }
    document["assessment"] = AssessmentPart(s.calibration, s.record);
    json programs = json::array();
    const double rate = PositionRate(s.record.input);
    for (const ProgramNote& p : s.record.programs)
        programs.push_back(ProgramPart(p, rate, StreamFrameBytes(s.options, s.sound)));
    StatusCounts counts = CountStatuses(s.record);
    document["programs"] = programs;
    json summary;
    summary["found"] = s.record.programs.size();
    summary["ok"] = counts[int(ProgramStatus::ok)];
    summary["repaired"] = counts[int(ProgramStatus::repaired)];
    summary["doubtful"] = counts[int(ProgramStatus::doubtful)];
    summary["failed"] = counts[int(ProgramStatus::failed)];
    summary["incomplete"] = counts[int(ProgramStatus::incomplete)];
    summary["skipped"] = counts[int(ProgramStatus::skipped)];
    summary["filesFound"] = s.counters.filesFound;
    summary["quit"] = s.stop.quitRequested;
    document["summary"] = summary;
    return document;
}

void WriteAll(Session& s)
{
    json document = ReportDocument(s);
    if (!s.options.reportName.empty())
        WriteOne(s, "report", s.options.reportName, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (!s.options.htmlName.empty()) {
        std::vector<PlottedPlace> places = PlacesToPlot(s.record);
        ReadPlaces(s, places);
        const int64_t frames = s.sound.sourceSize / StreamFrameBytes(s.options, s.sound);
        WriteOne(s, "page", s.options.htmlName,
                 ReportPage(document, s.record, s.calibration, frames, places, PositionRate(s.record.input)));
    }
}

// The process's last write has no parameters: it writes the reports of the
// one run this process makes.
void WriteReportsOnExit() { WriteReports(session); }

} // namespace

void StartReports(const Options& options, RunRecord& record)
{
    if (options.reportName.empty() && options.htmlName.empty())
        return;
    record.enabled = true;
    record.startedAt = WallClockSeconds();
    StartCycleCounts(record);
    record.reportsWritten = false;
    finalWrites = WriteReportsOnExit;
}

void WriteReports(Session& s)
{
    finalWrites = nullptr;
    RunRecord& record = s.record;
    if (record.reportsWritten || !record.enabled)
        return;
    record.reportsWritten = true;
    WriteAll(s);
}

void InputSummary(const Session& s, std::string& format, double& seconds)
{
    // From the description alone: the file's digest is the reports' business.
    format = FormatName(s.record.input, s.sound.soundFileName.text);
    seconds = StreamSeconds(s.options, s.sound, s.record.input);
}
