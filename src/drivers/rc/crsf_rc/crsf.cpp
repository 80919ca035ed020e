/*
 * Turns a byte stream into CRSF packets with a resumable state machine. Reads are appended to a
 * static ring; the parser drops bytes up to a sync byte, checks length and type, waits for the
 * payload and CRC, and then hands the payload to the function listed for its type. A frame stays
 * in the ring until its CRC is verified, so a false sync costs one byte and the search resumes
 * right behind it. All state is static to this file, so there is one parser per process, and both
 * Crc8Init() and CrsfParser_Init() must precede parsing.
 */
#include "crsf.hpp"
#include "QueueBuffer.hpp"

#include <string.h>

namespace
{

// Once parsing has drained the ring, at most 63 bytes of an unfinished frame remain, so another
// 64-byte read fits: 63 + 64 = 127.
constexpr uint32_t kRingSize = 200;

typedef bool (*ProcessFunction)(const uint8_t *payload, uint32_t size, CrsfPacket_t *packet);

// Ties a frame type to its payload size and decoder. A fixed size is enforced before the decoder
// runs; with -1 the decoder has to check the size itself.
struct CrsfPacketDescriptor_t {
	uint8_t packet_type;
	int16_t packet_size;   // payload bytes, -1 variable
	ProcessFunction process;
};

// crc8_table[k][x]: the CRC of byte x followed by k zero bytes; the CRC is linear in its input, so
// four bytes take four independent look-ups instead of a chain of four
uint8_t crc8_table[4][256];
uint8_t ring_storage[kRingSize];
QueueBuffer_t ring;
uint8_t process_buffer[CRSF_MAX_PACKET_LEN];
// 0 looks for sync, 1 reads length and type, 2 waits for the payload, 3 waits for the CRC byte and
// checks the frame.
int parser_state = 0;
// Bytes of the current frame already passed over but still in the ring. The parser advances once
// the ring holds this many plus working_segment_size.
uint32_t working_index = 0;
uint32_t working_segment_size = 1;
const CrsfPacketDescriptor_t *working_descriptor = nullptr;

// Maps raw 172..1811 linearly to about 1000..2000 and clamps what lies outside. Raw 992 gives 1000
// + 820 * 0.6101281, about 1500.3.
float channel_us(uint32_t raw)
{
	raw = raw < 172 ? 172 : (raw > 1811 ? 1811 : raw);
	return 1000.f + float(raw - 172) * 1000.f * 0.0006101281f;
}

bool ProcessChannelData(const uint8_t *payload, uint32_t, CrsfPacket_t *packet)
{
	packet->message_type = CRSF_MESSAGE_TYPE_RC_CHANNELS;

	for (int ch = 0; ch < CRSF_CHANNEL_COUNT; ch++) {
		// Fields are packed without gaps, lowest bit first. Channel 1 starts at bit 11, so byte 1
		// shifted by 3; channel 15 starts at bit 165, so byte 20 shifted by 5, where two bytes
		// supply exactly the 11 bits needed.
		const uint32_t bit = uint32_t(ch) * 11;
		const uint32_t byte = bit / 8;
		// three bytes always cover an 11-bit field; the last field ends at byte 21
		uint32_t word = uint32_t(payload[byte]) | uint32_t(payload[byte + 1]) << 8;

		if (byte + 2 < 22) {
			word |= uint32_t(payload[byte + 2]) << 16;
		}

		packet->channel_data.channels[ch] = channel_us((word >> (bit % 8)) & 0x7ff);
	}

	return true;
}

// Needs no size check, as the descriptor's fixed 10 bytes were enforced in state 1.
bool ProcessLinkStatistics(const uint8_t *payload, uint32_t, CrsfPacket_t *packet)
{
	packet->message_type = CRSF_MESSAGE_TYPE_LINK_STATISTICS;
	CrsfLinkStatistics_t &s = packet->link_statistics;
	s.uplink_rssi_1 = payload[0];
	s.uplink_rssi_2 = payload[1];
	s.uplink_link_quality = payload[2];
	s.uplink_snr = int8_t(payload[3]);
	s.active_antenna = payload[4];
	s.rf_mode = payload[5];
	s.uplink_tx_power = payload[6];
	s.downlink_rssi = payload[7];
	s.downlink_link_quality = payload[8];
	s.downlink_snr = int8_t(payload[9]);
	return true;
}

// Variable-size packets shorter than the fields read from them are refused.
bool ProcessLinkStatisticsTx(const uint8_t *payload, uint32_t size, CrsfPacket_t *packet)
{
	if (size < 6) {
		return false;
	}

	packet->message_type = CRSF_MESSAGE_TYPE_LINK_STATISTICS_TX;
	CrsfLinkStatisticsTx_t &s = packet->link_statistics_tx;
	s.uplink_rssi = payload[0];
	s.uplink_rssi_pct = payload[1];
	s.uplink_link_quality = payload[2];
	s.uplink_snr = payload[3];
	s.downlink_power = payload[4];
	s.uplink_fps = payload[5];
	return true;
}

bool ProcessElrsStatus(const uint8_t *payload, uint32_t size, CrsfPacket_t *packet)
{
	if (size < 6) {
		return false;
	}

	packet->message_type = CRSF_MESSAGE_TYPE_ELRS_STATUS;
	CrsfElrsStatus_t &s = packet->elrs_status;
	s.packets_bad = payload[2];
	// High byte first: 0x01 followed by 0x2C gives 300.
	s.packets_good = uint16_t(payload[3] << 8 | payload[4]);
	s.flags = payload[5];
	uint32_t n = size - 6;

	// Keeps room for the terminator: a text of 55 bytes is cut to 47.
	if (n > sizeof(s.message) - 1) {
		n = sizeof(s.message) - 1;
	}

	memcpy(s.message, &payload[6], n);
	s.message[n] = '\0';
	return true;
}

const CrsfPacketDescriptor_t kDescriptors[] {
	{0x16, 22, ProcessChannelData},
	{0x14, 10, ProcessLinkStatistics},
	{0x1D, -1, ProcessLinkStatisticsTx},
	{0x2E, -1, ProcessElrsStatus},
};

// Null marks an unknown type; such frames are still measured and CRC-checked so that they can be
// skipped as a whole.
const CrsfPacketDescriptor_t *find_descriptor(uint8_t type)
{
	for (const CrsfPacketDescriptor_t &d : kDescriptors) {
		if (d.packet_type == type) {
			return &d;
		}
	}

	return nullptr;
}

} // namespace

void Crc8Init(uint8_t poly)
{
	for (int i = 0; i < 256; i++) {
		uint8_t crc = uint8_t(i);

		for (int bit = 0; bit < 8; bit++) {
			// Shifts one bit out at the top and applies the polynomial if it was set. With 0xD5,
			// the byte 1 reaches 0x80 after seven shifts and becomes 0xD5 on the eighth.
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ poly) : uint8_t(crc << 1);
		}

		crc8_table[0][i] = crc;
	}

	for (int k = 1; k < 4; k++) {
		for (int i = 0; i < 256; i++) {
			// One more look-up in table 0 equals one more zero byte behind the value.
			crc8_table[k][i] = crc8_table[0][crc8_table[k - 1][i]];
		}
	}
}

uint8_t Crc8Calc(const uint8_t *buf, uint32_t size)
{
	uint8_t crc = 0;
	uint32_t i = 0;

	for (; i + 4 <= size; i += 4) {
		// The running CRC enters with the first byte only, which has three bytes behind it and so
		// uses table 3. A 23-byte input takes five such rounds, then three single steps.
		crc = uint8_t(crc8_table[3][crc ^ buf[i]] ^ crc8_table[2][buf[i + 1]] ^ crc8_table[1][buf[i + 2]]
			      ^ crc8_table[0][buf[i + 3]]);
	}

	for (; i < size; i++) {
		crc = crc8_table[0][crc ^ buf[i]];
	}

	return crc;
}

void CrsfParser_Init()
{
	QueueBuffer_Init(&ring, ring_storage, kRingSize);
	parser_state = 0;
	working_index = 0;
	working_segment_size = 1;
	working_descriptor = nullptr;
}

bool CrsfParser_LoadBuffer(const uint8_t *buffer, uint32_t size)
{
	return QueueBuffer_AppendBuffer(&ring, buffer, size);
}

// Returns true with one packet, so it is called until it returns false, which means more bytes are
// needed. State is kept between calls, so a frame may be spread over several reads.
bool CrsfParser_TryParseCrsfPacket(CrsfPacket_t *packet, CrsfParserStatistics_t *statistics)
{
	while (QueueBuffer_Count(&ring) >= working_index + working_segment_size) {
		switch (parser_state) {
		case 0: {
				uint8_t byte = 0;
				// Only the sync byte is removed here; working_index counts from the length byte
				// that follows it.
				QueueBuffer_Get(&ring, &byte);
				working_index = 0;

				if (byte == CRSF_SYNC_BYTE) {
					parser_state = 1;
					working_segment_size = 2;

				} else {
					statistics->disposed_bytes++;
				}

				break;
			}

		case 1: {
				uint8_t length = 0, type = 0;
				// Peeked, not taken: if the size is refused, these two bytes are searched for a
				// sync byte again.
				QueueBuffer_Peek(&ring, 0, &length);
				QueueBuffer_Peek(&ring, 1, &type);
				working_index = 2;
				working_descriptor = find_descriptor(type);
				bool accepted = false;

				if (length < 2) {
					statistics->invalid_unknown_packet_sizes++;

				} else {
					const uint32_t payload = uint32_t(length) - 2;

					if (working_descriptor != nullptr && working_descriptor->packet_size >= 0) {
						accepted = payload == uint32_t(working_descriptor->packet_size);

					} else {
						// The 3 are the length, type and CRC bytes, so a payload of 61 is the
						// largest accepted and the frame just fills process_buffer.
						accepted = payload + 3 <= CRSF_MAX_PACKET_LEN;
					}

					if (!accepted) {
						if (working_descriptor != nullptr) {
							statistics->invalid_known_packet_sizes++;

						} else {
							statistics->invalid_unknown_packet_sizes++;
						}

					} else {
						parser_state = 2;
						// May be 0 for a frame of an unknown type without payload; the loop
						// condition then already holds and state 2 passes straight on.
						working_segment_size = payload;
					}
				}

				if (!accepted) {
					parser_state = 0;
					working_index = 0;
					working_segment_size = 1;
				}

				break;
			}

		case 2:
			working_index += working_segment_size;
			parser_state = 3;
			working_segment_size = 1;
			break;

		default: {
				uint8_t length = 0;
				QueueBuffer_Peek(&ring, 0, &length);
				const uint32_t frame = uint32_t(length) + 1;   // length byte to CRC
				// read in place unless the frame wraps around the ring's end
				const uint8_t *bytes = QueueBuffer_Span(&ring, 0, frame);

				if (bytes == nullptr) {
					QueueBuffer_PeekBuffer(&ring, 0, process_buffer, frame);
					bytes = process_buffer;
				}

				const uint32_t payload = uint32_t(length) - 2;
				// The CRC covers the type byte and the payload, but not the length byte.
				const uint8_t crc = Crc8Calc(&bytes[1], payload + 1);
				bool processed = false;

				if (crc == bytes[frame - 1]) {
					if (working_descriptor != nullptr) {
						processed = working_descriptor->process(&bytes[2], payload, packet);

						if (processed) {
							statistics->crcs_valid_known_packets++;
						}

					} else {
						statistics->crcs_valid_unknown_packets++;
					}

					// Comes after the decoder because bytes may point straight into the ring.
					QueueBuffer_Dequeue(&ring, frame);

				} else {
					// Nothing is dequeued, so a real frame that begins inside this false one is
					// still found.
					statistics->crcs_invalid++;
				}

				parser_state = 0;
				working_index = 0;
				working_segment_size = 1;

				if (processed) {
					return true;
				}

				break;
			}
		}
	}

	return false;
}
