// input/sound_library.cpp
#include "input/sound_library.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/text.h"
#include "input/sample_source.h"
#include "platform/process.h"

namespace {

// Frames converted per library call on the float path.
constexpr uint32_t chunkFrames = 2048;

// Damaged blocks in a row after which the stream ends: a damaged stretch of
// a few blocks is passed, a file that decodes to nothing more is not read
// on for however many frames its header claims.
constexpr uint32_t damagedBlockLimit = 8;

// The library reads in small pieces (an MP3 frame at a time); its reads
// are served from a read-ahead of this many bytes.
constexpr uint32_t aheadSize = 64 << 10;

struct Library {
    SNDFILE* sound = nullptr;
    SF_VIRTUAL_IO io = {};            // the library's reads of `file`, set at each open
    FileHandle file;                  // a handle of its own on the sound file
    int64_t position = 0;             // the library's place in the file
    int64_t aheadStart = 0;           // file offset of ahead[0]
    uint32_t aheadLength = 0;
    bool viaDouble = false;           // float and lossy sources: read as doubles, converted here
    bool muteReads = false;           // the MP3 decoder prints warnings of its own
    uint32_t channels = 0;
    int64_t frames = 0;
    int64_t nextFrame = 0;            // the frame that a read without a seek gives
    int64_t cachedFrame = -1;         // the last frame read, kept for a read inside it
    int16_t cache[2] = {};
    bool faultNoted = false;
    SoundInput* faults = nullptr;     // the sound input whose soundFault notes the damage
    bool seekFailed = false;          // the last frames asked for could not be reached
    // Whether the stream ends behind the last block fetched: nothing of it
    // could be read, or too many blocks in a row were damaged.
    bool streamBroken = false;
    uint32_t damagedBlocks = 0;
    double doubles[chunkFrames * 2];
    uint8_t ahead[aheadSize];
    alignas(16) uint8_t block[sourceBufferSize];   // the bytes of the producer's last block
    ~Library()
    {
        if (sound != nullptr)
            sf_close(sound);
        CloseFile(file);
    }
};

// The library's record of the installed input, made when first asked for.
Library& Current()
{
    Input& input = InstalledInput();
    if (!input.library)
        input.library = std::make_shared<Library>();
    return *static_cast<Library*>(input.library.get());
}

Library& Of(void* state) { return *static_cast<Library*>(state); }

sf_count_t VirtualLength(void* state) { return FileSize(Of(state).file); }

sf_count_t VirtualSeek(sf_count_t offset, int whence, void* state)
{
    Library& l = Of(state);
    sf_count_t base = whence == SEEK_CUR ? l.position : whence == SEEK_END ? FileSize(l.file) : 0;
    if (base + offset < 0)
        return -1;
    l.position = base + offset;
    return l.position;
}

// Up to `count` bytes of the file from the library's place into `into`.
uint32_t ReadFile(Library& l, uint8_t* into, uint32_t count)
{
    SeekTo(l.file, l.position);
    return ReadBlock(l.file, into, count);
}

sf_count_t VirtualRead(void* into, sf_count_t count, void* state)
{
    Library& l = Of(state);
    auto* to = static_cast<uint8_t*>(into);
    sf_count_t done = 0;
    while (done < count) {
        if (l.position >= l.aheadStart && l.position < l.aheadStart + l.aheadLength) {
            uint32_t at = uint32_t(l.position - l.aheadStart);
            uint32_t n = uint32_t(std::min<sf_count_t>(count - done, l.aheadLength - at));
            std::memcpy(to + done, l.ahead + at, n);
            done += n;
            l.position += n;
        } else if (count - done >= aheadSize) {
            uint32_t n = ReadFile(l, to + done, uint32_t(std::min<sf_count_t>(count - done, 1 << 30)));
            done += n;
            l.position += n;
            if (n == 0)
                break;
        } else {
            l.aheadStart = l.position;
            l.aheadLength = ReadFile(l, l.ahead, aheadSize);
            if (l.aheadLength == 0)
                break;
        }
    }
    return done;
}

sf_count_t VirtualWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t VirtualTell(void* state) { return Of(state).position; }

// The sound opened afresh through the library's reads of its own handle.
SNDFILE* OpenVirtual(Library& l, SF_INFO& info)
{
    l.io = SF_VIRTUAL_IO{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
    return sf_open_virtual(&l.io, SFM_READ, &info, &l);
}

const char* FormatName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return "WAV";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_W64: return "W64";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_CAF: return "CAF";
    case SF_FORMAT_OGG: return "OGG";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_MPEG: {
        int subtype = format & SF_FORMAT_SUBMASK;
        return subtype == SF_FORMAT_MPEG_LAYER_I ? "MP1" : subtype == SF_FORMAT_MPEG_LAYER_II ? "MP2" : "MP3";
    }
    case SF_FORMAT_AU: return "AU";
    case SF_FORMAT_NIST: return "NIST";
    case SF_FORMAT_IRCAM: return "IRCAM";
    case SF_FORMAT_VOC: return "VOC";
    case SF_FORMAT_SVX: return "SVX";
    case SF_FORMAT_PAF: return "PAF";
    case SF_FORMAT_MAT4: return "MAT4";
    case SF_FORMAT_MAT5: return "MAT5";
    case SF_FORMAT_PVF: return "PVF";
    case SF_FORMAT_XI: return "XI";
    case SF_FORMAT_HTK: return "HTK";
    case SF_FORMAT_SDS: return "SDS";
    case SF_FORMAT_AVR: return "AVR";
    case SF_FORMAT_SD2: return "SD2";
    case SF_FORMAT_WVE: return "WVE";
    case SF_FORMAT_MPC2K: return "MPC2K";
    default: return "SOUND";
    }
}

// The bits of one source sample; the lossy codecs deliver 16-bit samples.
int SampleBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8: return 8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_ALAC_32: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    case SF_FORMAT_ALAC_20: return 20;
    case SF_FORMAT_DWVW_12: return 12;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_VOX_ADPCM: return 4;
    default: return 16;
    }
}

// Float and lossy sources. The library would scale a float by 32767 into a
// 16-bit value, which moves the top 8 bits of some samples; here a float v
// becomes floor(v x 32768), so that a float copy of a 16-bit recording gives
// back its very samples (and one of a 24-bit recording its top 16 bits).
bool ReadsDoubles(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

void NoteFault(Library& l, int64_t frame)
{
    if (l.faultNoted)
        return;
    l.faultNoted = true;
    if (l.faults != nullptr)
        l.faults->soundFault = "Warning: Sound file damaged or cut short: sample " + NumberText(frame) +
                         " cannot be read.";
}

// Opens the library's sound again from the file's start, after a decoder
// error that leaves its state unusable.
bool Reopen(Library& l)
{
    sf_close(l.sound);
    l.position = 0;
    SF_INFO info{};
    l.sound = OpenVirtual(l, info);
    l.nextFrame = 0;
    l.cachedFrame = -1;
    return l.sound != nullptr;
}

// Up to `count` whole frames from `frame` on into `out`, fewer at the end
// of the stream or of what can be read.
uint32_t ReadFrames(Library& l, int16_t* out, int64_t frame, uint32_t count)
{
    if (frame >= l.frames || l.sound == nullptr)
        return 0;
    count = uint32_t(std::min<int64_t>(count, l.frames - frame));
    if (l.muteReads)
        MuteStandardError(true);
    uint32_t done = 0;
    if (frame != l.nextFrame) {
        // A decoder that has lost its way in a damaged stretch may refuse
        // any seek; opened afresh, it can often go on behind the damage.
        if (sf_seek(l.sound, frame, SEEK_SET) != frame && (!Reopen(l) || sf_seek(l.sound, frame, SEEK_SET) != frame)) {
            if (l.muteReads)
                MuteStandardError(false);
            l.nextFrame = -1;
            l.seekFailed = true;
            NoteFault(l, frame);
            return 0;
        }
        l.nextFrame = frame;
    }
    if (!l.viaDouble) {
        done = uint32_t(std::max<sf_count_t>(0, sf_readf_short(l.sound, out, count)));
    } else {
        while (done < count) {
            uint32_t want = std::min(count - done, chunkFrames);
            sf_count_t got = sf_readf_double(l.sound, l.doubles, want);
            if (got <= 0)
                break;
            int16_t* to = out + size_t(done) * l.channels;
            for (size_t i = 0; i < size_t(got) * l.channels; i++) {
                double value = std::floor(l.doubles[i] * 32768.0);
                to[i] = int16_t(value >= 32767.0 ? 32767 : value <= -32768.0 ? -32768 : int(value));
            }
            done += uint32_t(got);
            if (uint32_t(got) < want)
                break;
        }
    }
    if (l.muteReads)
        MuteStandardError(false);
    l.nextFrame = frame + done;
    if (done < count)
        NoteFault(l, frame + done);
    if (done > 0) {
        l.cachedFrame = frame + done - 1;
        std::memcpy(l.cache, out + size_t(done - 1) * l.channels, l.channels * sizeof(int16_t));
    }
    return done;
}

// One frame into `out` (the last one read comes from the cache).
bool ReadOneFrame(Library& l, int16_t* out, int64_t frame)
{
    if (frame == l.cachedFrame) {
        std::memcpy(out, l.cache, l.channels * sizeof(int16_t));
        return true;
    }
    return ReadFrames(l, out, frame, 1) == 1;
}

// The frame's bytes from `from` to `to`, low byte first.
uint32_t CopyFrameBytes(const int16_t* frame, uint32_t from, uint32_t to, uint8_t* into)
{
    for (uint32_t i = from; i < to; i++) {
        uint16_t value = uint16_t(frame[i / 2]);
        into[i - from] = uint8_t(i % 2 == 0 ? value : value >> 8);
    }
    return to - from;
}

// Whether the last frame the file claims can be read.
bool ReachesClaimedEnd(Library& l)
{
    int16_t last[2];
    return l.frames == 0 || (l.frames != SF_COUNT_MAX && ReadFrames(l, last, l.frames - 1, 1) == 1);
}

// The frame after the last one that can be read, found by reading the
// stream from its start in the producer's blocks, as the decoding would: a
// damaged stretch is passed, and the stream ends at a block of which
// nothing can be read or after damagedBlockLimit damaged blocks in a row.
int64_t ReadableEnd(Library& l)
{
    const uint32_t blockFrames = sourceBufferSize / (2 * l.channels);
    auto* frames = reinterpret_cast<int16_t*>(l.block);
    int64_t end = 0;
    uint32_t damaged = 0;
    for (int64_t frame = 0; frame < l.frames; frame += blockFrames) {
        l.seekFailed = false;
        uint32_t want = uint32_t(std::min<int64_t>(blockFrames, l.frames - frame));
        uint32_t got = ReadFrames(l, frames, frame, want);
        if (got > 0)
            end = frame + got;
        damaged = got < want ? damaged + 1 : 0;
        if (got == 0 || l.seekFailed || damaged >= damagedBlockLimit)
            break;
    }
    return end;
}

} // namespace

LibraryOpen OpenLibrarySound(SoundInput& sound, LibraryFormat& format, ShortString& failure)
{
    CloseLibrarySound();
    Library& l = Current();
    l.faults = &sound;
    const FileHandle& file = sound.soundFile;
    std::string name = file.name.empty() ? sound.soundFileName.text : file.name;
    if (OpenExisting(l.file, name.c_str()) != fileOk)
        return LibraryOpen::notRecognised;
    SF_INFO info{};
    MuteStandardError(true);
    l.sound = OpenVirtual(l, info);
    MuteStandardError(false);
    if (l.sound == nullptr) {
        int error = sf_error(nullptr);
        failure = sf_strerror(nullptr);
        // The MPEG reader answers a file it cannot follow with the words of
        // a missing file; the sound file is there, so it is malformed.
        if (error == SF_ERR_SYSTEM || std::strstr(sf_strerror(nullptr), "not a regular file") != nullptr)
            failure = sf_error_number(SF_ERR_MALFORMED_FILE);
        CloseFile(l.file);
        if (error == SF_ERR_UNRECOGNISED_FORMAT)
            return LibraryOpen::notRecognised;
        format.unsupported = error == SF_ERR_UNSUPPORTED_ENCODING;
        return LibraryOpen::damaged;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        CloseLibrarySound();
        return LibraryOpen::notRecognised;
    }
    format.name = FormatName(info.format);
    format.bits = SampleBits(info.format);
    format.sampleRate = info.samplerate;
    format.channels = info.channels;
    int subtype = info.format & SF_FORMAT_SUBMASK;
    format.plainPcmWav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                         (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16);
    l.viaDouble = ReadsDoubles(info.format);
    l.muteReads = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    l.channels = uint32_t(info.channels);
    // A stream whose length the library cannot tell (an Ogg file cut short),
    // or whose last claimed frame cannot be read (a file cut short, a
    // damaged length field), is as long as what can be read of it.
    l.frames = info.frames == SF_COUNT_MAX || info.frames < 0 ? SF_COUNT_MAX : info.frames;
    if (info.channels < 1 || info.channels > 2) {
        l.frames = l.frames == SF_COUNT_MAX ? 0 : l.frames;
    } else {
        const ShortString before = sound.soundFault;
        bool reaches = ReachesClaimedEnd(l);
        l.faultNoted = l.seekFailed = false;   // the probe's place is not the damage's
        sound.soundFault = before;
        if (!reaches) {
            // Told with the format lines: the first damage met, else the cut.
            const int64_t claimed = l.frames;
            l.frames = ReadableEnd(l);
            if (l.frames < claimed)
                NoteFault(l, l.frames);
        }
    }
    return LibraryOpen::opened;
}

void CloseLibrarySound()
{
    Library& l = Current();
    if (l.sound != nullptr)
        sf_close(l.sound);
    CloseFile(l.file);
    l.sound = nullptr;
    l.viaDouble = l.muteReads = false;
    l.channels = 0;
    l.frames = 0;
    l.nextFrame = 0;
    l.cachedFrame = -1;
    l.faultNoted = false;
    l.faults = nullptr;
    l.seekFailed = false;
    l.position = l.aheadStart = 0;
    l.aheadLength = 0;
}

bool HasSoundSignature(const SoundInput& sound)
{
    FileHandle file;
    const FileHandle& opened = sound.soundFile;
    std::string name = opened.name.empty() ? sound.soundFileName.text : opened.name;
    if (OpenExisting(file, name.c_str()) != fileOk)
        return false;
    char head[4] = {};
    uint32_t got = ReadBlock(file, head, sizeof head);
    CloseFile(file);
    if (got >= 3 && std::memcmp(head, "ID3", 3) == 0)
        return true;
    const char* const magic[] = {"RIFF", "RIFX", "RF64", "riff", "FORM", "caff", "fLaC", "OggS"};
    for (const char* m : magic)
        if (got == 4 && std::memcmp(head, m, 4) == 0)
            return true;
    // MPEG audio starts with a frame of no fixed bytes: its name tells.
    const ShortString upper = UpperCaseText(sound.soundFileName);
    const std::string& given = upper.text;
    size_t length = given.size();
    return length >= 4 && (given.compare(length - 4, 4, ".MP3") == 0 || given.compare(length - 4, 4, ".MP2") == 0);
}

int64_t LibraryStreamSize()
{
    const Library& l = Current();
    return l.frames * int64_t(l.channels) * 2;
}

namespace {

uint32_t ReadBytes(Library& l, int64_t position, uint8_t* into, uint32_t count)
{
    if (l.sound == nullptr || position < 0 || l.channels == 0)
        return 0;
    const uint32_t frameBytes = l.channels * 2;
    int64_t frame = position / frameBytes;
    uint32_t inFrame = uint32_t(position % frameBytes);
    uint32_t done = 0;
    int16_t one[2];
    if (inFrame != 0) {
        if (!ReadOneFrame(l, one, frame))
            return 0;
        done = CopyFrameBytes(one, inFrame, std::min(frameBytes, inFrame + count), into);
        frame++;
    }
    static_assert(std::endian::native == std::endian::little, "16-bit samples are stored low byte first");
    uint32_t whole = (count - done) / frameBytes;
    if (whole > 0) {
        uint8_t* to = into + done;
        uint32_t got;
        if (reinterpret_cast<uintptr_t>(to) % alignof(int16_t) == 0) {
            got = ReadFrames(l, reinterpret_cast<int16_t*>(to), frame, whole);
        } else {
            got = 0;
            while (got < whole && ReadOneFrame(l, one, frame + got)) {
                CopyFrameBytes(one, 0, frameBytes, to + size_t(got) * frameBytes);
                got++;
            }
        }
        done += got * frameBytes;
        frame += got;
        if (got < whole)
            return done;
    }
    if (done < count && ReadOneFrame(l, one, frame))
        done += CopyFrameBytes(one, 0, count - done, into + done);
    return done;
}

} // namespace

uint32_t ReadLibraryBytes(int64_t position, uint8_t* into, uint32_t count)
{
    return ReadBytes(Current(), position, into, count);
}

namespace {

const uint8_t* FetchFromLibrary(void* state, int64_t position, uint32_t count, bool)
{
    Library& l = Of(state);
    l.seekFailed = false;
    uint32_t got = ReadBytes(l, position, l.block, count);
    l.damagedBlocks = got < count ? l.damagedBlocks + 1 : 0;
    l.streamBroken = got == 0 || l.seekFailed || l.damagedBlocks >= damagedBlockLimit;
    if (got < count)
        std::memset(l.block + got, 0, count - got);
    return l.block;
}

bool LibraryAtEnd(void* state, int64_t position)
{
    const Library& l = Of(state);
    return position >= l.frames * int64_t(l.channels) * 2 || l.streamBroken;
}

// Every fetch finds its own frame; a new place starts a new count of damage.
void SeekLibrary(void* state, int64_t)
{
    Of(state).streamBroken = false;
    Of(state).damagedBlocks = 0;
}

int64_t LibraryStart(void*) { return 0; }

} // namespace

SampleProducer LibraryProducer()
{
    Library& l = Current();
    l.streamBroken = false;
    l.damagedBlocks = 0;
    SampleProducer producer;
    producer.state = &l;
    producer.size = LibraryStreamSize();
    producer.bitsPerSample = 16;
    producer.channels = uint8_t(l.channels);
    producer.fetch = FetchFromLibrary;
    producer.atEnd = LibraryAtEnd;
    producer.seek = SeekLibrary;
    producer.start = LibraryStart;
    producer.endsEarly = true;
    return producer;
}

// In builds with AddressSanitizer: the leak check at exit leaves out what
// the sound libraries lose on their error paths for malformed files,
// allocations the program never sees and cannot free. Everything the
// program allocates itself is still checked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORV_LEAK_CHECKED 1
#endif

#if defined(ORV_LEAK_CHECKED)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsndfile.so\n"
           "leak:libvorbis.so\n"
           "leak:libvorbisenc.so\n"
           "leak:libogg.so\n"
           "leak:libFLAC.so\n"
           "leak:libopus.so\n"
           "leak:libmpg123.so\n";
}
#endif
