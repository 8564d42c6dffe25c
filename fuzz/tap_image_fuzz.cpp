// fuzz/tap_image_fuzz.cpp
// Any bytes as a tape image: the reader of the header and the pulses, the
// samples made from them (every stretch fetched alone must equal the same
// stretch of the whole stream, and the pulse count of a sample must never
// go back), and, for an image of modest length, the whole decoding in
// automatic mode, with the recovery, -R or --tap as chosen.
//
// The first input byte chooses the run, the rest is the image from its
// version byte on (the signature is put in front):
//   bit 0     the signature: C16-TAPE-RAW (set) or C64-TAPE-RAW
//   bit 1     the whole decoding
//   bit 2     robust decoding (-R)
//   bit 3     --tap=O.TAP as well
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/lines.h"
#include "core/session.h"
#include "fuzz_support.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "run/driver.h"
#include "run/robust_run.h"
#include "run/tap_output.h"

namespace {

// Longer streams are only checked, not decoded, so that one input stays
// well inside the timeout.
constexpr int64_t longestDecoded = 1 << 18;

void CheckSamples(const TapSamples& tap)
{
    if (tap.sampleCount > longestDecoded)
        return;
    std::vector<uint8_t> whole(size_t(tap.sampleCount));
    if (FillTapSamples(tap, 0, whole.data(), whole.size()) != whole.size())
        FuzzFailure("the stream is shorter than its count");
    uint8_t part[700];
    int64_t before = 0;
    for (int64_t from = 0; from < tap.sampleCount; from += 997) {
        size_t got = FillTapSamples(tap, from, part, sizeof part);
        size_t expected = size_t(std::min<int64_t>(sizeof part, tap.sampleCount - from));
        if (got != expected || std::memcmp(part, whole.data() + from, got) != 0)
            FuzzFailure("a stretch fetched alone differs from the whole stream");
        int64_t pulses = TapPulsesBefore(tap, from);
        if (pulses < before || pulses > tap.pulseCount)
            FuzzFailure("the pulse count of a sample goes back or beyond the pulses");
        before = pulses;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    EnterFuzzDirectory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choices = data[0];
    std::vector<uint8_t> image((choices & 1) ? "C16-TAPE-RAW" : "C64-TAPE-RAW",
                               ((choices & 1) ? "C16-TAPE-RAW" : "C64-TAPE-RAW") + 12);
    image.insert(image.end(), data + 1, data + size);

    TapImage read;
    ShortString error;
    if (!ReadTapImage(image.data(), image.size(), read, error)) {
        if (error.empty() || error.text.rfind("ERROR: ", 0) != 0)
            FuzzFailure("an unreadable image without its error line");
        return 0;
    }
    TapSamples tap;
    IndexTapSamples(read, tap);
    CheckSamples(tap);
    if (!(choices & 2) || tap.sampleCount > longestDecoded)
        return 0;

    Session& s = session;
    ResetRun({}, skipPatience);
    s.options.autoMode = true;
    s.console.automatic = s.options.autoMode;
    s.options.robust = (choices & 4) != 0;
    if (choices & 8)
        s.options.tapOutputName = "O.TAP";
    s.sound.soundFileName = "T.TAP";
    WriteBytes(s.sound.soundFileName.c_str(), image.data(), image.size());
    if (!OpenSource(s.sound.soundFile, s.sound.soundFileName))
        FuzzFailure("cannot open the sound file");
    FormatLines lines;
    if (OpenTapSource(session.options, session.sound, session.record.input, lines)) {
        ReportLines(s.console, lines);
        WriteTapOutput();
        PrepareDecoding(session);
        SearchAll(session);
    }
    CloseSoundRun();
    FinishRun();
    CleanWorkDirectory();
    return 0;
}
