#pragma once
// The BMM150's sample block and the trim compensation of its raw counts into microtesla.

#include <stdint.h>

namespace Bosch_BMM150
{

struct trim_registers {
	int8_t dig_x1;
	int8_t dig_y1;
	int8_t dig_x2;
	int8_t dig_y2;
	uint16_t dig_z1;
	int16_t dig_z2;
	int16_t dig_z3;
	int16_t dig_z4;
	uint8_t dig_xy1;
	int8_t dig_xy2;
	uint16_t dig_xyz1;
};

// Raw counts of one sample: x, y 13-bit, z 15-bit signed, the hall resistance 14-bit.
struct raw_sample {
	int16_t x;
	int16_t y;
	int16_t z;
	uint16_t rhall;
};

enum class SampleStatus : uint8_t { OK, NOT_READY, RHALL_ZERO, OVERFLOW };

constexpr int16_t kOverflowXY = -4096;
constexpr int16_t kOverflowZ = -16384;

// The 9 bytes from DATAX_LSB (X, Y, Z, RHALL, STATUS) in the order of the driver's checks: data
// ready, the hall resistance, the overflow bit, the overflow values.
SampleStatus decode_sample(const uint8_t block[9], raw_sample *raw);

// The trim registers from the three reads of DIG_X1 (2 bytes), DIG_Z4_LSB (4) and DIG_Z2_LSB (10).
trim_registers decode_trim(const uint8_t x1y1[2], const uint8_t z4x2y2[4], const uint8_t z2_xy1[10]);

// Compensated field in microtesla; 0 for an overflow value or a zero divisor input.
float compensate_x(const trim_registers &trim, int16_t x, uint16_t rhall);
float compensate_y(const trim_registers &trim, int16_t y, uint16_t rhall);
float compensate_z(const trim_registers &trim, int16_t z, uint16_t rhall);

} // namespace Bosch_BMM150
