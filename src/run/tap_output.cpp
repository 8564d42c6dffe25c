// run/tap_output.cpp
#include "run/tap_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "input/parallel_stream.h"
#include "input/stream_meter.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "platform/code_page.h"

namespace {

// A rate for a stream that does not say (a raw file): the usual 44.1 kHz.
constexpr double assumedRate = 44100;

} // namespace

// Builds the whole image in memory and writes it in one go at the end. The two refusals come
// first, before any measuring. The image then starts as a header with length 0, pulses are
// appended behind it, and the header is replaced once the size is known. A refusal or failed write
// reports a line, sets outputFailed and returns.
void WriteTapOutput()
{
    Session& s = session;
    if (s.options.tapOutputName.empty())
        return;
    // The name as typed is UTF-8; the lines are in the screen's code page.
    const ShortString failed =
        ShortString("Error: Could not write TAP image ") + ShortString(Cp437OfUtf8(s.options.tapOutputName)) + ": ";
    // Writing here would replace the recording that is about to be read.
    if (PathIsOpenFile(s.options.tapOutputName, s.sound.soundFile)) {
        ReportLine(s.console, failed + "it is the sound file.");
        s.counters.outputFailed = true;
        return;
    }
    if (s.console.logEnabled && PathIsOpenFile(s.options.tapOutputName, s.console.logFile)) {
        ReportLine(s.console, failed + "it is the log file.");
        s.counters.outputFailed = true;
        return;
    }
    double rate = s.sound.wavFormat.sampleRate > 0 ? s.sound.wavFormat.sampleRate : assumedRate;
    std::vector<uint8_t> image = TapHeaderBytes(1, false, 0);
    int64_t pulses = 0;
    if (TapSourceActive()) {
        // An image's own pulses, exactly, at the PAL clock.
        const TapImage& source = TapSourceImage();
        size_t at = 0;
        uint32_t cycles = 0;
        while (NextTapPulse(source, at, cycles)) {
            // Cycles are scaled by the ratio of the two clocks; a source already at the PAL clock
            // has a ratio of 1.
            AppendTapPulse(image, cycles * (tapPalClock / TapClock(source)));
            pulses++;
        }
    } else if (!MeasureStreamInParallel(tapPalClock / rate, image, pulses)) {
        // This pass appends to the same image, so a parallel attempt that gives false must have
        // left nothing behind the header.
        pulses = MeasureStream(tapPalClock / rate, image);
    }
    // The length in the header counts the pulse data without the header itself.
    std::vector<uint8_t> header = TapHeaderBytes(1, false, uint32_t(image.size() - tapHeaderSize));
    std::copy(header.begin(), header.end(), image.begin());
    std::string why;
    if (!WriteWholeFile(s.options.tapOutputName, image.data(), image.size(), why)) {
        ReportLine(s.console, failed + ShortString(why));
        s.counters.outputFailed = true;
        return;
    }
    ReportLine(s.console, "TAP image written: " + ShortString(s.options.tapOutputName) + " (" + NumberText(pulses) +
               " pulses)");
}
