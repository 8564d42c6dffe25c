// tests/encode/tape_reader.h
// A small, independent reader of fast-save recordings for the encoder's
// tests: it follows the slope of 8-bit samples, measures cycles from trough
// to trough, turns them into bits, finds blocks by their sync sequence and
// reads header and data. It knows nothing of how the encoder builds cycles.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapetest {

struct ReadCycle {
    int64_t length = 0;   // samples from the trough before to the trough that closes it
    int crest = 0;        // level of the first sample of the fall after the crest
    int crests = 0;       // crests seen in the cycle; 1 in a clean one
    int flats = 0;        // steps too small to set a direction; 0 in a clean one
    int64_t start = 0;    // sample index of the rise that showed the opening trough
};

struct CycleRead {
    std::vector<ReadCycle> cycles;
    int64_t firstTrough = -1;   // sample index where the first cycle starts
    int ignoredTroughs = 0;     // troughs that did not close a cycle
};

// A step of more than `threshold` levels sets the direction: 'a' rising,
// 'd' falling. A turn a->d is a crest, recorded with the level of the
// first falling sample; a turn d->a is a trough. A cycle ends at a trough
// after a recorded crest (level 0 is none) that is more than minLength
// samples after the cycle's start.
inline CycleRead ReadCycles(const std::vector<uint8_t>& samples, double minLength, int threshold = 0)
{
    CycleRead read;
    char direction = 0;
    int crest = 0;
    int crests = 0;
    int flats = 0;
    int64_t start = -1;
    for (size_t i = 1; i < samples.size(); i++) {
        int step = int(samples[i]) - int(samples[i - 1]);
        char now = step > threshold ? 'a' : step < -threshold ? 'd' : direction;
        if (std::abs(step) <= threshold)
            flats++;
        if (direction == 'a' && now == 'd') {
            crest = samples[i];
            crests++;
        }
        if (direction == 'd' && now == 'a') {
            int64_t at = int64_t(i);
            if (start < 0) {
                start = at;
                read.firstTrough = at;
                crest = 0;
                crests = 0;
                flats = 0;
            } else if (crest > 0 && double(at - start) > minLength) {
                read.cycles.push_back({at - start, crest, crests, flats, start});
                start = at;
                crest = 0;
                crests = 0;
                flats = 0;
            } else {
                read.ignoredTroughs++;
            }
        }
        direction = now;
    }
    return read;
}

struct ReadProgram {
    uint16_t begin = 0;
    uint16_t end = 0;
    uint8_t spare = 0;
    std::array<uint8_t, 16> name{};
    std::vector<uint8_t> data;
    bool complete = false;        // all data bytes and the checksum were there
    bool checksumOk = false;
    size_t headerBit = 0;         // bit index of the first header byte
    size_t dataBit = 0;           // bit index of the first data byte

    std::string Name() const { return std::string(name.begin(), name.end()); }
};

struct TapeRead {
    std::vector<uint8_t> bits;    // one per cycle
    std::vector<ReadProgram> programs;
};

// A cycle at least the midpoint long is a 1, shorter a 0; one within half
// a sample of the midpoint is decided by its crest: nearer the mean crest
// of the clear ones or of the clear zeros.
inline std::vector<uint8_t> Bits(const std::vector<ReadCycle>& cycles, double zeroLength, double oneLength)
{
    double mid = (zeroLength + oneLength) / 2;
    double crestSum[2] = {0, 0};
    int crestCount[2] = {0, 0};
    for (const ReadCycle& c : cycles) {
        double length = double(c.length);
        if (length > 2 * oneLength || std::abs(length - mid) <= 0.5)
            continue;
        int bit = length >= mid ? 1 : 0;
        crestSum[bit] += c.crest;
        crestCount[bit]++;
    }
    double zeroCrest = crestCount[0] ? crestSum[0] / crestCount[0] : 0;
    double oneCrest = crestCount[1] ? crestSum[1] / crestCount[1] : 255;
    std::vector<uint8_t> bits;
    bits.reserve(cycles.size());
    for (const ReadCycle& c : cycles) {
        double length = double(c.length);
        if (std::abs(length - mid) <= 0.5)
            bits.push_back(std::abs(c.crest - oneCrest) < std::abs(c.crest - zeroCrest) ? 1 : 0);
        else
            bits.push_back(length >= mid ? 1 : 0);
    }
    return bits;
}

inline int ByteAt(const std::vector<uint8_t>& bits, size_t at)
{
    if (at + 8 > bits.size())
        return -1;
    int value = 0;
    for (size_t i = 0; i < 8; i++)
        value = value << 1 | bits[at + i];
    return value;
}

// The bit index just behind the next sync sequence 9..1 followed by `type`,
// searched from `from` by sliding an 80-bit window one bit at a time.
inline std::optional<size_t> FindBlock(const std::vector<uint8_t>& bits, size_t from, int type)
{
    for (size_t at = from; at + 80 <= bits.size(); at++) {
        bool match = true;
        for (int k = 0; k < 9 && match; k++)
            match = ByteAt(bits, at + 8 * size_t(k)) == 9 - k;
        if (match && ByteAt(bits, at + 72) == type)
            return at + 80;
    }
    return std::nullopt;
}

inline TapeRead ReadTape(const std::vector<ReadCycle>& cycles, double zeroLength, double oneLength)
{
    TapeRead tape;
    tape.bits = Bits(cycles, zeroLength, oneLength);
    const std::vector<uint8_t>& bits = tape.bits;
    size_t cursor = 0;
    while (true) {
        std::optional<size_t> header = FindBlock(bits, cursor, 1);
        if (!header)
            break;
        ReadProgram p;
        p.headerBit = *header;
        int fields[21];
        for (size_t k = 0; k < 21; k++)
            fields[k] = ByteAt(bits, *header + 8 * k);
        if (fields[20] < 0)
            break;
        p.begin = uint16_t(fields[0] | fields[1] << 8);
        p.end = uint16_t(fields[2] | fields[3] << 8);
        p.spare = uint8_t(fields[4]);
        for (size_t k = 0; k < 16; k++)
            p.name[k] = uint8_t(fields[5 + k]);
        std::optional<size_t> data = FindBlock(bits, *header + 8 * 21, 0);
        if (!data) {
            tape.programs.push_back(p);
            break;
        }
        p.dataBit = *data;
        size_t size = uint16_t(p.end - p.begin);
        uint8_t sum = 0;
        size_t at = *data;
        for (size_t k = 0; k < size; k++, at += 8) {
            int b = ByteAt(bits, at);
            if (b < 0)
                break;
            p.data.push_back(uint8_t(b));
            sum ^= uint8_t(b);
        }
        int checksum = p.data.size() == size ? ByteAt(bits, at) : -1;
        p.complete = checksum >= 0;
        p.checksumOk = checksum == sum;
        tape.programs.push_back(p);
        if (!p.complete)
            break;
        cursor = at + 8;
    }
    return tape;
}

// The channels of a PCM WAV file as the 8-bit levels a reader sees; empty
// if the file is not one this reader understands.
struct WavRead {
    int rate = 0;
    int bits = 0;
    std::vector<std::vector<uint8_t>> channels;
};

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int count)
{
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; i--)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

inline WavRead ReadWav(const std::vector<uint8_t>& file)
{
    WavRead wav;
    if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF" ||
        std::string(file.begin() + 8, file.begin() + 12) != "WAVE")
        return wav;
    int channelCount = 0;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        std::string id(file.begin() + long(at), file.begin() + long(at) + 4);
        size_t size = Le(file, at + 4, 4);
        size_t body = at + 8;
        if (id == "fmt ") {
            channelCount = int(Le(file, body + 2, 2));
            wav.rate = int(Le(file, body + 4, 4));
            wav.bits = int(Le(file, body + 14, 2));
        } else if (id == "data" && channelCount > 0) {
            size_t width = wav.bits == 16 ? 2 : 1;
            size_t frames = std::min(size, file.size() - body) / (width * size_t(channelCount));
            wav.channels.assign(size_t(channelCount), std::vector<uint8_t>(frames));
            for (size_t f = 0; f < frames; f++) {
                for (size_t c = 0; c < size_t(channelCount); c++) {
                    size_t p = body + (f * size_t(channelCount) + c) * width;
                    wav.channels[c][f] = width == 1 ? file[p]
                                                    : uint8_t((int32_t(int16_t(Le(file, p, 2))) + 32768) / 256);
                }
            }
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

}  // namespace tapetest
