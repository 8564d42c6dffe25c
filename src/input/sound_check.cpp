// input/sound_check.cpp
#include "input/sound_check.h"

#include "core/text.h"
#include "input/input_description.h"
#include "input/sample_source.h"
#include "input/sound_library.h"

namespace {

// The lines of a file that the library reads, in the style of the WAV
// check's; false when it cannot be decoded.
bool DescribeLibrarySound(SoundInput& sound, const LibraryFormat& format, InputDescription& described,
                          FormatLines& lines)
{
    described = DescribedInput(sound.soundFileName, format.name, format.bits, format.sampleRate, format.channels);
    lines.push_back(ShortString("Format:") + format.name);
    lines.push_back("Bits:" + NumberText(format.bits));
    bool accepted = AddRateAndChannelLines(format.sampleRate, format.channels, lines);
    if (!accepted || format.sampleRate <= 0) {
        CloseLibrarySound();
        return false;
    }
    sound.librarySound = true;
    // Others take the rate and the layout from the format fields.
    sound.wavFormat = WavFormat{};
    sound.wavFormat.channelCount = uint16_t(format.channels);
    sound.wavFormat.sampleRate = format.sampleRate;
    sound.wavFormat.bitsPerSample = uint16_t(format.bits);
    OpenSourceWith(LibraryProducer());
    SetFallbackLengths(sound, format.sampleRate);
    return true;
}

// The header of the WAV check, read as the check reads it: one the check
// takes as its own is PCM of 8 or 16 bits. `readable` tells whether there
// is such a header at all.
bool WavCheckTakes(SoundInput& sound, bool& readable)
{
    WavFormat format;
    readable = ReadWavHeader(sound, format);
    return readable && format.formatTag == 1 && (format.bitsPerSample == 8 || format.bitsPerSample == 16);
}

// Raw samples of the layout the --raw options give, 16-bit ones signed
// little-endian and two channels interleaved left first, as in a WAV file:
// the lines are the WAV check's but for the format's name, and the samples
// start at the first byte.
bool DescribeRawSamples(const Options& o, SoundInput& sound, InputDescription& described, FormatLines& lines)
{
    described = DescribedInput(sound.soundFileName, "RAW", o.rawBits, o.rawRate, o.rawChannels);
    lines.push_back("Format:RAW");
    lines.push_back("Bits:" + NumberText(o.rawBits));
    if (!AddRateAndChannelLines(o.rawRate, o.rawChannels, lines))
        return false;
    sound.rawLayout = true;
    sound.wavFormat = WavFormat{};
    sound.wavFormat.formatTag = 1;
    sound.wavFormat.channelCount = o.rawChannels;
    sound.wavFormat.sampleRate = o.rawRate;
    sound.wavFormat.bitsPerSample = o.rawBits;
    sound.stereo = o.rawChannels == 2;
    sound.sixteenBit = o.rawBits == 16;
    SetFallbackLengths(sound, o.rawRate);
    return true;
}

} // namespace

bool CheckSoundFile(const Options& options, SoundInput& sound, InputDescription& described, FormatLines& lines)
{
    CloseLibrarySound();
    sound.librarySound = false;
    sound.rawLayout = false;
    const bool wavName = NameEndsInWav(sound.soundFileName);
    bool headerReadable = false;
    if (wavName && WavCheckTakes(sound, headerReadable))
        return CheckWavFile(sound, described, lines) != 0;

    LibraryFormat format;
    ShortString failure;
    LibraryOpen opened = OpenLibrarySound(sound, format, failure);
    if (opened == LibraryOpen::opened && !format.plainPcmWav)
        return DescribeLibrarySound(sound, format, described, lines);
    CloseLibrarySound();
    // A damaged file of a kind the library knows gets one line of its own,
    // unless the WAV check has its own words for it: a header it cannot read,
    // or an encoding that no reader here has.
    bool checkSpeaks = wavName && (!headerReadable || format.unsupported);
    if (opened == LibraryOpen::damaged && !checkSpeaks && HasSoundSignature(sound)) {
        lines.push_back("ERROR: Damaged sound file: " + failure);
        described = DescribedInput(sound.soundFileName, "", -1, -1, -1);
        return false;
    }
    if (wavName)
        return CheckWavFile(sound, described, lines) != 0;
    if (options.rawRate > 0)
        return DescribeRawSamples(options, sound, described, lines);
    return true;
}
