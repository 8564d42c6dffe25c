// run/report_page.h
// The page of a run: one HTML document with inline CSS and SVG, no script
// and nothing fetched. It shows the input and the assessment, histograms of
// the cycle lengths and crest levels of the whole recording, a timeline of
// the blocks found, the table of programs, and the samples around each
// uncertain bit and length error with the decision drawn on them.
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
    bool uncertain = false;      // else a length error
    int32_t byte = 0;
    uint8_t bit = 0;
    uint8_t value = 0;           // the decided value of an uncertain bit
    uint8_t crest = 0;
    int64_t length = 0;
    int64_t sample = 0;          // the decoder's position after the cycle's last sample
    int64_t at = 0;              // the position the detail line gives
    SampleWindow window;
};

// The places to plot, without their samples: the first plottedPlaces.
std::vector<PlottedPlace> PlacesToPlot(const RunRecord& record);
// The page for the account `report`, the histograms of `record` and the places.
std::string ReportPage(const nlohmann::ordered_json& report, const RunRecord& record,
                       const std::vector<PlottedPlace>& places);
// Text with &, <, >, " and ' replaced by their entities.
std::string EscapeHtml(const std::string& text);
