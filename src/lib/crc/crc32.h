#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, table driven.

#include <stddef.h>
#include <stdint.h>

// Continues the CRC `crc` over `len` bytes; no initial or final inversion.
uint32_t crc32part(const uint8_t *src, size_t len, uint32_t crc);
