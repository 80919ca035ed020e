#include "atmosphere.h"

#include <gtest/gtest.h>

namespace
{

// ICAO standard atmosphere by geopotential altitude: temperature, pressure, density.
struct IcaoRow {
	float altitude_m, temperature_k, pressure_pa, density;
};

const IcaoRow kIcao[] = {
	{0.f, 288.15f, 101325.f, 1.2250f},
	{1000.f, 281.65f, 89874.6f, 1.1116f},
	{2000.f, 275.15f, 79495.2f, 1.0065f},
	{3000.f, 268.65f, 70108.5f, 0.90912f},
	{5000.f, 255.65f, 54019.9f, 0.73612f},
	{8000.f, 236.15f, 35599.8f, 0.52517f},
	{10000.f, 223.15f, 26436.3f, 0.41271f},
	{11000.f, 216.65f, 22632.1f, 0.36392f},
};

// Our gas constant is 287.1 J/(kg K) against ICAO's 287.05287, which also sets the pressure
// exponent: pressure and density agree to within 3e-4, altitude to within 2 m at 11 km.
constexpr float kRelativeTolerance = 3e-4f;

TEST(Atmosphere, MatchesIcaoTable)
{
	for (const IcaoRow &row : kIcao) {
		SCOPED_TRACE(row.altitude_m);
		EXPECT_NEAR(atmosphere::getStandardTemperatureAtAltitude(row.altitude_m), row.temperature_k - 273.15f, 1e-3f);

		const float pressure = atmosphere::getPressureFromAltitude(row.altitude_m);
		EXPECT_NEAR(pressure / row.pressure_pa, 1.f, kRelativeTolerance);

		const float density = atmosphere::getDensityFromPressureAndTemp(row.pressure_pa, row.temperature_k - 273.15f);
		EXPECT_NEAR(density / row.density, 1.f, kRelativeTolerance);

		EXPECT_NEAR(atmosphere::getAltitudeFromPressure(row.pressure_pa, 101325.f), row.altitude_m, 2.f);
	}
}

TEST(Atmosphere, ReferenceValues)
{
	EXPECT_FLOAT_EQ(atmosphere::getPressureFromAltitude(0.f), 101325.f);
	EXPECT_EQ(atmosphere::getAltitudeFromPressure(95000.f, 95000.f), 0.f);
	EXPECT_NEAR(atmosphere::getDensityFromPressureAndTemp(101325.f, 15.f), 1.2248f, 1e-4f);
}

TEST(Atmosphere, AltitudeRoundTrip)
{
	for (float h = 0.f; h <= 10000.f; h += 250.f) {
		const float p = atmosphere::getPressureFromAltitude(h);
		EXPECT_NEAR(atmosphere::getAltitudeFromPressure(p, 101325.f), h, 0.01f) << h;
	}
}

} // namespace
