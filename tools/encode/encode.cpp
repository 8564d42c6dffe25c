// encode/encode.cpp
#include "encode/encode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "encode/wav_writer.h"

namespace encode {

namespace {

constexpr uint8_t syncBytes[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr uint8_t headerType = 1;
constexpr uint8_t dataType = 0;
constexpr int shortestCycle = 3;   // trough, peak, one falling sample
constexpr int longestCycle = 1 << 20;

// from + span * t, rounded once. Written as a fused multiply-add so that no
// compiler can choose between one rounding and two: a build that contracts
// a * b + c into an FMA instruction and one that does not would otherwise
// put a few samples on different levels.
double Lerp(double from, int span, double t) { return std::fma(double(span), t, from); }

// A monotone ramp from 0 at x = 0 to 1 at x = 1: half a cosine, or a steep
// tanh step for the softened square, whose flat parts sit at the ends.
double Ramp(Shape shape, double x)
{
    if (shape == Shape::sine)
        return (1.0 - std::cos(std::numbers::pi * x)) / 2.0;
    constexpr double steepness = 4.0;
    return 0.5 + 0.5 * std::tanh(steepness * (2.0 * x - 1.0)) / std::tanh(steepness);
}

int TroughLevel(const EncodeSettings& s) { return int(std::floor(128.0 + s.dcOffset - s.amplitude)); }
int PeakLevel(const EncodeSettings& s) { return int(std::floor(128.0 + s.dcOffset + s.amplitude)); }
double SamplesFor(const EncodeSettings& s, double micros) { return s.sampleRate * micros / 1e6; }

Cycle SilenceFor(const EncodeSettings& s, double ms)
{
    Cycle c;
    c.length = s.sampleRate * ms / 1000.0;
    c.silence = true;
    return c;
}

// Builds the samples of one channel. Levels are integers 0..255 as a
// reader sees them; a level l stands for the real value l + 0.5, and the
// position inside the level becomes the low byte of the 16-bit sample.
struct Renderer {
    const EncodeSettings& settings;
    std::vector<int16_t> out;
    uint64_t noiseState;
    int baseTrough;
    int basePeak;
    double centre;
    int trough;               // level of the trough that starts the next cycle
    bool afterCycle = false;  // the last cycle's closing trough is not yet written
    double position = 0;      // ideal running position, in samples
    int64_t origin = 0;       // samples written before position 0

    explicit Renderer(const EncodeSettings& s)
        : settings(s), noiseState(s.noiseSeed), baseTrough(TroughLevel(s)), basePeak(PeakLevel(s)),
          centre(128.0 + s.dcOffset), trough(baseTrough)
    {
    }

    double NextNoise()  // uniform in [-1, 1), the same on every platform
    {
        uint64_t z = (noiseState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    }

    void Emit(int level, int fine)
    {
        level = std::max(0, std::min(255, level));
        int32_t value = (level - 128) * 256 + fine;
        if (settings.noise > 0)
            value += int32_t(std::lround(settings.noise * 256.0 * NextNoise()));
        value = std::max<int32_t>(-32768, std::min<int32_t>(32767, value));
        if (settings.invert)
            value = -1 - value;
        out.push_back(int16_t(value));
    }

    void EmitReal(double real)
    {
        double level = std::floor(real);
        Emit(int(level), std::min(255, int((real - level) * 256.0)));
    }

    // The level of the real value `ideal`, kept within lo..hi. The bounds
    // move by `minStep` levels per sample; the ramps are S-shaped, so where
    // a ramp is flatter than that it lies beyond a bound and the bound takes
    // over: consecutive levels always differ by at least minStep.
    void EmitWithin(double ideal, int lo, int hi)
    {
        int level = int(std::floor(ideal));
        int fine = std::min(255, int((ideal - std::floor(ideal)) * 256.0));
        int bounded = std::max(lo, std::min(hi, level));
        Emit(bounded, bounded == level ? fine : 128);
    }

    // The crest level of a cycle meant to last `length` samples: the shape's
    // level one sample after the peak of the cycle that length rounds to,
    // rising from the usual trough. It depends on nothing else, so a cycle
    // stretched or shrunk by a sample to keep the average timing, or one
    // after a lowered trough, shows the same crest as every other cycle of
    // its bit.
    int ShapeCrest(double length) const
    {
        const int step = settings.minStep;
        int64_t normal = length > shortestCycle ? std::llround(std::min(length, double(longestCycle))) : shortestCycle;
        int peak = int(std::min<int64_t>(255, std::max<int64_t>(basePeak, baseTrough + step * (normal / 2))));
        double x = std::min(1.0, 2.0 / std::max(2.0, length));
        double ideal = Lerp(baseTrough + 0.5, peak - baseTrough, 1.0 - Ramp(settings.shape, x));
        return std::max(1, std::min(peak - step, int(std::floor(ideal))));
    }

    // Samples 0..n-1 of one cycle: the trough at 0, a rise to the peak at
    // c, then a fall whose first sample carries the crest level (-1: the
    // shape's level for `length`), staying above the next trough, which is
    // sample 0 of what follows.
    void EmitCycle(int n, int crestLevel, double length)
    {
        const int step = settings.minStep;
        int start = trough;
        if (crestLevel < 0)
            crestLevel = ShapeCrest(length);
        int crest = std::max(1, std::min(255 - step, crestLevel));
        // The fall after the crest needs `step` levels per sample above the
        // next trough: move the peak later if it must, then lower the next
        // trough (a crest below `step` gets a smaller last step to level 0).
        // A very long cycle with a very low crest may not fit below 255.
        int c = std::min(n - 2, std::max(n / 2, n - 1 - crest / step));
        int next = std::max(0, std::min(baseTrough, crest - step * (n - c - 1)));
        int peak = std::max({basePeak, crest + step, start + step * c});
        peak = std::min(peak, 255);

        Shape shape = settings.shape;
        Emit(start, 128);
        for (int j = 1; j <= c; j++) {
            double ideal = Lerp(start + 0.5, peak - start, Ramp(shape, double(j) / c));
            EmitWithin(ideal, start + step * j, peak - step * (c - j));
        }
        Emit(crest, 128);
        for (int j = c + 2; j < n; j++) {
            double x = double(j - c - 1) / (n - c - 1);
            double ideal = Lerp(next + 0.5, crest - next, 1.0 - Ramp(shape, x));
            EmitWithin(ideal, next + step * (n - j), crest - step * (j - c - 1));
        }
        trough = next;
        afterCycle = true;
    }

    void CloseCycle()
    {
        if (afterCycle) {
            Emit(trough, 128);
            afterCycle = false;
        }
    }

    void Add(const Cycle& cycle)
    {
        if (out.empty() && !cycle.silence) {
            // A leading cycle's trough needs a fall into it to be seen.
            EmitReal(centre);
            origin = 1;
        }
        position += std::max(0.0, cycle.length);
        int64_t end = std::llround(position) + origin;
        if (cycle.silence) {
            CloseCycle();
            while (int64_t(out.size()) < end)
                EmitReal(centre);
            return;
        }
        int64_t n = std::max<int64_t>(shortestCycle, end - int64_t(out.size()));
        EmitCycle(int(std::min<int64_t>(n, longestCycle)), cycle.crestLevel, cycle.length);
    }

    void Finish(size_t padTo)
    {
        if (afterCycle) {
            CloseCycle();
            EmitReal(centre);  // the rise after the trough that lets a reader see it
        }
        while (out.size() < padTo)
            EmitReal(centre);
    }
};

std::vector<int16_t> RenderChannel(const std::vector<Cycle>& cycles, const EncodeSettings& settings,
                                   size_t padTo)
{
    Renderer renderer(settings);
    double total = 0;
    for (const Cycle& c : cycles)
        total += std::max(0.0, c.length);
    renderer.out.reserve(size_t(total) + 16);
    for (const Cycle& c : cycles)
        renderer.Add(c);
    renderer.Finish(padTo);
    return std::move(renderer.out);
}

void AppendBlockStart(std::vector<Cycle>& out, int pilotBytes, uint8_t type, const EncodeSettings& s)
{
    for (int i = 0; i < pilotBytes; i++)
        AppendByteCycles(out, s.pilotByte, s);
    for (uint8_t b : syncBytes)
        AppendByteCycles(out, b, s);
    AppendByteCycles(out, type, s);
}

constexpr int romHeaderBytes = 192;
constexpr int romDataFileBlock = 191;    // data file bytes in one type-2 block
constexpr int romGapPulses = 79;         // short pulses between the two copies
constexpr int romTrailerPulses = 78;
constexpr double romUnitCycles = 8;
constexpr double romPalClock = 985248;

// Deterministic jitter of the ROM pulses, the same on every platform.
struct RomJitter {
    uint64_t state;
    double Next()   // uniform in [-1, 1)
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    }
};

struct RomWriter {
    std::vector<Cycle>& out;
    const EncodeSettings& settings;
    RomJitter jitter;

    void Pulse(int pulseClass)
    {
        Cycle c = RomPulse(pulseClass, settings);
        if (settings.romJitterUnits > 0) {
            double units = settings.romJitterUnits * jitter.Next();
            c.length += units * romUnitCycles / romPalClock * settings.sampleRate / settings.romSpeed;
        }
        out.push_back(c);
    }
    void Pair(bool one)
    {
        Pulse(one ? 1 : 0);
        Pulse(one ? 0 : 1);
    }
    void Byte(uint8_t value, const RomFault* fault)
    {
        const uint8_t original = value;
        if (fault && !fault->lose)
            value ^= fault->flip;   // bits wrong; the check bit stays that of the true byte
        uint8_t check = 1;
        Pulse(2);
        Pulse(1);
        for (int bit = 0; bit < 8; bit++) {
            bool one = (value >> bit) & 1;
            if (fault && fault->lose) {
                Pulse(0);
                Pulse(0);
            } else {
                Pair(one);
            }
        }
        for (int bit = 0; bit < 8; bit++)
            check ^= (original >> bit) & 1;
        if (fault && fault->lose) {
            Pulse(0);
            Pulse(0);
        } else {
            Pair(check != 0);
        }
    }
    void Shorts(int count)
    {
        for (int i = 0; i < count; i++)
            Pulse(0);
    }
    // One block, both copies; `faults` of this block only.
    void Block(const std::vector<uint8_t>& payload, int leader, const std::vector<const RomFault*>& faults)
    {
        uint8_t checksum = 0;
        for (uint8_t b : payload)
            checksum ^= b;
        Shorts(leader);
        for (int copy = 1; copy <= 2; copy++) {
            if (copy == 2)
                Shorts(romGapPulses);
            for (uint8_t count = 9; count >= 1; count--)
                Byte(uint8_t(copy == 1 ? 0x80 | count : count), nullptr);
            for (size_t i = 0; i <= payload.size(); i++) {
                const RomFault* fault = nullptr;
                for (const RomFault* f : faults)
                    if (f->copy == copy && f->byteIndex == i)
                        fault = f;
                Byte(i < payload.size() ? payload[i] : checksum, fault);
            }
            Pulse(2);
            Pulse(0);
        }
        Shorts(romTrailerPulses);
    }
};

}  // namespace

Cycle RomPulse(int pulseClass, const EncodeSettings& s)
{
    const double units[3] = {s.romShortUnits, s.romMediumUnits, s.romLongUnits};
    Cycle c;
    c.length = units[std::max(0, std::min(2, pulseClass))] * romUnitCycles / romPalClock * s.sampleRate / s.romSpeed;
    return c;
}

void AppendRomProgramCycles(std::vector<Cycle>& out, const TapeProgram& program, const EncodeSettings& s)
{
    RomWriter writer{out, s, RomJitter{s.noiseSeed * 0x2545F4914F6CDD1Dull + program.data.size()}};
    std::vector<const RomFault*> headerFaults, dataFaults;
    for (const RomFault& f : program.romFaults)
        (f.header ? headerFaults : dataFaults).push_back(&f);
    uint8_t type = program.romType != 0 ? program.romType : program.loadAddress == 0x0801 ? 1 : 3;
    uint16_t end = uint16_t(program.loadAddress + program.data.size());
    std::vector<uint8_t> header(romHeaderBytes, ' ');
    header[0] = type;
    header[1] = uint8_t(program.loadAddress);
    header[2] = uint8_t(program.loadAddress >> 8);
    header[3] = uint8_t(end);
    header[4] = uint8_t(end >> 8);
    std::copy(program.name.begin(), program.name.end(), header.begin() + 5);
    writer.Block(header, s.romHeaderLeader, headerFaults);
    if (type == 4) {
        // A data file: its bytes in blocks behind their type byte, the last
        // one padded with zeros.
        for (size_t at = 0; at < program.data.size(); at += romDataFileBlock) {
            std::vector<uint8_t> block(romHeaderBytes, 0);
            block[0] = 2;
            size_t n = std::min<size_t>(romDataFileBlock, program.data.size() - at);
            std::copy(program.data.begin() + long(at), program.data.begin() + long(at + n), block.begin() + 1);
            writer.Block(block, s.romDataLeader, at == 0 ? dataFaults : std::vector<const RomFault*>{});
        }
        return;
    }
    if (type == 5)
        return;
    writer.Block(program.data, s.romDataLeader, dataFaults);
}

std::string CheckSettings(const EncodeSettings& s)
{
    if (s.sampleRate < 8000 || s.sampleRate > 384000)
        return "sample rate must be 8000..384000 Hz";
    if (s.bitsPerSample != 8 && s.bitsPerSample != 16)
        return "bits per sample must be 8 or 16";
    if (s.channels != 1 && s.channels != 2)
        return "channels must be 1 or 2";
    if (!(s.amplitude >= 1 && s.amplitude <= 127))
        return "amplitude must be 1..127 levels";
    if (!(s.dcOffset >= -127 && s.dcOffset <= 127))
        return "DC offset must be -127..127 levels";
    if (TroughLevel(s) < 0 || PeakLevel(s) > 255)
        return "amplitude and DC offset together leave the 8-bit range 0..255";
    if (!(s.noise >= 0 && s.noise <= 64))
        return "noise must be 0..64 levels";
    if (!(s.zeroMicros > 0 && s.oneMicros <= 100000 && s.oneMicros > s.zeroMicros))
        return "bit lengths must satisfy 0 < --zero-us < --one-us <= 100000";
    if (SamplesFor(s, s.zeroMicros) < 4)
        return "a 0 bit (--zero-us) must last at least 4 samples at this sample rate";
    if (s.minStep < 1 || s.minStep > 16)
        return "the smallest step must be 1..16 levels";
    if (s.amplitude < s.minStep)
        return "amplitude must be at least the smallest step (--min-step)";
    if (TroughLevel(s) + s.minStep * (int(std::ceil(SamplesFor(s, s.oneMicros))) / 2 + 1) > 255)
        return "a 1 bit (--one-us) is too long at this rate to move --min-step levels per sample";
    if (s.pilotBytes < 0 || s.dataPilotBytes < 0 || s.trailerBytes < 0 || s.pilotBytes > 1000000 ||
        s.dataPilotBytes > 1000000 || s.trailerBytes > 1000000)
        return "pilot lengths must be 0..1000000 bytes";
    if (!(s.leadMs >= 0 && s.gapMs >= 0 && s.tailMs >= 0 && s.leadMs <= 600000 && s.gapMs <= 600000 &&
          s.tailMs <= 600000))
        return "silences must be 0..600000 ms";
    if (s.headerLength < headerFieldBytes || s.headerLength > 65535)
        return "header length must be 21..65535 bytes";
    if (s.romHeaderLeader < 0 || s.romDataLeader < 0 || s.romHeaderLeader > 1000000 || s.romDataLeader > 1000000)
        return "ROM leaders must be 0..1000000 pulses";
    if (!(s.romSpeed >= 0.5 && s.romSpeed <= 2))
        return "the ROM speed must be 0.5..2";
    if (!(s.romJitterUnits >= 0 && s.romJitterUnits <= 8))
        return "the ROM jitter must be 0..8 units";
    if (s.raw && (s.bitsPerSample != 8 || s.channels != 1))
        return "raw output is unsigned 8-bit mono";
    return "";
}

std::array<uint8_t, nameLength> PetsciiName(std::string_view text)
{
    std::array<uint8_t, nameLength> name;
    name.fill(' ');
    for (size_t i = 0; i < text.size() && i < name.size(); i++) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<unsigned char>(ch - 'a' + 'A');
        name[i] = ch >= 32 && ch <= 95 ? ch : '?';
    }
    return name;
}

bool IsPetsciiText(std::string_view text)
{
    for (char c : text) {
        unsigned char ch = static_cast<unsigned char>(c);
        if (!((ch >= 32 && ch <= 95) || (ch >= 'a' && ch <= 'z')))
            return false;
    }
    return true;
}

std::optional<TapeProgram> ProgramFromPrg(const std::vector<uint8_t>& file)
{
    if (file.size() < 2)
        return std::nullopt;
    TapeProgram program;
    program.loadAddress = uint16_t(file[0] | file[1] << 8);
    program.data.assign(file.begin() + 2, file.end());
    return program;
}

Cycle BitCycle(bool one, const EncodeSettings& settings)
{
    Cycle c;
    c.length = SamplesFor(settings, one ? settings.oneMicros : settings.zeroMicros);
    return c;
}

void AppendByteCycles(std::vector<Cycle>& out, uint8_t value, const EncodeSettings& settings)
{
    Cycle zero = BitCycle(false, settings);
    Cycle one = BitCycle(true, settings);
    for (int bit = 7; bit >= 0; bit--)
        out.push_back((value >> bit) & 1 ? one : zero);
}

bool AppendProgramCycles(std::vector<Cycle>& out, const TapeProgram& program, const EncodeSettings& s)
{
    AppendBlockStart(out, s.pilotBytes, headerType, s);
    uint16_t end = uint16_t(program.loadAddress + program.data.size());
    AppendByteCycles(out, uint8_t(program.loadAddress), s);
    AppendByteCycles(out, uint8_t(program.loadAddress >> 8), s);
    AppendByteCycles(out, uint8_t(end), s);
    AppendByteCycles(out, uint8_t(end >> 8), s);
    AppendByteCycles(out, program.headerSpare, s);
    for (uint8_t b : program.name)
        AppendByteCycles(out, b, s);
    for (int i = headerFieldBytes; i < s.headerLength; i++)
        AppendByteCycles(out, ' ', s);

    AppendBlockStart(out, s.dataPilotBytes, dataType, s);
    size_t blockStart = out.size();
    uint8_t checksum = 0;
    for (uint8_t b : program.data)
        checksum ^= b;
    if (program.checksum)
        checksum = *program.checksum;
    size_t blockBytes = program.data.size() + 1;
    size_t written = program.cutAfter ? std::min(*program.cutAfter, blockBytes) : blockBytes;
    for (size_t i = 0; i < written; i++)
        AppendByteCycles(out, i < program.data.size() ? program.data[i] : checksum, s);
    for (const BitOverride& o : program.overrides) {
        if (o.byteIndex < written && o.bit >= 0 && o.bit < 8)
            out[blockStart + 8 * o.byteIndex + size_t(o.bit)] = o.cycle;
    }
    if (program.cutAfter && *program.cutAfter <= blockBytes)
        return false;
    for (int i = 0; i < s.trailerBytes; i++)
        AppendByteCycles(out, s.pilotByte, s);
    return true;
}

std::vector<Cycle> RecordingCycles(const std::vector<TapeProgram>& programs, const EncodeSettings& s)
{
    std::vector<Cycle> cycles;
    if (s.leadMs > 0)
        cycles.push_back(SilenceFor(s, s.leadMs));
    for (size_t i = 0; i < programs.size(); i++) {
        if (i > 0 && s.gapMs > 0)
            cycles.push_back(SilenceFor(s, s.gapMs));
        if (programs[i].format == TapeFormat::rom)
            AppendRomProgramCycles(cycles, programs[i], s);
        else if (!AppendProgramCycles(cycles, programs[i], s))
            return cycles;
    }
    if (s.tailMs > 0)
        cycles.push_back(SilenceFor(s, s.tailMs));
    return cycles;
}

std::vector<int16_t> RenderSignal(const std::vector<Cycle>& cycles, const EncodeSettings& settings)
{
    return RenderChannel(cycles, settings, 0);
}

std::vector<int16_t> RenderExactSine(const std::vector<Cycle>& cycles, const EncodeSettings& settings)
{
    const double amplitude = settings.amplitude * 256.0;
    const double centre = settings.dcOffset * 256.0;
    std::vector<int16_t> out;
    double start = 0;
    auto put = [&](double value) {
        long v = std::lround(centre + value);
        out.push_back(int16_t(std::max(-32768L, std::min(32767L, v))));
    };
    for (const Cycle& c : cycles) {
        double length = std::max(0.0, c.length);
        double end = start + length;
        for (double n = double(out.size()); n < end; n = double(out.size()))
            put(c.silence ? 0.0 : -amplitude * std::cos(2 * std::numbers::pi * (n - start) / length));
        start = end;
    }
    put(0.0);
    return out;
}

std::vector<uint8_t> RenderLevels(const std::vector<Cycle>& cycles, const EncodeSettings& settings)
{
    std::vector<int16_t> signal = RenderSignal(cycles, settings);
    std::vector<uint8_t> levels(signal.size());
    std::transform(signal.begin(), signal.end(), levels.begin(), ReaderLevel);
    return levels;
}

std::vector<uint8_t> RecordingPcm(const std::vector<TapeProgram>& left,
                                  const std::vector<TapeProgram>* right,
                                  const EncodeSettings& settings)
{
    std::vector<Cycle> leftCycles = RecordingCycles(left, settings);
    std::vector<std::vector<int16_t>> channels;
    channels.push_back(RenderSignal(leftCycles, settings));
    if (settings.channels == 2) {
        if (right) {
            EncodeSettings other = settings;
            other.noiseSeed = settings.noiseSeed + 1;   // independent noise on each channel
            std::vector<Cycle> rightCycles = RecordingCycles(*right, other);
            channels.push_back(RenderChannel(rightCycles, other, channels[0].size()));
            if (channels[0].size() < channels[1].size())
                channels[0] = RenderChannel(leftCycles, settings, channels[1].size());
        } else {
            channels.push_back(channels[0]);
        }
    }
    return PcmBytes(channels, settings.bitsPerSample);
}

std::vector<uint8_t> EncodeRecording(const std::vector<TapeProgram>& left,
                                     const std::vector<TapeProgram>* right,
                                     const EncodeSettings& settings)
{
    std::vector<uint8_t> pcm = RecordingPcm(left, right, settings);
    if (settings.raw)
        return pcm;
    return WavBytes(StandardLayout(settings.sampleRate, settings.channels, settings.bitsPerSample), pcm);
}

}  // namespace encode
