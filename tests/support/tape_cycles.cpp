// tests/support/tape_cycles.cpp
#include "support/tape_cycles.h"

#include "assessment/assessment.h"
#include "run/driver.h"
#include "core/session.h"
#include "input/sample_source.h"
#include "platform/console.h"
#include "support/run_program.h"

namespace {

// Turns bits into raw 8-bit wave samples, opens them as the session's sound file and captures the
// status lines shown meanwhile. ByteCycles goes through BitCycles, and CycleSamples renders the
// cycles for OpenSamples to write out. RecordStatusLines swaps the global console device for a
// copy with its own present hook, so the device to be wrapped must be installed first.
constexpr int lowLevel = 20;
constexpr int highLevel = 250;
constexpr int closingLevel = 96;

const ConsoleDevice* wrappedDevice = nullptr;
std::vector<std::string>* recordedLines = nullptr;

void RecordLine()
{
    int row = session.console.statusRow - 1;
    if (row >= 1 && recordedLines) {
        std::string text = RowText(row);
        // Only a repeat of the last recorded text is dropped: A, A, B, A is kept as A, B, A.
        if (recordedLines->empty() || recordedLines->back() != text)
            recordedLines->push_back(text);
    }
    if (wrappedDevice->present)
        wrappedDevice->present();
}

ConsoleDevice recordingDevice;

} // namespace

std::vector<uint8_t> CycleSamples(const std::vector<TestCycle>& cycles, int padding)
{
    std::vector<uint8_t> samples;
    for (const TestCycle& c : cycles) {
        // A default cycle of length 10 rises 66, 112, 158, 204, 250 and falls 150, 118, 85, 53,
        // 20.
        int crest = c.crest ? c.crest : (c.length <= 12 ? 150 : 200);
        int up = c.rise ? c.rise : c.length / 2;
        int down = c.length - up;
        for (int k = 1; k <= up; k++)
            samples.push_back(uint8_t(lowLevel + (highLevel - lowLevel) * k / up));
        // A fall of one sample holds just the crest; dividing by down - 1 would then divide by
        // zero.
        for (int k = 0; k < down; k++)
            samples.push_back(uint8_t(down > 1 ? crest - (crest - lowLevel) * k / (down - 1) : crest));
    }
    samples.push_back(closingLevel);
    samples.insert(samples.end(), size_t(padding), uint8_t(closingLevel));
    return samples;
}

std::vector<TestCycle> BitCycles(const std::vector<int>& bits)
{
    std::vector<TestCycle> cycles;
    // The zeros leave crest and rise to CycleSamples, which picks 150 for length 10 and 200 for
    // length 14, the levels UseTestCalibration sets.
    for (int bit : bits)
        cycles.push_back({bit ? 14 : 10, 0, 0});
    return cycles;
}

std::vector<TestCycle> ByteCycles(const std::vector<uint8_t>& bytes)
{
    std::vector<int> bits;
    for (uint8_t value : bytes)
        for (int b = 0; b < 8; b++)
            bits.push_back((value & BitMasks[b]) != 0);
    return BitCycles(bits);
}

std::vector<uint8_t> SyncBytes(uint8_t blockType) { return {9, 8, 7, 6, 5, 4, 3, 2, 1, blockType}; }

void Append(std::vector<TestCycle>& to, const std::vector<TestCycle>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void OpenSamples(const std::vector<uint8_t>& samples)
{
    WriteFileBytes("T.RAW", std::vector<unsigned char>(samples.begin(), samples.end()));
    session.sound.soundFileName = "T.RAW";
    OpenSource(session.sound.soundFile, session.sound.soundFileName);
    session.sound.soundFileSize = session.sound.sourceSize;
    SeekEven(0);
}

void UseTestCalibration()
{
    session.calibration.zeroLength = 10;
    session.calibration.oneLength = 14;
    session.calibration.zeroPeakLevel = 150;
    session.calibration.onePeakLevel = 200;
    DeriveThresholds(session.calibration);
}

void RecordStatusLines(std::vector<std::string>& into)
{
    // The old device is kept so that RecordLine can pass the call on. Wrapping the recording
    // device itself would make RecordLine call itself without end. The vector is held by pointer
    // and must outlive the recording.
    wrappedDevice = consoleDevice;
    recordingDevice = *consoleDevice;
    recordingDevice.present = RecordLine;
    recordedLines = &into;
    consoleDevice = &recordingDevice;
}
