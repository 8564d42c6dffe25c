// encode/tap_writer.cpp
#include "encode/tap_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace encode {

namespace {

constexpr uint32_t longestField = 0xFFFFFF;   // the most cycles 3 bytes hold

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// One pulse (or half wave) in versions 1 and 2: a byte of units where it
// fits, else 0 and the cycles in 3 bytes, as many times as it takes.
void PutPulse(std::vector<uint8_t>& out, double cycles, int version)
{
    long long units = std::llround(cycles / 8.0);
    if (units < 1)
        units = 1;
    if (units <= 255) {
        out.push_back(uint8_t(units));
        return;
    }
    if (version == 0) {
        out.push_back(0);
        return;
    }
    long long left = std::llround(cycles);
    while (left > 0) {
        uint32_t part = uint32_t(std::min<long long>(left, longestField));
        // A remainder too short for a long pulse joins the part before it.
        if (left - part > 0 && left - part < 256 * 8)
            part -= 256 * 8;
        out.push_back(0);
        out.push_back(uint8_t(part));
        out.push_back(uint8_t(part >> 8));
        out.push_back(uint8_t(part >> 16));
        left -= part;
    }
}

}  // namespace

std::vector<uint8_t> TapBytes(const std::vector<double>& pulseCycles, const TapSettings& settings)
{
    std::vector<uint8_t> out(20, 0);
    std::memcpy(out.data(), "C64-TAPE-RAW", 12);
    out[12] = uint8_t(settings.version);
    out[13] = 0;   // the machine: C64
    out[14] = settings.ntsc ? 1 : 0;
    for (double cycles : pulseCycles) {
        if (settings.version == 2) {
            // The halves share the pulse's own rounding, so that together
            // they are as long as the pulse in version 1.
            double units = std::max(1.0, std::round(cycles / 8.0));
            double first = units <= 255 ? std::floor(units / 2) * 8 : cycles / 2.0;
            double second = units <= 255 ? units * 8 - first : cycles - first;
            PutPulse(out, first, 2);
            PutPulse(out, second, 2);
        } else {
            PutPulse(out, cycles, settings.version);
        }
    }
    PutLe32(out, 16, uint32_t(out.size() - 20));
    return out;
}

std::vector<double> PulseCycles(const std::vector<Cycle>& cycles, int sampleRate, const TapSettings& settings)
{
    const double perSample = TapClock(settings) / sampleRate;
    std::vector<double> pulses;
    pulses.reserve(cycles.size());
    for (const Cycle& c : cycles) {
        if (c.length <= 0)
            continue;
        pulses.push_back(c.length * perSample);
    }
    return pulses;
}

std::vector<uint8_t> EncodeTapImage(const std::vector<TapeProgram>& programs, const EncodeSettings& settings,
                                    const TapSettings& tap)
{
    return TapBytes(PulseCycles(RecordingCycles(programs, settings), settings.sampleRate, tap), tap);
}

}  // namespace encode
