// decoder/robust_choice.h
// The choice between the classic and the robust reading of a program. A
// classic reading that passes, as read or repaired from the bits it decided
// by their crests, stands unless the robust reading of the program is sure
// of itself and says otherwise; where the robust reading is unsure, the
// classic one stands when the two agree on every bit the robust one is sure
// of, lined up across its slips, and a chance pass of the classic bits so
// judged is unlikely.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/robust_scan.h"

// How far the classic decoding is to be trusted: in every program where it
// read cleanly (`trusted`), while every program it read passed (`allPassed`).
struct ClassicTrust {
    bool allPassed = false;
    bool anyTrusted = false;
    std::vector<bool> trusted;   // one per classic program
};
ClassicTrust TrustOfClassic(const std::vector<ScannedProgram>& scanned);

// Puts the classic readings that are not trusted as they stand where they
// win against the robust readings in `result` (those within `together`
// frames of their headers), or beside them where the robust decoding found
// nothing there and the classic reading is clean.
void WeighClassicReadings(const std::vector<ScannedProgram>& scanned, const ClassicTrust& trust, int64_t together,
                          std::vector<FoundProgram>& result);
