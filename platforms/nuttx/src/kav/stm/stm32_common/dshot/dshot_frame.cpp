/*
 * Packs throttle values into 16-bit DShot frames, lays them out as timer compare words, and turns
 * captured edge times back into a payload and eRPM. On the way back, decode_capture measures runs
 * between edges, rebuilds the line levels, maps them through gcr_decode and checks the checksum
 * before erpm_of_payload can use the result. The only state carried between calls is the caller's
 * bit-period estimate.
 */
#include <kav_arch/dshot_frame.h>

namespace dshot
{

uint16_t frame(uint16_t value, bool telemetry, bool bidirectional)
{
	const uint16_t packet = uint16_t(((value & 0x7ffu) << 1) | (telemetry ? 1u : 0u));
	uint16_t checksum = (packet ^ (packet >> 4) ^ (packet >> 8)) & 0xfu;

	if (bidirectional) {
		checksum ^= 0xfu;
	}

	return uint16_t(packet << 4 | checksum);
}

void encode(uint32_t *buffer, unsigned stride, unsigned slot, uint16_t frame)
{
	for (int bit = 0; bit < 16; bit++) {
		buffer[unsigned(bit) * stride + slot] = (frame & (0x8000u >> bit)) ? kCompareOne : kCompareZero;
	}

	buffer[16 * stride + slot] = 0;
}

uint8_t gcr_decode(uint32_t code)
{
	static const uint8_t table[32] = {
		0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 0, 13, 14, 15,
		0, 0, 2, 3, 0, 5, 6, 7, 0, 0, 8, 1, 0, 4, 12, 0,
	};
	return table[code & 0x1fu];
}

int decode_capture(const uint16_t *slots, uint32_t &base_interval_x8, uint16_t &payload)
{
	uint32_t intervals[kCaptureSlots];
	int count = 0;
	uint32_t smallest = 0xffffffffu;

	for (int i = 2; i < kCaptureSlots && slots[i] != 0; i++) {
		// The 16-bit difference stays right across a counter wrap: 0x0005 - 0xfff0 is 21.
		const uint32_t d = uint16_t(slots[i] - slots[i - 1]);

		if (d >= 10 && d <= 100) {
			intervals[count++] = d;
			smallest = d < smallest ? d : smallest;
		}
	}

	if (count == 0) {
		return -1;
	}

	// Moves the estimate an eighth of the way: 168 with a shortest run of 20 gives 168 + 20 - 21 =
	// 167.
	const uint32_t b = base_interval_x8 + smallest - base_interval_x8 / 8;
	base_interval_x8 = b;

	uint32_t value = 0;
	int bits = 0;
	uint32_t level = 1;

	for (int i = 0; i < count; i++) {
		// Adding b / 2 rounds to whole bits: 41 ticks at b = 167 gives (328 + 83) / 167 = 2.
		const uint32_t scaled = 8 * intervals[i] + b / 2;
		uint32_t k = scaled < b ? 1 : scaled / b;
		k = k > 4 ? 4 : k;
		value = (value << k) | (level ? (1u << k) - 1 : 0);
		bits += int(k);
		level ^= 1;
	}

	if (bits < 18 || bits > 24) {
		return -1;
	}

	// A last run that ends at idle has no closing edge, so short answers are filled with idle
	// zeros.
	value = bits <= 21 ? value << (21 - bits) : value >> (bits - 21);
	const uint32_t g = value ^ (value >> 1);
	const uint32_t decoded = gcr_decode(g) | gcr_decode(g >> 5) << 4 | gcr_decode(g >> 10) << 8 |
				 gcr_decode(g >> 15) << 12;
	// Folds the four nibbles together; with the inverted checksum their XOR is 0xf.
	uint32_t x = decoded ^ (decoded >> 8);
	x ^= x >> 4;

	if ((x & 0xfu) != 0xfu) {
		return -1;
	}

	payload = uint16_t(decoded >> 4);
	return 0;
}

int32_t erpm_of_payload(uint16_t payload)
{
	const uint32_t period = uint32_t(payload & 0x1ffu) << (payload >> 9);

	if (period == 0 || period == 65408) {
		return 0;
	}

	return int32_t((600000 + period / 2) / period);
}

} // namespace dshot
