// fuzz/fuzz_support.h
// What every fuzz target shares: a private working directory, a console
// device without a user, an exit hook that turns an unexpected end of the
// process into a crash, and the reset and clean-up between two inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Makes orvenda-fuzz-PID/work in /dev/shm (or /tmp), enters it and removes
// the whole tree when the process exits. Called from LLVMFuzzerInitialize, which runs
// before libFuzzer reads its arguments: relative corpus directories, files
// and path options are made absolute against the directory the fuzzer was
// started in, and crash files go there unless -artifact_prefix says otherwise.
void EnterFuzzDirectory(int* argc, char*** argv);
// Enters the working directory, making it first when there is none yet.
void EnterWorkDirectory();

// Session, grid and console device back to their start; the clock is reset
// and `keys` become the keyboard, handed out by ReadKey only: the counting
// key poll never sees them. With `skipPolls` set, a patient user presses S
// once the keyboard has been looked at that many times without a key: the
// poll looks once per 256 bits while decoding, so this happens only in a
// hard recovery of more combinations than that, which the user skips as
// the program offers.
void ResetRun(const std::vector<uint8_t>& keys = {}, uint32_t skipPolls = 0);

// A hard recovery tries 2^n combinations for n uncertain bits, up to 2^32
// (seconds in a plain build, minutes here). Its longer searches are skipped
// with S after this many, so that one input stays well inside the timeout.
constexpr uint32_t skipPatience = 1u << 20;

// Frees what the run still holds (the session's texts, the keys), so that
// libFuzzer's leak check sees every input give back all it allocated.
void FinishRun();

// Removes everything inside the working directory.
void CleanWorkDirectory();

// Names in the working directory, sorted.
std::vector<std::string> WorkDirectoryNames();

// Aborts with the message unless the working directory's parent holds only
// the working directory itself: nothing may be created beside it.
void CheckNothingOutside();

// Prints the message and aborts, so that libFuzzer keeps the input.
[[noreturn]] void FuzzFailure(const std::string& message);

// The reading that bits of an input's choice byte pick: the channel (0..3:
// B, L, R, B), the inversion, and the volume threshold (0..3: none given,
// 0, 1, 20).
void ApplyReading(unsigned channelChoice, bool invert, unsigned thresholdChoice);

// The reading of a stream in memory that a choice byte picks: bit 0 16-bit,
// bit 1 stereo, bits 2-3 the channel (B, L, R, B), bit 4 the inversion,
// bits 6-7 the volume threshold (0, 1, 3, 20). Bit 5 is left to the caller.
void ApplyStreamReading(uint8_t choices);

// Runs the classic search passes over the checked sound to its end. A few KB
// read through libsndfile (FLAC above all) can claim billions of frames and
// decode to them slowly: a library sound whose stream is more than 4096
// times the input's size is only checked and assessed.
void DecodeUnlessHuge(size_t inputSize);

// The sound file named in the session opened (or a failure), its format
// checked and reported, decoded unless huge, then CloseSoundRun.
void DecodeSoundFile(size_t inputSize);

// Closes the sound, the library sound and an open program file, and aborts
// when a recovery left its spare file or anything was created outside.
void CloseSoundRun();

// Writes the bytes under the name in the working directory.
void WriteBytes(const char* name, const uint8_t* data, size_t size);
