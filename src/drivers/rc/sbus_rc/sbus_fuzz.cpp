// libFuzzer target of the S.BUS decoder: any byte stream, fed in reads of up to 37 bytes.

#include "sbus.hpp"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	sbus_decoder_reset(0);
	uint16_t values[18];
	uint16_t num_values = 0;
	bool failsafe = false;
	bool frame_drop = false;
	uint32_t drops = 0;

	// the first byte sets the read size and the channel limit, as the driver's reads vary
	const size_t chunk = size > 0 ? (data[0] % SBUS_BUFFER_SIZE) + 1 : 1;
	const uint16_t max_channels = size > 0 && (data[0] & 0x80) ? 16 : 18;

	for (size_t i = 0; i < size; i += chunk) {
		const size_t n = size - i < chunk ? size - i : chunk;

		if (sbus_parse(i, &data[i], unsigned(n), values, &num_values, &failsafe, &frame_drop, &drops, max_channels)) {
			if (num_values > max_channels) { __builtin_trap(); }

			for (unsigned c = 0; c < num_values; c++) {
				if (values[c] < 874 || values[c] > 2153) { __builtin_trap(); }
			}
		}
	}

	return 0;
}
