#pragma once
// The BMM350 part of the register-map magnetometer model (mag_parts::bmm350): what a test can set on
// a unit beyond the chip's own registers. The knobs are power-on values in registers the chip does
// not have (SimRegisterMag::set_power_on), so they hold across the chip's resets.

#include <cstdint>

namespace kav::devices::bmm350_part
{

// The field the self test adds to its axis, microtesla (0..255).
constexpr uint8_t kSelfTestUtKnob = 0xF8;
constexpr uint8_t kSelfTestUtDefault = 180;
// Non-zero: the calibration memory never reports a finished read.
constexpr uint8_t kOtpStuckKnob = 0xF9;
// Non-zero: PMU_CMD_AGGR_SET keeps its value whatever is written.
constexpr uint8_t kAggrSetStuckKnob = 0xFA;
// Non-zero: the flux-guide reset commands are not taken.
constexpr uint8_t kNoFluxGuideResetKnob = 0xFB;

// The die is this much warmer than the air around the vehicle.
constexpr double kSelfHeatingC = 5.0;

// The unit's calibration words: every coefficient away from zero (see bmm350_part.cpp).
constexpr uint16_t kOtpWords[32] = {
	0x1A2B, 0x0351, 0x7F02, 0x0000, 0x4C1D, 0x0E0E, 0x9001, 0x2200, 0x0013, 0x5A5A, 0x0100, 0x00FF, 0x3300,
	0xFB0A,   // t_offs 10 x 0.2, t_sens -5 / 512
	0x0FDB,   // offset_x -37, offset_y high nibble 0
	0x0F34,   // offset_y 0x034 = 52, offset_z high nibble 0xF
	0x07EE,   // offset_z 0xFEE = -18, sens_x 7 / 256
	0x0CFA,   // sens_y -6 / 256 + 0.01, sens_z 12 / 256
	0xF605,   // tco_x 5 / 32, tcs_x -10 / 16384
	0x08FD,   // tco_y -3 / 32, tcs_y 8 / 16384
	0xFC09,   // tco_z 9 / 32, tcs_z -4 / 16384 - 0.0001
	0xF50C,   // cross_x_y 12 x 0.00125, cross_y_x -11 x 0.00125
	0xFA08,   // cross_z_x 8 x 0.00125, cross_z_y -6 x 0.00125
	0x6E21,
	0x0380,   // t0 896 / 512 + 23 = 24.75
	0x1111, 0x2222, 0x0404, 0xBEEF, 0x0042, 0x8000, 0x7FFF,
};

} // namespace kav::devices::bmm350_part
