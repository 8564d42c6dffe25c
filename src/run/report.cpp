// run/report.cpp
#include "run/report.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "input/frame_layout.h"
#include "input/sample_source.h"
#include "input/tap_source.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/wall_clock.h"
#include "run/options.h"
#include "run/report_page.h"

using json = nlohmann::ordered_json;

namespace {

// The size of the usual WAV header in front of the samples.
constexpr int64_t wavHeaderBytes = 44;

bool reportsWritten = false;

json PositionOrNull(int64_t position) { return position < 0 ? json(nullptr) : json(position); }

// The decoder's sample positions per second: a tape image's stream rate, or
// the rate the format lines give; 0 when none is known (raw samples).
double PositionRate()
{
    if (TapSourceActive())
        return TapSourceRate();
    for (const std::string& line : session.record.formatLines)
        if (line.rfind("Rate:", 0) == 0)
            return std::atof(line.c_str() + 5);
    return 0;
}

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
json RunPart()
{
    const Session& s = session;
    json run;
    run["started"] = IsoUtcTime(s.record.startedAt);
    run["arguments"] = s.record.arguments;
    std::string version = versionLine;
    size_t mark = version.rfind(" V");
    run["version"] = mark == std::string::npos ? version : version.substr(mark + 2);
    run["robust"] = s.robust;
    return run;
}

bool IsWavInput() { return NameEndsInWav(session.soundFileName); }

// The number after `key` in the first format line that starts with it; -1
// when there is none.
int64_t FormatNumber(const std::string& key)
{
    for (const std::string& line : session.record.formatLines)
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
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

// The input as the format lines describe it: the text of the Format line
// (a WAV file's PCM is called WAV), its rate, bits and channels; a file
// without such lines is raw 8-bit mono samples without a rate.
json InputPart()
{
    const Session& s = session;
    json input;
    input["file"] = Utf8OfCp437(SoundFilePath());
    std::string format;
    for (const std::string& line : s.record.formatLines)
        if (format.empty() && line.rfind("Format:", 0) == 0)
            format = line.substr(7);
    bool wav = IsWavInput() && !s.librarySound && !TapSourceActive() && !s.record.formatLines.empty();
    if (format.empty() || (format == "PCM" && IsWavInput()))
        format = IsWavInput() ? "WAV" : "RAW";
    input["format"] = format;
    std::string path = HostPathOf(SoundFilePath().c_str());
    int64_t bytes = HostFileSize(path);
    input["bytes"] = bytes >= 0 ? json(bytes) : json(nullptr);
    std::string digest = bytes >= 0 ? FileSha256(path) : std::string();
    input["sha256"] = digest.empty() ? json(nullptr) : json(digest);
    int64_t rate = FormatNumber("Rate:");
    int64_t bits = s.record.formatLines.empty() ? 8 : FormatNumber("Bits:");
    int64_t channels = s.record.formatLines.empty() ? 1 : FormatNumber("Channels:");
    input["rate"] = rate >= 0 ? json(rate) : json(nullptr);
    input["bits"] = bits >= 0 ? json(bits) : json(nullptr);
    input["channels"] = channels >= 0 ? json(channels) : json(nullptr);
    // The samples of the stream the decoder reads; a WAV file's header is
    // read as samples too, but is no part of the recording's time.
    int64_t frame = int64_t(SessionLayout().BytesPerFrame());
    int64_t samples = (s.sourceSize - (wav ? wavHeaderBytes : 0)) / frame;
    // A tape image's stream has a rate of its own, which is no property of
    // the file: its time is given, its rate stays null.
    double streamRate = TapSourceActive() ? TapSourceRate() : double(rate);
    if (streamRate > 0 && samples > 0)
        input["seconds"] = double(samples) / streamRate;
    else
        input["seconds"] = nullptr;
    return input;
}

json AssessmentPart()
{
    const Session& s = session;
    json a;
    const char* const fields[] = {"zeroLength", "oneLength", "maxPeakLevel", "minPeakLevel",
                                  "zeroPeakLevel", "onePeakLevel", "threshold"};
    const int values[] = {s.zeroLength, s.oneLength, s.maxPeakLevel, s.minPeakLevel,
                          s.zeroPeakLevel, s.onePeakLevel, s.volumeThreshold};
    for (size_t i = 0; i < std::size(fields); i++)
        a[fields[i]] = s.record.assessed ? json(values[i]) : json(nullptr);
    if (s.record.assessed) {
        a["midLength"] = s.midLength;
        a["uncertainBand"] = {s.midLength - s.dodgyBand, s.midLength + s.dodgyBand};
        a["tooShortBelow"] = 0.8 * s.zeroLength;
        a["tooLongAbove"] = 1.2 * s.oneLength;
        a["crestDecisionLevel"] = (int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0;
    }
    a["warnings"] = s.record.warnings;
    return a;
}

// The byte position in the sound file of the sample at a position.
int64_t OffsetOf(const ProgramNote& p, int64_t position)
{
    return p.positionOffset + position * int64_t(SessionLayout().BytesPerFrame());
}

json ProgramPart(const ProgramNote& p)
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
    double rate = PositionRate();
    o["headerSeconds"] = SecondsOrNull(p.headerSample, rate);
    o["dataSeconds"] = SecondsOrNull(p.dataSample, rate);
    o["dataEndSeconds"] = SecondsOrNull(p.dataEndSample, rate);
    o["status"] = StatusName(p.status);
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
                             {"seconds", SecondsOrNull(u.sample, rate)}, {"offset", OffsetOf(p, u.sample - 1)}});
    o["uncertainBits"] = uncertain;
    json repaired = json::array();
    for (const RepairedBitNote& r : p.repairedBits)
        repaired.push_back({{"byte", r.byte}, {"bit", r.bit}});
    o["repairedBits"] = repaired;
    json errors = json::array();
    for (const LengthErrorNote& e : p.lengthErrors)
        errors.push_back({{"byte", e.byte}, {"bit", e.bit}, {"length", e.length}, {"at", e.at},
                          {"sample", e.sample}, {"seconds", SecondsOrNull(e.sample, rate)},
                          {"offset", OffsetOf(p, e.sample - 1)}});
    o["lengthErrors"] = errors;
    if (!p.takes.empty()) {
        json takes = json::array();
        for (const TakeUseNote& t : p.takes)
            takes.push_back({{"take", t.take}, {"decided", t.decided}});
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
std::string ProtectedTarget(const std::string& target)
{
    const Session& s = session;
    FileIdentity identity;
    if (!IdentifyHostPath(target, identity))
        return "";
    if (Reaches(SoundFilePath(), identity))
        return "it is the sound file";
    if (s.logEnabled && Reaches(s.logFileName.text, identity))
        return "it is the log file";
    if (std::find(s.writtenFiles.begin(), s.writtenFiles.end(), identity) != s.writtenFiles.end())
        return "it is a program file of this run";
    return "";
}

// Writes the text under a temporary name beside the target and renames it
// over the target; false with the reason otherwise, nothing left behind.
bool WriteThroughRename(const std::string& target, const std::string& text, std::string& reason)
{
    reason = ProtectedTarget(target);
    if (!reason.empty())
        return false;
    return WriteWholeFile(target, text.data(), text.size(), reason);
}

void WriteOne(const char* what, const std::string& target, const std::string& text)
{
    std::string reason;
    if (WriteThroughRename(target, text, reason))
        return;
    ReportLine(ShortString(std::string("Error: Could not write ") + what + " " + Cp437OfUtf8(target) + " (" + reason +
                           ")."));
    session.outputFailed = true;
}

// The samples from `position` on (at most `count`), read from the sound
// file at the byte offset that position has; fewer at the file's end.
SampleWindow ReadSampleWindow(int64_t position, int64_t offset, uint32_t count)
{
    Session& s = session;
    SampleWindow window;
    window.first = position;
    // The reader stands wherever the run left it, over the sound file; a run
    // that ended while the file was closed (during a repair) shows no samples.
    if (offset < 0 || !IsOpen(s.soundFile))
        return window;
    // The reader starts at even offsets; an odd one takes a sample more.
    bool odd = (offset & 1) != 0;
    SeekEven(odd ? offset - 1 : offset);
    s.endOfInput = false;
    if (odd)
        NextSample();
    // The call that raises endOfInput still delivers the file's last sample.
    while (window.samples.size() < count && !s.endOfInput)
        window.samples.push_back(NextSample());
    return window;
}

// The samples around each place: a few cycles before the cycle and after it.
void ReadPlaces(std::vector<PlottedPlace>& places)
{
    const Session& s = session;
    int64_t around = 3 * int64_t(s.oneLength > 0 ? s.oneLength : 14);
    for (PlottedPlace& place : places) {
        int64_t shown = place.note.length < 300 ? place.note.length : 300;
        int64_t first = place.note.sample - 1 - shown - around;
        if (first < 0)
            first = 0;
        int64_t offset = OffsetOf(s.record.programs[place.program], first);
        place.window = ReadSampleWindow(first, offset, uint32_t(place.note.sample + around - first));
    }
}

// The account of the run so far.
json ReportDocument()
{
    const Session& s = session;
    json document;
    document["program"] = versionLine;
    document["run"] = RunPart();
    document["input"] = InputPart();
    if (!s.record.takes.empty()) {
        json takes = json::array();
        for (size_t t = 0; t < s.record.takes.size(); t++) {
            const TakeInputNote& note = s.record.takes[t];
            takes.push_back({{"take", t + 2}, {"file", note.file}, {"outcome", note.outcome},
                             {"formatLines", note.formatLines}});
        }
        document["takes"] = takes;
    }
    document["assessment"] = AssessmentPart();
    json programs = json::array();
    for (const ProgramNote& p : s.record.programs)
        programs.push_back(ProgramPart(p));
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
    summary["filesFound"] = s.filesFound;
    summary["quit"] = s.quitRequested;
    document["summary"] = summary;
    return document;
}

void WriteAll()
{
    Session& s = session;
    json document = ReportDocument();
    if (!s.reportName.empty())
        WriteOne("report", s.reportName, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (!s.htmlName.empty()) {
        std::vector<PlottedPlace> places = PlacesToPlot(s.record);
        ReadPlaces(places);
        WriteOne("page", s.htmlName, ReportPage(document, s.record, places, PositionRate()));
    }
}

} // namespace

void StartReports()
{
    Session& s = session;
    if (s.reportName.empty() && s.htmlName.empty())
        return;
    s.record.enabled = true;
    s.record.startedAt = WallClockSeconds();
    StartCycleCounts();
    reportsWritten = false;
    finalWrites = WriteReports;
}

void WriteReports()
{
    finalWrites = nullptr;
    if (reportsWritten || !session.record.enabled)
        return;
    reportsWritten = true;
    WriteAll();
}

void InputSummary(std::string& format, double& seconds)
{
    json input = InputPart();
    format = input["format"].get<std::string>();
    seconds = input["seconds"].is_number() ? input["seconds"].get<double>() : -1;
}
