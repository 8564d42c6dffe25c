// input/parallel_stream.h
// The pulses of the whole sound file for a tape image, as MeasureStream
// (stream_meter.h) gives them, metered on several processors at once
// (chunked_meter.h). The file is read at positions of its own by every
// thread; the sample reader's position is left as it is.
#pragma once
#include <cstdint>
#include <vector>

// Appends every pulse of the stream to `image` as pulses of a tape image
// (`cyclesPerSample` clock cycles per sample), the very bytes MeasureStream
// appends, and gives their number in `pulses`. False, with nothing
// appended, where that does not pay or cannot be done: one processor, a
// recording of less than two chunks, a stream that is not a file read as
// it lies (a sound library's, a tape image's), a read that fails. Then
// MeasureStream is the way.
bool MeasureStreamInParallel(double cyclesPerSample, std::vector<uint8_t>& image, int64_t& pulses);
