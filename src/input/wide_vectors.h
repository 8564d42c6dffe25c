// input/wide_vectors.h
// The 256-bit vector instructions of x86-64 CPUs that have them. Code for
// them is marked ORV_WIDE and runs only where HasWideVectors() says so; the
// sample reader and the bit decoder both have such code. The settings are
// kept by the host (platform/cpu.h).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORV_WIDE __attribute__((target("avx2")))
#endif

// Lets blocks be converted (and runs taken) with the 256-bit instructions
// where the CPU has them (the default), or only with the 128-bit ones;
// gives the setting before. Both give the same results.
bool AllowWideConversion(bool allowed);
// Whether the 256-bit instructions are there and allowed.
bool HasWideVectors();

// AllowWideConversion for as long as the scope lasts, however it is left.
struct WideConversionScope {
    explicit WideConversionScope(bool allowed) : before(AllowWideConversion(allowed)) {}
    ~WideConversionScope() { AllowWideConversion(before); }
    WideConversionScope(const WideConversionScope&) = delete;
    WideConversionScope& operator=(const WideConversionScope&) = delete;
    bool before;
};
