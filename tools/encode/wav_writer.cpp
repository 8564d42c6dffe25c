// encode/wav_writer.cpp
#include "encode/wav_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace encode {

namespace {

// Only the low 16 bits of `value` are kept, low byte first: 44100 (0xAC44) becomes 44 AC. Put32
// relies on this order by passing its low half first.
void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A short id is filled up with spaces and a long one is cut, so the size field after it always
// starts 4 bytes on.
void PutId(std::vector<uint8_t>& out, const std::string& id)
{
    for (size_t i = 0; i < 4; i++)
        out.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}

void PutChunk(std::vector<uint8_t>& out, const WavChunk& chunk)
{
    PutId(out, chunk.id);
    // The size counts the body without its pad byte: a 3-byte body says 3 but takes 8 + 3 + 1 = 12
    // bytes.
    Put32(out, uint32_t(chunk.body.size()));
    out.insert(out.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2)
        out.push_back(0);
}

}  // namespace

WavLayout StandardLayout(int sampleRate, int channels, int bitsPerSample)
{
    WavLayout layout;
    layout.sampleRate = uint32_t(sampleRate);
    layout.channels = uint16_t(channels);
    layout.bitsPerSample = uint16_t(bitsPerSample);
    return layout;
}

std::vector<uint8_t> WavBytes(const WavLayout& layout, const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> out;
    out.reserve(samples.size() + 64);
    PutId(out, "RIFF");
    Put32(out, 0);  // filled in below
    PutId(out, "WAVE");
    for (const WavChunk& chunk : layout.beforeFmt)
        PutChunk(out, chunk);

    // Bits are rounded up to whole bytes per sample: 12-bit stereo gives 2 * (19 / 8) = 4 bytes a
    // frame, and at 44100 Hz a byte rate of 176400.
    uint32_t blockAlign = uint32_t(layout.channels) * ((layout.bitsPerSample + 7u) / 8u);
    PutId(out, "fmt ");
    Put32(out, layout.fmt18 ? 18 : 16);
    Put16(out, layout.formatTag);
    Put16(out, layout.channels);
    Put32(out, layout.sampleRate);
    Put32(out, layout.sampleRate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, layout.bitsPerSample);
    if (layout.fmt18)
        Put16(out, 0);

    for (const WavChunk& chunk : layout.afterFmt)
        PutChunk(out, chunk);
    PutId(out, "data");
    Put32(out, uint32_t(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());

    // The size can be known only now, with all chunks written. It leaves out the id and itself:
    // 100 sample bytes behind a 44-byte header give 144 - 8 = 136.
    uint32_t riffSize = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; i++)
        out[4 + i] = uint8_t(riffSize >> (8 * i));
    // Cutting comes last, so the size fields still claim the full length. A limit beyond the end
    // changes nothing.
    if (layout.truncateTo && *layout.truncateTo < out.size())
        out.resize(*layout.truncateTo);
    return out;
}

std::vector<uint8_t> PcmBytes(const std::vector<std::vector<int16_t>>& channels, int bitsPerSample)
{
    std::vector<uint8_t> out;
    if (channels.empty())
        return out;
    // The first channel sets the frame count for all, which is why they must be equally long.
    size_t frames = channels[0].size();
    out.reserve(frames * channels.size() * (bitsPerSample == 16 ? 2 : 1));
    for (size_t i = 0; i < frames; i++) {
        for (const std::vector<int16_t>& channel : channels) {
            int16_t sample = channel[i];
            if (bitsPerSample == 16) {
                out.push_back(uint8_t(uint16_t(sample)));
                out.push_back(uint8_t(uint16_t(sample) >> 8));
            } else {
                // The offset is added in 32 bits and before the division, so nothing overflows or
                // goes negative: -32768 gives 0, 0 gives 128, 32767 gives 255.
                out.push_back(uint8_t((int32_t(sample) + 32768) / 256));
            }
        }
    }
    return out;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    // The temporary name sits in the same directory, so that the rename
    // stays within one file system and replaces `path` in one step.
    std::string temporary = path + ".partial-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write() may take only part of the bytes, so each round goes on from `done`. Empty input
    // skips the loop and still yields an empty file.
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The message is built before close() and unlink(), which may change errno.
            error = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += size_t(written);
    }
    // Some file systems report a failed write only at close, so this is checked before the rename
    // can replace a good file.
    if (close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace encode
