#pragma once
// CRC-32 of the co-processor's firmware area: reflected IEEE 802.3 polynomial, table driven, but
// starting at 0 and without the final inversion (the boot loader's and the firmware's own).

#include <stddef.h>
#include <stdint.h>

uint32_t kavio_crc32(const uint8_t *data, size_t len, uint32_t crc);

// The firmware area checkcrc compares against.
static constexpr size_t KAVIO_FW_AREA_SIZE = 61440;
