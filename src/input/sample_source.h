// input/sample_source.h
// The buffered reader of an open recording (an Input, below): the bytes of
// its producer (sample_producer.h; the sound file unless another is
// installed) in blocks of 16384, and on top of them the stream of unsigned
// 8-bit samples of its frame layout (frame_layout.h). endOfInput is raised
// by the very call that delivers the stream's last byte. Every call below
// works on the installed input, over any producer.
#pragma once
#include <cstdint>
#include <memory>

#include "core/session.h"
#include "input/sample_producer.h"
#include "input/wide_vectors.h"

// Opens the file and installs the file producer over it in the installed
// input. False (and nothing changed but the file handle) when the file
// cannot be opened.
bool OpenSource(FileHandle& file, const ShortString& name);
// Installs a producer: the stream starts afresh (endOfInput cleared,
// sourceSize = producer.size, the buffer empty, the layout taken over).
void OpenSourceWith(const SampleProducer& producer);
// The producer installed last, for a reader that takes stretches of the
// stream at positions of its own (its fetch is random access).
const SampleProducer& InstalledProducer();
uint8_t ReadSourceByte();
// Positions the reader at an even offset (an odd one is rounded up) with
// an empty buffer, and counts bytesConsumed from 0 again.
void SeekEven(int64_t position);
uint8_t NextSample();
// The stream position after the last block taken: where a reader that
// starts afresh and seeks there continues with the next block. For the
// file producer this is the file's own position, put right first.
int64_t SourcePosition();

// The bit decoder's fast path over the sound file: the samples of the
// current block converted all at once, with the slope steps larger than
// volumeThreshold marked in bit masks, so that the decoder only visits the
// samples where the slope turns. It delivers exactly the samples, counts and
// end of input that NextSample would, block refills included.
struct SampleBlock {
    const uint8_t* samples = nullptr;  // samples[i]: the sample of the block's frame i
    const uint64_t* rises = nullptr;   // bit i: samples[i] - samples[i - 1] > threshold (i >= 1)
    const uint64_t* falls = nullptr;   // bit i: samples[i - 1] - samples[i] > threshold (i >= 1)
    // Bit i: sample i is a rise or fall and the last rise or fall before it
    // in the block is of the other kind (never set for the block's first one).
    const uint64_t* changes = nullptr;
    // The samples whose changes bit is set, in order, then two entries of
    // 0xFFFF (past any block's end); turnsBefore[w] counts those in the words
    // before word w, so the list's index of any sample is quick to find.
    const uint16_t* turns = nullptr;
    const uint16_t* turnsBefore = nullptr;
    bool noZeroSample = false;         // no sample of the block is 0
    uint32_t next = 0;                 // frame of the next sample to deliver
    uint32_t end = 0;                  // one past the block's last whole frame
    bool stepless = false;             // one sample throughout: no rise, fall or turn to look for
};

// The converted block, as the inline fast path below checks it: the view
// of all of it (next 0, end its whole frames) and what it was made for.
struct ConvertedBlock {
    bool valid = false;                // the samples belong to the buffer's current block
    uint32_t key = 0;                  // SampleFormatKey() they were made for
    uint32_t frameShift = 0;           // log2 of the bytes per frame
    uint32_t frameMask = 0;
    // The buffers hold a block of one sample value throughout (kept from
    // one block to the next while the blocks stay so).
    bool uniform = false;
    uint8_t uniformSample = 0;
    SampleBlock whole;
};

// What the classic loops watch of the input they read. While an input is
// installed these live in the session (sourceSize, bytesConsumed,
// bufferCount, bufferIndex, endOfInput and the layout's sixteenBit and
// stereo); while another one is, its record keeps them here.
struct InputCounters {
    int64_t sourceSize = 0;
    int64_t bytesConsumed = 0;
    uint32_t bufferCount = 0;
    uint32_t bufferIndex = 0;
    bool endOfInput = false;
    bool sixteenBit = false;
    bool stereo = false;
};

// The converted samples of a block, their step masks and turn list.
struct SampleBuffers;

// One open recording: its producer, the position in its stream, its current
// block and the block's conversion, with the buffers and the file reader it
// owns. The caller owns the record, and any number can be open at once; the
// classic loops read the one installed (InstallInput), and the functions
// below work on that one. Not copied: its producer may point into it.
struct Input {
    SampleProducer producer = EmptyProducer();
    const uint8_t* block = nullptr;    // the bytes of the current block
    // Known from the last SeekEven or refill on: the stream position after
    // the current block, where the next block starts.
    bool positionKnown = false;
    int64_t position = 0;
    // Where the held level that the last converted block ends in goes on
    // to, as the producer tells it (0: unknown).
    int64_t heldEnd = 0;
    ConvertedBlock converted;
    std::unique_ptr<SampleBuffers> buffers;   // made at the first conversion
    std::unique_ptr<FileReader> file;         // the file producer's state, for a file opened here
    // The sound library's record of a file read through it (sound_library.cpp),
    // made when first asked for; it outlives starting afresh, as an open
    // sound does.
    std::shared_ptr<void> library;
    // A tape image read as the stream (tap_source.cpp), likewise.
    std::shared_ptr<void> tape;
    InputCounters saved;                      // the counters while another input is installed
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
};

// Makes `input` the one the classic loops read: the counters of the one
// installed so far go into its record, those of `input` into the session.
void InstallInput(Input& input);
// The installed input, which the classic loops read (they take no input as
// a parameter): the run's own one (session.input) unless another is installed.
// Installs the run's own input, made first if the run's record has none.
Input& InstallOwnInput();
inline Input& InstalledInput()
{
    if (session.installedInput == nullptr) [[unlikely]]
        return InstallOwnInput();     // before the run has installed any
    return *session.installedInput;
}
// Installs the run's own input again (made if the run's record has none),
// started afresh: the producer of none, its buffers and file reader gone.
void ResetSampleSource();

// Format, channel, polarity and threshold in one value.
inline uint32_t SampleFormatKey()
{
    const Session& s = session;
    return uint32_t(s.sound.sixteenBit) | uint32_t(s.sound.stereo) << 1 | uint32_t(uint8_t(s.options.channel)) << 8 |
           uint32_t(s.options.invertMask) << 16 | uint32_t(s.calibration.volumeThreshold) << 24;
}

// Refills and converts: PrepareSampleBlock when the block is not ready.
bool PrepareNewSampleBlock(SampleBlock& block);
void EndOfSampleBlock();

// Refills the buffer when it is empty. False when the next sample cannot come
// from a converted block (no file left, a partial frame at the end, a buffer
// position inside a frame): take that one with NextSample.
inline bool PrepareSampleBlock(SampleBlock& block)
{
    const Session& s = session;
    const ConvertedBlock& c = InstalledInput().converted;
    if (s.sound.bufferCount == 0 || !c.valid || c.key != SampleFormatKey()) [[unlikely]]
        return PrepareNewSampleBlock(block);
    uint32_t index = s.sound.bufferIndex;
    if ((index & c.frameMask) != 0 || (index >> c.frameShift) >= c.whole.end)
        return false;                     // inside a frame, or only a partial frame left
    block = c.whole;
    block.next = index >> c.frameShift;
    return true;
}

// The number of set bits. Inline: the x86-64 baseline has no instruction
// for it, and the library's function costs a call on the bit loops' path.
inline uint32_t SetBits(uint64_t bits)
{
    bits -= bits >> 1 & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + (bits >> 2 & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return uint32_t(bits * 0x0101010101010101u >> 56);
}

// The index in block.turns of the first turn at or after sample `at`
// (at < block.end).
inline uint32_t TurnIndexAt(const SampleBlock& block, uint32_t at)
{
    uint64_t before = block.changes[at / 64] & ((uint64_t(1) << (at % 64)) - 1);
    return block.turnsBefore[at / 64] + SetBits(before);
}

// Delivers `count` samples of the prepared block, as many NextSample calls
// would: bytesConsumed, the buffer counters and endOfInput.
inline void TakeSamples(uint32_t count)
{
    Session& s = session;
    uint32_t bytes = count << InstalledInput().converted.frameShift;
    s.sound.bufferIndex += bytes;
    s.sound.bufferCount -= bytes;
    s.sound.bytesConsumed += bytes;
    if (s.sound.bufferCount == 0)
        EndOfSampleBlock();
}

// After a block that ends in a held level (two samples or more) has been
// taken to its end: passes the rest of that level as the producer tells
// it, as taking it would (bytesConsumed, the position; never the stream's
// last frame, so the end of input comes as it would), and returns the
// samples passed. A long pulse of a tape image then costs what a short
// one does, however many blocks it spans.
int64_t PassHeldLevel();

// Reads ahead and views of the file producer leave the file's own position
// behind or beyond the last block delivered; this puts it after that block,
// where a caller that asks the file for its position expects it.
void SyncSourcePosition();
