/*
 * Builds a table with one entry per byte value at compile time, then folds each input byte into
 * the running CRC with a single lookup.
 */
#include "crc32.h"

namespace
{

struct Crc32Table {
	uint32_t entry[256];

	constexpr Crc32Table() : entry()
	{
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;

			for (int k = 0; k < 8; k++) {
				c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
			}

			entry[i] = c;
		}
	}
};

constexpr Crc32Table crc32_table;

} // namespace

uint32_t crc32part(const uint8_t *src, size_t len, uint32_t crc)
{
	for (size_t i = 0; i < len; i++) {
		crc = crc32_table.entry[(crc ^ src[i]) & 0xFF] ^ (crc >> 8);
	}

	return crc;
}
