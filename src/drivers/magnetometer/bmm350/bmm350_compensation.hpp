#pragma once
// The BMM350's calibration words, its 24-bit sample block, and the compensation of a sample for
// offset, sensitivity, temperature and cross-axis coupling.

#include <stdint.h>

namespace Bosch_BMM350
{

constexpr unsigned kOtpWords = 32;
// Dummy bytes, then X, Y, Z and the temperature, 24 bits each.
constexpr unsigned kSampleBlockSize = 14;

struct offset_coef {
	float t_offs;
	float offset_x;
	float offset_y;
	float offset_z;
};

struct sensit_coef {
	float t_sens;
	float sens_x;
	float sens_y;
	float sens_z;
};

struct tco_coef {
	float tco_x;
	float tco_y;
	float tco_z;
};

struct tcs_coef {
	float tcs_x;
	float tcs_y;
	float tcs_z;
};

struct cross_axis_coef {
	float cross_x_y;
	float cross_y_x;
	float cross_z_x;
	float cross_z_y;
};

struct mag_compensate_vals {
	offset_coef dut_offset_coef;
	sensit_coef dut_sensit_coef;
	tco_coef dut_tco;
	tcs_coef dut_tcs;
	float dut_t0;
	cross_axis_coef cross_axis;
};

// x, y, z in microtesla and the temperature in degrees Celsius.
struct mag_sample {
	float x;
	float y;
	float z;
	float temperature;
};

// The coefficients from the 32 calibration words.
mag_compensate_vals decode_otp(const uint16_t words[kOtpWords]);

// The sample block as read (two dummy bytes first), converted but not compensated.
mag_sample convert_raw(const uint8_t block[kSampleBlockSize]);

// The compensated field and temperature of a converted sample.
mag_sample compensate(const mag_compensate_vals &c, const mag_sample &raw);

} // namespace Bosch_BMM350
