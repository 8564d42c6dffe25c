// recovery/recovery.h
// Repairs a saved program that failed its checksum by changing its uncertain
// bits: each one alone first (easy), then every combination (hard).
#pragma once
#include <cstdint>

#include "decoder/short_string.h"

constexpr uint32_t recoveryBufferSize = 65535;

void RecoverProgram(const ShortString& name, uint8_t count);
uint32_t LoadProgramFile(uint8_t* buffer, const ShortString& name);  // the number of data bytes
uint8_t XorChecksum(const uint8_t* buffer, uint32_t n);
bool EasyRecovery(uint8_t* buffer, uint16_t count, uint32_t n);
bool HardRecovery(uint8_t* buffer, uint16_t count, uint32_t n);
