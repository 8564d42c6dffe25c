// input/sample_producer.cpp
#include "input/sample_producer.h"

namespace {

// Blocks taken one at a time are read on their own, exactly where the
// reader stands. Blocks taken in a stream are fetched many at once: a view
// of 4 MB of the file's cache where the system gives one (no copy at all),
// or else one read of 8 blocks (reads of 16 KB cost far more per byte than
// larger ones). Views are kept rather than reads into one buffer of the
// input's own: reads of 64 KB to 2 MB, page-aligned (unaligned ones are
// slower still), with or without POSIX_FADV_SEQUENTIAL, made a classic run
// of a long recording 1.25 to 1.45 times as long as over the views. The
// copy into the buffer costs what reading the file with cat does and comes
// on top of the decoding, whereas over a view the conversion of one block
// brings the next into the cache while the decoder works on this one.
// Views of 1 MB made a run some 15 % longer, views of 16 MB some 5 %
// shorter, but a view's pages count in the peak memory as long as it
// stands (16 MB ones took the peak from 9 MB to 21 MB); 8 MB ones gained
// nothing measurable. Measured again on a 45-minute 16-bit stereo
// recording whose cache holds small pages (a copy made with cp): reads of
// 256 KB into a page-aligned buffer made the run 1.1 times as long as the
// views, and into a buffer 16 bytes off a cache line 2.3 times (the
// system's copy slows down that much). A freshly written recording sits
// in the cache in 2 MB pieces, which a view maps at one fault each: there
// the views cost less than a tenth of the run, the reads' copy about half.
constexpr uint32_t viewSize = 4 << 20;
// The first views after a seek are smaller: what is read from a seek on is
// often short (a look for a sync in a gap between programs), and a view
// costs its mapping whole, used or not. The reading on from there takes
// full views again.
constexpr uint32_t viewAfterSeek = 256 << 10;
constexpr int64_t smallViewsAfterSeek = 1 << 20;   // how far from a seek the views stay small
constexpr uint32_t aheadSize = FileReader::blocksAhead * sourceBufferSize;

void MoveFileTo(FileReader& f, int64_t position)
{
    if (!f.realKnown || f.realPos != position) {
        SeekTo(*f.file, position);
        f.realKnown = true;
        f.realPos = position;
    }
}

const uint8_t* FetchFromFile(void* state, int64_t position, uint32_t count, bool streaming)
{
    FileReader& f = *static_cast<FileReader*>(state);
    if (!streaming) {
        MoveFileTo(f, position);
        f.plain.resize(sourceBufferSize);
        ReadExact(*f.file, f.plain.data(), count);   // a short block is a read error
        f.realPos = position + count;
        f.aheadLength = 0;
        return f.plain.data();
    }
    if (position < f.aheadStart || position + count > f.aheadStart + f.aheadLength) {
        // A view of the file's cache where the system gives one (no copy,
        // and the file's position stays where it was), a read otherwise.
        int64_t remaining = f.size - position;
        // Views end on a multiple of their size, so that after a seek the
        // reading on from there is mapped in the same whole views as a
        // reading from the start (a file cached in 2 MB pieces maps them at
        // one fault each only where a view holds them whole).
        const uint32_t size = position < f.smallViewsUntil ? viewAfterSeek : viewSize;
        uint32_t toEdge = size - uint32_t(position % size);
        if (toEdge < count)
            toEdge += size;   // the block asked for lies across the edge
        uint32_t length = remaining >= toEdge ? toEdge : uint32_t(remaining);
        f.ahead = ViewFile(*f.file, f.view, position, length);
        if (f.ahead == nullptr) {
            MoveFileTo(f, position);
            length = remaining >= aheadSize ? aheadSize : uint32_t(remaining);
            f.read.resize(aheadSize);
            ReadExact(*f.file, f.read.data(), length);   // a short read is a read error
            f.ahead = f.read.data();
            f.realPos = position + length;
        }
        f.aheadStart = position;
        f.aheadLength = length;
    }
    return f.ahead + (position - f.aheadStart);
}

// The file is asked its size itself: it may have been cut short or grown
// since it was opened. After the move it stands at `position`.
bool FileAtEnd(void* state, int64_t position)
{
    FileReader& f = *static_cast<FileReader*>(state);
    MoveFileTo(f, position);
    return position >= FileSize(*f.file);
}

void SeekFile(void* state, int64_t position)
{
    FileReader& f = *static_cast<FileReader*>(state);
    SeekTo(*f.file, position);
    f.realKnown = true;
    f.realPos = position;
    f.aheadLength = 0;
    f.smallViewsUntil = position + smallViewsAfterSeek;
}

int64_t FileStart(void* state)
{
    FileReader& f = *static_cast<FileReader*>(state);
    f.realPos = FilePosition(*f.file);
    f.realKnown = true;
    return f.realPos;
}

const uint8_t* FetchFromMemory(void* state, int64_t position, uint32_t, bool)
{
    return static_cast<MemoryBytes*>(state)->bytes + position;
}

bool MemoryAtEnd(void* state, int64_t position) { return position >= static_cast<MemoryBytes*>(state)->size; }
void SeekMemory(void*, int64_t) {}
int64_t MemoryStart(void*) { return 0; }

const uint8_t* FetchNothing(void*, int64_t, uint32_t, bool) { return nullptr; }
bool NothingLeft(void*, int64_t) { return true; }

} // namespace

SampleProducer EmptyProducer()
{
    return SampleProducer{.fetch = FetchNothing, .atEnd = NothingLeft, .seek = SeekMemory, .start = MemoryStart};
}

SampleProducer FileProducer(FileReader& reader, FileHandle& file)
{
    EndFileView(reader.view);
    reader.file = &file;
    reader.size = FileSize(file);
    reader.realKnown = false;
    reader.realPos = 0;
    reader.ahead = nullptr;
    reader.aheadStart = 0;
    reader.aheadLength = 0;
    return SampleProducer{.state = &reader, .size = reader.size, .fetch = FetchFromFile,
                          .atEnd = FileAtEnd, .seek = SeekFile, .start = FileStart};
}

const FileHandle* ProducerFile(const SampleProducer& producer)
{
    return producer.fetch == FetchFromFile ? static_cast<const FileReader*>(producer.state)->file : nullptr;
}

void SyncFilePosition(const SampleProducer& producer, int64_t position)
{
    if (producer.fetch != FetchFromFile)
        return;
    FileReader& f = *static_cast<FileReader*>(producer.state);
    if (f.realKnown && f.realPos != position)
        MoveFileTo(f, position);
}

SampleProducer MemoryProducer(MemoryBytes& memory)
{
    return SampleProducer{.state = &memory, .size = memory.size, .fetch = FetchFromMemory, .atEnd = MemoryAtEnd,
                          .seek = SeekMemory, .start = MemoryStart};
}
