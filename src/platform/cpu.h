// platform/cpu.h
// What the processor offers beyond the x86-64 baseline that the program
// uses: the 256-bit vector instructions (AVX2, with POPCNT and BMI). The
// host may withhold them, as the tests do to check that the 128-bit paths
// give the same results; the setting belongs to the process, not to a run.
#pragma once

// Whether the 256-bit instructions are there and not withheld.
bool CpuHasWideVectors();
// Allows them (the default) or withholds them; gives the setting before.
bool AllowCpuWideVectors(bool allowed);
