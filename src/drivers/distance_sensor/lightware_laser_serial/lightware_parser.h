#pragma once
// The LightWare ASCII output: lines of digits, a point, two digits, "\r\n", in metres.

enum LW_PARSE_STATE {
	LW_PARSE_STATE0_UNSYNC = 0,
	LW_PARSE_STATE1_SYNC,
	LW_PARSE_STATE2_GOT_DIGIT0,
	LW_PARSE_STATE3_GOT_DOT,
	LW_PARSE_STATE4_GOT_DIGIT1,
	LW_PARSE_STATE5_GOT_DIGIT2,
	LW_PARSE_STATE6_GOT_CARRIAGE_RETURN
};

// One character; 0 with *dist set when it completes a value, else -1. parserbuf holds 10 characters.
int lightware_parser(char c, char *parserbuf, unsigned *parserbuf_index, enum LW_PARSE_STATE *state, float *dist);
