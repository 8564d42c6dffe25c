// encode/flac_writer.cpp
#include "encode/flac_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace encode {

namespace {

// A growing file in memory for libsndfile's virtual I/O: the library seeks
// back to finish the stream information block when it closes the file.
struct MemoryFile {
    // The length callback reports the size of this vector, so it stands for the whole file written
    // so far.
    std::vector<uint8_t> bytes;
    // Shared by read, write and seek. It may lie beyond the end of the bytes after a seek; the
    // next write then fills the gap with zeros.
    sf_count_t position = 0;
};

sf_count_t MemoryLength(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    // SEEK_SET, and any value other than the two tested, counts from the start of the file.
    sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? MemoryLength(user) : 0;
    // A target before the start is refused and leaves the position unchanged.
    if (base + offset < 0)
        return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t MemoryRead(void* into, sf_count_t count, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    // Clamped to 0 because a seek may have put the position past the end, where a read gives 0
    // bytes.
    sf_count_t available = std::max<sf_count_t>(0, MemoryLength(user) - file->position);
    sf_count_t n = std::min(count, available);
    if (n > 0)
        std::memcpy(into, file->bytes.data() + file->position, size_t(n));
    file->position += n;
    return n;
}

sf_count_t MemoryWrite(const void* from, sf_count_t count, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    // Only a write that passes the end grows the vector. Writing 8 bytes at position 4 of a
    // 100-byte file overwrites them in place and keeps the size at 100.
    size_t end = size_t(file->position + count);
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, from, size_t(count));
    file->position += count;
    return count;
}

sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

std::vector<uint8_t> FlacBytes(const std::vector<uint8_t>& pcm, int sampleRate, int channels,
                               int bitsPerSample, std::string& error)
{
    // The initialiser is positional: length, seek, read, write, tell is the field order of
    // SF_VIRTUAL_IO.
    SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    // The library holds a pointer to this object until sf_close, so it must stay in place until
    // then.
    MemoryFile file;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | (bitsPerSample == 8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16);
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr) {
        // There is no handle to ask after a failed open, so the null handle fetches the library's
        // global error.
        error = std::string("cannot write FLAC: ") + sf_strerror(nullptr);
        return {};
    }
    // The library takes 16-bit values; an 8-bit sample is their top byte.
    const size_t sampleBytes = bitsPerSample == 8 ? 1 : 2;
    const size_t frameSamples = size_t(channels);
    // Whole frames only: bytes of an incomplete last frame are not written.
    const size_t frames = pcm.size() / (sampleBytes * frameSamples);
    constexpr size_t chunkFrames = 4096;
    std::vector<short> chunk(chunkFrames * frameSamples);
    bool failed = false;
    for (size_t first = 0; first < frames && !failed; first += chunkFrames) {
        size_t count = std::min(chunkFrames, frames - first);
        const uint8_t* at = pcm.data() + first * frameSamples * sampleBytes;
        // 8-bit example: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. For 16 bits the
        // low byte comes first, so 0x34 0x12 gives 0x1234.
        for (size_t i = 0; i < count * frameSamples; i++)
            chunk[i] = sampleBytes == 1 ? short((int(at[i]) - 128) * 256)
                                        : short(uint16_t(at[2 * i] | at[2 * i + 1] << 8));
        failed = sf_writef_short(sound, chunk.data(), sf_count_t(count)) != sf_count_t(count);
    }
    // The message has to be fetched before sf_close, which ends the handle's life.
    if (failed)
        error = std::string("cannot write FLAC: ") + sf_strerror(sound);
    // Closing runs even after a failed write, to release the handle, but the earlier message is
    // then kept. The bytes are complete only after a successful close.
    if (sf_close(sound) != 0 && !failed) {
        failed = true;
        error = "cannot write FLAC: the stream could not be finished";
    }
    if (failed)
        return {};
    return std::move(file.bytes);
}

}  // namespace encode
