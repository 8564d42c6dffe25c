// core/outcome.h
// How a step of the search ended, and the one table of the texts the user
// sees for it. Control flow tests the outcome; only the lines show the text.
#pragma once

enum class StepOutcome {
    ok,
    unknown,                 // nothing has failed yet
    userInterrupt,           // a quit during the header's bytes
    userQuit,                // Q answered to a question
    headerError,             // the end address lies before the start address
    fileSkipped,             // S answered, or input ended at a question
    cannotCreate,            // the output file could not be created
    cannotCreateNamed,       // automatic mode: no numbered name could be created; the text names it
    endOfFile,               // the samples ran out during a sync search
    interruptedOrEnded,      // a quit or the end of the samples inside a data block
    failedChecksum,
    noDataBeforeNextHeader,  // a header whose data block never came
    soundFileNotFound,
};

// The exact text of the outcome's line; cannotCreateNamed gives only its
// opening, the caller adds the name and the reason.
const char* MessageOf(StepOutcome outcome);
