// Airspeed conversions against hand computations.

#include <gtest/gtest.h>

#include "airspeed.h"

#include <cmath>

// Expects 12.78 m/s at both ambient pressures, since sqrt(2 * 100 / 1.225) = 12.78 uses the sea
// level density and not the local one. The negative case passes NAN as temperature, so the 15
// degree fallback runs too.
TEST(Airspeed, MembraneIsTheBernoulliSpeedWithItsSign)
{
	for (float p : {101325.f, 80000.f}) {
		EXPECT_NEAR(calc_IAS_corrected(AIRSPEED_COMPENSATION_MODEL_PITOT, AIRSPEED_SENSOR_MODEL_MEMBRANE, 0.2f, 1.5f,
					       100.f, p, 15.f), 12.78f, 0.01f);
		EXPECT_NEAR(calc_IAS_corrected(AIRSPEED_COMPENSATION_MODEL_PITOT, AIRSPEED_SENSOR_MODEL_MEMBRANE, 0.2f, 1.5f,
					       -100.f, p, NAN), -12.78f, 0.01f);
	}

	// EXPECT_EQ compares with ==, under which -0.f equals 0.f, so either sign of zero passes.
	EXPECT_EQ(calc_IAS_corrected(AIRSPEED_COMPENSATION_MODEL_PITOT, AIRSPEED_SENSOR_MODEL_MEMBRANE, 0.2f, 1.5f, 0.f,
				     101325.f, 15.f), -0.f);
}

TEST(Airspeed, Sdp3xCorrectionsRaiseTheSpeedAndTubeLossDependsOnTheTube)
{
	// The uncorrected speed, about 12.78 m/s, is the floor that the corrected results are compared
	// with.
	const float plain = sqrtf(2.f * 100.f / 1.225f);
	const float pitot = calc_IAS_corrected(AIRSPEED_COMPENSATION_MODEL_PITOT, AIRSPEED_SENSOR_MODEL_SDP3X, 0.2f, 1.5f,
					       100.f, 96600.f, 15.f);
	const float no_pitot = calc_IAS_corrected(AIRSPEED_COMPENSATION_MODEL_NO_PITOT, AIRSPEED_SENSOR_MODEL_SDP3X, 0.2f,
				  1.5f, 100.f, 96600.f, 15.f);
	EXPECT_GT(pitot, no_pitot);
	EXPECT_GT(no_pitot, plain);
	// by hand: dv = 24.95 Pa, total 103.65 Pa, speed 3.119 + 13.008
	EXPECT_NEAR(pitot, 16.127f, 0.01f);

	// a longer tube loses more pressure: the corrected speed is higher
	const float short_tube = calc_IAS_corrected(AIRSPEED_COMPENSATION_TUBE_PRESSURE_LOSS, AIRSPEED_SENSOR_MODEL_SDP3X,
				 0.1f, 1.5f, 100.f, 101325.f, 20.f);
	// Differs from short_tube in the length alone, so the comparison below isolates the effect of
	// the tube length.
	const float long_tube = calc_IAS_corrected(AIRSPEED_COMPENSATION_TUBE_PRESSURE_LOSS, AIRSPEED_SENSOR_MODEL_SDP3X,
				0.5f, 1.5f, 100.f, 101325.f, 20.f);
	EXPECT_GT(short_tube, plain);
	EXPECT_GT(long_tube, short_tube);
	// no diameter: no correction
	EXPECT_FLOAT_EQ(calc_IAS_corrected(AIRSPEED_COMPENSATION_TUBE_PRESSURE_LOSS, AIRSPEED_SENSOR_MODEL_SDP3X, 0.5f, 0.f,
					   100.f, 101325.f, 20.f), plain);
}

// The 0.02 tolerance covers the gas law density of 1.2248 kg/m^3 at 101325 Pa and 15 degrees,
// slightly under the 1.225 reference.
TEST(Airspeed, TrueAndCalibratedConvertThroughTheDensity)
{
	// at sea level standard the two are equal; higher up the true airspeed is larger
	EXPECT_NEAR(calc_TAS_from_CAS(20.f, 101325.f, 15.f), 20.f, 0.02f);
	const float tas = calc_TAS_from_CAS(20.f, 70000.f, NAN);
	// Density is 70000 / (287.1 * 288.15) = 0.846 kg/m^3, which makes the expected true airspeed
	// about 24.06 m/s.
	const float rho = 70000.f / (287.1f * (15.f + 273.15f));
	EXPECT_NEAR(tas, 20.f * sqrtf(1.225f / rho), 0.02f);
	EXPECT_NEAR(calc_calibrated_from_true_airspeed(calc_true_from_calibrated_airspeed(15.f, 0.9f), 0.9f), 15.f, 1e-5f);
	EXPECT_FLOAT_EQ(calc_CAS_from_IAS(10.f, 1.1f), 11.f);
}
