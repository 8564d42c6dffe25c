// encode/encode.h
// Synthesis of fast-save cassette recordings: programs become a stream of
// bit cycles, the cycles become samples, the samples become a WAV or raw file.
//
// Every bit is one wave cycle from trough to trough with one crest between:
// a short cycle is a 0, a long one a 1. Each cycle is built on the 8-bit
// levels a reader sees (16-bit samples are seen through their high byte):
// the trough is a single lowest sample, the levels rise up to one peak
// sample and fall back to the next trough, every step at least minStep
// levels, so a reader that follows the slope with a threshold below
// minStep finds exactly one crest and one trough per cycle, and
// consecutive troughs are exactly the cycle's length in samples apart.
// Where the amplitude is too small for that, the peak is raised.
// Fractional lengths are spread by rounding the running position, so that
// the average length is exact.
//
// Programs may also be written in the C64's own (ROM) tape format: pulses
// of three lengths (short, medium, long), a bit a pair of them (0 = short,
// medium; 1 = medium, short), a byte a marker (long, medium), its 8 bits
// least significant first and a check bit that makes the count of ones odd.
// A block is a leader of short pulses, the countdown 89h..81h, the payload,
// its XOR checksum and an end marker (long, short); then 79 short pulses
// and the repeat with the countdown 09h..01h, and a trailer of 78 shorts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace encode {

enum class Shape { sine, softSquare };

struct EncodeSettings {
    int sampleRate = 44100;
    int bitsPerSample = 8;         // 8 or 16
    int channels = 1;              // 1 or 2
    double amplitude = 100;        // peak distance from the centre, in 8-bit levels
    double dcOffset = 0;           // shift of the centre (128), in 8-bit levels
    bool invert = false;           // every sample mirrored (8-bit: 255 - level)
    double noise = 0;              // peak of uniform additive noise, in 8-bit levels
    uint64_t noiseSeed = 1;
    Shape shape = Shape::sine;
    int minStep = 2;               // smallest level change between samples inside a cycle
    double zeroMicros = 227;       // length of a 0 bit's cycle
    double oneMicros = 317;        // length of a 1 bit's cycle
    uint8_t pilotByte = 2;         // the byte repeated in every pilot
    int pilotBytes = 256;          // pilot before the header block
    int dataPilotBytes = 16;       // pilot before the data block
    int trailerBytes = 16;         // pilot after the data block
    double leadMs = 100;           // silence before the first program
    double gapMs = 500;            // silence between programs
    double tailMs = 0;             // silence after the last program
    int headerLength = 192;        // header bytes after the type byte, at least 21
    bool raw = false;              // headerless unsigned 8-bit mono output
    // The C64's own (ROM) tape format: its three pulse lengths, in TAP
    // units of 8 PAL clock cycles, and the leaders in short pulses.
    double romShortUnits = 0x30;
    double romMediumUnits = 0x42;
    double romLongUnits = 0x56;
    int romHeaderLeader = 0x6A00;  // about 10.6 s before a header
    int romDataLeader = 0x1A00;    // about 2.6 s before a data block
    double romSpeed = 1;           // the ROM pulses' lengths divided by this
    double romJitterUnits = 0;     // each ROM pulse moved by up to this many units
};

// Returns an empty string for usable settings, else what is wrong with them.
std::string CheckSettings(const EncodeSettings& settings);

// One element of the stream.
// - length: samples from trough to trough; fractions are carried on to the
//   next element. At least 3 (trough, peak, crest sample); shorter ones are
//   stretched to 3.
// - crestLevel: the 8-bit level of the first sample after the peak, the
//   one a reader records for the crest; 1..255 - minStep, others are
//   brought into that range. -1 takes the level that shape and amplitude
//   give for the intended length alone, so a cycle rounded up or down by a
//   sample, or one after a lowered trough, keeps the crest of its intended
//   length.
// - silence: a flat stretch at the centre level instead of a cycle.
// A cycle too long to climb to its peak in minStep steps below level 255
// (a low crest puts the peak late: e.g. 40 samples, crest 10, minStep 4)
// gets a flat top.
struct Cycle {
    double length = 0;
    int crestLevel = -1;
    bool silence = false;
};

// Use `cycle` for bit `bit` (0 = most significant, the first on tape) of
// data byte `byteIndex`; byteIndex == data.size() addresses the checksum.
struct BitOverride {
    size_t byteIndex = 0;
    int bit = 0;
    Cycle cycle;
};

constexpr int nameLength = 16;
constexpr int headerFieldBytes = 21;   // addresses, the spare byte and the name

// A fault written into one copy of a ROM-format block: the byte at
// `byteIndex` of the payload (the checksum is byte payload.size()) gets the
// data bits of `flip` inverted, its check bit kept (an odd number of them
// fails the check, an even one passes with a wrong byte), or is lost: all
// its bit pulses short, so that no bit can be read from them.
struct RomFault {
    bool header = false;           // the header block, else the data block
    int copy = 1;                  // 1 or 2
    size_t byteIndex = 0;
    bool lose = false;
    uint8_t flip = 0x01;
};

enum class TapeFormat { fast, rom };

struct TapeProgram {
    std::array<uint8_t, nameLength> name;  // PETSCII, padded with spaces
    TapeFormat format = TapeFormat::fast;
    // ROM format: the header type; 0 takes 1 (BASIC start) for a program at
    // $0801, else 3 (its own address). Type 4 writes a data file: a type-4
    // header and the data in type-2 blocks of 191 bytes.
    uint8_t romType = 0;
    std::vector<RomFault> romFaults;
    uint16_t loadAddress = 0x0801;
    std::vector<uint8_t> data;
    uint8_t headerSpare = 0;                // the header byte after the end address
    std::optional<uint8_t> checksum;        // written instead of the XOR of the data
    // The recording ends after this many bytes of the data block, counting
    // the checksum as byte data.size(): no trailer, nothing after it.
    std::optional<size_t> cutAfter;
    std::vector<BitOverride> overrides;
    TapeProgram() { name.fill(' '); }
};

// The 16 name bytes for `text`: lower case raised to upper case, other
// characters outside 32..95 become '?', cut to 16 and padded with spaces.
std::array<uint8_t, nameLength> PetsciiName(std::string_view text);

// True if every character of `text` maps to itself or its upper case in PetsciiName.
bool IsPetsciiText(std::string_view text);

// A program from the bytes of a .PRG file (2-byte load address, low byte
// first, then the data); nullopt for fewer than 2 bytes.
std::optional<TapeProgram> ProgramFromPrg(const std::vector<uint8_t>& file);

// The cycle of a 0 or 1 bit at the settings' rate.
Cycle BitCycle(bool one, const EncodeSettings& settings);

// Appends the 8 cycles of `value`, most significant bit first.
void AppendByteCycles(std::vector<Cycle>& out, uint8_t value, const EncodeSettings& settings);

// Appends a whole program: pilot, sync 9..1, header block (type 1), data
// pilot, sync, data block (type 0) with checksum, trailing pilot. Returns
// false if the program's cutAfter ended it early: the recording ends there.
bool AppendProgramCycles(std::vector<Cycle>& out, const TapeProgram& program,
                         const EncodeSettings& settings);

// The ROM format's pulse of class 0 (short), 1 (medium) or 2 (long).
Cycle RomPulse(int pulseClass, const EncodeSettings& settings);

// Appends a program in the ROM format: a header block and its data
// block(s), each sent twice (see the file's comment).
void AppendRomProgramCycles(std::vector<Cycle>& out, const TapeProgram& program, const EncodeSettings& settings);

// Lead silence, the programs separated by gap silence, tail silence.
std::vector<Cycle> RecordingCycles(const std::vector<TapeProgram>& programs,
                                   const EncodeSettings& settings);

// The signal of one channel as signed 16-bit samples; the level a reader
// sees is the high byte plus 128 (see ReaderLevel). Noise, DC offset and
// polarity are applied. A cycle that starts the stream gets one sample at
// the centre level before it, and after the last cycle its closing trough
// and one sample at the centre level follow, so that a reader sees the
// first and the last trough.
std::vector<int16_t> RenderSignal(const std::vector<Cycle>& cycles, const EncodeSettings& settings);

// The cycles as pure sine waves at their exact, unrounded places: each one
// runs from trough to trough over its own fractional length, so that the
// samples carry its timing to a fraction of a sample; a silence stays at
// the centre, and one sample at the centre closes the last cycle. Amplitude
// and DC offset apply, nothing else: this is the clean recording against
// which a reader's timing of cycles is measured, without the slope
// guarantees of RenderSignal.
std::vector<int16_t> RenderExactSine(const std::vector<Cycle>& cycles, const EncodeSettings& settings);

// The unsigned 8-bit level of a 16-bit sample, as a reader of 16-bit files sees it.
inline uint8_t ReaderLevel(int16_t sample) { return uint8_t((int32_t(sample) + 32768) / 256); }

// RenderSignal seen as unsigned 8-bit levels: the samples of an 8-bit file.
std::vector<uint8_t> RenderLevels(const std::vector<Cycle>& cycles, const EncodeSettings& settings);

// The samples of the recording as interleaved PCM bytes (PcmBytes). With
// two channels the right one carries `right` if given, else the same signal
// as the left; the shorter channel is padded with silence.
std::vector<uint8_t> RecordingPcm(const std::vector<TapeProgram>& left,
                                  const std::vector<TapeProgram>* right,
                                  const EncodeSettings& settings);

// The complete file for the settings: WAV (8/16 bit, mono/stereo) or raw,
// around RecordingPcm. With two channels the right one carries `right` if given, else the same
// signal as the left; the shorter channel is padded with silence.
std::vector<uint8_t> EncodeRecording(const std::vector<TapeProgram>& left,
                                     const std::vector<TapeProgram>* right,
                                     const EncodeSettings& settings);

}  // namespace encode
