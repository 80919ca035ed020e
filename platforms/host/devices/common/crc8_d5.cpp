/*
 * Computes a CRC-8 with polynomial 0xD5, high bit first and starting from zero, using one lookup
 * per byte in a table built at compile time; an empty input gives 0.
 */
#include <kav_devices/crc8_d5.h>

namespace kav::devices
{

namespace
{
// The byte's bit-by-bit remainder, tabled.
constexpr uint8_t crc8_of_byte(uint8_t crc)
{
	for (int b = 0; b < 8; b++) { crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0xD5) : uint8_t(crc << 1); }

	return crc;
}

struct Crc8Table {
	uint8_t t[256];

	constexpr Crc8Table() : t{}
	{
		for (int i = 0; i < 256; i++) { t[i] = crc8_of_byte(uint8_t(i)); }
	}
};

constexpr Crc8Table kCrc8;
} // namespace

uint8_t crc8_d5(const uint8_t *data, size_t len)
{
	uint8_t crc = 0;

	for (size_t i = 0; i < len; i++) {
		crc = kCrc8.t[crc ^ data[i]];
	}

	return crc;
}

} // namespace kav::devices
