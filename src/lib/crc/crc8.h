#pragma once
// CRC-8, most significant bit first, no final inversion.

#include <stddef.h>
#include <stdint.h>

// Continues the CRC `crc` with polynomial `poly` over `len` bytes.
uint8_t crc8part(const uint8_t *src, size_t len, uint8_t crc, uint8_t poly);
