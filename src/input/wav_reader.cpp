// input/wav_reader.cpp
#include "input/wav_reader.h"

#include <string>

#include "core/text.h"
#include "input/input_description.h"


namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const char* const ChannelNames[3] = {"", "Mono", "Stereo"};

} // namespace

bool AddRateAndChannelLines(int32_t rate, int channels, FormatLines& lines)
{
    // A low rate is only reported. One so high that the fallback lengths no
    // longer fit in a byte cannot be decoded.
    bool accepted = true;
    if (rate < 8192) {
        lines.push_back("ERROR: Rate is too low");
    } else if (rate >= rateLimit) {
        lines.push_back("ERROR: Rate is too high");
        accepted = false;
    }
    lines.push_back("Rate:" + NumberText(rate));

    if (channels == 1 || channels == 2) {
        lines.push_back("Channels:" + NumberText(channels) + " (" + ChannelNames[channels] + ")");
    } else {
        lines.push_back("ERROR: Too many channels:" + NumberText(channels));
        accepted = false;
    }
    return accepted;
}

void SetFallbackLengths(SoundInput& sound, double rate)
{
    sound.defaultZeroLength = uint8_t(rate / 4410);
    sound.defaultOneLength = uint8_t(rate / 3150);
}

uint32_t FourCharCode(const char* text)
{
    size_t length = 0;
    while (text && length < 4 && text[length] != '\0')
        length++;
    uint32_t value = 0;
    for (size_t position = 4; position >= 1; position--) {
        uint8_t c = position <= length ? uint8_t(text[position - 1]) : uint8_t(' ');
        value = (value << 8) + c;
    }
    return value;
}

bool ReadWavHeader(SoundInput& sound, WavFormat& format)
{
    FileHandle& file = sound.soundFile;
    // Reopen the file that OpenSource bound, under the name it was found by.
    std::string name = file.name.empty() ? sound.soundFileName.text : file.name;
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;

    uint8_t riff[8];
    if (ReadBlock(file, riff, sizeof riff) != sizeof riff || Le32(riff) != FourCharCode("RIFF"))
        return false;
    uint8_t form[4];
    if (ReadBlock(file, form, sizeof form) != sizeof form || form[0] != 'W' || form[1] != 'A' ||
        form[2] != 'V' || form[3] != 'E')
        return false;
    // The chunk identifier, its size (never looked at) and the 16 format bytes.
    uint8_t chunk[24];
    if (ReadBlock(file, chunk, sizeof chunk) != sizeof chunk || Le32(chunk) != FourCharCode("fmt "))
        return false;
    const uint8_t* fields = chunk + 8;
    WavFormat read;
    read.formatTag = Le16(fields);
    read.channelCount = Le16(fields + 2);
    read.sampleRate = int32_t(Le32(fields + 4));
    read.byteRate = int32_t(Le32(fields + 8));
    read.blockAlign = Le16(fields + 12);
    read.bitsPerSample = Le16(fields + 14);
    if (read.channelCount < 1 || read.channelCount > 4)
        return false;
    // Sixteen more bytes must follow: in the usual layout the "data" chunk
    // header and the first samples.
    uint8_t rest[16];
    if (ReadBlock(file, rest, sizeof rest) != sizeof rest)
        return false;
    format = read;
    return true;
}

int32_t CheckWavFile(SoundInput& sound, InputDescription& described, FormatLines& lines)
{
    WavFormat format;
    if (!ReadWavHeader(sound, format)) {
        lines.push_back("ERROR: file not found.");
        described = DescribedInput(sound.soundFileName, "", -1, -1, -1);
        return 0;
    }
    sound.wavFormat = format;
    described = DescribedInput(sound.soundFileName, format.formatTag == 1 ? "PCM" : "", format.bitsPerSample,
                               format.sampleRate, format.channelCount);

    bool accepted = true;
    if (format.formatTag == 1) {
        lines.push_back("Format:PCM");
    } else {
        lines.push_back("ERROR: Non-PCM Wave format.");
        accepted = false;
    }

    // The whole 16-bit field is compared, so a value above 255 is rejected too.
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16) {
        lines.push_back("ERROR: Not 8 or 16 bit sample");
        accepted = false;
    }
    lines.push_back("Bits:" + NumberText(format.bitsPerSample));

    // A negative rate cannot be decoded, though it is reported only as low.
    if (!AddRateAndChannelLines(format.sampleRate, format.channelCount, lines) || format.sampleRate < 0)
        accepted = false;

    if (format.channelCount == 2)
        sound.stereo = true;
    if (format.bitsPerSample == 16)
        sound.sixteenBit = true;

    if (!accepted)
        return 0;
    SetFallbackLengths(sound, format.sampleRate);
    return format.sampleRate;
}
