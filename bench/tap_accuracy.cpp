// bench/tap_accuracy.cpp
// How well `orvenda --tap` times the pulses of a clean recording. The tape:
// a tenth of a second of silence, 4000 pulses of the three kinds of a
// standard-format tape (48, 66 and 86 units of 8 clock cycles, in random
// order), a third of a second of silence, then three fast-save programs.
// It is rendered at 44.1 kHz as pure sine cycles at their exact, unrounded
// places (16-bit and 8-bit mono), run through `orvenda -A --tap=OUT.TAP`,
// and every pulse of the image is compared with the one that was recorded.
// The goal: at least 99 % within one unit, none more than 3 units off.
//
// Usage: tap_accuracy BUILD_DIR   (needs BUILD_DIR/orvenda)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/tap_writer.h"
#include "encode/wav_writer.h"
#include "input/tap_image.h"

namespace {

constexpr int rate = 44100;
constexpr double unitSamples = 8.0 / encode::palClock * rate;   // samples per unit

struct Figures {
    size_t compared = 0;
    size_t withinOne = 0;
    size_t beyondThree = 0;
    double worst = 0;
    void Add(double error)
    {
        compared++;
        withinOne += error <= 1.0;
        beyondThree += error > 3.0;
        worst = std::max(worst, error);
    }
};

std::vector<uint8_t> ReadBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

encode::TapeProgram Program(const char* name, size_t size, uint32_t seed)
{
    encode::TapeProgram program;
    program.name = encode::PetsciiName(name);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i++)
        program.data.push_back(uint8_t(random()));
    return program;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tap_accuracy BUILD_DIR\n");
        return 2;
    }
    const std::string orvenda = std::string(argv[1]) + "/orvenda";
    char pattern[] = "/tmp/orvenda-tap-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);

    encode::EncodeSettings settings;
    settings.sampleRate = rate;
    std::vector<encode::Cycle> cycles;
    auto silence = [&](double seconds) { cycles.push_back(encode::Cycle{seconds * rate, -1, true}); };
    silence(0.1);
    const double kinds[3] = {48, 66, 86};
    std::mt19937 random(1);
    for (int i = 0; i < 4000; i++)
        cycles.push_back(encode::Cycle{kinds[random() % 3] * unitSamples, -1, false});
    const size_t standardEnd = cycles.size();
    silence(1.0 / 3);
    settings.leadMs = 0;
    const std::vector<encode::TapeProgram> programs = {Program("ONE", 2000, 1), Program("TWO", 6000, 2),
                                                      Program("THREE", 500, 3)};
    std::vector<encode::Cycle> fast = encode::RecordingCycles(programs, settings);
    cycles.insert(cycles.end(), fast.begin(), fast.end());

    std::printf("%-22s %8s %10s %10s %8s %9s %s\n", "recording", "pulses", "within 1", ">3 units", "worst",
                "programs", "(units of 8 clock cycles, 44.1 kHz)");
    int status = 0;
    for (int bits : {16, 8}) {
        std::vector<int16_t> signal = encode::RenderExactSine(cycles, settings);
        std::vector<uint8_t> wav =
            encode::WavBytes(encode::StandardLayout(rate, 1, bits), encode::PcmBytes({signal}, bits));
        Write(dir + "/REC.WAV", wav);
        std::string command = "cd " + dir + " && rm -f *.PRG OUT.TAP && " + orvenda +
                              " -A --tap=OUT.TAP REC.WAV </dev/null >LOG.TXT 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "tap_accuracy: the run failed (%s/LOG.TXT)\n", dir.c_str());
            return 1;
        }
        std::vector<uint8_t> image = ReadBytes(dir + "/OUT.TAP");
        TapImage read;
        ShortString error;
        if (!ReadTapImage(image.data(), image.size(), read, error)) {
            std::fprintf(stderr, "tap_accuracy: %s\n", error.c_str());
            return 1;
        }
        std::vector<uint32_t> measured;
        size_t at = 0;
        uint32_t length = 0;
        while (NextTapPulse(read, at, length))
            measured.push_back(length);
        // The image: the recorded pulses, then the time after the last trough.
        Figures all, standard, fastSave, silences;
        size_t count = std::min(measured.size(), cycles.size());
        for (size_t i = 0; i < count; i++) {
            double truth = cycles[i].length / unitSamples;
            double error = std::abs(measured[i] / 8.0 - truth);
            all.Add(error);
            (cycles[i].silence ? silences : i < standardEnd ? standard : fastSave).Add(error);
        }
        int found = 0;
        for (const char* name : {"ONE.PRG", "TWO.PRG", "THREE.PRG"})
            found += ReadBytes(dir + "/" + name).size() > 2;
        auto row = [&](const char* what, const Figures& f) {
            std::printf("%-22s %8zu %9.2f%% %10zu %8.2f %9s\n", what, f.compared,
                        f.compared ? 100.0 * f.withinOne / f.compared : 0.0, f.beyondThree, f.worst,
                        f.compared == all.compared ? (std::to_string(found) + "/3").c_str() : "");
        };
        std::string title = std::to_string(bits) + "-bit mono";
        row(title.c_str(), all);
        row("  standard pulses", standard);
        row("  fast-save pulses", fastSave);
        row("  silences", silences);
        if (measured.size() != cycles.size() + 1)
            std::printf("  %zu pulses in the image for %zu recorded (+1 after the last trough)\n",
                        measured.size(), cycles.size());
        if (all.withinOne < 0.99 * all.compared || all.beyondThree > 0 || measured.size() != cycles.size() + 1)
            status = 1;
    }
    std::string clean = "rm -rf " + dir;
    if (std::system(clean.c_str()) != 0)
        return 1;
    return status;
}
