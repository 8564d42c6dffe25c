// recovery/recovery.cpp  (placeholder until recovery lands)
#include "recovery/recovery.h"

void RecoverProgram(const ShortString&, uint8_t) {}
uint32_t LoadProgramFile(uint8_t*, const ShortString&) { return 0; }
uint8_t XorChecksum(const uint8_t*, uint32_t) { return 0; }
bool EasyRecovery(uint8_t*, uint16_t, uint32_t) { return false; }
bool HardRecovery(uint8_t*, uint16_t, uint32_t) { return false; }
