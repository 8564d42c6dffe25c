// input/tap_source.cpp
#include "input/tap_source.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/text.h"
#include "input/input_description.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/wav_reader.h"

namespace {

struct TapSource {
    std::vector<uint8_t> bytes;            // the whole file
    TapSamples samples;
    TapCursor cursor;                      // where the last fetch ended
    // Whether the last fetch lay wholly in the held level of a long pulse,
    // the samples of that level and the bytes of it the block holds.
    bool uniform = false;
    int64_t heldFrom = 0;
    int64_t heldTo = 0;
    uint32_t heldCount = 0;
    uint8_t heldMask = 0;                  // the inversion the block was made with
    const Options* options = nullptr;      // the run's, whose inversion (-I) the samples undo
    HeldRuns held;                         // the held levels at the ends of the last fetch
    uint8_t block[sourceBufferSize] = {};  // the samples of the last fetch
};

// The image's record of the installed input, made when first asked for.
TapSource& CurrentTap()
{
    Input& input = InstalledInput();
    if (!input.tape)
        input.tape = std::make_shared<TapSource>();
    return *static_cast<TapSource*>(input.tape.get());
}

// The held level of the pulse `pulse`, as the stretch of samples [from, to).
bool HeldStretch(const TapSamples& samples, const TapCursor& pulse, int64_t& from, int64_t& to)
{
    uint8_t level = 0;
    return TapHeldLevel(samples, pulse, from, to, level);
}

const uint8_t* FetchTap(void* state, int64_t position, uint32_t count, bool)
{
    TapSource& t = *static_cast<TapSource*>(state);
    // Block after block inside one long pulse: the block holds its level already.
    if (t.uniform && position >= t.heldFrom && position + count <= t.heldTo && count <= t.heldCount &&
        t.heldMask == t.options->invertMask) {
        t.held = HeldRuns{count, count, t.heldTo};
        return t.block;
    }
    t.uniform = false;
    t.held = HeldRuns{};
    TapCursor firstPulse;
    size_t written = FillTapSamples(t.samples, t.cursor, position, t.block, count, &firstPulse);
    for (size_t i = written; i < count; i++)
        t.block[i] = tapTroughLevel;       // never asked for: the stream's size is its samples
    // Pulses have no polarity: the reader's inversion (-I) is undone here,
    // so that its cycles are the pulses either way.
    if (t.options->invertMask != 0)
        for (uint32_t i = 0; i < count; i++)
            t.block[i] ^= t.options->invertMask;
    // The held levels of the pulses at the block's two ends: most of a block
    // that a long pulse begins or ends in.
    const int64_t end = position + count;
    int64_t headFrom = 0, headTo = 0, from = 0, to = 0;
    if (written > 0 && HeldStretch(t.samples, firstPulse, headFrom, headTo) && position >= headFrom &&
        position < headTo)
        t.held.head = uint32_t(std::min(headTo, end) - position);
    if (written == count && HeldStretch(t.samples, t.cursor, from, to) && end > from && end <= to) {
        t.held.tail = uint32_t(end - std::max(from, position));
        t.held.tailEnd = to;
    }
    if (t.held.head == count) {
        t.heldFrom = headFrom;
        t.heldTo = headTo;
        t.heldCount = count;
        t.heldMask = t.options->invertMask;
        t.uniform = true;
    }
    return t.block;
}

bool TapAtEnd(void* state, int64_t position)
{
    return position >= static_cast<TapSource*>(state)->samples.sampleCount;
}

HeldRuns TapHeld(void* state) { return static_cast<TapSource*>(state)->held; }

// Blocks end where a long held level begins (two samples into it, so that
// the reader knows the level it ends in) and where it ends: the samples
// between two long pulses make a block of their own, however they lie.
uint32_t TapBlockLength(void* state, int64_t position, uint32_t count)
{
    TapSource& t = *static_cast<TapSource*>(state);
    int64_t from = 0, to = 0;
    if (!TapLongHeldAhead(t.samples, t.cursor, position, position + count, from, to))
        return count;
    const int64_t end = position >= from ? to : from + 2;
    return uint32_t(std::min<int64_t>(count, end - position));
}

bool TapHeldAhead(void* state, int64_t position, int64_t limit, int64_t& from, int64_t& to)
{
    TapSource& t = *static_cast<TapSource*>(state);
    return TapLongHeldAhead(t.samples, t.cursor, position, limit, from, to);
}

void SeekTap(void*, int64_t) {}
int64_t TapStart(void*) { return 0; }

SampleProducer TapProducer()
{
    SampleProducer p;
    TapSource& t = CurrentTap();
    p.state = &t;
    p.size = t.samples.sampleCount;
    p.bitsPerSample = 8;
    p.channels = 1;
    p.fetch = FetchTap;
    p.atEnd = TapAtEnd;
    p.seek = SeekTap;
    p.start = TapStart;
    p.held = TapHeld;
    p.blockLength = TapBlockLength;
    p.heldAhead = TapHeldAhead;
    return p;
}

// The first `limit` bytes of the sound file, or all of it; false when it
// cannot be opened.
bool ReadSoundFile(const SoundInput& sound, std::vector<uint8_t>& bytes, int64_t limit)
{
    FileHandle file;
    if (OpenExisting(file, SoundFilePath(sound).c_str()) != fileOk)
        return false;
    int64_t size = FileSize(file);
    if (limit >= 0 && size > limit)
        size = limit;
    bytes.resize(size_t(size));
    int64_t done = 0;
    while (done < size) {
        uint32_t part = size - done > (1 << 24) ? uint32_t(1 << 24) : uint32_t(size - done);
        uint32_t got = ReadBlock(file, bytes.data() + done, part);
        if (got == 0)
            break;                         // the file shrank: what there is
        done += got;
    }
    bytes.resize(size_t(done));
    CloseFile(file);
    return true;
}

} // namespace

bool IsTapFile(const SoundInput& sound)
{
    std::vector<uint8_t> head;
    return ReadSoundFile(sound, head, 12) && HasTapSignature(head.data(), head.size());
}

bool OpenTapSource(const Options& options, SoundInput& sound, InputDescription& described, FormatLines& lines)
{
    TapSource& t = CurrentTap();
    t.options = &options;
    sound.tapInput = false;
    lines.push_back("Format:TAP");
    described = DescribedInput(sound.soundFileName, "TAP", -1, -1, -1);
    // The header, then no more than the data it announces: bytes after
    // that are not part of the image.
    bool readable = ReadSoundFile(sound, t.bytes, tapHeaderSize);
    if (readable && t.bytes.size() == tapHeaderSize) {
        uint32_t announced = uint32_t(t.bytes[16] | t.bytes[17] << 8 | t.bytes[18] << 16) | uint32_t(t.bytes[19]) << 24;
        readable = ReadSoundFile(sound, t.bytes, int64_t(tapHeaderSize) + announced);
    }
    if (!readable) {
        lines.push_back("ERROR: file not found.");
        return false;
    }
    TapImage image;
    ShortString error;
    if (!ReadTapImage(t.bytes.data(), t.bytes.size(), image, error)) {
        lines.push_back(error);
        return false;
    }
    lines.push_back("Version:" + NumberText(image.version));
    lines.push_back(image.ntsc ? "Clock:NTSC" : "Clock:PAL");
    if (image.cutShort)
        lines.push_back("Warning: TAP image is cut short; its last pulse or pulses are missing.");
    IndexTapSamples(image, t.samples);
    t.cursor = TapCursor{};
    t.heldCount = 0;
    t.uniform = false;
    t.held = HeldRuns{};
    sound.tapInput = true;
    // The stream described as a WAV file would describe it, for the readers
    // that ask the format its rate.
    sound.wavFormat = WavFormat{};
    sound.wavFormat.formatTag = 1;
    sound.wavFormat.channelCount = 1;
    sound.wavFormat.sampleRate = int32_t(std::lround(t.samples.sampleRate));
    sound.wavFormat.bitsPerSample = 8;
    SetFallbackLengths(sound, t.samples.sampleRate);
    OpenSourceWith(TapProducer());
    return true;
}

bool TapSourceActive() { return session.sound.tapInput; }

double TapSourceRate() { return session.sound.tapInput ? CurrentTap().samples.sampleRate : 0; }

const TapImage& TapSourceImage() { return CurrentTap().samples.image; }

void ReinstallTapSource(const SoundInput& sound)
{
    if (sound.tapInput)
        OpenSourceWith(TapProducer());
}

int64_t ShownPosition(int64_t samplePos)
{
    if (!session.sound.tapInput)
        return samplePos;
    int64_t next = SourcePosition() - int64_t(session.sound.bufferCount);
    return TapPulsesBefore(CurrentTap().samples, next - 1);
}

int64_t ShownFramePosition(int64_t frame)
{
    return session.sound.tapInput ? TapPulsesBefore(CurrentTap().samples, frame - 1) : frame;
}
