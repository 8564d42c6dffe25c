// fuzz/sound_formats_fuzz.cpp
// Any bytes as a sound file under the name of a format that libsndfile
// reads: the format check, the library's decoding behind the sample reader
// (seeks of the assessment, damaged and cut short streams), the whole
// decode and the recovery of failed programs, in automatic mode.
//
// The first input byte chooses the run, the rest is the file:
//   bits 0-2  the name: T.FLAC, T.OGG, T.MP3, T.WAV, T.AIFF, T.CAF, T.W64, T.OPUS
//   bits 3-4  channel: B, L, R, B
//   bit 5     inverted waveform
//   bits 6-7  threshold: none given, 0, 1, 20
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/session.h"
#include "fuzz_support.h"

namespace {

void ApplyChoices(uint8_t choices)
{
    Session& s = session;
    s.options.autoMode = true;
    s.console.automatic = s.options.autoMode;
    const char* const names[8] = {"T.FLAC", "T.OGG", "T.MP3", "T.WAV", "T.AIFF", "T.CAF", "T.W64", "T.OPUS"};
    s.sound.soundFileName = names[choices & 7];
    ApplyReading(choices >> 3, (choices & 32) != 0, choices >> 6);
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

    DecodeSoundFile(size);
    FinishRun();
    CleanWorkDirectory();
    return 0;
}
