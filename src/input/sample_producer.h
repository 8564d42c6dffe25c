// input/sample_producer.h
// Where the sample reader's bytes come from. A producer delivers a stream of
// PCM frames as bytes: 8-bit unsigned or 16-bit signed little-endian values,
// one channel or two interleaved (left first), exactly the layout of the
// data of a PCM WAV or raw file. The reader (sample_source.h) takes them in
// blocks, converts them to 8-bit samples, counts them for the progress bar
// and decides the end of input; a producer only serves bytes by position.
//
// The contract, for anyone adding a producer (a decoder of other sound
// formats, samples made from pulse lengths, a conditioner over another
// producer):
// - Layout. bitsPerSample (8 or 16) and channels (1 or 2) describe the bytes;
//   OpenSourceWith sets session.sound.sixteenBit and session.sound.stereo from them. 0
//   keeps what the session already says: the file producer's layout comes
//   from the WAV header or the defaults, as for any file.
// - Positions are byte offsets into the producer's stream, from 0 to size.
//   For a file that is the file offset, header included. The reader's
//   SeekEven rounds an odd position up to even; frames are counted from the
//   position sought, so a 16-bit stereo stream sought to 2 mod 4 takes the
//   right value of a frame as the left. A producer that decodes gives the
//   offsets of the PCM bytes it makes (frame f of a 16-bit stereo stream
//   starts at 4 f), and must reach any position after a seek.
// - size is the length of the stream in bytes, known at open: the reader
//   never asks for bytes at or past it, and the progress bar shows
//   bytesConsumed / size. Every position below it must be served.
// - fetch(state, position, count, streaming) returns the `count` bytes from
//   `position` on (1 <= count, position + count <= size); they stay valid
//   until the next call of any of the producer's functions. streaming is a
//   hint: true when the reader takes block after block (reading ahead
//   pays), false for a single block that may be followed by a seek. A
//   producer that cannot deliver ends the process with its error report,
//   as a failed read of the sound file does; it never delivers fewer bytes.
// - atEnd(state, position): whether nothing follows `position`. The reader
//   asks it when a block has been delivered to its last byte, and raises
//   endOfInput with that byte when the answer is yes. For a stream whose
//   length is its size this is position >= size. A stream that can end
//   short of its size (a decoder that meets damage it cannot pass) sets
//   endsEarly: the reader then asks after every block, not only at size.
// - seek(state, position): the reader has been positioned there (SeekEven);
//   a producer that reads sequentially gets ready for a fetch from there.
//   The position may be at or past size (then nothing is fetched).
// - start(state): the position the stream stands at when the reader has
//   not been positioned since the producer was installed (for a file: where
//   other readers of the file left it; for others usually 0).
// - close(state), which may be null, is called when another producer is
//   installed in its place.
// - held(state), which may be null: what the producer knows of runs of one
//   value in the bytes of its last fetch (the level a long pulse holds), so
//   that the reader need not look at them and can pass whole blocks of the
//   run without fetching them; without it the reader looks itself.
// - blockLength(state, position, count), which may be null: the length,
//   1 to count, of the block the reader is about to fetch at `position`
//   (a whole number of frames): a producer that knows of long held levels
//   ends a block two frames into one and one at its end, so that the
//   reader converts no more of a level than it must and passes the rest.
// - heldAhead(state, position, limit, from, to), which may be null: the
//   first long run of one value, bytes [from, to), that ends after
//   `position` and begins before `limit`; false when the producer knows of
//   none. A reader that only measures levels passes such runs unread.
// All functions but close, held, blockLength and heldAhead are required. The state is the producer's own
// record, owned by whoever made the producer; it must outlive its use.
#pragma once
#include <cstdint>
#include <vector>

#include "core/session.h"

// Runs of one value in the last fetch of `count` bytes: its first `head`
// bytes hold one value and its last `tail` bytes one value (head == count:
// all of it), and the run of the tail goes on up to stream position
// `tailEnd`. A producer says only what it knows; 0 claims nothing.
struct HeldRuns {
    uint32_t head = 0;
    uint32_t tail = 0;
    int64_t tailEnd = 0;
};

struct SampleProducer {
    void* state = nullptr;
    int64_t size = 0;                  // bytes of the stream
    uint8_t bitsPerSample = 0;         // 8 or 16; 0: as session.sound.sixteenBit says
    uint8_t channels = 0;              // 1 or 2; 0: as session.sound.stereo says
    bool endsEarly = false;            // atEnd may answer yes short of size
    const uint8_t* (*fetch)(void* state, int64_t position, uint32_t count, bool streaming) = nullptr;
    bool (*atEnd)(void* state, int64_t position) = nullptr;
    void (*seek)(void* state, int64_t position) = nullptr;
    int64_t (*start)(void* state) = nullptr;
    void (*close)(void* state) = nullptr;
    HeldRuns (*held)(void* state) = nullptr;
    uint32_t (*blockLength)(void* state, int64_t position, uint32_t count) = nullptr;
    bool (*heldAhead)(void* state, int64_t position, int64_t limit, int64_t& from, int64_t& to) = nullptr;
};

// The stream of no bytes: what the reader holds before a producer is
// installed.
SampleProducer EmptyProducer();

// The state of the producer over an open file of PCM bytes: the file, where
// it stands, and its own view of the file's cache or read buffer, so that
// any number of files can be read at once. Its reader owns it (an Input,
// sample_source.h).
struct FileReader {
    static constexpr uint32_t blocksAhead = 8;
    FileHandle* file = nullptr;
    int64_t size = 0;
    // Whether realPos is the file's own position: from a seek, a read or
    // start on; views leave the file where it was.
    bool realKnown = false;
    int64_t realPos = 0;
    const uint8_t* ahead = nullptr;   // the bytes fetched ahead: in `read` or in the view
    int64_t aheadStart = 0;           // file offset of ahead[0]
    uint32_t aheadLength = 0;         // bytes valid there; 0 = nothing fetched ahead
    int64_t smallViewsUntil = 0;      // views before this offset are small: a seek came just before
    FileView view;
    std::vector<uint8_t> plain;       // a block read on its own
    std::vector<uint8_t> read;        // blocks read ahead where no view is given
};

// The producer over an open file of PCM bytes (a WAV file read whole, or a
// raw file) with `reader` as its state, started afresh: views of the file's
// cache where the system gives them, reads otherwise. The file's own
// position is kept as if the file had been read block by block (see
// SyncFilePosition).
SampleProducer FileProducer(FileReader& reader, FileHandle& file);
// The open file under the file producer; nullptr for any other producer.
const FileHandle* ProducerFile(const SampleProducer& producer);
// Puts the file's own position at `position` if `producer` is the file
// producer and the file stands elsewhere (reads ahead and views leave it
// behind or beyond); the file's position is where a recovery resumes.
void SyncFilePosition(const SampleProducer& producer, int64_t position);

// The producer over bytes in memory, for tests and fuzz targets. The
// record is the producer's state: it must outlive the producer's use.
struct MemoryBytes {
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
};
SampleProducer MemoryProducer(MemoryBytes& memory);
