#pragma once
// The TFmini's 9-byte frame: 0x59 0x59, distance (cm, little-endian, 0xFFFF none), strength,
// reserved, quality, and the low byte of the sum of the first eight as checksum.

enum TFMINI_PARSE_STATE {
	STATE0_UNSYNC = 0,
	STATE1_SYNC_1,
	STATE1_SYNC_2,
	STATE2_GOT_DIST_L,
	STATE2_GOT_DIST_H,
	STATE3_GOT_STRENGTH_L,
	STATE3_GOT_STRENGTH_H,
	STATE4_GOT_RESERVED,
	STATE5_GOT_QUALITY,
	STATE6_GOT_CHECKSUM
};

// One byte; 0 with *dist (m) set when it completes a frame with a distance, else -1. parserbuf
// holds 10 bytes.
int tfmini_parse(char c, char *parserbuf, unsigned *parserbuf_index, enum TFMINI_PARSE_STATE *state, float *dist);
