#pragma once
// DShot frame encoding and the decoding of a bidirectional answer from captured edge times.

#include <stddef.h>
#include <stdint.h>

namespace dshot
{

constexpr int kFrameBits = 17;         // 16 data bits and a closing period at 0
constexpr uint32_t kCompareOne = 14;   // of 21 ticks a bit
constexpr uint32_t kCompareZero = 7;
constexpr int kCaptureSlots = 32;
constexpr uint32_t kInitialBaseIntervalX8 = 168;

// The 16-bit frame: value (0..2047) << 5 | telemetry << 4 | checksum (inverted for bidirectional).
uint16_t frame(uint16_t value, bool telemetry, bool bidirectional);

// Writes a frame's 17 compare words for one channel into a timer's burst buffer: word bit x stride + slot.
void encode(uint32_t *buffer, unsigned stride, unsigned slot, uint16_t frame);

// 5-bit GCR code to its nibble; 0 for a code outside the table.
uint8_t gcr_decode(uint32_t code);

// Decodes 32 captured counter values (slot 0 ignored, a zero slot ends them) into the 16-bit answer
// (12-bit payload and checksum). Updates the bit-period estimate (x 8). 0 and the payload in *payload
// (value >> 4), or -1 on too few intervals, a bit count outside 18..24 or a checksum error.
int decode_capture(const uint16_t *slots, uint32_t &base_interval_x8, uint16_t &payload);

// The eRPM of an eRPM payload in units of 100 eRPM (0 for a stopped motor).
int32_t erpm_of_payload(uint16_t payload);

} // namespace dshot
