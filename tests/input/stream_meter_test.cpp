// The check that lets a run leave out the cycle meter: a stream is flat only
// where the meter would find no cycle in it, and any swing of the meter's
// size anywhere in it (however late, in either channel) keeps the meter.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/session.h"
#include "input/sample_source.h"
#include "input/stream_meter.h"
#include "support/fake_console.h"
#include "support/run_program.h"
#include "support/sound_files.h"

namespace {

struct FlatCase {
    const char* what;
    bool sixteenBit;
    bool stereo;
    int quiet;       // the swing of the quiet part, in samples' steps
    int burst;       // the swing of a few cycles in one channel; 0: none
    int channel;     // which channel holds them
    size_t at;       // the frame where they begin
    bool flat;
};

// Frames of a quiet stream around a centre, with a burst of square cycles.
std::vector<uint8_t> Stream(const FlatCase& c, size_t frames)
{
    std::vector<uint8_t> bytes;
    const int channels = c.stereo ? 2 : 1;
    for (size_t f = 0; f < frames; f++) {
        for (int ch = 0; ch < channels; ch++) {
            int v = (f * 7 + size_t(ch)) % 3 == 0 ? c.quiet : 0;
            if (c.burst > 0 && ch == c.channel && f >= c.at && f < c.at + 40)
                v = (f - c.at) % 10 < 5 ? c.burst : 0;
            if (c.sixteenBit) {
                const int16_t s = int16_t(1000 + v);
                bytes.push_back(uint8_t(s & 0xFF));
                bytes.push_back(uint8_t(uint16_t(s) >> 8));
            } else {
                bytes.push_back(uint8_t(100 + v));
            }
        }
    }
    return bytes;
}

void CountPulses(CycleMeter& meter, void* context)
{
    *static_cast<size_t*>(context) += meter.pulses.size();
    meter.pulses.clear();
}

class StreamMeterTest : public ::testing::Test {
protected:
    void SetUp() override { UseFakeConsole(); }
    void TearDown() override { CloseFile(session.sound.soundFile); }
    TempDirectory dir;
};

TEST_F(StreamMeterTest, FlatOnlyWhereTheMeterFindsNoCycle)
{
    // The meter's least swing is 10 levels of 8 bits: 2560 steps of 16.
    const size_t frames = 3 * sourceBufferSize + 5;
    const FlatCase cases[] = {
        {"16-bit stereo, dither about an offset", true, true, 1, 0, 0, 0, true},
        {"16-bit stereo, just under the least swing", true, true, 2559, 0, 0, 0, true},
        {"16-bit stereo, a burst in the right channel at the end", true, true, 1, 6000, 1, frames - 45, false},
        {"16-bit stereo, a burst in the left channel at the start", true, true, 1, 6000, 0, 3, false},
        {"16-bit mono, a burst in the middle", true, false, 2, 3000, 0, frames / 2, false},
        {"8-bit mono, quiet", false, false, 9, 0, 0, 0, true},
        {"8-bit stereo, a burst in a later block", false, true, 3, 25, 1, 2 * sourceBufferSize + 11, false},
    };
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(c.what);
        CloseFile(session.sound.soundFile);
        OpenSoundFile("TAPE.RAW", Stream(c, frames));
        session.sound.sixteenBit = c.sixteenBit;
        session.sound.stereo = c.stereo;
        SeekEven(0);
        EXPECT_EQ(c.flat, StreamMakesNoCycle());
        // Where it says flat, the meter gives no more than the pulses before
        // the first trough and after the last, and so no run of cycles;
        // where it does not, these bursts make cycles.
        size_t pulses = 0;
        MeterStream(CountPulses, &pulses);
        EXPECT_EQ(c.flat, pulses <= 2) << pulses;
    }
}

} // namespace
