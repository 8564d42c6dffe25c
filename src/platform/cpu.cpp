// platform/cpu.cpp
#include "platform/cpu.h"

namespace {

// The host seam: whether the wide instructions may be used.
bool wideAllowed = true;

} // namespace

bool CpuHasWideVectors()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                            __builtin_cpu_supports("bmi");
    return has && wideAllowed;
#else
    return false;
#endif
}

bool AllowCpuWideVectors(bool allowed)
{
    bool before = wideAllowed;
    wideAllowed = allowed;
    return before;
}
