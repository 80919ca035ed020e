// PROM check and the data sheet's compensation.

#include "ms5611.h"

namespace ms5611
{

// Works on a copy, because the low byte of word 7, which holds the stored CRC, has to be cleared
// for the calculation. The 16 bytes go in high byte first, and the result is the top four bits of
// the remainder.
bool crc4(const uint16_t n_prom[8])
{
	uint16_t words[8];

	for (int i = 0; i < 8; i++) {
		words[i] = n_prom[i];
	}

	const uint16_t crc_read = words[7];
	words[7] &= 0xff00;
	uint16_t n_rem = 0;

	for (int cnt = 0; cnt < 16; cnt++) {
		n_rem ^= (cnt & 1) ? uint16_t(words[cnt >> 1] & 0x00ff) : uint16_t(words[cnt >> 1] >> 8);

		for (int bit = 8; bit > 0; bit--) {
			n_rem = (n_rem & 0x8000) ? uint16_t((n_rem << 1) ^ 0x3000) : uint16_t(n_rem << 1);
		}
	}

	return ((n_rem >> 12) & 0xf) == (crc_read & 0xf);
}

Compensation compensate_temperature(const prom_s &prom, MS56XX_DEVICE_TYPES type, uint32_t d2)
{
	// Negative when colder than the reference. With C5 = 32768 and D2 = 8126464 it is -262144, and
	// C6 = 32768 then gives 2000 - 1024 = 976, or 9.76 degC.
	const int32_t dT = int32_t(d2) - (int32_t(prom.c5_reference_temp) << 8);
	// 2000 + dT C6 / 2^23 (the product first, then the shift)
	int32_t temp = 2000 + int32_t((int64_t(dT) * prom.c6_temp_coeff_temp) >> 23);
	int64_t off;
	int64_t sens;

	if (type == MS5607_DEVICE) {
		// Twice the MS5611 scale for the same PROM words, so the wrong type gives a wrong
		// pressure.
		off = (int64_t(prom.c2_pressure_offset) << 17) + ((int64_t(prom.c4_temp_coeff_pres_offset) * dT) >> 6);
		sens = (int64_t(prom.c1_pressure_sens) << 16) + ((int64_t(prom.c3_temp_coeff_pres_sens) * dT) >> 7);

	} else {
		off = (int64_t(prom.c2_pressure_offset) << 16) + ((int64_t(prom.c4_temp_coeff_pres_offset) * dT) >> 7);
		sens = (int64_t(prom.c1_pressure_sens) << 15) + ((int64_t(prom.c3_temp_coeff_pres_sens) * dT) >> 8);
	}

	if (temp < 2000) {
		// second order, below 20 degC (it changes OFF and SENS; the temperature stays as computed)
		const int64_t f = int64_t(temp - 2000) * (temp - 2000);
		int64_t off2;
		int64_t sens2;

		if (type == MS5607_DEVICE) {
			off2 = (61 * f) >> 4;
			sens2 = 2 * f;

		} else {
			// For 976, f is 1024 squared, or 1048576, so off2 is 2621440 and sens2 is 1310720.
			off2 = (5 * f) >> 1;
			sens2 = (5 * f) >> 2;
		}

		if (temp < -1500) {
			const int64_t g = int64_t(temp + 1500) * (temp + 1500);

			if (type == MS5607_DEVICE) {
				off2 += 15 * g;
				sens2 += 8 * g;

			} else {
				off2 += 7 * g;
				sens2 += (11 * g) >> 1;
			}
		}

		off -= off2;
		sens -= sens2;
	}

	return Compensation{off, sens, temp};
}

// Does not use c.temperature; off and sens must come from a temperature conversion compensated
// with the same chip's PROM.
int32_t compensate_pressure(const Compensation &c, uint32_t d1)
{
	return int32_t((((int64_t(d1) * c.sens) >> 21) - c.off) >> 15);
}

} // namespace ms5611
