/*
 * Turns register bytes into trim coefficients, raw counts and finally a compensated field, without
 * keeping state between calls. decode_trim() supplies the coefficients, and decode_sample() the
 * counts and the hall resistance that the three axis functions combine. The hall resistance must
 * come from the same sample as the count. X and Y share one formula and differ only in two
 * coefficients.
 */
#include "bmm150_compensation.hpp"

namespace Bosch_BMM150
{
namespace
{

int16_t le16(const uint8_t *p)
{
	return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

float compensate_xy(int16_t raw, uint16_t rhall, uint16_t xyz1, int8_t c1, int8_t c2, int8_t xy2, uint8_t xy1)
{
	if (raw == kOverflowXY || rhall == 0 || xyz1 == 0) {
		return 0.f;
	}

	// t is zero when rhall equals xyz1, and u then vanishes too; the guard above keeps this
	// divisor nonzero.
	const float t = float(xyz1) * 16384.f / float(rhall) - 16384.f;
	const float u = float(xy2) * (t * t / 268435456.f) + t * float(xy1) / 16384.f;
	return ((float(c2) + 160.f) * (u + 256.f) * float(raw) / 8192.f + float(c1) * 8.f) / 16.f;
}

} // namespace

SampleStatus decode_sample(const uint8_t block[9], raw_sample *raw)
{
	if ((block[6] & 0x01) == 0) {
		return SampleStatus::NOT_READY;
	}

	raw->rhall = uint16_t((block[6] >> 2) | (block[7] << 6));

	if (raw->rhall == 0) {
		return SampleStatus::RHALL_ZERO;
	}

	if (block[8] & 0x40) {
		return SampleStatus::OVERFLOW;
	}

	// The signed high byte carries the sign: 0xF8, 0xFF gives 31 | -32 = -1, and 0x00, 0x80 gives
	// -4096, the overflow value.
	raw->x = int16_t((block[0] >> 3) | (int8_t(block[1]) * 32));
	raw->y = int16_t((block[2] >> 3) | (int8_t(block[3]) * 32));
	raw->z = int16_t((block[4] >> 1) | (int8_t(block[5]) * 128));

	if (raw->x == kOverflowXY || raw->y == kOverflowXY || raw->z == kOverflowZ) {
		return SampleStatus::OVERFLOW;
	}

	return SampleStatus::OK;
}

trim_registers decode_trim(const uint8_t x1y1[2], const uint8_t z4x2y2[4], const uint8_t z2_xy1[10])
{
	trim_registers t{};
	t.dig_x1 = int8_t(x1y1[0]);
	t.dig_y1 = int8_t(x1y1[1]);
	t.dig_z4 = le16(&z4x2y2[0]);
	t.dig_x2 = int8_t(z4x2y2[2]);
	t.dig_y2 = int8_t(z4x2y2[3]);
	t.dig_z2 = le16(&z2_xy1[0]);
	t.dig_z1 = uint16_t(le16(&z2_xy1[2]));
	t.dig_xyz1 = uint16_t(le16(&z2_xy1[4])) & 0x7FFF;
	t.dig_z3 = le16(&z2_xy1[6]);
	t.dig_xy2 = int8_t(z2_xy1[8]);
	t.dig_xy1 = z2_xy1[9];
	return t;
}

float compensate_x(const trim_registers &trim, int16_t x, uint16_t rhall)
{
	return compensate_xy(x, rhall, trim.dig_xyz1, trim.dig_x1, trim.dig_x2, trim.dig_xy2, trim.dig_xy1);
}

float compensate_y(const trim_registers &trim, int16_t y, uint16_t rhall)
{
	return compensate_xy(y, rhall, trim.dig_xyz1, trim.dig_y1, trim.dig_y2, trim.dig_xy2, trim.dig_xy1);
}

float compensate_z(const trim_registers &trim, int16_t z, uint16_t rhall)
{
	if (z == kOverflowZ || trim.dig_z2 == 0 || trim.dig_z1 == 0 || trim.dig_xyz1 == 0 || rhall == 0) {
		return 0.f;
	}

	// With z 1000, z4 0 and rhall equal to dig_xyz1, the z3 term drops out and this is 1000 *
	// 2048.
	const float numerator = ((float(z) - float(trim.dig_z4)) * 131072.f + (float(trim.dig_xyz1) - float(rhall)) *
				 float(trim.dig_z3)) / 4.f / 16.f;
	return numerator / (float(trim.dig_z2) + float(trim.dig_z1) * float(rhall) / 32768.f);
}

} // namespace Bosch_BMM150
