/*
 * Works bit by bit without a table, so each call can choose its polynomial.
 */
#include "crc8.h"

uint8_t crc8part(const uint8_t *src, size_t len, uint8_t crc, uint8_t poly)
{
	for (size_t i = 0; i < len; i++) {
		crc ^= src[i];

		for (int k = 0; k < 8; k++) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ poly) : uint8_t(crc << 1);
		}
	}

	return crc;
}
