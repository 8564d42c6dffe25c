// run/present.h
// Presents what the readers hand back (decoder/header.h, decoder/data.h):
// the lines of a program, the questions, its name and file, its status and
// the status lines, in the order the user sees them.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/data.h"
#include "decoder/header.h"

// The bit decoder's doubts as the lines of the log (and of the screen in
// automatic mode), its key looks at the keyboard, its progress on the bar.
extern const DecoderEvents consoleDecoderEvents;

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
bool PresentHeader(const HeaderReading& header, const HeaderFile& file = HeaderFile{});
// A header read and presented: from the samples, or from `fed` (bytes
// another reading settled on).
bool ReadHeader(const HeaderFile& file = HeaderFile{}, const std::vector<uint8_t>* fed = nullptr);
// The data block of the current program read into its open file with the
// running count; true when it loaded with a good checksum (else lastOutcome
// says why). From the samples, or from `fed`.
bool LoadData(const std::vector<uint8_t>* fed = nullptr);

// The stages every reading's program goes through, in this order: its
// header found at `sample` (shown as `shown`), the header step's notes and
// failure line, its data block found, the load's outcome line, the file
// closed, and the name forgotten for the next program.
void PresentHeaderFound(int64_t sample, int64_t shown);
void NoteHeaderStep(bool headerRead);
void PresentDataFound(int64_t sample, int64_t shown);
void ReportLoadOutcome(bool loaded);
void CloseProgramFile();
void ForgetOutputName(bool headerRead);

// The status of a program whose header step failed: skipped by the user or
// failed.
void NoteHeaderFailure();
// The status lines of the programs noted since the last ones shown.
void ShowNewStatus();
