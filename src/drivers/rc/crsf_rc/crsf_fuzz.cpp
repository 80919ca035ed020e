// libFuzzer target of the CRSF parser: any byte stream, loaded in reads of up to 64 bytes.

#include "crsf.hpp"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Crc8Init(0xD5);
	CrsfParser_Init();
	CrsfParserStatistics_t statistics{};
	CrsfPacket_t packet;

	// the first byte sets the read size, as the driver's reads vary
	const size_t chunk = size > 0 ? (data[0] % CRSF_MAX_PACKET_LEN) + 1 : 1;

	for (size_t i = 0; i < size; i += chunk) {
		const size_t n = size - i < chunk ? size - i : chunk;
		CrsfParser_LoadBuffer(&data[i], uint32_t(n));

		while (CrsfParser_TryParseCrsfPacket(&packet, &statistics)) {
			if (packet.message_type == CRSF_MESSAGE_TYPE_RC_CHANNELS) {
				for (float us : packet.channel_data.channels) {
					if (!(us >= 1000.f && us <= 2000.5f)) { __builtin_trap(); }
				}
			}
		}
	}

	return 0;
}
