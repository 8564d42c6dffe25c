// run/start_afresh.cpp
#include "run/start_afresh.h"

#include "core/session.h"
#include "decoder/bits.h"
#include "input/sample_source.h"
#include "run/present.h"

void StartAfresh()
{
    // The run's own input is kept, as an open sound outlives starting afresh;
    // ResetSampleSource starts the rest of it afresh.
    std::shared_ptr<Input> input = std::move(session.input);
    Input* installed = session.installedInput;
    session = Session{};
    session.input = std::move(input);
    session.installedInput = installed;
    ResetSampleSource();
    ResetBitDecoder(ConsoleDecoderEvents(session));
}
