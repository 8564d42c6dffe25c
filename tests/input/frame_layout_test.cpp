// The frame reader: every layout, channel choice and polarity, in 8-bit
// samples and in floating point, agree with the values of the bytes, frame
// by frame, also in the frames after the last whole group of four.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "input/frame_layout.h"

namespace {

// One channel value in 8-bit levels around 0, from its bytes.
float LevelOf(const uint8_t* at, bool sixteenBit)
{
    return sixteenBit ? float(int16_t(uint16_t(at[0] | at[1] << 8))) / 256.0f : float(at[0]) - 128.0f;
}

std::vector<uint8_t> Bytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 24);
    }
    // The extremes of both kinds of value.
    bytes[0] = 0x00;
    bytes[1] = 0x80;
    bytes[2] = 0xFF;
    bytes[3] = 0x7F;
    return bytes;
}

} // namespace

TEST(FrameLayout, EveryLayoutReadsAsItsBytes)
{
    const std::vector<uint8_t> bytes = Bytes(4 * 23);
    for (uint8_t bytesPerSample : {1, 2})
        for (uint8_t channels : {1, 2})
            for (char channel : {'L', 'R', 'B'})
                for (bool inverted : {false, true}) {
                    const FrameLayout layout{bytesPerSample, channels, channel, inverted};
                    SCOPED_TRACE(testing::Message() << int(bytesPerSample) << " " << int(channels) << " " << channel
                                                    << " " << inverted);
                    const bool wide = bytesPerSample == 2;
                    const size_t frames = bytes.size() / layout.BytesPerFrame() - 1;   // not a multiple of 4
                    std::vector<float> values(frames), left(frames), right(frames);
                    FrameValues(layout, bytes.data(), frames, values.data());
                    FrameChannelValues(layout, bytes.data(), frames, 0.5f, left.data(), right.data());
                    for (size_t f = 0; f < frames; f++) {
                        const uint8_t* frame = bytes.data() + f * layout.BytesPerFrame();
                        const float l = LevelOf(frame, wide);
                        const float r = channels == 2 ? LevelOf(frame + bytesPerSample, wide) : 0;
                        float mixed = channels == 1 || channel == 'L' ? l : channel == 'R' ? r : (l + r) / 2;
                        ASSERT_EQ(inverted ? -mixed : mixed, values[f]) << "frame " << f;
                        ASSERT_EQ(l * 0.5f, left[f]) << "frame " << f;
                        if (channels == 2) {
                            ASSERT_EQ(r * 0.5f, right[f]) << "frame " << f;
                        }
                        // The 8-bit sample: the upper byte of each value, the
                        // mean rounded down, inverted by all its bits.
                        const int l8 = int(l + 128) & 255, r8 = int(r + 128) & 255;
                        int sample = channels == 1 || channel == 'L' ? l8 : channel == 'R' ? r8 : (l8 + r8) / 2;
                        ASSERT_EQ(uint8_t(inverted ? 255 - sample : sample), FrameSample(frame, layout)) << "frame " << f;
                    }
                }
}
