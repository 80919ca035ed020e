/*
 * Converts a differential pressure reading to indicated airspeed, and from there to calibrated and
 * true airspeed. The functions keep no state; the sensor and compensation models select which
 * pressure corrections apply. The two density conversions at the end undo each other for the same
 * density.
 */
#include "airspeed.h"

#include <lib/atmosphere/atmosphere.h>

#include <math.h>

namespace
{
constexpr float kAirDensitySeaLevel = 1.225f;   // kg/m^3
constexpr float kPi = 3.14159265f;

// NaN or infinite temperatures are replaced by 15 degrees, so a missing sensor value does not
// spread into the density.
float temperature_or_default(float temperature_celsius)
{
	return isfinite(temperature_celsius) ? temperature_celsius : 15.f;
}
} // namespace

float calc_IAS_corrected(enum AIRSPEED_COMPENSATION_MODEL pmodel, enum AIRSPEED_SENSOR_MODEL smodel, float tube_len,
			 float tube_dia_mm, float differential_pressure, float pressure_ambient, float temperature_celsius)
{
	const float temperature = temperature_or_default(temperature_celsius);
	const float density = atmosphere::getDensityFromPressureAndTemp(pressure_ambient, temperature);
	const float dp = fabsf(differential_pressure);
	float dv = 0.f;
	// Other sensor models keep this uncorrected pressure and a zero dv: 61.25 Pa gives sqrt(2 *
	// 61.25 / 1.225) = 10 m/s.
	float dp_tot = dp;

	if (smodel == AIRSPEED_SENSOR_MODEL_SDP3X) {
		if (pmodel == AIRSPEED_COMPENSATION_MODEL_PITOT || pmodel == AIRSPEED_COMPENSATION_MODEL_NO_PITOT) {
			const float dp_norm = dp * 96600.f / pressure_ambient;
			dv = (300.805f - 300.878f / (0.00344205f * powf(dp_norm, 0.68698f) + 1.f)) * 1.29f / density;

			// Written as a negated comparison so that NaN is set to zero along with negative
			// values.
			if (!(dv > 0.f)) {
				dv = 0.f;
			}

			const float dp_tube = dv * 0.674f / 450.f * tube_len * density / 1.29f;
			const float dp_pitot = pmodel == AIRSPEED_COMPENSATION_MODEL_PITOT
					       ? (1.f + 0.0123f * dv + 0.0032f * dv * dv) * 1.29f / density : 0.f;
			dp_tot = dp_norm + dp_tube + dp_pitot;
			dv /= 8.f;

		} else if (pmodel == AIRSPEED_COMPENSATION_TUBE_PRESSURE_LOSS && tube_dia_mm > 0.f && dp > 0.f) {
			const float d = tube_dia_mm / 1000.f;
			const float d4 = d * d * d * d;
			const float den = kPi * d4 * density * dp;

			if (fabsf(den) > 1e-32f) {
				const float mu = (18.205f + 0.0484f * (temperature - 20.f)) * 1e-6f;
				float k = -64.f * tube_len * mu * 4.79e-7f * (sqrtf(1.f + 8.f * dp * 0.01685434f) - 1.f) / den;

				// For positive density k is negative, and at -1 the divisor below would be zero,
				// so such a value disables the correction. With k = -0.2 the pressure rises to dp
				// / 0.8, or 1.25 times.
				if (fabsf(k) >= 1.f) {
					k = 0.f;
				}

				dp_tot = dp / (1.f + k);
			}
		}
	}

	const float speed = dv + sqrtf(2.f * dp_tot / kAirDensitySeaLevel);
	// The magnitude was computed from the absolute pressure; the sign of the reading is put back
	// here.
	return differential_pressure > 0.f ? speed : -speed;
}

float calc_CAS_from_IAS(float speed_indicated, float scale)
{
	return speed_indicated * scale;
}

float calc_TAS_from_CAS(float speed_calibrated, float pressure_ambient, float temperature_celsius)
{
	const float density = atmosphere::getDensityFromPressureAndTemp(pressure_ambient,
			      temperature_or_default(temperature_celsius));
	return calc_true_from_calibrated_airspeed(speed_calibrated, density);
}

float calc_true_from_calibrated_airspeed(float speed_calibrated, float air_density)
{
	// At sea-level density the speed is unchanged; at a quarter of it the root is 2 and the true
	// airspeed doubles.
	return speed_calibrated * sqrtf(kAirDensitySeaLevel / air_density);
}

float calc_calibrated_from_true_airspeed(float speed_true, float air_density)
{
	return speed_true * sqrtf(air_density / kAirDensitySeaLevel);
}
