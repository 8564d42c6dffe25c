// run/report.h
// The reports of a run: its account as a JSON document (--report=FILE) and
// a self-contained page with plots (--html=FILE). Both are written once, at
// the end of the run or when the process ends earlier, each under a
// temporary name in the target's folder that is renamed over the target
// when complete (a device is written as it is; a folder or a pipe is left
// alone). A report that cannot be written is one line; it never replaces
// the sound file, the log or a program file of the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/session.h"

// Keeps notes of the run in its record and arranges for the reports, when
// the options ask for any.
void StartReports(const Options& options, RunRecord& record);
// Writes the reports asked for from the run's records; later calls do
// nothing. It is also the process's last write, should the run end early.
void WriteReports(Session& s);
// The recording's format and length in seconds as the report gives them
// (seconds < 0: unknown), for the summary of a run of many recordings.
void InputSummary(const Session& s, std::string& format, double& seconds);

// The samples around one uncertain bit or length error, as the decoder saw
// them: `first` is the sample position of samples[0].
struct SampleWindow {
    int64_t first = 0;
    std::vector<uint8_t> samples;
};
