// run/tap_output.cpp
#include "run/tap_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "core/text.h"
#include "input/stream_meter.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "platform/code_page.h"

namespace {

// A rate for a stream that does not say (a raw file): the usual 44.1 kHz.
constexpr double assumedRate = 44100;

} // namespace

void WriteTapOutput()
{
    Session& s = session;
    if (s.tapOutputName.empty())
        return;
    // The name as typed is UTF-8; the lines are in the screen's code page.
    const ShortString failed =
        ShortString("Error: Could not write TAP image ") + ShortString(Cp437OfUtf8(s.tapOutputName)) + ": ";
    if (PathIsOpenFile(s.tapOutputName, s.soundFile)) {
        ReportLine(failed + "it is the sound file.");
        s.outputFailed = true;
        return;
    }
    if (s.logEnabled && PathIsOpenFile(s.tapOutputName, s.logFile)) {
        ReportLine(failed + "it is the log file.");
        s.outputFailed = true;
        return;
    }
    double rate = s.wavFormat.sampleRate > 0 ? s.wavFormat.sampleRate : assumedRate;
    std::vector<uint8_t> image = TapHeaderBytes(1, false, 0);
    int64_t pulses = 0;
    if (TapSourceActive()) {
        // An image's own pulses, exactly, at the PAL clock.
        const TapImage& source = TapSourceImage();
        size_t at = 0;
        uint32_t cycles = 0;
        while (NextTapPulse(source, at, cycles)) {
            AppendTapPulse(image, cycles * (tapPalClock / TapClock(source)));
            pulses++;
        }
    } else {
        pulses = MeasureStream(tapPalClock / rate, image);
    }
    std::vector<uint8_t> header = TapHeaderBytes(1, false, uint32_t(image.size() - tapHeaderSize));
    std::copy(header.begin(), header.end(), image.begin());
    std::string why;
    if (!WriteWholeFile(s.tapOutputName, image.data(), image.size(), why)) {
        ReportLine(failed + ShortString(why));
        s.outputFailed = true;
        return;
    }
    ReportLine("TAP image written: " + ShortString(s.tapOutputName) + " (" + NumberText(pulses) +
               " pulses)");
}
