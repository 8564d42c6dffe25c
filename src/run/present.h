// run/present.h
// Presents what the readers hand back (decoder/header.h, decoder/data.h):
// the lines of a program, the questions, its name and file, its status and
// the status lines, in the order the user sees them.
#pragma once
#include <cstdint>
#include <vector>

#include "core/session.h"
#include "decoder/data.h"
#include "decoder/header.h"

// The bit decoder's doubts as the lines of the log (and of the screen in
// automatic mode) and notes in the run record, its key looks at the
// keyboard, its progress on the bar: those of the run `s`.
DecoderEvents ConsoleDecoderEvents(Session& s);

// What the file of a header becomes: a program (".PRG", its load address
// first) by default; the data files of the C64's own tape format take
// another extension and no load address.
struct HeaderFile {
    const char* extension = ".PRG";
    bool loadAddress = true;
};

// The header's lines, the name settled (asking the user where needed) and
// the file created with its load address. False when the header was
// rejected or no file could be made (lastOutcome says why); a header cut
// short is true with no file open.
bool PresentHeader(Session& s, const HeaderReading& header, const HeaderFile& file = HeaderFile{});
// A header read and presented: from the samples, or from `fed` (bytes
// another reading settled on).
bool ReadHeader(Session& s, const HeaderFile& file = HeaderFile{}, const std::vector<uint8_t>* fed = nullptr);
// The data block of the current program read into its open file with the
// running count; true when it loaded with a good checksum (else lastOutcome
// says why). From the samples, or from `fed`.
bool LoadData(Session& s, const std::vector<uint8_t>* fed = nullptr);

// The stages every reading's program goes through, in this order: its
// header found at `sample` (shown as `shown`), the header step's notes and
// failure line, its data block found, the load's outcome line, the file
// closed, and the name forgotten for the next program.
void PresentHeaderFound(Session& s, int64_t sample, int64_t shown);
void NoteHeaderStep(Session& s, bool headerRead);
void PresentDataFound(Session& s, int64_t sample, int64_t shown);
void ReportLoadOutcome(Session& s, bool loaded);
void CloseProgramFile(OutputFiles& output);
void ForgetOutputName(OutputFiles& output, const RunCounters& counters, bool headerRead);

// The status of a program whose header step failed: skipped by the user or
// failed.
void NoteHeaderFailure(RunRecord& record, const StopFlags& stop, const RunCounters& counters);
// The status lines of the programs noted since the last ones shown.
void ShowNewStatus(RunRecord& record, ConsoleLog& console);
