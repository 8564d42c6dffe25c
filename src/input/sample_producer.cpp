// input/sample_producer.cpp
#include "input/sample_producer.h"

namespace {

// Blocks taken one at a time are read on their own, exactly where the
// reader stands. Blocks taken in a stream are fetched many at once: a view
// of 4 MB of the file's cache where the system gives one (no copy at all),
// or else one read of 8 blocks (reads of 16 KB cost far more per byte than
// larger ones).
constexpr uint32_t viewSize = 4 << 20;
constexpr uint32_t blocksAhead = 8;
constexpr uint32_t aheadSize = blocksAhead * sourceBufferSize;

uint8_t plainBuffer[sourceBufferSize];
uint8_t aheadBuffer[aheadSize];

struct FileSamples {
    FileHandle* file = nullptr;
    int64_t size = 0;
    // Whether realPos is the file's own position: from a seek, a read or
    // start on; views leave the file where it was.
    bool realKnown = false;
    int64_t realPos = 0;
    const uint8_t* ahead = aheadBuffer;   // the bytes fetched ahead: aheadBuffer or a view of the file
    int64_t aheadStart = 0;               // file offset of ahead[0]
    uint32_t aheadLength = 0;             // bytes valid there; 0 = nothing fetched ahead
};
FileSamples fileSamples;

void MoveFileTo(FileSamples& f, int64_t position)
{
    if (!f.realKnown || f.realPos != position) {
        SeekTo(*f.file, position);
        f.realKnown = true;
        f.realPos = position;
    }
}

const uint8_t* FetchFromFile(void* state, int64_t position, uint32_t count, bool streaming)
{
    FileSamples& f = *static_cast<FileSamples*>(state);
    if (!streaming) {
        MoveFileTo(f, position);
        ReadExact(*f.file, plainBuffer, count);   // a short block is a read error
        f.realPos = position + count;
        f.aheadLength = 0;
        return plainBuffer;
    }
    if (position < f.aheadStart || position + count > f.aheadStart + f.aheadLength) {
        // A view of the file's cache where the system gives one (no copy,
        // and the file's position stays where it was), a read otherwise.
        int64_t remaining = f.size - position;
        uint32_t length = remaining >= viewSize ? viewSize : uint32_t(remaining);
        f.ahead = ViewFile(*f.file, position, length);
        if (f.ahead == nullptr) {
            MoveFileTo(f, position);
            length = remaining >= aheadSize ? aheadSize : uint32_t(remaining);
            ReadExact(*f.file, aheadBuffer, length);   // a short read is a read error
            f.ahead = aheadBuffer;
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
    FileSamples& f = *static_cast<FileSamples*>(state);
    MoveFileTo(f, position);
    return position >= FileSize(*f.file);
}

void SeekFile(void* state, int64_t position)
{
    FileSamples& f = *static_cast<FileSamples*>(state);
    SeekTo(*f.file, position);
    f.realKnown = true;
    f.realPos = position;
    f.aheadLength = 0;
}

int64_t FileStart(void* state)
{
    FileSamples& f = *static_cast<FileSamples*>(state);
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

SampleProducer FileProducer(FileHandle& file)
{
    fileSamples = FileSamples{};
    fileSamples.file = &file;
    fileSamples.size = FileSize(file);
    EndFileView();
    return SampleProducer{.state = &fileSamples, .size = fileSamples.size, .fetch = FetchFromFile,
                          .atEnd = FileAtEnd, .seek = SeekFile, .start = FileStart};
}

void SyncFilePosition(const SampleProducer& producer, int64_t position)
{
    if (producer.fetch == FetchFromFile && fileSamples.realKnown && fileSamples.realPos != position)
        MoveFileTo(fileSamples, position);
}

SampleProducer MemoryProducer(MemoryBytes& memory)
{
    return SampleProducer{.state = &memory, .size = memory.size, .fetch = FetchFromMemory, .atEnd = MemoryAtEnd,
                          .seek = SeekMemory, .start = MemoryStart};
}
