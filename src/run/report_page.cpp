// run/report_page.cpp
#include "run/report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/session.h"

using json = nlohmann::ordered_json;

namespace {

const char* const pageStyle = R"(
body { font-family: sans-serif; margin: 24px; color: #222; background: #fff; max-width: 1000px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin-top: 28px; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; font-size: 13px; }
td, th { border: 1px solid #ccc; padding: 3px 7px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-family: monospace; }
.digest { font-family: monospace; font-size: 11px; word-break: break-all; }
.warning { color: #8a4b00; font-family: monospace; white-space: pre; }
.status { font-weight: bold; padding: 1px 6px; border-radius: 3px; color: #fff; }
.ok { background: #2e7d32; } .repaired { background: #b07800; } .failed { background: #c62828; }
.incomplete { background: #6a1b9a; } .skipped { background: #757575; }
svg { background: #fafafa; border: 1px solid #ddd; }
svg text { font-family: sans-serif; font-size: 11px; }
.facts { display: flex; gap: 16px; align-items: flex-start; }
.places { display: flex; flex-wrap: wrap; gap: 10px; }
.place { font-size: 12px; width: 320px; }
.legend span { margin-right: 12px; font-size: 12px; }
)";

std::string StatusColour(const std::string& status)
{
    if (status == "ok") return "#2e7d32";
    if (status == "repaired") return "#b07800";
    if (status == "failed") return "#c62828";
    if (status == "incomplete") return "#6a1b9a";
    return "#757575";
}

std::string Fixed(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Text(const json& value)
{
    if (value.is_null())
        return "-";
    if (value.is_string())
        return EscapeHtml(value.get<std::string>());
    if (value.is_number_float())
        return Fixed(value.get<double>(), 2);
    return EscapeHtml(value.dump());
}

// A vertical line across the plot at x with a label at its top.
std::string Marker(double x, double top, double bottom, const std::string& colour, const std::string& label,
                   bool dashed, int row)
{
    std::string svg = "<line x1='" + Fixed(x) + "' y1='" + Fixed(top) + "' x2='" + Fixed(x) + "' y2='" +
                      Fixed(bottom) + "' stroke='" + colour + "' stroke-width='1.5'" +
                      (dashed ? " stroke-dasharray='4 3'" : "") + "/>";
    svg += "<text x='" + Fixed(x + 3) + "' y='" + Fixed(top + 11 + 12 * row) + "' fill='" + colour + "'>" +
           EscapeHtml(label) + "</text>";
    return svg;
}

struct HistogramMark {
    double value;
    std::string colour;
    std::string label;
    bool dashed;
};

// Counts over the values 0..last on a log scale, with the marks and a band.
std::string HistogramPlot(const char* id, const HistogramCounts& counts, int last, const std::vector<HistogramMark>& marks,
                      double bandLow, double bandHigh, const std::string& axis)
{
    const double width = 900, height = 260, left = 55, right = 15, top = 10, bottom = 35;
    const double plotWidth = width - left - right, plotHeight = height - top - bottom;
    uint64_t highest = 1;
    for (int v = 0; v <= last; v++)
        highest = std::max(highest, counts[size_t(v)]);
    const double scale = std::log10(double(highest) + 1);
    const double step = plotWidth / double(last + 1);
    auto x = [&](double value) { return left + value * step; };
    auto y = [&](double count) { return top + plotHeight - std::log10(count + 1) / scale * plotHeight; };

    std::string svg = "<svg id='" + std::string(id) + "' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) +
                      "' height='" + Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    if (bandHigh > bandLow)
        svg += "<rect class='band' x='" + Fixed(x(bandLow + 0.5)) + "' y='" + Fixed(top) + "' width='" +
               Fixed(std::max(1.0, (bandHigh - bandLow) * step)) + "' height='" + Fixed(plotHeight) +
               "' fill='#ffd54f' fill-opacity='0.45'><title>uncertain band</title></rect>";
    // The decades of the count axis.
    for (uint64_t decade = 1; decade <= highest; decade *= 10) {
        double at = y(double(decade));
        svg += "<line x1='" + Fixed(left) + "' y1='" + Fixed(at) + "' x2='" + Fixed(width - right) + "' y2='" + Fixed(at) +
               "' stroke='#e0e0e0'/><text x='" + Fixed(left - 5) + "' y='" + Fixed(at + 4) + "' text-anchor='end'>" +
               std::to_string(decade) + "</text>";
        if (decade > highest / 10)
            break;
    }
    for (int v = 0; v <= last; v++) {
        if (counts[size_t(v)] == 0)
            continue;
        double top_ = y(double(counts[size_t(v)]));
        svg += "<rect class='bar' x='" + Fixed(x(v)) + "' y='" + Fixed(top_) + "' width='" + Fixed(std::max(1.0, step - 1)) +
               "' height='" + Fixed(top + plotHeight - top_) + "' fill='#1e88e5'><title>" + std::to_string(v) + ": " +
               std::to_string(counts[size_t(v)]) + "</title></rect>";
    }
    int row = 0;
    for (const HistogramMark& mark : marks)
        svg += Marker(x(mark.value + 0.5), top, top + plotHeight, mark.colour, mark.label, mark.dashed, row++);
    svg += "<line x1='" + Fixed(left) + "' y1='" + Fixed(top + plotHeight) + "' x2='" + Fixed(width - right) + "' y2='" +
           Fixed(top + plotHeight) + "' stroke='#444'/>";
    int tick = last > 128 ? 32 : last > 40 ? 10 : 5;
    for (int v = 0; v <= last; v += tick)
        svg += "<text x='" + Fixed(x(v + 0.5)) + "' y='" + Fixed(height - bottom + 14) + "' text-anchor='middle'>" +
               std::to_string(v) + "</text>";
    svg += "<text x='" + Fixed(left + plotWidth / 2) + "' y='" + Fixed(height - 4) + "' text-anchor='middle'>" +
           EscapeHtml(axis) + "</text></svg>";
    return svg;
}

std::string LengthHistogram(const RunRecord& record)
{
    const Session& s = session;
    HistogramCounts counts = CycleLengthHistogram(record);
    int last = 2 * int(s.oneLength) + 4;
    for (int v = 0; v < 256; v++)
        if (counts[size_t(v)] > 0 && v > last && v < 2 * int(s.oneLength) + 40)
            last = v;
    last = std::clamp(last, 20, 254) + 1;
    // The last bar holds every longer cycle as well.
    for (int v = last + 1; v < 256; v++)
        counts[size_t(last)] += counts[size_t(v)];
    std::vector<HistogramMark> marks = {
        {double(s.zeroLength), "#2e7d32", "0: " + std::to_string(s.zeroLength), false},
        {double(s.oneLength), "#c62828", "1: " + std::to_string(s.oneLength), false},
        {s.midLength, "#000", "midLength " + Fixed(s.midLength), true},
    };
    return HistogramPlot("length-histogram", counts, last, marks, s.midLength - s.dodgyBand, s.midLength + s.dodgyBand,
                         "cycle length in samples (count on a log scale; the last bar: " + std::to_string(last) +
                             " and longer)");
}

std::string CrestHistogram(const RunRecord& record)
{
    const Session& s = session;
    std::vector<HistogramMark> marks = {
        {double(s.minPeakLevel), "#6d4c41", "min peak " + std::to_string(s.minPeakLevel), true},
        {double(s.maxPeakLevel), "#6d4c41", "max peak " + std::to_string(s.maxPeakLevel), true},
        {double(s.zeroPeakLevel), "#2e7d32", "0 crest " + std::to_string(s.zeroPeakLevel), false},
        {double(s.onePeakLevel), "#c62828", "1 crest " + std::to_string(s.onePeakLevel), false},
        {(int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0, "#000", "decision", true},
    };
    return HistogramPlot("crest-histogram", CrestLevelHistogram(record), 255, marks, 0, 0, "crest level (count on a log scale)");
}

std::string Timeline(const json& report, int64_t totalSamples)
{
    const double width = 900, height = 90, left = 10, right = 10, lane = 30;
    const double plotWidth = width - left - right;
    int64_t total = std::max<int64_t>(totalSamples, 1);
    for (const json& p : report["programs"])
        for (const char* key : {"headerSample", "dataSample", "dataEndSample"})
            if (p[key].is_number())
                total = std::max<int64_t>(total, p[key].get<int64_t>());
    auto x = [&](int64_t position) { return left + double(position) / double(total) * plotWidth; };
    std::string svg = "<svg id='timeline' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) + "' height='" +
                      Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    svg += "<rect x='" + Fixed(left) + "' y='" + Fixed(lane) + "' width='" + Fixed(plotWidth) +
           "' height='20' fill='#eceff1'/>";
    for (const json& p : report["programs"]) {
        std::string colour = StatusColour(p["status"].get<std::string>());
        std::string title = EscapeHtml(p["name"].get<std::string>()) + " (" + p["status"].get<std::string>() + ")";
        if (p["headerSample"].is_number())
            svg += "<rect class='header-mark' x='" + Fixed(x(p["headerSample"].get<int64_t>()) - 1) + "' y='" +
                   Fixed(lane - 12) + "' width='3' height='32' fill='" + colour + "'><title>header: " + title +
                   "</title></rect>";
        if (p["dataSample"].is_number()) {
            int64_t from = p["dataSample"].get<int64_t>();
            int64_t to = p["dataEndSample"].is_number() ? p["dataEndSample"].get<int64_t>() : from;
            svg += "<rect class='data-block' x='" + Fixed(x(from)) + "' y='" + Fixed(lane) + "' width='" +
                   Fixed(std::max(2.0, x(to) - x(from))) + "' height='20' fill='" + colour + "'><title>data: " +
                   title + "</title></rect>";
        }
    }
    svg += "<text x='" + Fixed(left) + "' y='" + Fixed(height - 8) + "'>0</text><text x='" + Fixed(width - right) +
           "' y='" + Fixed(height - 8) + "' text-anchor='end'>" + std::to_string(total) + " samples</text></svg>";
    svg += "<div class='legend'>";
    for (const char* status : {"ok", "repaired", "failed", "incomplete", "skipped"})
        svg += std::string("<span><span class='status ") + status + "'>" + status + "</span></span>";
    svg += "</div>";
    return svg;
}

// The samples around one place, its cycle shaded, the lengths and levels
// that decide it drawn.
std::string PlacePlot(const PlottedPlace& place, size_t index)
{
    const Session& s = session;
    const double width = 320, height = 150, top = 6, bottom = 6;
    const double plotHeight = height - top - bottom;
    const SampleWindow& w = place.window;
    size_t n = std::max<size_t>(w.samples.size(), 2);
    const double step = width / double(n - 1);
    auto x = [&](double position) { return (position - double(w.first)) * step; };
    auto y = [&](double level) { return top + (255.0 - level) / 255.0 * plotHeight; };
    const double end = double(place.note.sample - 1);          // the sample that ends the cycle
    const double start = end - double(place.note.length);      // the trough that starts it

    std::string svg = "<svg class='place-plot' id='place-" + std::to_string(index) +
                      "' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) + "' height='" +
                      Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    svg += "<rect x='" + Fixed(x(start)) + "' y='" + Fixed(top) + "' width='" + Fixed(std::max(1.0, x(end) - x(start))) +
           "' height='" + Fixed(plotHeight) + "' fill='" + (place.uncertain ? "#fff3c4" : "#ffcdd2") + "'/>";
    auto level = [&](double value, const char* colour, bool dashed) {
        svg += "<line x1='0' y1='" + Fixed(y(value)) + "' x2='" + Fixed(width) + "' y2='" + Fixed(y(value)) +
               "' stroke='" + colour + "'" + (dashed ? " stroke-dasharray='4 3'" : "") + "/>";
    };
    auto length = [&](double samples, const char* colour) {
        double at = x(start + samples);
        svg += "<line x1='" + Fixed(at) + "' y1='" + Fixed(top) + "' x2='" + Fixed(at) + "' y2='" +
               Fixed(top + plotHeight) + "' stroke='" + colour + "' stroke-dasharray='3 2'/>";
    };
    if (place.uncertain) {
        level(s.zeroPeakLevel, "#2e7d32", false);
        level(s.onePeakLevel, "#c62828", false);
        level((int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0, "#000", true);
        length(s.midLength - s.dodgyBand, "#b07800");
        length(s.midLength + s.dodgyBand, "#b07800");
    } else {
        length(0.8 * s.zeroLength, "#2e7d32");
        length(1.2 * s.oneLength, "#c62828");
    }
    std::string points;
    for (size_t i = 0; i < w.samples.size(); i++)
        points += Fixed(double(i) * step) + "," + Fixed(y(w.samples[i])) + " ";
    svg += "<polyline fill='none' stroke='#1565c0' stroke-width='1.5' points='" + points + "'/>";
    for (double trough : {start, end})
        svg += "<line x1='" + Fixed(x(trough)) + "' y1='" + Fixed(top) + "' x2='" + Fixed(x(trough)) + "' y2='" +
               Fixed(top + plotHeight) + "' stroke='#444'/>";
    if (place.uncertain)
        svg += "<circle cx='" + Fixed((x(start) + x(end)) / 2) + "' cy='" + Fixed(y(place.note.crest)) +
               "' r='3' fill='#000'/>";
    svg += "</svg>";
    return svg;
}

std::string PlaceCaption(const PlottedPlace& place, const json& report)
{
    const Session& s = session;
    std::string name = report["programs"][place.program]["name"].get<std::string>();
    std::string text = "<b>" + EscapeHtml(name.empty() ? std::string("(nameless)") : name) + "</b> byte " +
                       std::to_string(place.note.byte) + " bit " + std::to_string(place.note.bit) + " at " +
                       std::to_string(place.note.at) + "<br>";
    if (place.uncertain)
        text += "uncertain: length " + std::to_string(place.note.length) + " (band " + Fixed(s.midLength - s.dodgyBand, 2) +
                " to " + Fixed(s.midLength + s.dodgyBand, 2) + "), crest " + std::to_string(place.note.crest) + " against " +
                Fixed((int(s.zeroPeakLevel) + int(s.onePeakLevel)) / 2.0) + ": decided " + std::to_string(place.note.value);
    else
        text += std::string("length error: ") + std::to_string(place.note.length) + " samples, " +
                (double(place.note.length) > 1.2 * s.oneLength ? "longer than " + Fixed(1.2 * s.oneLength, 2)
                                                          : "shorter than " + Fixed(0.8 * s.zeroLength, 2));
    return text;
}

// The program's tape format; for the C64's own, which copy decided how
// many bytes.
std::string FormatText(const json& p)
{
    if (!p.contains("format") || p["format"] != "rom")
        return "fast-save";
    const json& c = p["copies"];
    std::string text = "C64 ROM: both copies " + Text(c["both"]) + ", first " + Text(c["first"]) + ", second " +
                       Text(c["second"]);
    if (c["checksum"].get<int>() > 0)
        text += ", checksum " + Text(c["checksum"]);
    if (c["lost"].get<int>() > 0)
        text += ", lost " + Text(c["lost"]);
    return text;
}

std::string ProgramsTable(const json& report)
{
    std::string html = "<table id='programs'><tr><th>#</th><th>name</th><th>file</th><th>load</th><th>end</th>"
                       "<th>size</th><th>status</th><th>format</th><th>uncertain bits</th><th>repaired bits</th>"
                       "<th>length errors</th><th>sha256</th></tr>";
    int number = 1;
    for (const json& p : report["programs"]) {
        std::string status = p["status"].get<std::string>();
        std::string name = p["name"].get<std::string>().empty() ? "<i>(nameless)</i>" : Text(p["name"]);
        html += "<tr><td class='num'>" + std::to_string(number++) + "</td><td>" + name + "</td><td>" +
                Text(p["file"]) + "</td><td class='num'>" + Text(p["loadAddress"]) + "</td><td class='num'>" +
                Text(p["endAddress"]) + "</td><td class='num'>" + Text(p["size"]) + "</td><td><span class='status " +
                status + "'>" + status + "</span></td><td>" + FormatText(p) + "</td><td>";
        for (const json& u : p["uncertainBits"])
            html += std::to_string(u["byte"].get<int>()) + "." + std::to_string(u["bit"].get<int>()) + "=" +
                    std::to_string(u["value"].get<int>()) + " ";
        html += "</td><td>";
        for (const json& r : p["repairedBits"])
            html += std::to_string(r["byte"].get<int>()) + "." + std::to_string(r["bit"].get<int>()) + " ";
        html += "</td><td class='num'>" + std::to_string(p["lengthErrors"].size()) + "</td><td class='digest'>" +
                Text(p["sha256"]) + "</td></tr>";
    }
    return html + "</table>";
}

// One table of names and values.
std::string PairsTable(const char* id, const char* caption, const json& part)
{
    std::string html = std::string("<table id='") + id + "'><tr><th colspan='2'>" + caption + "</th></tr>";
    for (auto item = part.begin(); item != part.end(); ++item) {
        if (item.key() == "warnings")
            continue;
        const json& value = item.value();
        html += "<tr><td>" + EscapeHtml(item.key()) + "</td><td class='num'>" +
                (value.is_array() ? Text(value[0]) + " to " + Text(value[1]) : Text(value)) + "</td></tr>";
    }
    return html + "</table>";
}

std::string FactsTables(const json& report)
{
    std::string html = "<div class='facts'>" + PairsTable("input", "input", report["input"]) +
                       PairsTable("assessment", "assessment", report["assessment"]) +
                       PairsTable("summary", "summary", report["summary"]) + "</div>";
    for (const json& warning : report["assessment"]["warnings"]) {
        html += "<p class='warning'>";
        for (const json& line : warning)
            html += EscapeHtml(line.get<std::string>()) + "\n";
        html += "</p>";
    }
    return html;
}

} // namespace

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<PlottedPlace> PlacesToPlot(const RunRecord& record)
{
    std::vector<PlottedPlace> places;
    for (size_t i = 0; i < record.programs.size(); i++) {
        const ProgramNote& p = record.programs[i];
        for (const UncertainBitNote& u : p.uncertainBits)
            places.push_back({i, true, u, {}});
        for (const LengthErrorNote& e : p.lengthErrors)
            places.push_back({i, false, {e.byte, e.bit, 0, 0, e.length, e.sample, e.at}, {}});
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const PlottedPlace& a, const PlottedPlace& b) { return a.note.sample < b.note.sample; });
    if (places.size() > plottedPlaces)
        places.resize(plottedPlaces);
    return places;
}

std::string ReportPage(const json& report, const RunRecord& record, const std::vector<PlottedPlace>& places)
{
    const Session& s = session;
    std::string file = report["input"]["file"].get<std::string>();
    std::string html = "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'><title>" +
                       EscapeHtml(report["program"].get<std::string>() + ": " + file) + "</title><style>" + pageStyle +
                       "</style></head><body>\n";
    html += "<h1>" + EscapeHtml(file) + "</h1><p>" + EscapeHtml(report["program"].get<std::string>()) + "</p>\n";
    html += "<h2>Input and assessment</h2>" + FactsTables(report) + "\n";
    if (record.assessed) {
        html += "<h2>Cycle lengths</h2>" + LengthHistogram(record) + "\n";
        html += "<h2>Crest levels</h2>" + CrestHistogram(record) + "\n";
    }
    int64_t frame = (s.sixteenBit ? 2 : 1) * (s.stereo ? 2 : 1);
    html += "<h2>Timeline</h2>" + Timeline(report, s.sourceSize / frame) + "\n";
    html += "<h2>Programs</h2>" + ProgramsTable(report) + "\n";
    html += "<h2>Uncertain bits and length errors</h2>";
    if (places.empty())
        html += "<p>None.</p>";
    html += "<div class='places'>";
    for (size_t i = 0; i < places.size(); i++)
        html += "<div class='place'>" + PlacePlot(places[i], i) + "<br>" + PlaceCaption(places[i], report) + "</div>";
    html += "</div>\n</body></html>\n";
    return html;
}
