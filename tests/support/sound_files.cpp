// tests/support/sound_files.cpp
#include "support/sound_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/session.h"
#include "encode/wav_writer.h"
#include "input/sample_source.h"
#include "input/tap_image.h"
#include "input/tap_source.h"
#include "support/run_program.h"

// Builds small sound files in memory and opens them through the program's own input code. The
// samples come from the cycle builders or a tape image, and the opening functions write them to
// the current directory and fill the global session's sound fields. MakeSoundFileWritable works on
// the descriptor found there, so a file must have been opened first.
std::vector<uint8_t> WavFile(uint16_t formatTag, uint16_t channels, int32_t sampleRate,
                             uint16_t bitsPerSample, const std::vector<uint8_t>& samples)
{
    encode::WavLayout layout = encode::StandardLayout(sampleRate, channels, bitsPerSample);
    layout.formatTag = formatTag;
    return encode::WavBytes(layout, samples);
}

void AppendCycle(std::vector<uint8_t>& samples, int length, int crest, int trough)
{
    // lowest, trough, a level stretch at the trough (an equal step counts as
    // rising), highest, crest; the next cycle's lowest continues the fall.
    int low = trough - 1;
    // One above the larger level, so the step to the crest always falls. Length 6, crest 100,
    // trough 50 gives 49, 50, 50, 50, 101, 100.
    int peak = std::max(crest, trough) + 1;
    // Both neighbours of the requested levels must fit a byte, so the trough is 1 to 254 and the
    // crest at most 254.
    if (length < 4 || low < 0 || peak > 255 || (crest < trough && crest != 0)) {
        fprintf(stderr, "AppendCycle: no cycle of length %d, crest %d, trough %d\n", length, crest, trough);
        abort();
    }
    samples.push_back(uint8_t(low));
    for (int i = 0; i < length - 3; i++)
        samples.push_back(uint8_t(trough));
    samples.push_back(uint8_t(peak));
    samples.push_back(uint8_t(crest));
}

void AppendCycles(std::vector<uint8_t>& samples, int count, int length, int crest, int trough)
{
    for (int i = 0; i < count; i++)
        AppendCycle(samples, length, crest, trough);
}

void OpenSoundFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(name.c_str(), "wb");
    bool written = file && (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    // The order matters: fclose runs even after a short write, and its own failure counts because
    // buffered bytes may reach the disk only then.
    if (!file || fclose(file) != 0 || !written) {
        fprintf(stderr, "OpenSoundFile: cannot write %s\n", name.c_str());
        abort();
    }
    session.sound.soundFileName = name.c_str();
    if (!OpenSource(session.sound.soundFile, session.sound.soundFileName)) {
        fprintf(stderr, "OpenSoundFile: cannot open %s\n", name.c_str());
        abort();
    }
    session.sound.soundFileSize = session.sound.sourceSize;
}

void MakeSoundFileWritable()
{
    FileHandle& file = session.sound.soundFile;
    int fd = open(file.name.c_str(), O_RDWR | O_CLOEXEC);
    // dup2 replaces the open file behind the same descriptor number, so the session's handle stays
    // valid. The new open file starts at offset 0.
    if (fd < 0 || dup2(fd, file.descriptor) < 0 || close(fd) != 0) {
        fprintf(stderr, "MakeSoundFileWritable: cannot reopen %s\n", file.name.c_str());
        abort();
    }
}

TapeImageSamples MakeTapeImage(const std::vector<uint8_t>& data)
{
    TapeImageSamples made;
    // The header states the data length, so it is built from the size of the very bytes appended
    // after it.
    made.image = TapHeaderBytes(1, false, uint32_t(data.size()));
    made.image.insert(made.image.end(), data.begin(), data.end());
    TapImage image;
    ShortString error;
    if (!ReadTapImage(made.image.data(), made.image.size(), image, error)) {
        fprintf(stderr, "MakeTapeImage: %s\n", error.c_str());
        abort();
    }
    TapSamples tap;
    IndexTapSamples(image, tap);
    // The buffer must have its full size before the fill, which serves everything from sample 0 in
    // one call.
    made.samples.resize(size_t(tap.sampleCount));
    FillTapSamples(tap, 0, made.samples.data(), made.samples.size());
    made.sampleRate = tap.sampleRate;
    return made;
}

bool OpenTapeImage(const std::vector<uint8_t>& image)
{
    WriteFileBytes("T.TAP", image);
    session.sound.soundFileName = "T.TAP";
    FormatLines lines;
    return OpenTapSource(session.options, session.sound, session.record.input, lines);
}
