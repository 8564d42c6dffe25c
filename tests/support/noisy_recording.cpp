// tests/support/noisy_recording.cpp
#include "support/noisy_recording.h"

#include <cmath>
#include <random>

namespace recordings {

// Builds test signals that repeat from run to run, as both the bytes and the noise come from
// seeded generators. The program is rendered to 16-bit samples, scaled to floats and then mixed
// with noise.
encode::TapeProgram NoisyProgram(size_t size, uint32_t seed)
{
    encode::TapeProgram program;
    program.name = encode::PetsciiName("NOISY");
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i++)
        program.data.push_back(uint8_t(random()));
    return program;
}

std::vector<float> NoisyRecording(const encode::TapeProgram& program, double snr, uint32_t seed, double speed)
{
    encode::EncodeSettings settings;
    settings.bitsPerSample = 16;
    settings.amplitude = 90;
    settings.zeroMicros /= speed;
    settings.oneMicros /= speed;
    std::vector<int16_t> pcm = encode::RenderSignal(encode::RecordingCycles({program}, settings), settings);
    std::vector<float> x(pcm.size());
    for (size_t i = 0; i < x.size(); i++)
        x[i] = float(pcm[i]) / 32768.0f;
    double sum = 0;
    // The recording needs at least 12000 samples.
    for (size_t i = 6000; i < 12000; i++)   // inside the pilot
        sum += double(x[i]) * x[i];
    std::mt19937 random(seed);
    // The pilot's RMS divided by 10^(snr/20): at 20 dB the noise has a tenth of that level.
    std::normal_distribution<double> noise(0, std::sqrt(sum / 6000) / std::pow(10.0, snr / 20));
    for (float& v : x)
        v = float(v + noise(random));
    return x;
}

} // namespace recordings
