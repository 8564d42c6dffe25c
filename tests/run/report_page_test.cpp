// The page of a run, rendered in a headless browser: the plots are there,
// drawn from the run's own numbers, and the picture is not blank.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/run_record.h"
#include "run/report_page.h"
#include "support/run_program.h"
#include "support/test_recordings.h"

namespace {

// The output of a shell command, or nullopt-like empty text with ok false.
std::string CommandOutput(const std::string& command, bool& ok)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!pipe)
        return output;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, pipe)) > 0)
        output.append(block, got);
    ok = pclose(pipe) == 0;
    return output;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// The browser with a profile of its own that goes nowhere on the network.
std::string Browser(const std::string& profile)
{
    std::string command = "chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --user-data-dir='" + profile + "'";
    if (geteuid() == 0)
        command += " --no-sandbox";
    return command;
}

TEST(ReportPageTest, RendersThePlotsOfARunInABrowser)
{
    bool ok = false;
    CommandOutput("command -v chromium >/dev/null && command -v convert >/dev/null", ok);
    if (!ok)
        GTEST_SKIP() << "chromium or convert is not installed";
    TempDirectory dir;
    encode::TapeProgram clean = recordings::RandomProgram("CLEAN", 300, 11);
    encode::TapeProgram mended = recordings::RandomProgram("MENDED", 400, 12, {{5, 2, 1, 0}});
    encode::TapeProgram broken = recordings::RandomProgram("BROKEN", 200, 13);
    broken.data[7] &= uint8_t(~0x10);
    broken.overrides.push_back({7, 3, encode::Cycle{22.0, -1, false}});
    recordings::WriteRecording("TAPE.WAV", {clean, mended, broken});
    ProgramRun run = RunProgram({"-A", "--html=page.html", "TAPE.WAV"}, "\n", true);
    ASSERT_EQ(1, run.exitCode);   // the broken program fails
    ASSERT_TRUE(std::filesystem::exists("page.html"));

    std::string page = dir.path + "/page.html";
    std::string dom = CommandOutput(Browser(dir.path + "/profile") + " --dump-dom 'file://" + page + "' 2>/dev/null", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0u, Count(dom, "<script"));
    EXPECT_EQ(0u, Count(dom, "http:") - Count(dom, "xmlns=\"http://www.w3.org/2000/svg\""));
    for (const char* id : {"length-histogram", "crest-histogram", "timeline", "programs"})
        EXPECT_EQ(1u, Count(dom, std::string("id=\"") + id + "\"")) << id;
    // Bars where the recording has cycles, the 0 and the 1 length at least,
    // with the uncertain band and the markers drawn over them; crest levels
    // where the encoder put them (the uncertain bit's crest of 150 once).
    std::smatch m;
    std::string lengths = dom.substr(dom.find("id=\"length-histogram\""));
    lengths = lengths.substr(0, lengths.find("</svg>"));
    EXPECT_TRUE(std::regex_search(lengths, m, std::regex("<title>10: \\d{3,}</title>")));
    EXPECT_TRUE(std::regex_search(lengths, m, std::regex("<title>14: \\d{3,}</title>")));
    EXPECT_EQ(1u, Count(lengths, "<title>22: 1</title>"));
    std::string crests = dom.substr(dom.find("id=\"crest-histogram\""));
    crests = crests.substr(0, crests.find("</svg>"));
    EXPECT_EQ(1u, Count(crests, "<title>150: 1</title>"));
    EXPECT_EQ(1u, Count(lengths, "class=\"band\""));
    EXPECT_EQ(1u, Count(lengths, "0/1 decision: 12.0 samples"));
    // Three blocks on the timeline, coloured by status; one plot for the
    // uncertain bit and one for the length error, each with its samples.
    EXPECT_EQ(3u, Count(dom, "class=\"data-block\""));
    for (const char* block : {"fill=\"#2e7d32\"><title>data: CLEAN (ok)", "fill=\"#b07800\"><title>data: MENDED (repaired)",
                              "fill=\"#c62828\"><title>data: BROKEN (failed)"})
        EXPECT_EQ(1u, Count(dom, block)) << block;
    EXPECT_EQ(2u, Count(dom, "class=\"place-plot\""));
    std::regex samples("<polyline[^>]*points=\"([0-9.,]+ ){20,}");
    EXPECT_EQ(2, std::distance(std::sregex_iterator(dom.begin(), dom.end(), samples), std::sregex_iterator()));
    EXPECT_NE(std::string::npos, dom.find("uncertain: length 12"));
    // The blocks carry the programs' names; the axis is in mm:ss.
    std::string timeline = dom.substr(dom.find("id=\"timeline\""));
    timeline = timeline.substr(0, timeline.find("</svg>"));
    for (const char* name : {">CLEAN</text>", ">MENDED</text>", ">BROKEN</text>", ">00:01</text>"})
        EXPECT_EQ(1u, Count(timeline, name)) << name;
    // The one uncertain bit: counted, a dot on its program's strip, the list
    // folded away; the addresses in hexadecimal and decimal; the failed one
    // says why and what to try.
    EXPECT_EQ(1u, Count(dom, "class=\"strip\""));
    EXPECT_EQ(1u, Count(dom, "class=\"uncertain-bit\""));
    EXPECT_EQ(1u, Count(dom, "<title>byte 5 bit 2: 0, 100% sure, flipped by the repair</title>"));
    EXPECT_EQ(1u, Count(dom, "1 bit<br>"));
    EXPECT_EQ(1u, Count(dom, "<details>"));
    EXPECT_EQ(3u, Count(dom, "$0801 (2049)"));
    EXPECT_EQ(1u, Count(dom, "<b>Why:</b> The checksum read from tape does not match"));
    EXPECT_EQ(1u, Count(dom, "Run again with -R (--robust)"));
    EXPECT_NE(std::string::npos, dom.find("length error: 22 samples, longer than 16.80"));

    std::string shot = dir.path + "/page.png";
    CommandOutput(Browser(dir.path + "/profile") + " --window-size=1100,1800 --screenshot='" + shot + "' 'file://" +
                      page + "' >/dev/null 2>&1",
                  ok);
    ASSERT_TRUE(std::filesystem::exists(shot));
    std::string stats = CommandOutput("convert '" + shot + "' -format '%k %[fx:standard_deviation]' info:", ok);
    ASSERT_TRUE(ok) << stats;
    unsigned colours = 0;
    double deviation = 0;
    ASSERT_EQ(2, std::sscanf(stats.c_str(), "%u %lf", &colours, &deviation)) << stats;
    EXPECT_GT(colours, 50u) << stats;
    EXPECT_GT(deviation, 0.05) << stats;
    // The picture the README shows is made from this run.
    if (const char* keep = std::getenv("ORVENDA_PAGE_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

// A report as the run writes it, with one program per status (and one the
// page does not know), and hundreds of uncertain bits in the doubtful one.
nlohmann::ordered_json ReportOfStatuses(bool robust)
{
    using json = nlohmann::ordered_json;
    json report = {{"program", "Orvenda V1.3"},
                   {"run", {{"started", "2023-11-14T22:13:20Z"}, {"arguments", {"-A", "x y.wav"}},
                            {"version", "1.3"}, {"robust", robust}}},
                   {"input", {{"file", "x y.wav"}, {"sha256", std::string(64, 'a')}}},
                   {"assessment", {{"zeroPeakLevel", 100}, {"onePeakLevel", 120}, {"threshold", 1},
                                   {"crestDecisionLevel", 110.0}, {"warnings", json::array()}}},
                   {"programs", json::array()},
                   {"summary", {{"found", 7}}}};
    for (const char* status : {"ok", "repaired", "doubtful", "failed", "incomplete", "skipped", "<odd>"}) {
        json p = {{"name", std::string("P-") + status}, {"file", nullptr}, {"loadAddress", 2049}, {"endAddress", 4096},
                  {"size", 2047}, {"headerSample", 100}, {"dataSample", 200}, {"dataEndSample", 300},
                  {"headerSeconds", 1.0}, {"dataSeconds", 61.5}, {"dataEndSeconds", 3725.0}, {"status", status},
                  {"uncertainBits", json::array()}, {"repairedBits", json::array()},
                  {"lengthErrors", json::array()}, {"sha256", nullptr}};
        if (std::string(status) == "doubtful")
            for (int i = 0; i < 300; i++)
                p["uncertainBits"].push_back({{"byte", i * 6}, {"bit", i % 8}, {"value", i % 2}, {"at", 0},
                                              {"length", 12}, {"crest", 100 + i % 20}, {"sample", 0},
                                              {"seconds", 62.0}, {"offset", 0}});
        report["programs"].push_back(p);
    }
    return report;
}

TEST(ReportPageTest, EachStatusHasItsBadgeAndEachUncertainBitItsDot)
{
    std::string page = ReportPage(ReportOfStatuses(false), RunRecord{}, TapeCalibration{}, 0, {}, 44100);
    std::set<std::string> colours;
    for (const char* status : {"ok", "repaired", "doubtful", "failed", "incomplete", "skipped"}) {
        SCOPED_TRACE(status);
        // The badge on the program's row, in the summary's legend below the timeline.
        EXPECT_EQ(2u, Count(page, std::string("<span class='status ") + status + "'>" + status + "</span>"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, std::regex("\\." + std::string(status) + " \\{ background: (#[0-9a-f]{6}); \\}")));
        colours.insert(m[1]);
    }
    EXPECT_EQ(6u, colours.size());
    // A status the page does not know is shown as it is, on the plain badge.
    EXPECT_EQ(1u, Count(page, "<span class='status'>&lt;odd&gt;</span>"));
    // 300 uncertain bits: the count, 300 dots on one strip, the list folded away.
    EXPECT_EQ(1u, Count(page, "300 bits<br><svg class='strip'"));
    EXPECT_EQ(300u, Count(page, "class='uncertain-bit'"));
    size_t fold = page.find("<details>");
    ASSERT_NE(std::string::npos, fold);
    EXPECT_EQ(1u, Count(page, "<details>"));
    EXPECT_LT(fold, page.find("<td class='num'>1794</td>"));
    EXPECT_GT(page.find("</details>"), page.find("<td class='num'>1794</td>"));
    // Times as mm:ss past the hour, addresses in both bases, the command line
    // as a shell would take it.
    EXPECT_EQ(7u, Count(page, "data 01:01 to 62:05"));
    EXPECT_EQ(7u, Count(page, "$0801 (2049)"));
    EXPECT_EQ(7u, Count(page, "$1000 (4096)"));
    EXPECT_EQ(1u, Count(page, "<code>orvenda -A &#39;x y.wav&#39;</code>"));
    // Why and what to try, for each program that is not ok or repaired;
    // -R is not offered to a robust run.
    EXPECT_EQ(4u, Count(page, "<b>Why:</b>"));
    EXPECT_EQ(2u, Count(page, "Run again with -R (--robust)"));
    EXPECT_EQ(1u, Count(page, "Try the volume threshold 0 (-T0)."));
    std::string robust = ReportPage(ReportOfStatuses(true), RunRecord{}, TapeCalibration{}, 0, {}, 44100);
    EXPECT_EQ(4u, Count(robust, "<b>Why:</b>"));
    EXPECT_EQ(0u, Count(robust, "-R (--robust)"));
}

// A run that ends before the assessment (a file of three channels) still
// gets its page, with what it knows and dashes for the rest.
TEST(ReportPageTest, ARunThatEndsEarlyHasAPageOfWhatItKnows)
{
    TempDirectory dir;
    recordings::WriteRecording("TAPE.WAV", {recordings::RandomProgram("CLEAN", 300, 11)});
    std::vector<unsigned char> wav = ReadFileBytes("TAPE.WAV");
    wav[22] = 3;
    WriteFileBytes("THREE.WAV", wav);
    RunProgram({"--html=three.html", "THREE.WAV"}, "", true);
    std::vector<unsigned char> bytes = ReadFileBytes("three.html");
    std::string page(bytes.begin(), bytes.end());
    EXPECT_EQ(1u, Count(page, "<td>0 bit length</td><td class='num'>-</td>"));
    EXPECT_EQ(1u, Count(page, "<td>sample rate</td><td class='num'>44100 Hz</td>"));
    EXPECT_EQ(0u, Count(page, "id='length-histogram'"));
    EXPECT_NE(std::string::npos, page.find("</html>"));
}

// A doubtful program says what is in doubt: the header's addresses, a
// character of the name, bits that could cancel in a checksum that matches
// as read, or a repair that may pass by chance; each why once, below a
// status that reads "data good, header doubtful" and the like.
TEST(ReportPageTest, ADoubtfulProgramSaysWhatIsInDoubt)
{
    using json = nlohmann::ordered_json;
    struct Case {
        const char* data;
        const char* header;
        const char* state;   // below the badge
        const char* why;
    };
    const Case cases[] = {
        {"good", "doubtful", "data good, header doubtful", "bits of the header&#39;s addresses are not clear"},
        {"good", "name doubtful", "data good, header name doubtful", "a character of the name is not clear"},
        {"probably good", "good", "data probably good", "unsure bits could cancel in it"},
        {"repaired, doubtful", "good", "data repaired, doubtful", "a checksum that matches after flips may match by chance"},
    };
    json report = ReportOfStatuses(true);
    report["programs"] = json::array();
    for (const Case& c : cases) {
        json p = ReportOfStatuses(true)["programs"][2];   // the doubtful one
        p["uncertainBits"] = json::array();
        p["data"] = c.data;
        p["header"] = c.header;
        p["detail"] = std::string("the verdict: ") + c.state;
        report["programs"].push_back(p);
    }
    std::string page = ReportPage(report, RunRecord{}, TapeCalibration{}, 0, {}, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(1u, Count(page, std::string("<span class='state' title='the verdict: ") + c.state + "'>" + c.state +
                                      "</span>"));
        EXPECT_EQ(1u, Count(page, c.why));
    }
    EXPECT_EQ(4u, Count(page, "<b>Why:</b>"));
    EXPECT_EQ(1u, Count(page, "Check the load address before using the file."));
    // A report without takes has no column for them.
    EXPECT_EQ(0u, Count(page, "takes (bits decided)"));
}

TEST(ReportPageTest, TextOfTheRunIsEscaped)
{
    EXPECT_EQ("a&amp;b &lt;svg&gt; &quot;x&quot; &#39;y&#39;", EscapeHtml("a&b <svg> \"x\" 'y'"));
}

} // namespace
