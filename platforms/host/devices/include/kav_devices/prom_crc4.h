#pragma once
// The CRC-4 of the PROM of MEAS's pressure sensors (MS5611, MS5607, MS5525DSO): polynomial 0x3 over
// the 16 bytes (high byte first), each byte entering the low end of the remainder; the CRC byte of
// word 7 counts as zero.

#include <cstdint>

namespace kav::devices
{

inline uint16_t prom_crc4(const uint16_t words[8])
{
	uint32_t rem = 0;

	for (int n = 0; n < 16; n++) {
		const uint16_t word = (n >= 14) ? uint16_t(words[7] & 0xff00) : words[n / 2];
		rem ^= (n % 2 == 0) ? (word >> 8) : (word & 0xffu);

		for (int bit = 0; bit < 8; bit++) {
			rem = ((rem & 0x8000u) ? ((rem << 1) ^ 0x3000u) : (rem << 1)) & 0xffffu;
		}
	}

	return uint16_t((rem >> 12) & 0xf);
}

} // namespace kav::devices
