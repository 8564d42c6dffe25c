// run/present.cpp
#include "run/present.h"

#include "console/lines.h"
#include "core/session.h"

void NoteHeaderFailure()
{
    const Session& s = session;
    bool skipped = s.quitRequested || s.lastOutcome == StepOutcome::fileSkipped;
    NoteStatus(skipped ? ProgramStatus::skipped : ProgramStatus::failed);
}

void ShowNewStatus()
{
    RunRecord& r = session.record;
    for (; r.statusesShown < r.programs.size(); r.statusesShown++)
        NoticeLine(ShortString("  Status: ") + StatusName(r.programs[r.statusesShown].status), true);
}
