/*
 * Converts calibration words and sample blocks into physical values and applies the correction,
 * with no state of its own. decode_otp() runs once per set of words; each sample then goes through
 * convert_raw() and compensate(). Inside compensate() the order is fixed: temperature first, then
 * each axis by itself, then the coupling between axes.
 */
#include "bmm350_compensation.hpp"

namespace Bosch_BMM350
{
namespace
{

constexpr float kUtPerCountXY = 0.0070699784f;
constexpr float kUtPerCountZ = 0.0071749641f;
constexpr float kDegcPerCount = 0.00098128186f;
constexpr float kTemperatureOffset = 25.49f;

float s8(uint8_t byte)
{
	return float(int8_t(byte));
}

uint8_t lsb(uint16_t word)
{
	return uint8_t(word & 0xFF);
}

uint8_t msb(uint16_t word)
{
	return uint8_t(word >> 8);
}

// Sign extension from 12 bits.
float s12(uint16_t value)
{
	value &= 0x0FFF;
	return float(value >= 0x0800 ? int32_t(value) - 4096 : int32_t(value));
}

// A little-endian 24-bit two's-complement value.
float s24(const uint8_t *p)
{
	// Assembled unsigned so that the shifts cannot overflow, then made signed: FF FF FF becomes
	// 0xFFFFFF - 0x1000000 = -1. A float holds every 24-bit value exactly.
	int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));

	if (v & 0x800000) {
		v -= 0x1000000;
	}

	return float(v);
}

// Offset and sensitivity, then the temperature's offset and sensitivity coefficients.
float compensate_axis(float raw, float sens, float offset, float tco, float tcs, float dt)
{
	float v = raw * (1.f + sens) + offset;
	v += tco * dt;
	return v / (1.f + tcs * dt);
}

} // namespace

mag_compensate_vals decode_otp(const uint16_t w[kOtpWords])
{
	mag_compensate_vals c{};
	c.dut_offset_coef.t_offs = s8(lsb(w[13])) * 0.2f;
	c.dut_sensit_coef.t_sens = s8(msb(w[13])) / 512.f;

	c.dut_offset_coef.offset_x = s12(w[14] & 0x0FFF);
	// The 12-bit offsets straddle words: w[14] = 0x3005 and w[15] = 0x0110 give x = 5, y = 0x310 =
	// 784, and 1 as the top four bits of z.
	c.dut_offset_coef.offset_y = s12(uint16_t(((w[14] & 0xF000) >> 4) | lsb(w[15])));
	c.dut_offset_coef.offset_z = s12(uint16_t((w[15] & 0x0F00) | lsb(w[16])));

	c.dut_sensit_coef.sens_x = s8(msb(w[16])) / 256.f;
	c.dut_sensit_coef.sens_y = s8(lsb(w[17])) / 256.f + 0.01f;
	c.dut_sensit_coef.sens_z = s8(msb(w[17])) / 256.f;

	c.dut_tco.tco_x = s8(lsb(w[18])) / 32.f;
	c.dut_tco.tco_y = s8(lsb(w[19])) / 32.f;
	c.dut_tco.tco_z = s8(lsb(w[20])) / 32.f;
	c.dut_tcs.tcs_x = s8(msb(w[18])) / 16384.f;
	c.dut_tcs.tcs_y = s8(msb(w[19])) / 16384.f;
	c.dut_tcs.tcs_z = s8(msb(w[20])) / 16384.f - 0.0001f;

	c.dut_t0 = float(int16_t(w[24])) / 512.f + 23.f;

	c.cross_axis.cross_x_y = s8(lsb(w[21])) * 0.00125f;
	c.cross_axis.cross_y_x = s8(msb(w[21])) * 0.00125f;
	c.cross_axis.cross_z_x = s8(lsb(w[22])) * 0.00125f;
	c.cross_axis.cross_z_y = s8(msb(w[22])) * 0.00125f;
	return c;
}

mag_sample convert_raw(const uint8_t block[kSampleBlockSize])
{
	// Skips the two dummy bytes; the four 3-byte values then fill the remaining twelve.
	const uint8_t *data = block + 2;
	mag_sample s{};
	s.x = s24(data) * kUtPerCountXY;
	s.y = s24(data + 3) * kUtPerCountXY;
	s.z = s24(data + 6) * kUtPerCountZ;
	s.temperature = s24(data + 9) * kDegcPerCount - kTemperatureOffset;
	return s;
}

mag_sample compensate(const mag_compensate_vals &c, const mag_sample &raw)
{
	mag_sample out{};
	out.temperature = (1.f + c.dut_sensit_coef.t_sens) * raw.temperature + c.dut_offset_coef.t_offs;
	// Uses the corrected temperature, so it has to be computed before the axes; at dut_t0 both
	// temperature terms vanish.
	const float dt = out.temperature - c.dut_t0;

	const float x = compensate_axis(raw.x, c.dut_sensit_coef.sens_x, c.dut_offset_coef.offset_x, c.dut_tco.tco_x,
					c.dut_tcs.tcs_x, dt);
	const float y = compensate_axis(raw.y, c.dut_sensit_coef.sens_y, c.dut_offset_coef.offset_y, c.dut_tco.tco_y,
					c.dut_tcs.tcs_y, dt);
	const float z = compensate_axis(raw.z, c.dut_sensit_coef.sens_z, c.dut_offset_coef.offset_z, c.dut_tco.tco_z,
					c.dut_tcs.tcs_z, dt);

	const cross_axis_coef &k = c.cross_axis;
	// Undoes x = X + cross_x_y * Y and y = Y + cross_y_x * X, where X and Y are the true fields.
	// Decoded coefficients reach at most 0.16 in size, so d stays above 0.97 and the divisions are
	// defined.
	const float d = 1.f - k.cross_y_x * k.cross_x_y;
	out.x = (x - k.cross_x_y * y) / d;
	out.y = (y - k.cross_y_x * x) / d;
	// Subtracts the shares of the corrected X and Y from z, written out in the uncorrected x and
	// y.
	out.z = z + (x * (k.cross_y_x * k.cross_z_y - k.cross_z_x) - y * (k.cross_z_y - k.cross_x_y * k.cross_z_x)) / d;
	return out;
}

} // namespace Bosch_BMM350
