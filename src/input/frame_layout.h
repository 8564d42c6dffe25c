// input/frame_layout.h
// How one frame of samples lies in a stream of PCM bytes (8-bit unsigned or
// 16-bit signed little-endian values, one channel or two interleaved left
// first), and the one reader of frames: to an unsigned 8-bit sample for the
// classic loops, to floating point for the cycle meter and -R. Both give a
// frame's values alike: a 16-bit value counts by its upper byte in the
// 8-bit samples and by its whole value in floating point.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/session.h"

struct FrameLayout {
    uint8_t bytesPerSample = 1;   // 1 or 2
    uint8_t channels = 1;         // 1 or 2
    char channel = 'B';           // L, R or B (both averaged); a mono frame has only one
    bool inverted = false;        // every sample mirrored about the middle
    uint32_t BytesPerFrame() const { return uint32_t(bytesPerSample) * channels; }
    bool SixteenBit() const { return bytesPerSample == 2; }
    bool Stereo() const { return channels == 2; }
};

// The layout of a sound input (the WAV header or the defaults) read as the
// options -L/-R/-I say. Inline: the byte path asks it per sample.
inline FrameLayout LayoutOf(const Options& options, const SoundInput& sound)
{
    return FrameLayout{uint8_t(sound.sixteenBit ? 2 : 1), uint8_t(sound.stereo ? 2 : 1), options.channel,
                       options.invertMask != 0};
}
// That of the run's sound input, for the loops that reach the run's record.
inline FrameLayout SessionLayout() { return LayoutOf(session.options, session.sound); }

// The frames of the session's input in `bytes` of its stream (whole frames).
int64_t SessionFrames(int64_t bytes);

// The unsigned 8-bit sample of a frame from its channel values (as unsigned
// 8-bit): the chosen channel, or the mean of both rounded down, inverted
// when the layout says so. A mono frame's value is its left one.
inline uint8_t MixChannels(uint8_t left, uint8_t right, const FrameLayout& f)
{
    const uint8_t invert = f.inverted ? 0xFF : 0;
    if (f.channels == 1)
        return uint8_t(left ^ invert);
    uint8_t value = f.channel == 'L' ? left
                  : f.channel == 'R' ? right
                                     : uint8_t((unsigned(left) + unsigned(right)) / 2);
    return uint8_t(value ^ invert);
}

// The unsigned 8-bit sample of one whole frame. A 16-bit value is signed;
// adding 32768 and keeping the upper byte is the upper byte with its top
// bit inverted.
inline uint8_t FrameSample(const uint8_t* frame, const FrameLayout& f)
{
    const bool wide = f.bytesPerSample == 2;
    const uint8_t left = wide ? uint8_t(frame[1] ^ 0x80) : frame[0];
    if (f.channels == 1)
        return MixChannels(left, 0, f);
    return MixChannels(left, wide ? uint8_t(frame[3] ^ 0x80) : frame[1], f);
}

// The values of `frames` whole frames, in 8-bit levels around 0 (an 8-bit
// value less 128, a 16-bit one divided by 256), each channel on its own:
// times `scale` (a power of two, so that no value is rounded), into left
// and, for a stereo layout, right. The channel choice and the inversion
// are left to the caller.
void FrameChannelValues(const FrameLayout& layout, const uint8_t* bytes, size_t frames, float scale, float* left,
                        float* right);
// The values of `frames` whole frames in 8-bit levels around 0, one per
// frame: the chosen channel or the mean of both, negated when inverted.
void FrameValues(const FrameLayout& layout, const uint8_t* bytes, size_t frames, float* out);
