#include "lightware_parser.h"

#include <stdlib.h>

namespace
{
constexpr unsigned kBufferSize = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void store(char c, char *buf, unsigned *index)
{
	if (*index < kBufferSize) {
		buf[(*index)++] = c;
	}
}
} // namespace

int lightware_parser(char c, char *parserbuf, unsigned *parserbuf_index, enum LW_PARSE_STATE *state, float *dist)
{
	int ret = -1;

	switch (*state) {
	case LW_PARSE_STATE0_UNSYNC:
		if (c == '\n') {
			*state = LW_PARSE_STATE1_SYNC;
			*parserbuf_index = 0;
		}

		break;

	case LW_PARSE_STATE1_SYNC:
		if (is_digit(c)) {
			*state = LW_PARSE_STATE2_GOT_DIGIT0;
			store(c, parserbuf, parserbuf_index);

		} else {
			*state = LW_PARSE_STATE0_UNSYNC;
		}

		break;

	case LW_PARSE_STATE2_GOT_DIGIT0:
		if (is_digit(c)) {
			store(c, parserbuf, parserbuf_index);

		} else if (c == '.') {
			*state = LW_PARSE_STATE3_GOT_DOT;
			store(c, parserbuf, parserbuf_index);

		} else {
			*state = LW_PARSE_STATE0_UNSYNC;
		}

		break;

	case LW_PARSE_STATE3_GOT_DOT:
	case LW_PARSE_STATE4_GOT_DIGIT1:
		if (is_digit(c)) {
			*state = (*state == LW_PARSE_STATE3_GOT_DOT) ? LW_PARSE_STATE4_GOT_DIGIT1 : LW_PARSE_STATE5_GOT_DIGIT2;
			store(c, parserbuf, parserbuf_index);

		} else {
			*state = LW_PARSE_STATE0_UNSYNC;
		}

		break;

	case LW_PARSE_STATE5_GOT_DIGIT2:
		*state = (c == '\r') ? LW_PARSE_STATE6_GOT_CARRIAGE_RETURN : LW_PARSE_STATE0_UNSYNC;
		break;

	case LW_PARSE_STATE6_GOT_CARRIAGE_RETURN:
		if (c == '\n') {
			parserbuf[*parserbuf_index] = '\0';
			*dist = strtof(parserbuf, nullptr);
			*state = LW_PARSE_STATE1_SYNC;
			*parserbuf_index = 0;
			ret = 0;

		} else {
			*state = LW_PARSE_STATE0_UNSYNC;
		}

		break;
	}

	// a line longer than the buffer (with its terminator) cannot be a reading
	if (*parserbuf_index > kBufferSize - 1) {
		*state = LW_PARSE_STATE0_UNSYNC;
		*parserbuf_index = 0;
	}

	return ret;
}
