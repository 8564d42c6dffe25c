// fuzz/sound_file_fuzz.cpp
// Any bytes as a sound file: the format check (the WAV check for a WAV name,
// libsndfile for a file it knows by its content), the assessment,
// the whole decode and the recovery of failed programs, in automatic mode.
//
// The first input byte chooses the run, the rest is the file:
//   bit 0     the name: T.WAV (set) or T.RAW
//   bit 1     long names
//   bits 2-3  channel: B, L, R, B
//   bit 4     inverted waveform
//   bit 5     a log file
//   bits 6-7  threshold: none given, 0, 1, 20
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/session.h"
#include "files/output_file.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

void ApplyChoices(uint8_t choices)
{
    Session& s = session;
    s.options.autoMode = true;
    s.console.automatic = s.options.autoMode;
    s.sound.soundFileName = (choices & 1) ? "T.WAV" : "T.RAW";
    s.options.longNames = (choices & 2) != 0;
    ApplyReading(choices >> 2, (choices & 16) != 0, choices >> 6);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    EnterFuzzDirectory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Session& s = session;
    ResetRun({}, skipPatience);
    ApplyChoices(data[0]);
    WriteBytes(s.sound.soundFileName.c_str(), data + 1, size - 1);

    bool logWanted = (data[0] & 32) != 0;
    if (logWanted) {
        s.options.logFileName = "T.LOG";
        if (CreateOutputFile(RunFilesOf(s), s.console.logFile, true, s.options.logFileName) != 0)
            FuzzFailure("cannot create the log file");
        s.console.logEnabled = true;
    }

    DecodeSoundFile(size);
    CloseFile(s.console.logFile);
    FinishRun();
    CleanWorkDirectory();
    return 0;
}
