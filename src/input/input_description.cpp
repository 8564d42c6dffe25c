// input/input_description.cpp
#include "input/input_description.h"

#include "core/session.h"
#include "core/text.h"
#include "input/frame_layout.h"
#include "input/tap_source.h"

namespace {

// The size of the usual WAV header in front of the samples.
constexpr int64_t wavHeaderBytes = 44;

} // namespace

InputDescription DescribedInput(const ShortString& fileName, const std::string& format, int64_t bits, int64_t rate,
                                int64_t channels)
{
    InputDescription input;
    input.checked = true;
    input.format = format == "PCM" && NameEndsInWav(fileName) ? std::string("WAV") : format;
    input.bits = bits;
    input.rate = rate >= 0 ? rate : -1;
    input.channels = channels == 1 || channels == 2 ? channels : -1;
    return input;
}

std::string FormatName(const InputDescription& input, const std::string& fileName)
{
    if (!input.format.empty())
        return input.format;
    return NameEndsInWav(ShortString(fileName)) ? "WAV" : "RAW";
}

double PositionRate(const InputDescription& input)
{
    if (TapSourceActive())
        return TapSourceRate();
    return input.rate > 0 ? double(input.rate) : 0;
}

int64_t StreamFrameBytes(const Options& options, const SoundInput& sound)
{
    return int64_t(LayoutOf(options, sound).BytesPerFrame());
}

double StreamSeconds(const Options& options, const SoundInput& sound, const InputDescription& input)
{
    // A WAV file that the WAV check reads has its header read as samples,
    // but the header is no part of the recording's time.
    bool wavHeader = input.checked && NameEndsInWav(sound.soundFileName) && !sound.librarySound && !sound.tapInput;
    int64_t samples = (sound.sourceSize - (wavHeader ? wavHeaderBytes : 0)) / StreamFrameBytes(options, sound);
    double rate = sound.tapInput ? TapSourceRate() : double(input.rate);
    return rate > 0 && samples > 0 ? double(samples) / rate : -1;
}
