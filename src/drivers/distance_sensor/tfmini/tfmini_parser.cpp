/*
 * Assembles a frame one byte at a time, with all progress kept in the caller's buffer, index and
 * state. Inside a frame the state's value equals the number of bytes stored, so both advance
 * together, and a wrong header byte or checksum sets both back to zero.
 */
#include "tfmini_parser.h"

#include <stdint.h>

namespace
{
constexpr uint8_t kHeader = 0x59;
constexpr unsigned kFrameBytes = 8;   // before the checksum
constexpr uint16_t kNoReading = 0xFFFF;

void start_frame(char *buf, unsigned *index, enum TFMINI_PARSE_STATE *state)
{
	buf[0] = char(kHeader);
	*index = 1;
	*state = STATE1_SYNC_1;
}
} // namespace

int tfmini_parse(char c, char *parserbuf, unsigned *parserbuf_index, enum TFMINI_PARSE_STATE *state, float *dist)
{
	const uint8_t b = uint8_t(c);

	switch (*state) {
	case STATE0_UNSYNC:
	case STATE6_GOT_CHECKSUM:
		if (b == kHeader) {
			start_frame(parserbuf, parserbuf_index, state);

		} else {
			*state = STATE0_UNSYNC;
			*parserbuf_index = 0;
		}

		return -1;

	case STATE1_SYNC_1:
		if (b != kHeader) {
			*state = STATE0_UNSYNC;
			*parserbuf_index = 0;
			return -1;
		}

		break;

	case STATE5_GOT_QUALITY: {
			uint8_t sum = 0;

			for (unsigned i = 0; i < kFrameBytes; i++) {
				sum = uint8_t(sum + uint8_t(parserbuf[i]));
			}

			if (sum != b) {
				*state = STATE0_UNSYNC;
				*parserbuf_index = 0;
				return -1;
			}

			*state = STATE6_GOT_CHECKSUM;
			*parserbuf_index = 0;
			// The casts keep a signed char from spreading its sign bit: 0x2C, 0x01 gives 0x012C =
			// 300 cm, or 3 m.
			const uint16_t cm = uint16_t(uint8_t(parserbuf[2]) | (uint8_t(parserbuf[3]) << 8));

			// The frame was sound, so the state stays ready for the next header although no
			// distance is given.
			if (cm == kNoReading) {
				return -1;
			}

			*dist = float(cm) * 0.01f;
			return 0;
		}

	default:
		break;
	}

	// the header's second byte and the six that follow are stored in turn
	parserbuf[(*parserbuf_index)++] = c;
	*state = TFMINI_PARSE_STATE(int(*state) + 1);
	return -1;
}
