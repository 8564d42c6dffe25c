// run/report.h
// The reports of a run: its account as a JSON document (--report=FILE) and
// a self-contained page with plots (--html=FILE). Both are written once, at
// the end of the run or when the process ends earlier, each under a
// temporary name in the target's folder that is renamed over the target
// when complete. A report that cannot be written is one line; it never
// replaces the sound file, the log or a program file of the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Keeps notes of the run and arranges for the reports, when any is asked for.
void StartReports();
// Writes the reports asked for; later calls do nothing.
void WriteReports();

// The account of the run so far.
nlohmann::ordered_json ReportDocument();
// The SHA-256 of a file's bytes in lower-case hexadecimal; empty when it
// cannot be read.
std::string FileSha256(const std::string& name);

// The samples around one uncertain bit or length error, as the decoder saw
// them: `first` is the sample position of samples[0].
struct SampleWindow {
    int64_t first = 0;
    std::vector<uint8_t> samples;
};
// The samples from `position` on (at most `count`), read from the sound
// file at the byte offset that position has; fewer at the file's end.
SampleWindow ReadSampleWindow(int64_t position, int64_t offset, uint32_t count);
