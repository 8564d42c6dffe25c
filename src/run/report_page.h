// run/report_page.h
// The page of a run: one HTML document with inline CSS and SVG, no script
// and nothing fetched. It shows the input and the assessment, histograms of
// the cycle lengths and crest levels of the whole recording, a timeline of
// the blocks found, the table of programs with the reason each one that is
// not ok failed and what to try, and the samples around each uncertain bit
// and length error with the decision drawn on them.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_record.h"
#include "run/report.h"

// At most this many sample plots, in tape order.
constexpr size_t plottedPlaces = 100;

// One place for a sample plot: an uncertain bit or a length error.
struct PlottedPlace {
    size_t program = 0;          // index in the programs
    bool uncertain = false;      // else a length error, whose value and crest are 0
    UncertainBitNote note;
    SampleWindow window;
};

// The places to plot, without their samples: the first plottedPlaces.
std::vector<PlottedPlace> PlacesToPlot(const RunRecord& record);
// The page for the account `report`, the histograms of `record` with the
// calibration's marks, and the places; `frames` is the length of the
// recording on the timeline, `rate` the sample positions per second (0: not
// known).
std::string ReportPage(const nlohmann::ordered_json& report, const RunRecord& record, const TapeCalibration& c,
                       int64_t frames, const std::vector<PlottedPlace>& places, double rate);
// Text with &, <, >, " and ' replaced by their entities.
std::string EscapeHtml(const std::string& text);
