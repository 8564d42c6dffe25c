// input/sound_library.h
// Sound files read through libsndfile: every format and sample kind it knows
// beyond the 8/16-bit PCM WAV that the WAV check takes as its own (24/32-bit
// and float WAV, the extensible tag, FLAC, AIFF, W64, RF64, CAF, Ogg Vorbis
// and Opus, MP3). Their samples come out as the bytes of a headerless 16-bit
// PCM file of the same frames (low byte first, left before right), so that
// the sample conversion reads them as it reads a 16-bit WAV file: the top 8
// bits of every sample, the same channel mixing and inversion. Positions in
// that stream count from the first frame of sound. The file is read through
// a handle of its own, so closing and reopening the sound file around a
// recovery leaves the library's place alone.
#pragma once
#include <cstdint>

#include "core/session.h"
#include "input/sample_producer.h"

enum class LibraryOpen : uint8_t {
    notRecognised,   // not a file the library knows by its content
    damaged,         // a known kind of file that cannot be read; the failure says why
    opened,
};

struct LibraryFormat {
    const char* name = "";      // WAV, FLAC, AIFF, W64, RF64, CAF, OGG, MP3, ...
    int bits = 0;               // of one source sample; 32 or 64 for float
    int32_t sampleRate = 0;
    int channels = 0;
    bool plainPcmWav = false;   // a WAV file (tag 1) of 8- or 16-bit PCM: the WAV check's own
    bool unsupported = false;   // damaged: a known container holding an encoding the library lacks
};

// Opens the file of the sound input's soundFile (under the name it was
// opened by) through libsndfile; any sound opened before is closed first.
// `failure` gets the library's reason for a damaged file. The damage met
// later, as the sound is read, is noted in that sound input's soundFault.
LibraryOpen OpenLibrarySound(SoundInput& sound, LibraryFormat& format, ShortString& failure);
void CloseLibrarySound();

// Whether the file of the sound input's soundFile starts with the magic bytes of a
// container the library reads (RIFF, RF64, W64, FORM, caff, fLaC, OggS, ID3),
// or is named as MPEG audio (.MP3, .MP2), which has no such bytes.
bool HasSoundSignature(const SoundInput& sound);

// The size in bytes of the 16-bit stream of the open sound.
int64_t LibraryStreamSize();

// Up to `count` bytes of the 16-bit stream from byte `position` on (any
// position, also one inside a frame); fewer only at the stream's end or
// where the file turns out damaged or cut short. The first time that
// happens, the sound input's soundFault gets a line that says so.
uint32_t ReadLibraryBytes(int64_t position, uint8_t* into, uint32_t count);

// The producer over the open sound: its 16-bit stream, 1 or 2 channels.
// Where the file cannot be read the bytes are 0 (the centre line): a short
// read is tried again at the next block (a damaged stretch may be passed),
// and the stream ends after a block of which nothing could be read, or
// after eight damaged blocks in a row.
SampleProducer LibraryProducer();
