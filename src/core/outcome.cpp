// core/outcome.cpp
#include "core/outcome.h"

// Every text is a string literal, so the returned pointer stays valid for the whole run and must
// not be freed.
const char* MessageOf(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::ok:                     return "";
    case StepOutcome::unknown:                return "Unknown error";
    // Differs from the userQuit text only in its small first letter, so the two outcomes cannot
    // share a case.
    case StepOutcome::userInterrupt:          return "user interrupt";
    case StepOutcome::userQuit:               return "User interrupt";
    case StepOutcome::headerError:            return "Error whilst reading header";
    case StepOutcome::fileSkipped:            return "File skipped";
    case StepOutcome::cannotCreate:           return "Could not create MS-DOS file.";
    case StepOutcome::cannotCreateNamed:      return "Could not create MS-DOS file ";
    case StepOutcome::endOfFile:              return "End of file";
    case StepOutcome::interruptedOrEnded:     return "User interrupt or unexpected end of file";
    case StepOutcome::failedChecksum:         return "Failed checksum";
    case StepOutcome::noDataBeforeNextHeader: return "Data block not found before the next header";
    case StepOutcome::soundFileNotFound:      return "sound file not found.";
    }
    // Reached only by a value outside the enumerators; without a default label, a compiler can
    // warn about an enumerator left out.
    return "Unknown error";
}
