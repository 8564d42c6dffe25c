// core/session.h
// The records that hold the state of a run, one per concern (options, sound
// input, console and log, stop flags, output files, the program being read,
// the decoder's position, the calibration, counters, the run record, the bit
// decoder's own), and Session, the run's aggregate of them.
//
// Who owns what: the option parsing fills Options, which is only read from
// then on (the run starts the sound input, the console and the calibration
// from it: StartFromOptions in run/). main() hands the run's record to the
// run's top (RunSession), which hands the records down: the presenter, the
// driver, the repair, the reports, the sound file's checks and the classic
// header, data and sync steps take the records they use as parameters,
// Options as a const reference where they only read it. The classic bit
// loops, the hottest code, and the sample reader under them reach theirs
// (the decoder's position, the calibration, the sound input's counters, the
// program's dodgy list, the bit decoder's state) through the one run's
// record, `session`, and the input they read through the installed input
// (input/sample_source.h); so the records a step hands them must be the
// run's own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bit_decoder_state.h"
#include "core/outcome.h"
#include "core/run_record.h"
#include "core/short_string.h"
#include "platform/files.h"

struct DodgyBit {              // one uncertain bit of the current data block
    uint16_t byteIndex = 0;    // data byte index; the program size for the checksum byte
    uint8_t bitNumber = 0;     // 0 = most significant, the first on tape
    uint8_t decidedValue = 0;  // the value the crest level decided
};

constexpr int dodgyListSize = 32;

struct WavFormat {             // the 16 format bytes, little-endian on disk
    uint16_t formatTag = 0;    // 1 = PCM
    uint16_t channelCount = 0;
    int32_t sampleRate = 0;
    int32_t byteRate = 0;      // read, not used
    uint16_t blockAlign = 0;   // read, not used
    uint16_t bitsPerSample = 0;
};

constexpr int sourceBufferSize = 16384;

struct Input;                        // an open recording (input/sample_source.h)

struct Recording {                   // one recording of a run with --out=DIR
    std::string path;                // as typed
    std::vector<std::string> own;    // the arguments that belong to it alone (its takes)
};

// The options as the command line gave them: filled by the option parsing,
// and only read from then on.
struct Options {
    std::vector<std::string> arguments;   // the command line as typed, without the program's name
    uint8_t threshold = 1;           // -Tn: slope hysteresis, 0..63 (the one in force: TapeCalibration)
    bool thresholdGiven = false;
    char channel = 'B';              // 'L', 'R' or 'B' (both, averaged)
    uint8_t invertMask = 0;          // 0, or 255 to invert every sample
    bool autoMode = false;
    bool longNames = false;
    // The sound file the command line names, and the name it is opened by
    // (see SoundInput, which the run starts from them).
    ShortString soundName;
    std::string soundPath;
    ShortString saveName;            // -S: the first program's file name, .PRG added; empty: not given
    ShortString logFileName;
    ShortString launchName;          // the program's own name, for the usage text
    std::string rejection;           // why the command line was rejected: the argument and the reason
    // Options beyond the classic ones, kept as typed; an empty name: not asked for
    bool robust = false;             // -R, --robust
    std::string tapOutputName;       // --tap=FILE
    std::string reportName;          // --report=FILE
    std::string htmlName;            // --html=FILE
    std::vector<std::string> takeNames; // --take=FILE, further recordings of the same tape
    bool quiet = false;              // -q, --quiet: plain output keeps the status lines, errors and END
    std::string outDirectory;        // --out=DIR: every recording's files go to DIR/NAME/
    int jobs = 0;                    // -j N: recordings decoded at a time; 0: one per processor
    std::vector<Recording> recordings;     // with --out: the recordings, in order
    // The layout of an input read as raw samples; a rate of 0: not given,
    // and a raw input is unsigned 8-bit mono samples without a rate.
    int32_t rawRate = 0;             // --raw-rate=HZ
    uint8_t rawBits = 8;             // --raw-bits=8|16
    uint8_t rawChannels = 1;         // --raw-channels=1|2
};

// The sound input: the open sound file, its format, and the counters of the
// stream the classic loops read (those of the installed input).
struct SoundInput {
    ShortString soundFileName;       // the name the lines show
    // The name the sound file is opened by: the one as typed when a file of
    // exactly that name exists (another case of it loses); empty: soundFileName.
    std::string soundFilePath;
    FileHandle soundFile;
    int64_t sourceSize = 0;          // size of the file last opened by OpenSource
    int64_t bytesConsumed = 0;       // bytes delivered since the last SeekEven
    uint32_t bufferCount = 0;        // buffered bytes not yet delivered
    uint32_t bufferIndex = 0;        // next byte to deliver
    bool stereo = false;
    bool sixteenBit = false;
    WavFormat wavFormat;
    uint8_t defaultZeroLength = 10;  // fallback bit lengths, in samples
    uint8_t defaultOneLength = 14;
    int64_t soundFileSize = 0;
    bool librarySound = false;       // read through libsndfile, as a 16-bit stream of its frames
    bool tapInput = false;           // the sound file is a tape image, its pulses the stream
    bool rawLayout = false;          // read as raw samples of the layout the --raw options give
    ShortString soundFault;          // a damaged or cut short file, once noticed; the driver reports it
};

// The console's lines and the log file.
struct ConsoleLog {
    uint8_t statusColumn = 1;
    uint8_t statusRow = 1;
    uint8_t lastStatusRow = 49;
    bool transientLine = false;      // the line printed last is a running progress line
    bool silentLines = false;        // a further take is read: no line is shown or logged
    bool quiet = false;              // -q: plain output keeps the status lines, errors and END
    bool automatic = false;          // -A: detail lines reach the screen too
    bool detailsHidden = false;      // detail lines stay off the screen, automatic mode or not
    uint8_t keyPollCounter = 0;
    uint8_t lastKey = 0;
    uint8_t progressPhase = 0;
    uint16_t lastTick = 0;
    FileHandle logFile;
    bool logEnabled = false;
};

struct StopFlags {
    bool quitRequested = false;
    bool endOfInput = false;
};

// The programs' output files: the one being written and those made so far.
struct OutputFiles {
    bool outputOpen = false;
    FileHandle outputFile;
    ShortString outputName;
    std::vector<FileIdentity> writtenFiles;  // the programs' files this run created
};

// The program being read: its header and the data block's progress.
struct ProgramState {
    bool blockSynced = false;
    bool bitErrorSeen = false;
    bool loadOk = false;
    ShortString programName;
    uint8_t headerBlock[32] = {};
    int32_t startAddress = 0;
    int32_t endAddress = 0;
    int32_t programSize = 0;
    int32_t byteIndex = 0;
    uint8_t checksum = 0;
    uint8_t tapeChecksum = 0;
    uint8_t dodgyCount = 0;
    DodgyBit dodgyBits[dodgyListSize];
};

// Where the bit decoder stands in the sample stream.
struct DecoderState {
    uint8_t currentSample = 0;
    uint8_t previousSample = 0;
    char direction = '@';            // 'a' rising, 'd' falling, '@' not yet known
    char previousDirection = '@';
    uint8_t cyclePeak = 0;           // crest level of the current cycle; 0 = none yet
    int64_t cycleStart = 0;
    uint8_t byteValue = 0;
    uint8_t bitNumber = 0;
};

// What the assessment measured of the tape, and the thresholds derived from it.
struct TapeCalibration {
    // The slope hysteresis in force: the option's, or 0 from the assessment
    // on when none was given.
    uint8_t volumeThreshold = 1;
    uint8_t maxPeakLevel = 0;
    uint8_t minPeakLevel = 0;
    uint8_t zeroLength = 0;
    uint8_t oneLength = 0;
    uint8_t zeroPeakLevel = 0;
    uint8_t onePeakLevel = 0;
    double midLength = 0;
    double halfGap = 0;
    double dodgyBand = 0;
};

// Counters and the last failure.
struct RunCounters {
    int64_t samplePos = 0;           // samples taken since decoding started
    uint16_t filesFound = 0;
    bool programFailed = false;      // a program was neither loaded nor repaired
    bool outputFailed = false;       // a log, report, page or TAP image could not be written
    bool writeFailed = false;        // a program's file could not be created or repaired
    // How the last step ended, and its line: MessageOf(lastOutcome), or
    // for cannotCreateNamed that text with the name and the reason.
    StepOutcome lastOutcome = StepOutcome::unknown;
    ShortString lastError = "Unknown error";
};

// The state of a run: one record per concern, each passed on its own to
// what uses it. Every field gets its start value in its record, so
// `session = Session{};` starts afresh (StartAfresh in run/ also resets the
// run's own input and gives the bit decoder its events).
struct Session {
    Options options;
    SoundInput sound;
    ConsoleLog console;
    StopFlags stop;
    OutputFiles output;
    ProgramState program;
    DecoderState decoder;
    TapeCalibration calibration;
    RunCounters counters;
    RunRecord record;                // what the run found, for the reports
    BitDecoderState bits;            // the bit decoder's own (decoder/bits.h)
    // The run's own input (input/sample_source.h), which the classic loops
    // read unless another one is installed; made by ResetSampleSource.
    std::shared_ptr<Input> input;
    // The input the classic loops read: `input` unless InstallInput put
    // another in; nullptr until the own one is made (at the first use).
    Input* installedInput = nullptr;
};

extern Session session;              // the run's record, defined in session.cpp (why file-scope: there)

// The name the sound input's file is opened by.
inline const std::string& SoundFilePath(const SoundInput& sound)
{
    return sound.soundFilePath.empty() ? sound.soundFileName.text : sound.soundFilePath;
}

// Records how the current step ended, with the outcome's own text.
inline void NoteOutcome(RunCounters& counters, StepOutcome outcome)
{
    counters.lastOutcome = outcome;
    counters.lastError = MessageOf(outcome);
}

// Records why the current step failed; gives the caller its false.
inline bool FailWith(RunCounters& counters, StepOutcome outcome)
{
    NoteOutcome(counters, outcome);
    return false;
}

extern const uint8_t BitMasks[8];    // 128 >> n: the mask of bit number n
extern const char* const BitDigits[2];
