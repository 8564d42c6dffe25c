// input/sound_check.cpp
#include "input/sound_check.h"

#include "core/text.h"
#include "input/input_description.h"
#include "input/sample_source.h"
#include "input/sound_library.h"

namespace {

// The lines of a file that the library reads, in the style of the WAV
// check's; false when it cannot be decoded.
bool DescribeLibrarySound(const LibraryFormat& format, FormatLines& lines)
{
    Session& s = session;
    DescribeInput(format.name, format.bits, format.sampleRate, format.channels);
    lines.push_back(ShortString("Format:") + format.name);
    lines.push_back("Bits:" + NumberText(format.bits));
    bool accepted = AddRateAndChannelLines(format.sampleRate, format.channels, lines);
    if (!accepted || format.sampleRate <= 0) {
        CloseLibrarySound();
        return false;
    }
    s.sound.librarySound = true;
    // Others take the rate and the layout from the format fields.
    s.sound.wavFormat = WavFormat{};
    s.sound.wavFormat.channelCount = uint16_t(format.channels);
    s.sound.wavFormat.sampleRate = format.sampleRate;
    s.sound.wavFormat.bitsPerSample = uint16_t(format.bits);
    OpenSourceWith(LibraryProducer());
    SetFallbackLengths(format.sampleRate);
    return true;
}

// The header of the WAV check, read as the check reads it: one the check
// takes as its own is PCM of 8 or 16 bits. `readable` tells whether there
// is such a header at all.
bool WavCheckTakes(bool& readable)
{
    WavFormat format;
    readable = ReadWavHeader(format);
    return readable && format.formatTag == 1 && (format.bitsPerSample == 8 || format.bitsPerSample == 16);
}

// Raw samples of the layout the --raw options give, 16-bit ones signed
// little-endian and two channels interleaved left first, as in a WAV file:
// the lines are the WAV check's but for the format's name, and the samples
// start at the first byte.
bool DescribeRawSamples(FormatLines& lines)
{
    Session& s = session;
    DescribeInput("RAW", s.options.rawBits, s.options.rawRate, s.options.rawChannels);
    lines.push_back("Format:RAW");
    lines.push_back("Bits:" + NumberText(s.options.rawBits));
    if (!AddRateAndChannelLines(s.options.rawRate, s.options.rawChannels, lines))
        return false;
    s.sound.rawLayout = true;
    s.sound.wavFormat = WavFormat{};
    s.sound.wavFormat.formatTag = 1;
    s.sound.wavFormat.channelCount = s.options.rawChannels;
    s.sound.wavFormat.sampleRate = s.options.rawRate;
    s.sound.wavFormat.bitsPerSample = s.options.rawBits;
    s.sound.stereo = s.options.rawChannels == 2;
    s.sound.sixteenBit = s.options.rawBits == 16;
    SetFallbackLengths(s.options.rawRate);
    return true;
}

} // namespace

bool CheckSoundFile(FormatLines& lines)
{
    Session& s = session;
    CloseLibrarySound();
    s.sound.librarySound = false;
    s.sound.rawLayout = false;
    const bool wavName = NameEndsInWav(s.sound.soundFileName);
    bool headerReadable = false;
    if (wavName && WavCheckTakes(headerReadable))
        return CheckWavFile(lines) != 0;

    LibraryFormat format;
    ShortString failure;
    LibraryOpen opened = OpenLibrarySound(format, failure);
    if (opened == LibraryOpen::opened && !format.plainPcmWav)
        return DescribeLibrarySound(format, lines);
    CloseLibrarySound();
    // A damaged file of a kind the library knows gets one line of its own,
    // unless the WAV check has its own words for it: a header it cannot read,
    // or an encoding that no reader here has.
    bool checkSpeaks = wavName && (!headerReadable || format.unsupported);
    if (opened == LibraryOpen::damaged && !checkSpeaks && HasSoundSignature()) {
        lines.push_back("ERROR: Damaged sound file: " + failure);
        DescribeInput("", -1, -1, -1);
        return false;
    }
    if (wavName)
        return CheckWavFile(lines) != 0;
    if (s.options.rawRate > 0)
        return DescribeRawSamples(lines);
    return true;
}
