// decoder/robust_analysis.h
// The robust decoding's reading of the whole recording, without a word: the
// classic decoding first; the programs it read cleanly stand, and every
// stretch between them that may hold a block is decoded again from the
// samples (decoder/robust_stretch.h). A robust header inside a program the
// classic decoding read means that its data block was another's: that
// program is then decoded again too. Last, the classic readings are weighed
// against the robust ones (decoder/robust_choice.h).
#pragma once
#include <vector>

#include "decoder/robust_programs.h"
#include "decoder/robust_stretch.h"

struct RobustAnalysis {
    std::vector<FoundProgram> programs;   // in the order of their headers
    bool quit = false;                    // a quit came: what was read before it
};

// Reads from the decoder's current place (the start of the samples) to the
// end; leaves the sound file elsewhere.
RobustAnalysis AnalyseRecording(const RobustLayout& layout, const RobustEvents& events);
