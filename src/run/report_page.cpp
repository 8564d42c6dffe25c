// run/report_page.cpp
#include "run/report_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/session.h"
#include "input/input_description.h"

using json = nlohmann::ordered_json;

namespace {

// Builds the report page as one HTML string with inline styles and SVG plots. ReportPage joins the
// sections in order; most cells and captions come from the JSON report, while the histograms and
// the bit plots also need the run record, the calibration and the sample windows. OneSharesByCrest
// is worked out once from the record and handed through ProgramsTable to Sureness, which rates the
// uncertain bits. Field reads keys that may be missing; keys read with plain [] must be in the
// report, as a const JSON object has no fallback for them. EscapeHtml guards text taken from the
// recording or the options.
const char* const pageStyle = R"(
body { font-family: sans-serif; margin: 24px; color: #222; background: #fff; max-width: 1000px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin-top: 28px; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; font-size: 13px; }
#programs { width: 100%; }
td, th { border: 1px solid #ccc; padding: 3px 7px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-family: monospace; white-space: nowrap; }
code { font-size: 12px; }
.format { white-space: normal; font-family: sans-serif; font-size: 11px; color: #555; }
.digest { font-family: monospace; font-size: 11px; word-break: break-all; }
.state { font-size: 11px; color: #444; white-space: nowrap; }
td.takes { font-size: 12px; white-space: nowrap; }
.warning { color: #8a4b00; font-family: monospace; white-space: pre; }
.status { font-weight: bold; padding: 1px 6px; border-radius: 3px; color: #fff; background: #37474f; white-space: nowrap; }
.ok { background: #2e7d32; } .repaired { background: #b07800; } .doubtful { background: #ad1457; }
.failed { background: #c62828; } .incomplete { background: #6a1b9a; } .skipped { background: #757575; }
svg { background: #fafafa; border: 1px solid #ddd; }
svg text { font-family: sans-serif; font-size: 11px; }
svg text.label { paint-order: stroke; stroke: #fafafa; stroke-width: 3px; }
svg.strip { background: #fff; vertical-align: middle; }
.facts { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
.places { display: flex; flex-wrap: wrap; gap: 10px; }
.place { font-size: 12px; width: 320px; }
.legend span { margin-right: 12px; font-size: 12px; }
.note { font-size: 12px; color: #555; }
tr.advice td { background: #fff8f6; font-size: 12px; }
tr.advice ul { margin: 2px 0 2px 18px; padding: 0; }
details summary { cursor: pointer; font-size: 12px; color: #333; }
details table { margin-top: 4px; font-size: 11px; }
)";

// The statuses a program can have, each with a badge colour of its own.
const char* const knownStatuses[] = {"ok", "repaired", "doubtful", "failed", "incomplete", "skipped"};

// The SVG plots take their fill from here as an attribute, while the badges take it from the
// classes in pageStyle. The two lists hold the same colours, so a change to one needs the same
// change in the other, or the timeline no longer matches its legend.
std::string StatusColour(const std::string& status)
{
    if (status == "ok") return "#2e7d32";
    if (status == "repaired") return "#b07800";
    if (status == "doubtful") return "#ad1457";
    if (status == "failed") return "#c62828";
    if (status == "incomplete") return "#6a1b9a";
    if (status == "skipped") return "#757575";
    // An unknown status gets the same grey as the plain .status class, so that it looks alike in
    // the timeline and in its badge.
    return "#37474f";
}

// The value of a key, or null where the part has no such key (a run that
// ended early leaves some out).
const json& Field(const json& part, const char* key)
{
    // One shared null serves as the answer for a missing key, so the returned reference stays
    // valid after the call. Calls can be nested, as in Field(Field(report, "run"), "robust"): a
    // null part is no object and gives null again. A loop over the null runs zero times.
    static const json none;
    if (!part.is_object())
        return none;
    auto found = part.find(key);
    return found == part.end() ? none : *found;
}

// The plots' coordinates pass through here, one decimal unless told otherwise: 3.2421875 becomes
// "3.2". The decimal sign is that of the C locale, and SVG needs it to be a point.
std::string Fixed(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Gives a JSON value as HTML that is ready to insert, so the result must not be escaped a second
// time. Null becomes a dash, which is how missing facts show in the tables.
std::string Text(const json& value)
{
    if (value.is_null())
        return "-";
    if (value.is_string())
        return EscapeHtml(value.get<std::string>());
    // This test has to come before dump(), which would print a fraction with as many digits as it
    // needs. Integers fall through to dump() and stay whole.
    if (value.is_number_float())
        return Fixed(value.get<double>(), 2);
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    // Integers, arrays and objects appear as their JSON text; it is escaped because the strings
    // inside an array bring quotes and may bring markup.
    return EscapeHtml(value.dump());
}

// The status as a badge; a status without a colour of its own gets the plain one.
std::string Badge(const std::string& status)
{
    // The class name goes into the attribute without escaping, so it is copied from the fixed list
    // of statuses; the status itself is used just as escaped text.
    std::string kind;
    for (const char* known : knownStatuses)
        if (status == known)
            kind = std::string(" ") + known;
    return "<span class='status" + kind + "'>" + EscapeHtml(status) + "</span>";
}

// Seconds as minutes and seconds, mm:ss (the minutes go on past 59).
std::string Clock(double seconds)
{
    // The fraction is cut off, not rounded, and anything not above zero counts as 0: 125.9 gives
    // 02:05, and -3 gives 00:00.
    int64_t whole = seconds > 0 ? int64_t(seconds) : 0;
    char text[32];
    // The first field is the whole count of minutes, with no hours split off: 3725 seconds give
    // 62:05.
    std::snprintf(text, sizeof text, "%02lld:%02lld", (long long)(whole / 60), (long long)(whole % 60));
    return text;
}

// Times are null in the report when the sample rate or the position is not known; those show as a
// dash instead of 00:00, which would read as the start of the tape.
std::string ClockOrDash(const json& seconds) { return seconds.is_number() ? Clock(seconds.get<double>()) : "-"; }

// An address in hexadecimal, then in decimal: $0801 (2049).
std::string Address(const json& value)
{
    // A missing address is null and shows as a dash. The test also lets unsigned integers through,
    // as the JSON library counts them as integers.
    if (!value.is_number_integer())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "$%04llX (%lld)", (unsigned long long)value.get<int64_t>(),
                  (long long)value.get<int64_t>());
    return text;
}

// The width of a text in the plots' 11-pixel type, estimated generously.
double TextWidth(const std::string& text)
{
    // Counts characters of UTF-8, not bytes: a continuation byte has the form 10xxxxxx and is left
    // out, so a two-byte letter counts once. Ten characters give 64 pixels. Pass the text before
    // it is escaped, or "&amp;" would count as five.
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return 6.4 * double(characters);
}

// Rows for labels that start at `lefts` and are `widths` wide, so that no
// two in a row overlap: each label takes the first row where it fits (in
// order of its left edge), the last row when none has room.
std::vector<int> LabelRows(const std::vector<double>& lefts, const std::vector<double>& widths, int rowLimit)
{
    // Sorts indices rather than the labels themselves, so that rows[i] still belongs to the
    // caller's label i.
    std::vector<size_t> order(lefts.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // The first-fit search below relies on going from left to right: a row can then be judged by
    // its right end alone. Labels with the same left edge keep the caller's order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lefts[a] < lefts[b]; });
    std::vector<double> rowEnds;
    std::vector<int> rows(lefts.size(), 0);
    for (size_t i : order) {
        size_t row = 0;
        // Six pixels are kept free between neighbours. With a row that ends at 64, a label
        // starting at 50 moves on to the next row, while one starting at 70 still fits.
        while (row < rowEnds.size() && lefts[i] < rowEnds[row] + 6)
            row++;
        // With the limit reached the label goes into the last row and may overlap there, which
        // keeps the plot's height bounded. The limit must be at least 1, or the row would be
        // negative.
        if (row >= size_t(rowLimit))
            row = size_t(rowLimit - 1);
        // A new row starts with an end far to the left, so that the maximum below takes the end of
        // its first label.
        if (row >= rowEnds.size())
            rowEnds.resize(row + 1, -1e9);
        // The maximum matters in the last row, where a label squeezed in may end before one that
        // is already there; the row's end must not move back.
        rowEnds[row] = std::max(rowEnds[row], lefts[i] + widths[i]);
        rows[i] = int(row);
    }
    return rows;
}

// LabelRows fills rows from 0 up without gaps, so the highest row plus one is the number in use.
// No labels give 0, and the plot then keeps no space for them.
int RowCount(const std::vector<int>& rows)
{
    int count = 0;
    for (int row : rows)
        count = std::max(count, row + 1);
    return count;
}

// A vertical line in a histogram with its label. The value is in the units of the axis and may lie
// between two bars, as a decision level of 150.5 does. The colour is put into the SVG as it
// stands, while the label is escaped when drawn.
struct HistogramMark {
    double value;
    std::string colour;
    std::string label;
    bool dashed;
};

// Counts over the values 0..last on a log scale, with the marks and a band.
// The marks' labels stand in rows above the plot, moved apart so that none
// covers another, each joined to its line.
std::string HistogramPlot(const char* id, const HistogramCounts& counts, int last, const std::vector<HistogramMark>& marks,
                          double bandLow, double bandHigh, const std::string& axis)
{
    // The width is fixed, but the height is not: the label rows above the plot are added to it
    // below.
    const double width = 900, left = 55, right = 15, bottom = 35, plotHeight = 215, rowHeight = 13;
    const double plotWidth = width - left - right;
    // Each value from 0 to last has a column of its own, hence last + 1. For last = 255 the 830
    // pixels give about 3.2 pixels a column.
    const double step = plotWidth / double(last + 1);
    // Gives the left edge of a value's column. Marks and the band add 0.5 to the value to stand at
    // the middle of the column.
    auto x = [&](double value) { return left + value * step; };

    // Each label starts just right of its line, or ends just left of it
    // where it would run past the plot.
    std::vector<double> lefts, widths;
    // The labels must be placed before anything is drawn, because the number of rows they need
    // decides where the plot begins.
    for (const HistogramMark& mark : marks) {
        double at = x(mark.value + 0.5), w = TextWidth(mark.label);
        // A label that would pass the right margin at 885 is put left of its line: at 860 with a
        // width of 64 it would end at 927, so it starts at 793 instead.
        lefts.push_back(at + 3 + w > width - right ? at - 3 - w : at + 3);
        widths.push_back(w);
    }
    std::vector<int> rows = LabelRows(lefts, widths, 6);
    const double top = 8 + rowHeight * RowCount(rows);
    const double height = top + plotHeight + bottom;

    // Starting at 1 keeps the scale below above zero, so an empty histogram draws without a
    // division by zero.
    uint64_t highest = 1;
    for (int v = 0; v <= last; v++)
        highest = std::max(highest, counts[size_t(v)]);
    // One is added to each count before the logarithm, so that 0 stands on the base line and a
    // count of 1 still shows. With a highest count of 999 the scale is 3, and a count of 9 reaches
    // a third of the height.
    const double scale = std::log10(double(highest) + 1);
    auto y = [&](double count) { return top + plotHeight - std::log10(count + 1) / scale * plotHeight; };

    std::string svg = "<svg id='" + std::string(id) + "' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) +
                      "' height='" + Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    // The band is drawn first, so that the grid, bars and marks stay visible on top of it. Equal
    // limits mean no band, which is how the crest histogram asks for none; a narrow band still
    // gets one pixel.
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
        // Stops before the multiplication once the next decade would pass the highest count. For a
        // very large count that step could overflow and wrap round to a small number, and the loop
        // would go on.
        if (decade > highest / 10)
            break;
    }
    for (int v = 0; v <= last; v++) {
        if (counts[size_t(v)] == 0)
            continue;
        double top_ = y(double(counts[size_t(v)]));
        // Bars leave a pixel between them where the column is wide enough, and are at least one
        // pixel wide. The exact count is in the tooltip, as a log scale is hard to read off.
        svg += "<rect class='bar' x='" + Fixed(x(v)) + "' y='" + Fixed(top_) + "' width='" + Fixed(std::max(1.0, step - 1)) +
               "' height='" + Fixed(top + plotHeight - top_) + "' fill='#1e88e5'><title>" + std::to_string(v) + ": " +
               std::to_string(counts[size_t(v)]) + "</title></rect>";
    }
    // The marks come after the bars so that their lines are not hidden. rows and lefts were filled
    // in the order of marks, so one index serves them all.
    for (size_t i = 0; i < marks.size(); i++) {
        const HistogramMark& mark = marks[i];
        double at = x(mark.value + 0.5);
        // The first row's text stands at 18, the next at 31, and so on down towards the plot. The
        // line starts 9 pixels above its own label's baseline, which ties the two together.
        double baseline = 8 + rowHeight * (rows[i] + 1) - 3;
        svg += "<line x1='" + Fixed(at) + "' y1='" + Fixed(baseline - 9) + "' x2='" + Fixed(at) + "' y2='" +
               Fixed(top + plotHeight) + "' stroke='" + mark.colour + "' stroke-width='1.5'" +
               (mark.dashed ? " stroke-dasharray='4 3'" : "") + "/>";
        svg += "<text class='label' x='" + Fixed(lefts[i]) + "' y='" + Fixed(baseline) + "' fill='" + mark.colour + "'>" +
               EscapeHtml(mark.label) + "</text>";
    }
    svg += "<line x1='" + Fixed(left) + "' y1='" + Fixed(top + plotHeight) + "' x2='" + Fixed(width - right) + "' y2='" +
           Fixed(top + plotHeight) + "' stroke='#444'/>";
    // Keeps the numbers on the axis from running into each other: last = 255 is labelled in steps
    // of 32, 45 in steps of 10 and 21 in steps of 5.
    int tick = last > 128 ? 32 : last > 40 ? 10 : 5;
    for (int v = 0; v <= last; v += tick)
        svg += "<text x='" + Fixed(x(v + 0.5)) + "' y='" + Fixed(height - bottom + 14) + "' text-anchor='middle'>" +
               std::to_string(v) + "</text>";
    svg += "<text x='" + Fixed(left + plotWidth / 2) + "' y='" + Fixed(height - 4) + "' text-anchor='middle'>" +
           EscapeHtml(axis) + "</text></svg>";
    return svg;
}

// Chooses how far the axis goes before it hands the counts to HistogramPlot: far enough for the
// usual lengths, with the rare very long cycles gathered in one last bar so that they do not
// squeeze the rest.
std::string LengthHistogram(const TapeCalibration& c, const RunRecord& record)
{
    HistogramCounts counts = CycleLengthHistogram(record);
    // Starts a little past twice the length of a 1 bit and grows to the longest cycle seen below
    // twice that length plus 40. With a 1 bit of 20 samples the axis starts at 44; a cycle of 60
    // extends it to 60, one of 90 does not.
    int last = 2 * int(c.oneLength) + 4;
    for (int v = 0; v < 256; v++)
        if (counts[size_t(v)] > 0 && v > last && v < 2 * int(c.oneLength) + 40)
            last = v;
    // The added one is the bar for what is longer: an axis of 44 becomes 45, "45 and longer".
    // Clamping to 254 first keeps that bar inside the 256 counts.
    last = std::clamp(last, 20, 254) + 1;
    // The last bar holds every longer cycle as well.
    for (int v = last + 1; v < 256; v++)
        counts[size_t(last)] += counts[size_t(v)];
    // The two bit lengths are whole samples, but the decision length may be a fraction and is
    // drawn dashed between them.
    std::vector<HistogramMark> marks = {
        {double(c.zeroLength), "#2e7d32", "0 bit: " + std::to_string(c.zeroLength) + " samples", false},
        {double(c.oneLength), "#c62828", "1 bit: " + std::to_string(c.oneLength) + " samples", false},
        {c.midLength, "#000", "0/1 decision: " + Fixed(c.midLength) + " samples", true},
    };
    return HistogramPlot("length-histogram", counts, last, marks, c.midLength - c.dodgyBand, c.midLength + c.dodgyBand,
                         "cycle length in samples (count on a log scale; yellow: uncertain lengths; the last bar: " +
                             std::to_string(last) + " and longer)");
}

// Covers the full range of 0 to 255, so no counts have to be gathered at the end. The decision
// level is the midpoint of the two crests, computed here as in PlacePlot and PlaceCaption; a
// change to the rule must be made in all three.
std::string CrestHistogram(const TapeCalibration& c, const RunRecord& record)
{
    // Dividing by 2.0 keeps the half: crests of 121 and 180 give 150.5, not 150.
    std::vector<HistogramMark> marks = {
        {double(c.minPeakLevel), "#6d4c41", "lowest peak " + std::to_string(c.minPeakLevel), true},
        {double(c.maxPeakLevel), "#6d4c41", "highest peak " + std::to_string(c.maxPeakLevel), true},
        {double(c.zeroPeakLevel), "#2e7d32", "0 bit crest " + std::to_string(c.zeroPeakLevel), false},
        {double(c.onePeakLevel), "#c62828", "1 bit crest " + std::to_string(c.onePeakLevel), false},
        {(int(c.zeroPeakLevel) + int(c.onePeakLevel)) / 2.0, "#000",
         "crest decision " + Fixed((int(c.zeroPeakLevel) + int(c.onePeakLevel)) / 2.0), true},
    };
    return HistogramPlot("crest-histogram", CrestLevelHistogram(record), 255, marks, 0, 0,
                         "crest level, 0 to 255 (count on a log scale)");
}

// Returns the name unescaped, because Timeline measures its width first; whoever puts it into the
// page has to escape it. A null name and an empty one both count as nameless.
std::string ProgramLabel(const json& p)
{
    std::string name = p["name"].is_string() ? p["name"].get<std::string>() : std::string();
    return name.empty() ? std::string("(nameless)") : name;
}

// The recording from its start to its end with each header as a tick and
// each data block as a bar in the colour of its status, named above it (the
// names moved apart into rows where they would meet), on an axis of mm:ss
// (sample positions when the rate is unknown).
std::string Timeline(const json& report, int64_t totalSamples, double rate)
{
    const double width = 900, left = 10, right = 10, rowHeight = 13, barHeight = 20;
    const double plotWidth = width - left - right;
    // At least 1, since positions are divided by it; a recording without samples still gives a
    // valid drawing.
    int64_t total = std::max<int64_t>(totalSamples, 1);
    // A position past the given length stretches the axis, so that marks and blocks do not fall
    // off its right end.
    for (const json& p : report["programs"])
        for (const char* key : {"headerSample", "dataSample", "dataEndSample"})
            if (p[key].is_number())
                total = std::max<int64_t>(total, p[key].get<int64_t>());
    // Turns a sample position into pixels: the start of the recording is at 10 and its end at 890.
    auto x = [&](int64_t position) { return left + double(position) / double(total) * plotWidth; };

    // The names start at their block (or header, when no block was read).
    std::vector<double> lefts, widths;
    std::vector<std::string> names;
    for (const json& p : report["programs"]) {
        const json& from = p["dataSample"].is_number() ? p["dataSample"] : p["headerSample"];
        std::string name = ProgramLabel(p);
        double w = TextWidth(name);
        double at = from.is_number() ? x(from.get<int64_t>()) : left;
        // A name near the end of the tape is pulled left so that it ends at the right margin: with
        // a width of 64 it starts at 826 at the latest.
        lefts.push_back(std::min(at, width - right - w));
        widths.push_back(w);
        names.push_back(name);
    }
    // At most eight rows of names. Their number sets the lane, the top of the bar, so it must be
    // known before the first shape is drawn.
    std::vector<int> rows = LabelRows(lefts, widths, 8);
    const double lane = 14 + rowHeight * RowCount(rows);
    const double height = lane + barHeight + 36;

    std::string svg = "<svg id='timeline' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) + "' height='" +
                      Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    svg += "<rect x='" + Fixed(left) + "' y='" + Fixed(lane) + "' width='" + Fixed(plotWidth) + "' height='" +
           Fixed(barHeight) + "' fill='#eceff1'/>";
    // Runs in step with report["programs"], the order in which lefts, rows and names were filled
    // above. It must advance once for each program, also for one with neither header nor block.
    size_t index = 0;
    for (const json& p : report["programs"]) {
        std::string status = p["status"].is_string() ? p["status"].get<std::string>() : std::string("?");
        std::string colour = StatusColour(status);
        std::string title = EscapeHtml(p["name"].get<std::string>()) + " (" + EscapeHtml(status) + ")";
        // The tick is three pixels wide and centred on the header's position. It rises 6 pixels
        // above the lane, so it can still be told from a block that begins right after it.
        if (p["headerSample"].is_number())
            svg += "<rect class='header-mark' x='" + Fixed(x(p["headerSample"].get<int64_t>()) - 1) + "' y='" +
                   Fixed(lane - 6) + "' width='3' height='" + Fixed(barHeight + 6) + "' fill='" + colour +
                   "'><title>header: " + title + ", " + ClockOrDash(p["headerSeconds"]) + "</title></rect>";
        if (p["dataSample"].is_number()) {
            int64_t from = p["dataSample"].get<int64_t>();
            // A block without a known end is drawn from its start alone, and the minimum width of
            // two pixels below keeps it visible. The same minimum helps short blocks on a long
            // tape.
            int64_t to = p["dataEndSample"].is_number() ? p["dataEndSample"].get<int64_t>() : from;
            svg += "<rect class='data-block' x='" + Fixed(x(from)) + "' y='" + Fixed(lane) + "' width='" +
                   Fixed(std::max(2.0, x(to) - x(from))) + "' height='" + Fixed(barHeight) + "' fill='" + colour +
                   "'><title>data: " + title + ", " + ClockOrDash(p["dataSeconds"]) + " to " +
                   ClockOrDash(p["dataEndSeconds"]) + "</title></rect>";
        }
        double baseline = 10 + rowHeight * (rows[index] + 1) - 2;
        svg += "<text class='label program-name' x='" + Fixed(lefts[index]) + "' y='" + Fixed(baseline) + "' fill='" +
               colour + "'>" + EscapeHtml(names[index]) + "</text>";
        index++;
    }
    // Ticks at round times: the first step of 1, 2, 5, 10, 15, 30 s or whole
    // minutes that gives at most ten.
    double seconds = rate > 0 ? double(total) / rate : 0;
    // Without a sample rate there are no times to mark, so the other branch labels the axis with 0
    // and the total number of samples. Both branches close the SVG.
    if (seconds > 0) {
        const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
        // The largest step is the fallback for a recording of more than ten hours, for which no
        // candidate passes the test below.
        double tick = steps[std::size(steps) - 1];
        // The steps are in rising order, so the first that passes is the finest. For 400 seconds,
        // 30 would give more than thirteen intervals and 60 gives fewer than seven, so the ticks
        // stand a minute apart.
        for (double candidate : steps)
            if (seconds / candidate <= 10) {
                tick = candidate;
                break;
            }
        for (double at = 0; at <= seconds; at += tick) {
            // Goes through the sample position, so that ticks and blocks are placed by the same
            // scale.
            double tx = x(int64_t(at * rate));
            // The first label begins at its tick, as a centred one would be cut off at the plot's
            // left edge.
            svg += "<line x1='" + Fixed(tx) + "' y1='" + Fixed(lane + barHeight) + "' x2='" + Fixed(tx) + "' y2='" +
                   Fixed(lane + barHeight + 5) + "' stroke='#444'/><text x='" + Fixed(tx) + "' y='" +
                   Fixed(lane + barHeight + 17) + "' text-anchor='" + (at == 0 ? "start" : "middle") + "'>" +
                   Clock(at) + "</text>";
        }
        svg += "<text x='" + Fixed(width - right) + "' y='" + Fixed(height - 3) + "' text-anchor='end'>" + Clock(seconds) +
               " (" + std::to_string(total) + " samples)</text></svg>";
    } else {
        svg += "<text x='" + Fixed(left) + "' y='" + Fixed(height - 8) + "'>0</text><text x='" + Fixed(width - right) +
               "' y='" + Fixed(height - 8) + "' text-anchor='end'>" + std::to_string(total) + " samples</text></svg>";
    }
    // The legend shows the full list of statuses, whether or not the tape has a program of that
    // kind.
    svg += "<div class='legend'>";
    for (const char* status : knownStatuses)
        svg += "<span>" + Badge(status) + "</span>";
    svg += "</div>";
    return svg;
}

// The samples around one place, its cycle shaded, the lengths and levels
// that decide it drawn.
std::string PlacePlot(const TapeCalibration& c, const PlottedPlace& place, size_t index)
{
    // The width is that of the .place class in pageStyle, so that the caption below wraps at the
    // plot's edge.
    const double width = 320, height = 150, top = 6, bottom = 6;
    const double plotHeight = height - top - bottom;
    const SampleWindow& w = place.window;
    // At least 2, because the step divides by n - 1; a window with one sample or none still draws
    // its frame and lines.
    size_t n = std::max<size_t>(w.samples.size(), 2);
    const double step = width / double(n - 1);
    // Takes a position in the recording, not in the window: the window's first sample stands at
    // the left edge and its last at the right.
    auto x = [&](double position) { return (position - double(w.first)) * step; };
    // SVG counts downwards, so the level is turned over: 255 is at the top margin and 0 at the
    // bottom one.
    auto y = [&](double level) { return top + (255.0 - level) / 255.0 * plotHeight; };
    const double end = double(place.note.sample - 1);          // the sample that ends the cycle
    const double start = end - double(place.note.length);      // the trough that starts it

    std::string svg = "<svg class='place-plot' id='place-" + std::to_string(index) +
                      "' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) + "' height='" +
                      Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    // Yellow for an uncertain bit, red for a length error. Drawn before the lines and the
    // waveform, which would otherwise lie under it.
    svg += "<rect x='" + Fixed(x(start)) + "' y='" + Fixed(top) + "' width='" + Fixed(std::max(1.0, x(end) - x(start))) +
           "' height='" + Fixed(plotHeight) + "' fill='" + (place.uncertain ? "#fff3c4" : "#ffcdd2") + "'/>";
    // Draws a horizontal line at a crest level. This helper and the next append straight to the
    // SVG, so the order of the calls is the order of the layers.
    auto level = [&](double value, const char* colour, bool dashed) {
        svg += "<line x1='0' y1='" + Fixed(y(value)) + "' x2='" + Fixed(width) + "' y2='" + Fixed(y(value)) +
               "' stroke='" + colour + "'" + (dashed ? " stroke-dasharray='4 3'" : "") + "/>";
    };
    // Draws a vertical line where the cycle would have ended had it been that many samples long,
    // counted from its starting trough. The real end can then be compared with the limits by eye.
    auto length = [&](double samples, const char* colour) {
        double at = x(start + samples);
        svg += "<line x1='" + Fixed(at) + "' y1='" + Fixed(top) + "' x2='" + Fixed(at) + "' y2='" +
               Fixed(top + plotHeight) + "' stroke='" + colour + "' stroke-dasharray='3 2'/>";
    };
    // An uncertain bit is settled by its crest, so the crest levels and their midpoint are drawn
    // along with the limits of the uncertain lengths. For a length error just the allowed lengths
    // matter.
    if (place.uncertain) {
        level(c.zeroPeakLevel, "#2e7d32", false);
        level(c.onePeakLevel, "#c62828", false);
        level((int(c.zeroPeakLevel) + int(c.onePeakLevel)) / 2.0, "#000", true);
        length(c.midLength - c.dodgyBand, "#b07800");
        length(c.midLength + c.dodgyBand, "#b07800");
    } else {
        // The limits are 0.8 of a 0 bit and 1.2 of a 1 bit: lengths of 10 and 20 samples allow 8
        // to 24. PlaceCaption and OneSharesByCrest use the same factors and have to change
        // together with these.
        length(0.8 * c.zeroLength, "#2e7d32");
        length(1.2 * c.oneLength, "#c62828");
    }
    // Here i counts from the start of the window, so the pixel position is i times the step
    // without taking the window's first position off.
    std::string points;
    for (size_t i = 0; i < w.samples.size(); i++)
        points += Fixed(double(i) * step) + "," + Fixed(y(w.samples[i])) + " ";
    svg += "<polyline fill='none' stroke='#1565c0' stroke-width='1.5' points='" + points + "'/>";
    for (double trough : {start, end})
        svg += "<line x1='" + Fixed(x(trough)) + "' y1='" + Fixed(top) + "' x2='" + Fixed(x(trough)) + "' y2='" +
               Fixed(top + plotHeight) + "' stroke='#444'/>";
    // The dot shows the crest's level; its place across is simply the middle of the cycle. A
    // length error has no crest noted, as PlacesToPlot puts 0 there, so it gets no dot.
    if (place.uncertain)
        svg += "<circle cx='" + Fixed((x(start) + x(end)) / 2) + "' cy='" + Fixed(y(place.note.crest)) +
               "' r='3' fill='#000'/>";
    svg += "</svg>";
    return svg;
}

// Looks the place up in the report by program index and then by bit, so report["programs"] must be
// in the order of the record's programs. The words and limits repeat in numbers what PlacePlot
// draws.
std::string PlaceCaption(const TapeCalibration& c, const PlottedPlace& place, const json& report)
{
    const json& program = report["programs"][place.program];
    const json& list = program[place.uncertain ? "uncertainBits" : "lengthErrors"];
    // Stays null when the report has no matching entry or no time for it; the caption then gives
    // the position alone. With a time it reads "at 02:05 (position 5512500)".
    json seconds;
    // Sample, byte and bit are compared together, so that entries which agree in just one or two
    // of them are not mixed up.
    for (const json& entry : list)
        if (entry["sample"] == place.note.sample && entry["byte"] == place.note.byte && entry["bit"] == place.note.bit)
            seconds = entry["seconds"];
    std::string text = "<b>" + EscapeHtml(ProgramLabel(program)) + "</b> byte " + std::to_string(place.note.byte) +
                       " bit " + std::to_string(place.note.bit) + " at " +
                       (seconds.is_number() ? Clock(seconds.get<double>()) + " (" : std::string("(")) + "position " +
                       std::to_string(place.note.at) + ")<br>";
    // The decision is stated with the numbers behind it: the length inside the uncertain range,
    // and the crest against the midpoint of the two crest levels.
    if (place.uncertain)
        text += "uncertain: length " + std::to_string(place.note.length) + " samples (uncertain from " +
                Fixed(c.midLength - c.dodgyBand, 2) + " to " + Fixed(c.midLength + c.dodgyBand, 2) + "), crest " +
                std::to_string(place.note.crest) + " against " +
                Fixed((int(c.zeroPeakLevel) + int(c.onePeakLevel)) / 2.0) + ": decided " + std::to_string(place.note.value);
    else
        text += std::string("length error: ") + std::to_string(place.note.length) + " samples, " +
                (double(place.note.length) > 1.2 * c.oneLength ? "longer than " + Fixed(1.2 * c.oneLength, 2)
                                                          : "shorter than " + Fixed(0.8 * c.zeroLength, 2));
    return text;
}

// For each crest level, the share of 1 bits among the cycles of the
// recording that are clearly a 0 or a 1 by their length and have a crest
// within two levels of it; -1 where there are none.
using CrestShares = std::array<double, 256>;

// Learns from the recording itself what a crest level says about a bit: the cycles whose length
// leaves no doubt serve as examples for those where it does.
CrestShares OneSharesByCrest(const TapeCalibration& c, const RunRecord& record)
{
    CrestShares shares;
    shares.fill(-1);
    // Without the full table of 256 lengths by 256 crests, or without an assessment to take the
    // limits from, the shares all stay at -1 and Sureness goes by the distance from the decision
    // level.
    if (record.cycleCounts.size() != 256 * 256 || !record.assessed)
        return shares;
    std::array<double, 256> zeros{}, ones{};
    // The end values 0 and 255 of the length are left out of the tally.
    for (int length = 1; length < 255; length++) {
        // The uncertain band and the impossible lengths belong to neither side. With bits of 10
        // and 20 samples, a decision at 15 and a band of 1, lengths 8 to 13 count as 0 and 17 to
        // 24 as 1.
        bool zero = length >= 0.8 * c.zeroLength && length < c.midLength - c.dodgyBand;
        bool one = length > c.midLength + c.dodgyBand && length <= 1.2 * c.oneLength;
        if (!zero && !one)
            continue;
        for (int crest = 0; crest < 256; crest++)
            (zero ? zeros : ones)[size_t(crest)] += record.cycleCounts[CycleIndex(uint32_t(length), uint8_t(crest))];
    }
    for (int crest = 0; crest < 256; crest++) {
        double z = 0, o = 0;
        // Adding up the neighbours smooths thin counts. The window is five levels wide and is cut
        // off at 0 and 255, where it has fewer.
        for (int near = std::max(0, crest - 2); near <= std::min(255, crest + 2); near++) {
            z += zeros[size_t(near)];
            o += ones[size_t(near)];
        }
        // With 3 clear zeros and 9 clear ones in the window the share is 0.75. A window without
        // cycles would divide by zero and keeps its -1.
        if (z + o > 0)
            shares[size_t(crest)] = o / (z + o);
    }
    return shares;
}

// How sure the decision of an uncertain bit was, 0.5 to 1 where it agrees
// with the recording (less where it does not): the share of the decided
// value among the clear cycles of its crest level. Where no clear cycle has
// that crest, how far the crest lies from the decision level against half
// the gap between the crests of 0 and 1 bits.
double Sureness(const json& bit, const json& assessment, const CrestShares& shares)
{
    // Clamped because it is the index into the 256 shares.
    int crest = std::clamp(bit["crest"].get<int>(), 0, 255);
    double share = shares[size_t(crest)];
    // The share counts the 1 bits, so it is turned round for a decided 0: a share of 0.9 makes a 1
    // sure to 0.9 and a 0 to just 0.1.
    if (share >= 0)
        return bit["value"].get<int>() == 1 ? share : 1 - share;
    const json& decision = Field(assessment, "crestDecisionLevel");
    const json& zero = Field(assessment, "zeroPeakLevel");
    const json& one = Field(assessment, "onePeakLevel");
    // Without the levels there is nothing to judge by, and 0.5 says neither for nor against.
    if (!decision.is_number() || !zero.is_number() || !one.is_number())
        return 0.5;
    // Half the gap is the distance from the midpoint to either crest level; the minimum of 1 used
    // below guards against a division by zero when both levels are the same.
    double half = std::fabs(one.get<double>() - zero.get<double>()) / 2;
    // With crests at 120 and 180 and the decision at 150, a crest of 165 is halfway to the 1 bits
    // and gives 0.75. At or beyond either level the result is 1. This path does not look at the
    // value decided.
    return 0.5 + 0.5 * std::clamp(std::fabs(crest - decision.get<double>()) / std::max(1.0, half), 0.0, 1.0);
}

// Byte and bit together name a bit within one program, so both lists must come from the same
// program.
bool WasRepaired(const json& bit, const json& program)
{
    for (const json& r : program["repairedBits"])
        if (r["byte"] == bit["byte"] && r["bit"] == bit["bit"])
            return true;
    return false;
}

// The uncertain bits of one program along its block (left: the first data
// byte, right: the checksum byte), each a dot as high as its decision was
// sure; those the repair flipped in red.
std::string UncertainStrip(const json& program, const json& report, const CrestShares& shares)
{
    const double width = 220, height = 40, margin = 4;
    // One more than the size, for the checksum byte that follows the data.
    double bytes = program["size"].is_number() ? program["size"].get<double>() + 1 : 1;
    // Grows the scale for a bit past the stated size, or when the size is missing, so that its dot
    // does not leave the strip.
    for (const json& u : program["uncertainBits"])
        bytes = std::max(bytes, u["byte"].get<double>() + 1);
    std::string svg = "<svg class='strip' xmlns='http://www.w3.org/2000/svg' width='" + Fixed(width, 0) + "' height='" +
                      Fixed(height, 0) + "' viewBox='0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "'>";
    // Sure to 1 is near the top at 4, sure to 0 near the bottom at 36. The dashed line drawn below
    // at 0.5 parts the decisions the recording supports from those it speaks against.
    auto y = [&](double sure) { return height - margin - sure * (height - 2 * margin); };
    svg += "<line x1='" + Fixed(margin) + "' y1='" + Fixed(y(0)) + "' x2='" + Fixed(width - margin) + "' y2='" +
           Fixed(y(0)) + "' stroke='#bbb'/><line x1='" + Fixed(margin) + "' y1='" + Fixed(y(0.5)) + "' x2='" +
           Fixed(width - margin) + "' y2='" + Fixed(y(0.5)) + "' stroke='#ddd' stroke-dasharray='2 2'/>";
    for (const json& u : program["uncertainBits"]) {
        // The bit adds eighths of a byte: byte 100, bit 4 in a block of 201 bytes with its
        // checksum is 100.5 / 201, the middle of the strip.
        double along = (u["byte"].get<double>() + u["bit"].get<double>() / 8) / bytes;
        double sure = Sureness(u, report["assessment"], shares);
        bool flipped = WasRepaired(u, program);
        // The dots are partly transparent, so that a crowd of them shows as a darker patch;
        // flipped ones are nearly solid to stand out in it.
        svg += "<circle class='uncertain-bit' cx='" + Fixed(margin + along * (width - 2 * margin)) + "' cy='" +
               Fixed(y(sure)) + "' r='2' fill='" + (flipped ? "#c62828" : "#e69500") + "' fill-opacity='" +
               (flipped ? "0.9" : "0.55") + "'><title>byte " +
               std::to_string(u["byte"].get<int>()) + " bit " + std::to_string(u["bit"].get<int>()) + ": " +
               std::to_string(u["value"].get<int>()) + ", " + std::to_string(int(std::lround(sure * 100))) + "% sure" +
               (flipped ? ", flipped by the repair" : "") + "</title></circle>";
    }
    return svg + "</svg>";
}

// The count, the strip and, folded away, the list of one program's uncertain bits.
std::string UncertainCell(const json& program, const json& report, const CrestShares& shares)
{
    const json& bits = program["uncertainBits"];
    if (bits.empty())
        return "none";
    // The list is inside a details element, which the browser folds by itself, so the page needs
    // no script.
    std::string html = std::to_string(bits.size()) + (bits.size() == 1 ? " bit" : " bits") + "<br>" +
                       UncertainStrip(program, report, shares) +
                       "<details><summary>the list</summary><table class='bits'><tr><th>byte</th><th>bit</th>"
                       "<th>decided</th><th>sure</th><th>crest</th><th>length</th><th>at</th></tr>";
    // Goes by the same Sureness and WasRepaired as the strip, so that a row and its dot cannot
    // disagree.
    for (const json& u : bits)
        html += "<tr><td class='num'>" + std::to_string(u["byte"].get<int>()) + "</td><td class='num'>" +
                std::to_string(u["bit"].get<int>()) + "</td><td class='num'>" + std::to_string(u["value"].get<int>()) +
                (WasRepaired(u, program) ? " (flipped)" : "") + "</td><td class='num'>" +
                std::to_string(int(std::lround(Sureness(u, report["assessment"], shares) * 100))) + "%</td><td class='num'>" +
                std::to_string(u["crest"].get<int>()) + "</td><td class='num'>" + std::to_string(u["length"].get<int>()) +
                "</td><td class='num'>" + ClockOrDash(u["seconds"]) + "</td></tr>";
    return html + "</table></details>";
}

// Why a program is not ok and what to try, or nothing for ok and repaired.
std::string Advice(const json& program, const json& report)
{
    std::string status = program["status"].is_string() ? program["status"].get<std::string>() : std::string();
    // A run that left these keys out counts as not robust, and the advice to try -R is then given.
    const json& robustRun = Field(Field(report, "run"), "robust");
    bool robust = robustRun.is_boolean() && robustRun.get<bool>();
    const json& errors = program["lengthErrors"];
    size_t uncertain = program["uncertainBits"].size();
    std::string reason;
    std::vector<std::string> tries;
    const json& checksum = Field(program, "checksum");
    const json& expected = Field(checksum, "expected");
    // Counts as wrong when a checksum was read and differs from the computed one. With none read
    // there is nothing to compare, and a failed program then gets the reason about unreliable
    // bytes.
    bool checksumWrong = expected.is_number() && expected != Field(checksum, "computed");
    // The three cases of a failed program depend on their order: first no data block at all, then
    // a failure without a wrong checksum, and the wrong checksum as what remains.
    if (status == "failed" && !Field(program, "dataSample").is_number()) {
        reason = "No data block was read: its header was damaged or cut short, no data block was found after it, "
                 "or its file could not be created.";
    } else if (status == "failed" && !checksumWrong) {
        reason = "Its bytes could not be read reliably enough to be trusted.";
    } else if (status == "failed") {
        reason = "The checksum read from tape does not match the bytes read.";
        // Impossible lengths are named before uncertain bits, since they explain why no repair was
        // tried, however many uncertain bits there are.
        if (!errors.empty()) {
            const json& first = errors[0];
            reason += " " + std::to_string(errors.size()) + " bit(s) had a cycle of impossible length (the first: byte " +
                      std::to_string(first["byte"].get<int>()) + ", " + std::to_string(first["length"].get<int>()) +
                      " samples, at " + ClockOrDash(first["seconds"]) +
                      "): the signal is damaged or drowned in noise there, and such a block is not repaired.";
        } else if (uncertain > 0) {
            reason += " Flipping its " + std::to_string(uncertain) + " uncertain bit(s) did not give the checksum.";
        } else {
            reason += " No bit looked uncertain, so there was nothing to flip.";
        }
    } else if (status == "doubtful") {
        // The robust reading tells a doubtful header or name, or a checksum
        // that matches as read, from a repair that may pass by chance.
        const json& data = Field(program, "data");
        const json& header = Field(program, "header");
        // A null compares unequal to a string, so a report without these keys passes the tests
        // here and ends in the last reason, the one about a chance match.
        if (data == "good" && header == "doubtful")
            reason = "The data block was read right (its checksum matches), but bits of the header's addresses are not "
                     "clear: the load and end addresses may be wrong.";
        else if (data == "good" && header == "name doubtful")
            reason = "The data block was read right (its checksum matches), but a character of the name is not clear: "
                     "the name on tape may differ from the one shown.";
        else if (data == "probably good")
            reason = "Its checksum matches as read, but unsure bits could cancel in it: the program is probably good, "
                     "but it may be corrupted.";
        else
            reason = "Repaired by flipping uncertain bits, but a checksum that matches after flips may match by chance: "
                     "the program is probably corrupted.";
        if (data == "good" && header == "doubtful")
            tries.push_back("Check the load address before using the file.");
        tries.push_back("Compare it with another copy of the program, if the tape or another tape holds one.");
    } else if (status == "incomplete") {
        reason = "The data block was cut off before its end: the file holds only the bytes read up to there.";
        tries.push_back("Record the tape again on past the end of this program.");
    } else if (status == "skipped") {
        reason = "Its data block was not read: it was skipped, the run was stopped, or the block was never reached.";
        tries.push_back("Run again and let the run read it.");
    } else {
        // Returns before the general advice below is added. ProgramsTable takes the empty string
        // to mean that the row needs no highlight.
        return "";
    }
    // Not offered where it cannot help: a block that was cut off or never read needs another
    // recording or another run, not another way of decoding.
    if (!robust && status != "incomplete" && status != "skipped")
        tries.push_back("Run again with -R (--robust): it decodes worn, noisy and off-speed tapes.");
    // The settings are suggested by what the run used: the threshold when it was not already 0,
    // single channels when the recording has two.
    if (status == "failed") {
        const json& threshold = Field(Field(report, "assessment"), "threshold");
        const json& channels = Field(Field(report, "input"), "channels");
        if (threshold.is_number() && threshold.get<int>() != 0)
            tries.push_back("Try the volume threshold 0 (-T0).");
        if (channels.is_number() && channels.get<int>() == 2)
            tries.push_back("Try each channel alone (-CL, -CR).");
        tries.push_back("Record the tape again: a clean, aligned head and a level that does not clip.");
    }
    // The reason and the advice are kept as plain text up to here and escaped once, when they
    // become HTML.
    std::string html = "<b>Why:</b> " + EscapeHtml(reason) + "<br><b>What to try:</b><ul>";
    for (const std::string& t : tries)
        html += "<li>" + EscapeHtml(t) + "</li>";
    return html + "</ul>";
}

// What is known of the data block and the header beside the status, as
// "data good, header doubtful" (a good header goes unsaid), the detail
// line's words as its title; nothing for a report that does not say.
std::string StateText(const json& p)
{
    const json& data = Field(p, "data");
    const json& header = Field(p, "header");
    if (!data.is_string())
        return "";
    std::string text = "data " + data.get<std::string>();
    if (header.is_string() && header != "good")
        text += ", header " + header.get<std::string>();
    const json& detail = Field(p, "detail");
    // The attribute is in single quotes, which EscapeHtml replaces too, so an apostrophe in the
    // detail does not end it early.
    std::string title = detail.is_string() ? " title='" + EscapeHtml(detail.get<std::string>()) + "'" : std::string();
    return "<br><span class='state'" + title + ">" + EscapeHtml(text) + "</span>";
}

// The takes that held the program, one a line: the first that held it is
// the reading the others are brought into step with; each other says how
// many bits it decided, which passed by itself, which conflicted.
std::string TakesCell(const json& p)
{
    std::string html;
    bool first = true;
    for (const json& t : Field(p, "takes")) {
        if (!html.empty())
            html += "<br>";
        html += "take " + Text(Field(t, "take"));
        // The first take listed is the reading the others are measured against, so no number of
        // decided bits is shown for it.
        if (!first && Field(t, "decided").is_number())
            html += ": decided " + Text(Field(t, "decided")) + " bits";
        // Comparing with true covers a missing key as well: null is not equal to true, so nothing
        // is added.
        if (Field(t, "passed") == true)
            html += " (passed alone)";
        if (Field(t, "conflicting") == true)
            html += " (conflicting)";
        first = false;
    }
    return html.empty() ? "-" : html;
}

// The program's tape format; for the C64's own, which copy decided how
// many bytes.
std::string FormatText(const json& p)
{
    // A program with no format, or with any other than "rom", is shown as fast-save. Only the
    // "rom" kind has its copies read below, and there the counts must be present.
    if (!p.contains("format") || p["format"] != "rom")
        return "fast-save";
    const json& c = p["copies"];
    std::string text = "C64 ROM: both copies " + Text(c["both"]) + ", first " + Text(c["first"]) + ", second " +
                       Text(c["second"]);
    // These two are named just when they are above zero, which keeps the usual line short.
    if (c["checksum"].get<int>() > 0)
        text += ", checksum " + Text(c["checksum"]);
    if (c["lost"].get<int>() > 0)
        text += ", lost " + Text(c["lost"]);
    return text;
}

// Writes two rows for each program, the facts and below them the advice with the file's digest.
// The shares are passed in so that they are not worked out again for each program.
std::string ProgramsTable(const json& report, const CrestShares& shares)
{
    // With further takes, a column of the takes that held each program.
    const bool takes = Field(report, "takes").is_array();
    // The lower row spans all columns but the first, so this count must follow the header cells
    // below.
    const int columns = takes ? 10 : 9;
    std::string html = "<table id='programs'><tr><th>#</th><th>name and file</th><th>status</th><th>addresses</th>"
                       "<th>size</th><th>on tape</th><th>uncertain bits</th><th>repaired bits (byte.bit)</th>"
                       "<th>length errors</th>" +
                       std::string(takes ? "<th>takes (bits decided)</th>" : "") + "</tr>";
    int number = 1;
    for (const json& p : report["programs"]) {
        std::string status = p["status"].is_string() ? p["status"].get<std::string>() : std::string("?");
        std::string name = p["name"].get<std::string>().empty() ? "<i>(nameless)</i>" : Text(p["name"]);
        std::string repaired;
        // Written as byte.bit, so "12.3" is bit 3 of byte 12 and not a fraction.
        for (const json& r : p["repairedBits"])
            repaired += (repaired.empty() ? "" : ", ") + std::to_string(r["byte"].get<int>()) + "." +
                        std::to_string(r["bit"].get<int>());
        // The cell shows times, and its tooltip the sample positions behind them, which stay of
        // use when the rate is unknown and the times are dashes.
        html += "<tr><td class='num'>" + std::to_string(number++) + "</td><td>" + name + "<br><code>" + Text(p["file"]) +
                "</code></td><td>" + Badge(status) + StateText(p) + "</td><td class='num'>" + Address(p["loadAddress"]) + "<br>to " +
                Address(p["endAddress"]) + "</td><td class='num'>" +
                (p["size"].is_number() ? Text(p["size"]) + " bytes" : std::string("-")) +
                "</td><td class='num' title='sample positions: header " + Text(p["headerSample"]) + ", data " +
                Text(p["dataSample"]) + " to " + Text(p["dataEndSample"]) + "'>header " +
                ClockOrDash(p["headerSeconds"]) + "<br>data " + ClockOrDash(p["dataSeconds"]) + " to " +
                ClockOrDash(p["dataEndSeconds"]) + "<br><span class='format'>" + FormatText(p) + "</span></td><td>" +
                UncertainCell(p, report, shares) + "</td><td>" +
                (repaired.empty() ? std::string("none") : repaired) + "</td><td class='num'>" +
                std::to_string(p["lengthErrors"].size()) + "</td>" +
                (takes ? "<td class='takes'>" + TakesCell(p) + "</td>" : std::string()) + "</tr>";
        // Below each program the digest of its file and, when it is not ok,
        // why and what to try.
        std::string advice = Advice(p, report);
        html += std::string("<tr") + (advice.empty() ? "" : " class='advice'") + "><td></td><td colspan='" +
                std::to_string(columns - 1) + "'>" + advice + "SHA-256 of the file: <span class='digest'>" +
                Text(p["sha256"]) + "</span></td></tr>";
    }
    html += "</table><p class='note'>Each dot of an uncertain bits strip is one bit, along the data block from its "
            "first byte (left) to the checksum byte (right), as high as its decision is sure: from the bottom "
            "(never the value decided) to the top (always), by how often the bits of clear length and of its crest "
            "level are that value in this recording; red: flipped by the repair.</p>";
    return html;
}

// The label and the unit of a report key; keys without one show as they are.
struct Labelled {
    const char* key;
    const char* label;
    const char* unit;   // after the value; "" for none
};
// PairsTable searches this by key, so the order here has no effect on the page; rows come in the
// order of the report. A key added to the report without an entry here appears under its own name.
const Labelled labels[] = {
    {"file", "file", ""},
    {"format", "format", ""},
    {"bytes", "size", " bytes"},
    {"sha256", "SHA-256", ""},
    {"rate", "sample rate", " Hz"},
    {"bits", "bits per sample", ""},
    {"channels", "channels", ""},
    {"seconds", "length", ""},
    {"zeroLength", "0 bit length", " samples"},
    {"oneLength", "1 bit length", " samples"},
    {"maxPeakLevel", "highest peak level", ""},
    {"minPeakLevel", "lowest peak level", ""},
    {"zeroPeakLevel", "0 bit crest level", ""},
    {"onePeakLevel", "1 bit crest level", ""},
    {"threshold", "volume threshold (-T)", ""},
    {"midLength", "0/1 decision length", " samples"},
    {"uncertainBand", "uncertain lengths", " samples"},
    {"tooShortBelow", "too short below", " samples"},
    {"tooLongAbove", "too long above", " samples"},
    {"crestDecisionLevel", "crest decision level", ""},
    {"found", "programs found", ""},
    {"filesFound", "counted in the END line", ""},
    {"quit", "stopped by Q", ""},
};

// The two cases that need more than Text: a length in seconds, shown as 02:05 (125.40 s), and a
// pair, shown as a range such as "13 to 17". The seconds bring their own unit, so their label
// entry has none.
std::string ValueText(const std::string& key, const json& value)
{
    if (key == "seconds")
        return value.is_number() ? Clock(value.get<double>()) + " (" + Fixed(value.get<double>(), 2) + " s)" : "-";
    if (value.is_array())
        return value.size() == 2 ? Text(value[0]) + " to " + Text(value[1]) : Text(value);
    return Text(value);
}

// One table of labels and values; the statuses' counts beside their badges.
std::string PairsTable(const char* id, const char* caption, const json& part)
{
    std::string html = std::string("<table id='") + id + "'><tr><th colspan='2'>" + caption + "</th></tr>";
    // The JSON type keeps its keys in the order they were put in, and that is the order of the
    // rows.
    for (auto item = part.begin(); item != part.end(); ++item) {
        const std::string& key = item.key();
        // The digest stands in the run's table, the format lines in the takes'.
        if (key == "warnings" || key == "sha256" || key == "formatLines")
            continue;
        // The key is escaped as the fallback label; the labels in the table above are fixed text
        // and go in as they are.
        std::string label = EscapeHtml(key), unit;
        for (const Labelled& l : labels)
            if (key == l.key) {
                label = l.label;
                unit = l.unit;
            }
        // In the summary a status is itself a key with its count as the value, so the badge takes
        // the label's place.
        for (const char* status : knownStatuses)
            if (key == status)
                label = Badge(status);
        const json& value = item.value();
        // The unit is left off for a null, which would otherwise read "- samples".
        html += "<tr><td>" + label + "</td><td class='" + (key == "sha256" ? "digest" : "num") + "'>" +
                ValueText(key, value) + (value.is_null() ? "" : unit) + "</td></tr>";
    }
    return html + "</table>";
}

// An argument as a shell would need it typed: quoted when it holds anything
// but plain characters.
std::string ShellWord(const std::string& word)
{
    // An empty argument has to be quoted, or it would vanish from the command line.
    bool plain = !word.empty();
    // Read as unsigned char because isalnum is not defined for negative values. Bytes from 0x80 up
    // are parts of UTF-8 letters and count as plain.
    for (unsigned char c : word)
        if (!(std::isalnum(c) || c >= 0x80 || std::strchr("-_=:./,+@%", c)))
            plain = false;
    if (plain)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds one with a
    // backslash and opens them again: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RunTable(const json& report, const std::string& launchName)
{
    const json& run = Field(report, "run");
    // The words are quoted for the shell first, and the finished line is escaped for HTML below;
    // the other way round, the quoting would act on the entities.
    std::string line = launchName;
    for (const json& argument : Field(run, "arguments"))
        if (argument.is_string())
            line += " " + ShellWord(argument.get<std::string>());
    return "<table id='run'><tr><th colspan='2'>run</th></tr><tr><td>started (UTC)</td><td><code>" +
           Text(Field(run, "started")) + "</code></td></tr><tr><td>command line</td><td><code>" + EscapeHtml(line) +
           "</code></td></tr><tr><td>version</td><td>" + Text(Field(run, "version")) +
           "</td></tr><tr><td>robust decoding (-R)</td><td>" + Text(Field(run, "robust")) +
           "</td></tr><tr><td>SHA-256 of the recording</td><td class='digest'>" + Text(Field(report["input"], "sha256")) +
           "</td></tr></table>";
}

std::string FactsTables(const json& report)
{
    std::string html = "<div class='facts'>" + PairsTable("input", "input", report["input"]) +
                       PairsTable("assessment", "assessment", report["assessment"]) +
                       PairsTable("summary", "summary", report["summary"]) + "</div>";
    // Each warning is a list of lines. The .warning class keeps white space as it is, so the line
    // breaks and any columns in the text survive.
    for (const json& warning : report["assessment"]["warnings"]) {
        html += "<p class='warning'>";
        for (const json& line : warning)
            html += EscapeHtml(line.get<std::string>()) + "\n";
        html += "</p>";
    }
    return html;
}

// Every take as an input: the main input first (take 1), then the further
// takes with what became of each and the lines that describe it.
std::string TakesTable(const json& report)
{
    std::string html = "<table id='takes'><tr><th>take</th><th>file</th><th>outcome</th><th>format</th>"
                       "<th>sample rate</th><th>bits per sample</th><th>channels</th><th>format lines</th></tr>";
    // The number must come ready for HTML, as Text gives it, while the outcome is escaped in here;
    // a caller that escapes the outcome as well would do it twice.
    auto row = [&](const std::string& number, const json& input, const std::string& outcome, const json& lines) {
        std::string text;
        for (const json& line : lines)
            if (line.is_string())
                text += (text.empty() ? "" : "<br>") + EscapeHtml(line.get<std::string>());
        const json& rate = Field(input, "rate");
        html += "<tr><td class='num'>" + number + "</td><td><code>" + Text(Field(input, "file")) + "</code></td><td>" +
                EscapeHtml(outcome) + "</td><td>" + Text(Field(input, "format")) + "</td><td class='num'>" +
                Text(rate) + (rate.is_null() ? "" : " Hz") + "</td><td class='num'>" + Text(Field(input, "bits")) +
                "</td><td class='num'>" + Text(Field(input, "channels")) + "</td><td class='format'>" +
                (text.empty() ? std::string("-") : text) + "</td></tr>";
    };
    // The main input is not in the list of takes, so its row is written by hand from the input
    // part.
    row("1", Field(report, "input"), "main input", Field(Field(report, "input"), "formatLines"));
    for (const json& take : Field(report, "takes")) {
        const json& outcome = Field(take, "outcome");
        row(Text(Field(take, "take")), take, outcome.is_string() ? outcome.get<std::string>() : std::string("-"),
            Field(take, "formatLines"));
    }
    return html + "</table>";
}

} // namespace

// Replaces both kinds of quote as well, so the result can stand in attributes and not just between
// tags. It goes through the text once, and applying it again changes the text: "&" becomes
// "&amp;", then "&amp;amp;". Other bytes, UTF-8 included, pass unchanged.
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

// Gathers the uncertain bits and length errors of the whole tape in one list, ordered by position.
// The sample windows are left empty and have to be filled before the list is given to ReportPage,
// or the plots have no waveform.
std::vector<PlottedPlace> PlacesToPlot(const RunRecord& record)
{
    std::vector<PlottedPlace> places;
    for (size_t i = 0; i < record.programs.size(); i++) {
        const ProgramNote& p = record.programs[i];
        for (const UncertainBitNote& u : p.uncertainBits)
            places.push_back({i, true, u, {}});
        // A length error is put into the same note type as an uncertain bit, with zeros for the
        // value and the crest it does not have. The false beside the index keeps the drawing code
        // from using them.
        for (const LengthErrorNote& e : p.lengthErrors)
            places.push_back({i, false, {e.byte, e.bit, 0, 0, e.length, e.sample, e.at}, {}});
    }
    // Sorted before the cut, so that the places kept are the earliest on the tape and not those of
    // the first programs in the list.
    std::stable_sort(places.begin(), places.end(),
                     [](const PlottedPlace& a, const PlottedPlace& b) { return a.note.sample < b.note.sample; });
    if (places.size() > plottedPlaces)
        places.resize(plottedPlaces);
    return places;
}

// The report, the record, the calibration and the places must be of the same run, as the parts
// refer to each other by index. A rate that is not above zero stands for unknown; frames is the
// length of the timeline.
std::string ReportPage(const json& report, const RunRecord& record, const TapeCalibration& c, int64_t frames,
                       const std::vector<PlottedPlace>& places, double rate)
{
    std::string file = report["input"]["file"].get<std::string>();
    std::string html = "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'><title>" +
                       EscapeHtml(report["program"].get<std::string>() + ": " + file) + "</title><style>" + pageStyle +
                       "</style></head><body>\n";
    html += "<h1>" + EscapeHtml(file) + "</h1><p>" + EscapeHtml(report["program"].get<std::string>()) + "</p>\n";
    html += RunTable(report, "orvenda") + "\n";
    html += "<h2>Input, assessment and summary</h2>" + FactsTables(report) + "\n";
    if (Field(report, "takes").is_array())
        html += "<h2>Takes</h2>" + TakesTable(report) + "\n";
    html += "<h2>Timeline</h2>" + Timeline(report, frames, rate) + "\n";
    // The shares are worked out here once for the whole table. For a recording that was not
    // assessed they are all -1, which Sureness copes with.
    html += "<h2>Programs</h2>" + ProgramsTable(report, OneSharesByCrest(c, record)) + "\n";
    // Both histograms draw their marks from the calibration, which means nothing for a recording
    // that was not assessed, so the sections are left out then.
    if (record.assessed) {
        html += "<h2>Cycle lengths</h2>" + LengthHistogram(c, record) + "\n";
        html += "<h2>Crest levels</h2>" + CrestHistogram(c, record) + "\n";
    }
    html += "<h2>Uncertain bits and length errors</h2>";
    if (places.empty())
        html += "<p>None.</p>";
    html += "<div class='places'>";
    // The index goes into the plot's id, from place-0 on, which keeps the ids on the page
    // distinct.
    for (size_t i = 0; i < places.size(); i++)
        html += "<div class='place'>" + PlacePlot(c, places[i], i) + "<br>" + PlaceCaption(c, places[i], report) + "</div>";
    html += "</div>\n</body></html>\n";
    return html;
}
