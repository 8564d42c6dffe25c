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

void ReadDataBlock(ProgramState& program, const StopFlags& stop, int32_t size, TapeBytes& source,
                   const DataEvents& events, DataReading& out)
{
    std::vector<CycleDoubt>* outer = KeepDoubtsIn(&out.doubts);
    program.byteIndex = 0;
    out.bytes.reserve(size > 0 ? size_t(size) : 0);
    while (program.byteIndex < size && !stop.quitRequested && !stop.endOfInput) {
        // The bytes up to the next count, as many at once as the decoder
        // gives.
        uint8_t run[progressInterval];
        uint32_t wanted = 1;
        if (!ProgressBefore(program.byteIndex, size)) {
            // Up to the next multiple of the interval, or to the first of
            // the last bytes, each of which is counted.
            const int64_t next = (int64_t(program.byteIndex) / progressInterval + 1) * progressInterval;
            const int64_t lastCounted = int64_t(size) - progressInterval + 1;
            wanted = uint32_t((next < lastCounted ? next : lastCounted) - program.byteIndex + 1);
        }
        const uint32_t got = NextTapeBytes(source, run, wanted);
        for (uint32_t i = 0; i < got; i++) {
            if (ProgressBefore(program.byteIndex, size))
                events.progress(events.context, out, program.byteIndex);
            out.bytes.push_back(run[i]);
            out.checksum ^= run[i];
            program.byteIndex++;
        }
    }
    events.bytesEnd(events.context, out);
    out.outcome = StepOutcome::interruptedOrEnded;
    if (program.byteIndex >= size) {
        out.checksumOnTape = NextTapeByte(source);
        out.checksumRead = true;
        if (out.checksumOnTape != out.checksum)
            out.outcome = StepOutcome::failedChecksum;
        else if (!stop.endOfInput && !stop.quitRequested)
            out.outcome = StepOutcome::ok;
    }
    KeepDoubtsIn(outer);
}
