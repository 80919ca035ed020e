#pragma once
// S.BUS frame decoder (one per program, module-wide state): 25-byte frames of 16 proportional
// 11-bit channels, two digital channels and the failsafe and frame-lost flags.

#include <stdint.h>

static constexpr unsigned SBUS_FRAME_SIZE = 25;
static constexpr unsigned SBUS_BUFFER_SIZE = 37;   // the largest block the decoder collects

// Sets the port to 100000 baud, two stop bits and even parity (single wire when asked) and resets the
// decoder's frame state and drop counter; 0 for a valid descriptor, -1 otherwise.
int sbus_config(int sbus_fd, bool singlewire);

// The decoder's reset alone (what sbus_config does besides the port).
void sbus_decoder_reset(uint64_t now);

// Feeds len received bytes; true when the last 25-byte block completed in this call was accepted
// (values, num_values and the flags then hold that frame). frame_drops, when given, receives the
// count of frames dropped since the last reset.
bool sbus_parse(uint64_t now, const uint8_t *frame, unsigned len, uint16_t *values, uint16_t *num_values,
		bool *sbus_failsafe, bool *sbus_frame_drop, uint32_t *frame_drops, uint16_t max_channels);
