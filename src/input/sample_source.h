// input/sample_source.h
// The one buffered reader of the program: file bytes in blocks of 16384, and
// on top of them the stream of unsigned 8-bit samples from the chosen channel
// of an 8- or 16-bit, mono or stereo recording, optionally inverted.
// endOfInput is raised by the very call that delivers the file's last byte.
#pragma once
#include <cstdint>

#include "decoder/session.h"

bool OpenSource(FileHandle& file, const ShortString& name);
uint8_t ReadSourceByte(FileHandle& file);
void SeekEven(FileHandle& file, int64_t position);   // an odd offset is rounded up
uint8_t ReadChannelValue();                           // reads session.soundFile
uint8_t NextSample();                                 // reads session.soundFile

// The bit decoder's fast path over the sound file: the samples of the
// current block converted all at once, with the slope steps larger than
// volumeThreshold marked in bit masks, so that the decoder only visits the
// samples where the slope turns. It delivers exactly the samples, counts and
// end of input that NextSample would, block refills included.
struct SampleBlock {
    const uint8_t* samples = nullptr;  // samples[i]: the sample of the block's frame i
    const uint64_t* rises = nullptr;   // bit i: samples[i] - samples[i - 1] > threshold (i >= 1)
    const uint64_t* falls = nullptr;   // bit i: samples[i - 1] - samples[i] > threshold (i >= 1)
    uint32_t next = 0;                 // frame of the next sample to deliver
    uint32_t end = 0;                  // one past the block's last whole frame
};

// Refills the buffer when it is empty. False when the next sample cannot come
// from a converted block (no file left, a partial frame at the end, a buffer
// position inside a frame): take that one with NextSample.
bool PrepareSampleBlock(SampleBlock& block);
// Delivers `count` samples of the prepared block, as many NextSample calls
// would: bytesConsumed, the buffer counters and endOfInput.
void TakeSamples(uint32_t count);

// Reads ahead of the 16384-byte blocks leave the file's own position beyond
// the last block delivered; this puts it back behind that block, where a
// caller that asks the file for its position expects it.
void SyncSourcePosition(FileHandle& file);

