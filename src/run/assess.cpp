// run/assess.cpp
#include "run/assess.h"

#include "console/lines.h"
#include "core/session.h"
#include "platform/console.h"

namespace {

// The running display is drawn in place on the screen only: it is not a
// status line and never reaches the log or plain output.
void ShowAssessing(void*, int percent)
{
    const Session& s = session;
    ShortString text = percent == assessingStarts ? ShortString("Assessing sound file...")
                                                  : "Assessing sound file " + NumberText(percent) + "%";
    MoveCursor(s.console.statusColumn, s.console.statusRow);
    WriteText(text.text);
    Present();
}

} // namespace

void ShowAssessment(const Assessment& assessment)
{
    for (const AssessmentLine& line : assessment.lines) {
        if (line.kind == AssessmentLineKind::detail) {
            DetailLine(session.console, line.text);
        } else {
            ReportLine(session.console, line.text);
            NoteWarningLine(session.record, line.text.text, line.kind == AssessmentLineKind::warningStart);
        }
    }
}

void CondenseSlices(const SliceResult (&slices)[sliceCount])
{
    Assessment assessment;
    Session& s = session;
    CondenseSlicesInto(slices, s.options, s.sound, s.calibration, assessment);
    ShowAssessment(assessment);
}

void AssessRecording()
{
    Session& s = session;
    Assessment assessment;
    MeasureRecording(AssessmentEvents{ShowAssessing, nullptr}, s.options, s.sound, s.calibration, assessment);
    s.record.assessed = true;
    s.console.statusRow++;
    ShowAssessment(assessment);
}
