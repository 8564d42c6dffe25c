// decoder/data.cpp
#include "decoder/data.h"

#include "core/session.h"

namespace {

constexpr int progressInterval = 16;

bool ProgressBefore(int64_t index, int32_t size)
{
    return index % progressInterval == 0 || size - index < progressInterval;
}

} // namespace

void ReadDataBlock(int32_t size, TapeBytes& source, const DataEvents& events, DataReading& out)
{
    Session& s = session;
    std::vector<CycleDoubt>* outer = KeepDoubtsIn(&out.doubts);
    s.program.byteIndex = 0;
    out.bytes.reserve(size > 0 ? size_t(size) : 0);
    while (s.program.byteIndex < size && !s.stop.quitRequested && !s.stop.endOfInput) {
        // The bytes up to the next count, as many at once as the decoder
        // gives.
        uint8_t run[progressInterval];
        uint32_t wanted = 1;
        if (!ProgressBefore(s.program.byteIndex, size)) {
            // Up to the next multiple of the interval, or to the first of
            // the last bytes, each of which is counted.
            const int64_t next = (int64_t(s.program.byteIndex) / progressInterval + 1) * progressInterval;
            const int64_t lastCounted = int64_t(size) - progressInterval + 1;
            wanted = uint32_t((next < lastCounted ? next : lastCounted) - s.program.byteIndex + 1);
        }
        const uint32_t got = NextTapeBytes(source, run, wanted);
        for (uint32_t i = 0; i < got; i++) {
            if (ProgressBefore(s.program.byteIndex, size))
                events.progress(events.context, out, s.program.byteIndex);
            out.bytes.push_back(run[i]);
            out.checksum ^= run[i];
            s.program.byteIndex++;
        }
    }
    events.bytesEnd(events.context, out);
    out.outcome = StepOutcome::interruptedOrEnded;
    if (s.program.byteIndex >= size) {
        out.checksumOnTape = NextTapeByte(source);
        out.checksumRead = true;
        if (out.checksumOnTape != out.checksum)
            out.outcome = StepOutcome::failedChecksum;
        else if (!s.stop.endOfInput && !s.stop.quitRequested)
            out.outcome = StepOutcome::ok;
    }
    KeepDoubtsIn(outer);
}
