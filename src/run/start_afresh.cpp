// run/start_afresh.cpp
#include "run/start_afresh.h"

#include "core/session.h"
#include "decoder/bits.h"
#include "input/sample_source.h"
#include "run/present.h"
#include "run/robust_run.h"

void StartAfresh()
{
    session = Session{};
    ResetSampleSource();
    ResetBitDecoder(consoleDecoderEvents);
    ResetRobustRun();
}
