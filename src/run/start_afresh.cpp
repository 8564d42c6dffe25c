// run/start_afresh.cpp
#include "run/start_afresh.h"

#include "core/session.h"
#include "decoder/bits.h"
#include "decoder/data.h"
#include "input/sample_source.h"

void StartAfresh()
{
    session = Session{};
    ResetSampleSource();
    ResetBitDecoder();
    ResetDataLoad();
}
