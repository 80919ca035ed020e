/*
 * Turns a stream of serial bytes into channel values. sbus_parse runs each byte through a state
 * machine that looks for the start byte, collects a frame in rc_decode_buf and, if the end byte
 * fits, has decode_frame unpack it. The buffer, its fill count and the state live at file level,
 * so a frame may arrive over several calls. There is one such set, so bytes from two receivers
 * must not be mixed.
 */
#include "sbus.hpp"

#include <math.h>
#include <string.h>

namespace
{
enum SBUS2_DECODE_STATE : uint16_t {
	SBUS2_DECODE_STATE_DESYNC = 0xFFF,
	SBUS2_DECODE_STATE_SBUS_START = 0x2FF,
	SBUS2_DECODE_STATE_SBUS1_SYNC = 0x00,
	SBUS2_DECODE_STATE_SBUS2_SYNC = 0x1FF,
	SBUS2_DECODE_STATE_SBUS2_RX_VOLTAGE = 0x04,
	SBUS2_DECODE_STATE_SBUS2_GPS = 0x14,
	SBUS2_DECODE_STATE_SBUS2_DATA1 = 0x24,
	SBUS2_DECODE_STATE_SBUS2_DATA2 = 0x34,
};

constexpr uint8_t kStartByte = 0x0F;
constexpr unsigned kProportionalChannels = 16;
constexpr unsigned kChannelsWithDigital = 18;
// Both flags share byte 23 with the digital channels in bits 0 and 1. A failsafe is reported as a
// frame drop as well.
constexpr uint8_t kFlagFrameLost = 0x04;
constexpr uint8_t kFlagFailsafe = 0x08;

struct sbus_frame_t {
	uint8_t bytes[SBUS_BUFFER_SIZE];
};

// One piece of a channel: the byte is shifted right, masked, then shifted left into place. The
// third channel takes 2 bits of byte 3, 8 of byte 4 and 1 of byte 5, placed at bits 0, 2 and 10. A
// zero mask marks an unused piece.
struct sbus_bit_pick {
	uint8_t byte;
	uint8_t rshift;
	uint8_t mask;
	uint8_t lshift;
};

// 16 channels of 11 bits in bytes 1 to 22, least-significant bit first.
const sbus_bit_pick sbus_decoder[kProportionalChannels][3] = {
	{{1, 0, 0xff, 0}, {2, 0, 0x07, 8}, {0, 0, 0x00, 0}},
	{{2, 3, 0x1f, 0}, {3, 0, 0x3f, 5}, {0, 0, 0x00, 0}},
	{{3, 6, 0x03, 0}, {4, 0, 0xff, 2}, {5, 0, 0x01, 10}},
	{{5, 1, 0x7f, 0}, {6, 0, 0x0f, 7}, {0, 0, 0x00, 0}},
	{{6, 4, 0x0f, 0}, {7, 0, 0x7f, 4}, {0, 0, 0x00, 0}},
	{{7, 7, 0x01, 0}, {8, 0, 0xff, 1}, {9, 0, 0x03, 9}},
	{{9, 2, 0x3f, 0}, {10, 0, 0x1f, 6}, {0, 0, 0x00, 0}},
	{{10, 5, 0x07, 0}, {11, 0, 0xff, 3}, {0, 0, 0x00, 0}},
	{{12, 0, 0xff, 0}, {13, 0, 0x07, 8}, {0, 0, 0x00, 0}},
	{{13, 3, 0x1f, 0}, {14, 0, 0x3f, 5}, {0, 0, 0x00, 0}},
	{{14, 6, 0x03, 0}, {15, 0, 0xff, 2}, {16, 0, 0x01, 10}},
	{{16, 1, 0x7f, 0}, {17, 0, 0x0f, 7}, {0, 0, 0x00, 0}},
	{{17, 4, 0x0f, 0}, {18, 0, 0x7f, 4}, {0, 0, 0x00, 0}},
	{{18, 7, 0x01, 0}, {19, 0, 0xff, 1}, {20, 0, 0x03, 9}},
	{{20, 2, 0x3f, 0}, {21, 0, 0x1f, 6}, {0, 0, 0x00, 0}},
	{{21, 5, 0x07, 0}, {22, 0, 0xff, 3}, {0, 0, 0x00, 0}},
};

sbus_frame_t rc_decode_buf;
// Both the number of bytes stored and the index of the next one.
unsigned partial_frame_count = 0;
uint16_t sbus_decode_state = SBUS2_DECODE_STATE_DESYNC;
uint64_t last_rx_time = 0;
uint32_t sbus_frame_drops = 0;

bool end_byte_valid(uint8_t b)
{
	return b == 0x00 || b == 0x04 || b == 0x14 || b == 0x24 || b == 0x34;
}

void decode_frame(const uint8_t *f, uint16_t *values, uint16_t *num_values, bool *failsafe, bool *frame_drop,
		  uint16_t max_channels)
{
	const unsigned chancount = max_channels > kProportionalChannels ? kProportionalChannels : max_channels;

	for (unsigned ch = 0; ch < chancount; ch++) {
		unsigned value = 0;

		for (const sbus_bit_pick &pick : sbus_decoder[ch]) {
			if (pick.mask != 0) {
				value |= ((unsigned(f[pick.byte]) >> pick.rshift) & pick.mask) << pick.lshift;
			}
		}

		// Scales raw counts to pulse widths, rounded to the nearest: 0 gives 874, 1024 gives 640 +
		// 874 = 1514, and 2047 gives 2153.
		values[ch] = uint16_t(lroundf(float(value) * 0.625f) + 874);
	}

	*num_values = uint16_t(chancount);

	// The digital channels are written only when the caller's array has room for all 18 values.
	if (max_channels >= kChannelsWithDigital) {
		values[16] = (f[23] & 0x01) ? 1998 : 998;
		values[17] = (f[23] & 0x02) ? 1998 : 998;
		*num_values = kChannelsWithDigital;
	}

	*failsafe = (f[23] & kFlagFailsafe) != 0;
	*frame_drop = (f[23] & (kFlagFailsafe | kFlagFrameLost)) != 0;
}

void start_frame()
{
	// The start byte was already consumed by the search, so it is stored here and the count begins
	// at 1.
	rc_decode_buf.bytes[0] = kStartByte;
	partial_frame_count = 1;
	sbus_decode_state = SBUS2_DECODE_STATE_SBUS2_SYNC;
}

// The two telemetry slots of S.BUS2: their size and first byte.
bool sbus2_slot(uint16_t state, unsigned *size, uint8_t *first)
{
	if (state == SBUS2_DECODE_STATE_SBUS2_RX_VOLTAGE) {
		*size = 3;
		*first = 0x03;
		return true;
	}

	if (state == SBUS2_DECODE_STATE_SBUS2_GPS) {
		*size = 24;
		*first = 0x13;
		return true;
	}

	return false;
}
} // namespace

void sbus_decoder_reset(uint64_t now)
{
	partial_frame_count = 0;
	last_rx_time = now;
	sbus_frame_drops = 0;
}

bool sbus_parse(uint64_t now, const uint8_t *frame, unsigned len, uint16_t *values, uint16_t *num_values,
		bool *sbus_failsafe, bool *sbus_frame_drop, uint32_t *frame_drops, uint16_t max_channels)
{
	last_rx_time = now;
	// Tells of the last complete frame in this call: a bad frame after a good one turns it back to
	// false.
	bool decoded = false;

	for (unsigned i = 0; i < len; i++) {
		const uint8_t byte = frame[i];

		if (partial_frame_count == SBUS_FRAME_SIZE || partial_frame_count == SBUS_BUFFER_SIZE) {
			sbus_decode_state = SBUS2_DECODE_STATE_DESYNC;
			partial_frame_count = 0;

			if (byte == kStartByte) {
				start_frame();
			}

			continue;
		}

		unsigned slot_size = 0;
		uint8_t slot_first = 0;

		switch (sbus_decode_state) {
		case SBUS2_DECODE_STATE_DESYNC:
		case SBUS2_DECODE_STATE_SBUS_START:
			if (byte == kStartByte) {
				start_frame();
			}

			break;

		case SBUS2_DECODE_STATE_SBUS1_SYNC:
		case SBUS2_DECODE_STATE_SBUS2_SYNC:
			// Inside a frame 0x0F is plain data, since channel bits can form any byte, so it does
			// not restart the collection.
			rc_decode_buf.bytes[partial_frame_count++] = byte;

			if (partial_frame_count == SBUS_FRAME_SIZE) {
				// From here bytes are skipped until the next start byte, so idle or foreign bytes
				// between frames do no harm.
				sbus_decode_state = SBUS2_DECODE_STATE_SBUS_START;
				partial_frame_count = 0;

				// A start byte picked up from the middle of a frame usually shows here, as byte 24
				// is then channel data. The collected bytes are dropped and the search goes on
				// with the next byte.
				if (rc_decode_buf.bytes[0] == kStartByte && end_byte_valid(rc_decode_buf.bytes[24])) {
					decode_frame(rc_decode_buf.bytes, values, num_values, sbus_failsafe, sbus_frame_drop, max_channels);
					decoded = true;

				} else {
					sbus_frame_drops++;   // a whole frame lost to a bad end byte
					decoded = false;
				}
			}

			break;

		default:
			if (!sbus2_slot(sbus_decode_state, &slot_size, &slot_first)) {
				break;   // any other state skips the byte
			}

			if (byte == kStartByte) {
				start_frame();
				break;
			}

			rc_decode_buf.bytes[partial_frame_count++] = byte;

			if (partial_frame_count == slot_size) {
				if (rc_decode_buf.bytes[0] == slot_first) {
					partial_frame_count = 0;

				} else {
					sbus_frame_drops++;
					sbus_decode_state = SBUS2_DECODE_STATE_DESYNC;
					partial_frame_count = 0;
				}
			}

			break;
		}
	}

	// The count runs on over calls until sbus_decoder_reset clears it, and a caller that does not
	// need it may pass null.
	if (frame_drops != nullptr) {
		*frame_drops = sbus_frame_drops;
	}

	return decoded;
}
