// run/assess.cpp
#include "run/assess.h"

#include "console/lines.h"
#include "platform/console.h"

namespace {

// The running display is drawn in place on the screen only: it is not a
// status line and never reaches the log or plain output. `context` is the
// run's console.
void ShowAssessing(void* context, int percent)
{
    const ConsoleLog& console = *static_cast<const ConsoleLog*>(context);
    ShortString text = percent == assessingStarts ? ShortString("Assessing sound file...")
                                                  : "Assessing sound file " + NumberText(percent) + "%";
    MoveCursor(console.statusColumn, console.statusRow);
    WriteText(text.text);
    Present();
}

} // namespace

void ShowAssessment(ConsoleLog& console, RunRecord& record, const Assessment& assessment)
{
    for (const AssessmentLine& line : assessment.lines) {
        if (line.kind == AssessmentLineKind::detail) {
            DetailLine(console, line.text);
        } else {
            ReportLine(console, line.text);
            NoteWarningLine(record, line.text.text, line.kind == AssessmentLineKind::warningStart);
        }
    }
}

void CondenseSlices(Session& s, const SliceResult (&slices)[sliceCount])
{
    Assessment assessment;
    CondenseSlicesInto(slices, s.options, s.sound, s.calibration, assessment);
    ShowAssessment(s.console, s.record, assessment);
}

void AssessRecording(Session& s)
{
    Assessment assessment;
    MeasureRecording(AssessmentEvents{ShowAssessing, &s.console}, s.options, s.sound, s.calibration, s.stop,
                     assessment);
    s.record.assessed = true;
    s.console.statusRow++;
    ShowAssessment(s.console, s.record, assessment);
}
