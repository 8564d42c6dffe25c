// Plays a 16-bit PCM WAV file back at a speed that changes over time, as a
// worn tape deck does, and writes the result as a 16-bit PCM WAV file of the
// same rate and channel count. A helper of bench/degrade.sh.
//
//   degrade_warp IN.wav OUT.wav TERM...
//     sin:DEPTH:HZ:PHASE   speed 1 + DEPTH sin(2 pi HZ t + PHASE): wow, flutter
//     drift:FROM:TO        speed 1 + FROM at the start, 1 + TO at the end
//     dip:AT:LENGTH:DB     a smooth dip of the level: DB at its deepest, a
//                          raised cosine in dB LENGTH seconds long, starting
//                          at the fraction AT of the recording
//
// Depths are fractions (0.02 = 2 %). Samples between the input's samples
// come from a Lanczos kernel of eight taps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sound {
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;   // interleaved
};

// The top byte becomes a uint32_t before its shift, because a byte of 128 or more shifted by 24
// does not fit an int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Holds the whole file in memory and walks its chunks from offset 12. It succeeds at the first
// data chunk that follows a 16-bit format chunk; a data chunk before the format is passed over
// like an unknown one. On false, sound may already have its channel count and rate filled in.
bool ReadWav(const char* name, Sound& sound)
{
    FILE* f = std::fopen(name, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint8_t* chunk = bytes.data() + at;
        size_t size = Le32(chunk + 4);
        size_t body = at + 8;
        // A chunk that claims more bytes than the file has is cut at the file's end, so a
        // truncated recording still gives the samples it holds.
        size_t end = body + size > bytes.size() ? bytes.size() : body + size;
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            uint16_t tag = Le16(chunk + 8);
            sound.channels = Le16(chunk + 10);
            sound.rate = Le32(chunk + 12);
            uint16_t bits = Le16(chunk + 22);
            // Tag 1 is plain PCM and 0xFFFE the extensible format. A channel count of zero is
            // refused here because main divides by it.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || sound.channels == 0)
                return false;
            haveFormat = true;
        } else if (!std::memcmp(chunk, "data", 4) && haveFormat) {
            // Only whole pairs are taken: with body 44 and end 47 the loop reads bytes 44 and 45
            // and leaves byte 46.
            for (size_t i = body; i + 1 < end; i += 2)
                sound.samples.push_back(int16_t(Le16(bytes.data() + i)));
            return true;
        }
        // Chunks are padded to an even length that their size field leaves out: a body of 5 bytes
        // at offset 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return false;
}

void Put16(std::string& out, uint32_t v) { out += char(v & 0xFF); out += char(v >> 8 & 0xFF); }
void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xFFFF); Put16(out, v >> 16); }

bool WriteWav(const char* name, const Sound& sound)
{
    uint32_t dataBytes = uint32_t(sound.samples.size() * 2);
    std::string head = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk and 8 of the
    // data chunk's head make 36, then come the samples.
    Put32(head, 36 + dataBytes);
    head += "WAVEfmt ";
    Put32(head, 16);
    Put16(head, 1);
    Put16(head, sound.channels);
    Put32(head, sound.rate);
    Put32(head, sound.rate * sound.channels * 2);
    Put16(head, uint16_t(sound.channels * 2));
    Put16(head, 16);
    head += "data";
    Put32(head, dataBytes);
    FILE* f = std::fopen(name, "wb");
    if (!f)
        return false;
    std::string body;
    body.reserve(dataBytes);
    for (int16_t v : sound.samples)
        Put16(body, uint16_t(v));
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // The file is closed even after a short write, and the result of closing counts too, since
    // buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

enum class TermKind { sine, drift, dip };

struct Term {
    TermKind kind = TermKind::sine;
    double a = 0, b = 0, c = 0;   // sin: depth, Hz, phase; drift: from, to; dip: at, length, dB
};

bool ParseTerm(const char* text, Term& term)
{
    if (std::sscanf(text, "sin:%lf:%lf:%lf", &term.a, &term.b, &term.c) == 3)
        return true;
    term.kind = TermKind::dip;
    if (std::sscanf(text, "dip:%lf:%lf:%lf", &term.a, &term.b, &term.c) == 3)
        return term.b > 0;
    term.kind = TermKind::drift;
    return std::sscanf(text, "drift:%lf:%lf", &term.a, &term.b) == 2;
}

constexpr int taps = 4;          // on each side
constexpr int phases = 1024;     // kernel table resolution per sample

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: degrade_warp IN.wav OUT.wav sin:DEPTH:HZ:PHASE|drift:FROM:TO|dip:AT:LENGTH:DB...\n");
        return 2;
    }
    std::vector<Term> terms;
    for (int i = 3; i < argc; i++) {
        Term term;
        if (!ParseTerm(argv[i], term)) {
            std::fprintf(stderr, "degrade_warp: bad term %s\n", argv[i]);
            return 2;
        }
        terms.push_back(term);
    }
    Sound in;
    if (!ReadWav(argv[1], in)) {
        std::fprintf(stderr, "degrade_warp: cannot read %s as 16-bit PCM WAV\n", argv[1]);
        return 1;
    }
    const size_t frames = in.samples.size() / in.channels;
    const double seconds = double(frames) / in.rate;

    std::vector<double> kernel(size_t(phases + 1) * 2 * taps);
    for (int p = 0; p <= phases; p++) {
        double frac = double(p) / phases;
        for (int k = 0; k < 2 * taps; k++) {
            double x = (k - taps + 1) - frac;
            double w = 1.0;
            if (std::fabs(x) > 1e-12) {
                double px = M_PI * x;
                w = std::sin(px) / px * std::sin(px / taps) / (px / taps);
            }
            kernel[size_t(p) * 2 * taps + k] = std::fabs(x) >= taps ? 0.0 : w;
        }
    }

    Sound out;
    out.channels = in.channels;
    out.rate = in.rate;
    out.samples.reserve(in.samples.size() * 5 / 4);
    double position = 0;   // in input frames
    for (size_t n = 0; position < double(frames - 1); n++) {
        double t = double(n) / in.rate;
        double speed = 1.0;
        double gainDb = 0;
        for (const Term& term : terms) {
            if (term.kind == TermKind::drift) {
                speed += term.a + (term.b - term.a) * std::fmin(t / seconds, 1.0);
            } else if (term.kind == TermKind::sine) {
                speed += term.a * std::sin(2 * M_PI * term.b * t + term.c);
            } else {
                double into = (t - term.a * seconds) / term.b;
                if (into > 0 && into < 1)
                    gainDb += term.c * 0.5 * (1 - std::cos(2 * M_PI * into));
            }
        }
        const double gain = std::pow(10.0, gainDb / 20);
        if (speed < 0.05)
            speed = 0.05;
        long base = long(std::floor(position));
        int phase = int(std::lround((position - base) * phases));
        const double* w = &kernel[size_t(phase) * 2 * taps];
        for (int ch = 0; ch < in.channels; ch++) {
            double sum = 0;
            for (int k = 0; k < 2 * taps; k++) {
                long i = base - taps + 1 + k;
                if (i >= 0 && size_t(i) < frames)
                    sum += w[k] * in.samples[size_t(i) * in.channels + ch];
            }
            long v = std::lround(sum * gain);
            out.samples.push_back(int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v));
        }
        position += speed;
    }
    if (!WriteWav(argv[2], out)) {
        std::fprintf(stderr, "degrade_warp: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
