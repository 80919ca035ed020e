/*
 * Relates altitude, pressure, temperature and density through a linear temperature profile and the
 * ideal gas law. The functions are stateless, and the two pressure conversions are inverses when
 * the sea level pressure is 101325 Pa.
 */
#include "atmosphere.h"

#include <cmath>

namespace atmosphere
{

namespace
{
// g / (L R) with g = 9.80665 m/s^2, and its inverse.
constexpr float kPressureExponent = 5.255017f;
constexpr float kPressureExponentInverse = 0.19029434f;
constexpr float kInverseTempRef = 1.f / kTempRefKelvin;
constexpr float kInverseTempGradient = 1.f / kTempGradient;
} // namespace

float getPressureFromAltitude(float altitude_m)
{
	// The base reaches zero near 44330 m; above that powf gets a negative base with a fractional
	// exponent and returns NaN.
	return kPressRefSeaLevelPa * powf((kTempRefKelvin + kTempGradient * altitude_m) * kInverseTempRef, kPressureExponent);
}

float getAltitudeFromPressure(float pressure_pa, float pressure_sealevel_pa)
{
	// Equal pressures give a ratio of 1 and so exactly 0 m.
	const float pressure_ratio = pressure_pa / pressure_sealevel_pa;
	return (kTempRefKelvin * powf(pressure_ratio, kPressureExponentInverse) - kTempRefKelvin) * kInverseTempGradient;
}

float getStandardTemperatureAtAltitude(float altitude_m)
{
	// The constant is -273.15, so adding it converts kelvin to Celsius.
	return (kTempRefKelvin + kAbsoluteNullCelsius) + kTempGradient * altitude_m;
}

float getDensityFromPressureAndTemp(float pressure_pa, float temperature_celsius)
{
	return pressure_pa / (kAirGasConstant * (temperature_celsius - kAbsoluteNullCelsius));
}

} // namespace atmosphere
