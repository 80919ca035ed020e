// Energy controller: control figures, underspeed, airspeed filter, altitude reference, fast descend
// and the time-step handling of the whole controller.

#include <gtest/gtest.h>

#include "TECS.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <cmath>

namespace
{

constexpr float g = 9.80665f;

// Trim in the middle of a 0 to 1 range makes throttle figures easy to work out; the climb and
// minimum sink rates stay at their defaults of 5 and 2 m/s.
TECSControl::Param controlParam()
{
	TECSControl::Param p;
	p.throttle_trim = 0.5f;
	p.throttle_min = 0.f;
	p.throttle_max = 1.f;
	p.altitude_error_gain = 0.2f;
	return p;
}

TEST(TECSControl, PitchAndThrottleForAClimbDemand)
{
	struct Case {
		bool airspeed;
		float pitch, throttle;
	} cases[] = {
		// 10 m below the reference: 2 m/s climb demand, STE rate 19.6 of 49.0 at 5 m/s climb.
		{true, 2.f / 15.f, 0.7f},
		{false, 4.f / 15.f, 0.7f},   // without airspeed the pitch carries the whole energy balance
	};

	for (const Case &c : cases) {
		TECSControl control;
		TECSControl::Param p = controlParam();
		const TECSControl::Flag flag{c.airspeed, true};
		// NaN as the direct rate leaves the demand to the altitude loop.
		const TECSControl::Setpoint sp{{110.f, 0.f}, NAN, 15.f};
		const TECSControl::Input in{100.f, 0.f, 15.f, 0.f};
		// Initialising applies no filter, integrator or rate limit, so the figures follow directly
		// from the formulas.
		control.initialize(sp, in, p, flag);
		// With both weights at 1 the balance is 2 * g, and dividing by g and 15 m/s gives 2 / 15.
		// Without airspeed the height weight is 2, which doubles it to 4 / 15, still below the 0.5
		// rad limit.
		EXPECT_NEAR(control.getPitchSetpoint(), c.pitch, 1e-5f) << c.airspeed;
		EXPECT_NEAR(control.getThrottleSetpoint(), c.throttle, 1e-5f) << c.airspeed;
		EXPECT_NEAR(control.getDebugOutput().altitude_rate_control, 2.f, 1e-6f);
		EXPECT_FLOAT_EQ(control.getRatioUndersped(), 0.f);
	}

	// Level at the setpoint: trim throttle, zero pitch; a direct height rate overrides the altitude.
	TECSControl control;
	TECSControl::Param p = controlParam();
	control.initialize({{100.f, 0.f}, NAN, 15.f}, {100.f, 0.f, 15.f, 0.f}, p, {true, false});
	EXPECT_NEAR(control.getThrottleSetpoint(), 0.5f, 1e-6f);
	EXPECT_NEAR(control.getPitchSetpoint(), 0.f, 1e-6f);
	// The altitude error is zero here, so a result of -1 m/s can only come from the direct rate.
	control.initialize({{100.f, 0.f}, -1.f, 15.f}, {100.f, 0.f, 15.f, 0.f}, p, {true, false});
	EXPECT_NEAR(control.getDebugOutput().altitude_rate_control, -1.f, 1e-6f);
	// Sinking at 1 m/s is half of the 2 m/s that maps to minimum throttle, so half of the 0.5
	// below trim is taken away, leaving 0.25.
	EXPECT_NEAR(control.getThrottleSetpoint(), 0.5f - g / (2.f * g) * 0.5f, 1e-5f) << "sink at the 2 m/s minimum";
}

TEST(TECSControl, UnderspeedRatio)
{
	// tas_min 10, trim 15, 15 %: starts at 7.75 m/s, complete at 5.5 m/s.
	struct Case {
		float tas, ratio;
	} cases[] = {{12.f, 0.f}, {7.75f, 0.f}, {6.625f, 0.5f}, {5.5f, 1.f}, {3.f, 1.f}};

	for (const Case &c : cases) {
		TECSControl control;
		TECSControl::Param p = controlParam();
		control.initialize({{100.f, 0.f}, NAN, 15.f}, {100.f, 0.f, c.tas, 0.f}, p, {true, true});
		EXPECT_NEAR(control.getRatioUndersped(), c.ratio, 1e-5f) << c.tas;

		if (c.ratio >= 1.f) {
			EXPECT_FLOAT_EQ(control.getThrottleSetpoint(), 1.f) << "full throttle when undersped";
			// Airspeed gets full priority: the balance is all kinetic energy (SPE weight 0).
			EXPECT_NEAR(control.getDebugOutput().energy_balance_rate_sp,
				    -2.f * 15.f * control.getDebugOutput().true_airspeed_derivative_control, 1e-4f);
		}

		TECSControl off;
		// The same inputs with only the detection flag cleared.
		off.initialize({{100.f, 0.f}, NAN, 15.f}, {100.f, 0.f, c.tas, 0.f}, p, {true, false});
		EXPECT_FLOAT_EQ(off.getRatioUndersped(), 0.f) << "detection disabled";
	}
}

TEST(TECSControl, InvalidTimeStepChangesNothing)
{
	TECSControl control;
	TECSControl::Param p = controlParam();
	// With a zero gain the integrator is cleared to 0 anyway, so the check on it below would prove
	// nothing.
	p.integrator_gain_pitch = 0.1f;
	control.initialize({{110.f, 0.f}, NAN, 15.f}, {100.f, 0.f, 15.f, 0.f}, p, {true, false});
	const float pitch = control.getPitchSetpoint();

	// One value each for zero, negative and non-finite. The larger altitude and airspeed demands
	// would move the integrator if the negative or NaN step were processed.
	for (float dt : {0.f, -0.02f, NAN}) {
		control.update(dt, {{150.f, 0.f}, NAN, 20.f}, {100.f, 0.f, 15.f, 0.f}, p, {true, false});
		EXPECT_FLOAT_EQ(control.getPitchSetpoint(), pitch) << dt;
		EXPECT_FLOAT_EQ(control.getDebugOutput().pitch_integrator, 0.f) << dt;
	}
}

TEST(TECSAirspeedFilter, HoldsAtZeroAndFollowsTheSensor)
{
	TECSAirspeedFilter filter;
	filter.initialize(1.f);
	// The prediction is 1 m/s, and the rate difference of -100 takes the new speed to about -1.79,
	// so the hold applies. The innovation becomes (-10 + 25.93) / 1.919, about 8.30, and the rate
	// (17.56 - 67.18) * 0.1, about -4.96.
	filter.update(0.1f, {0.f, -100.f}, {15.f}, true);
	EXPECT_FLOAT_EQ(filter.getState().speed, 0.f);
	EXPECT_NEAR(filter.getState().speed_rate, -4.9618608f, 1e-4f);

	// Without a sensor the filter converges on the trim airspeed.
	TECSAirspeedFilter no_sensor;
	no_sensor.initialize(20.f);

	// The reading of 30 m/s must be ignored because the sensor flag is false; 1000 steps make 20
	// s.
	for (int i = 0; i < 1000; i++) { no_sensor.update(0.02f, {30.f, 0.f}, {15.f}, false); }

	EXPECT_NEAR(no_sensor.getState().speed, 15.f, 0.01f);

	TECSAirspeedFilter sensor;
	sensor.initialize(15.f);

	// The trim value of 15 m/s must play no part while the sensor is available.
	for (int i = 0; i < 1000; i++) { sensor.update(0.02f, {18.f, 0.f}, {15.f}, true); }

	EXPECT_NEAR(sensor.getState().speed, 18.f, 0.01f);
	EXPECT_NEAR(sensor.getState().speed_rate, 0.f, 0.01f);

	const TECSAirspeedFilter::AirspeedFilterState before = sensor.getState();
	// The differing reading of 30 m/s would move the speed if the step were accepted.
	sensor.update(NAN, {30.f, 0.f}, {15.f}, true);
	EXPECT_FLOAT_EQ(sensor.getState().speed, before.speed) << "invalid time step";
}

TEST(TECSAltitudeReferenceModel, StepIsRateAccelerationAndJerkLimited)
{
	TECSAltitudeReferenceModel model;
	TECSAltitudeReferenceModel::Param p;
	// Below the maximum climb rate on purpose, so that the plateau shows which of the two limits
	// applies.
	p.target_climbrate = 3.f;
	p.max_climb_rate = 5.f;
	p.vert_accel_limit = 7.f;
	p.jerk_max = 20.f;
	model.initialize({100.f, 0.f});
	const float dt = 0.02f;
	float max_rate = 0.f;
	float max_accel = 0.f;
	float previous_rate = 0.f;

	// Climbing 100 m at 3 m/s takes about 33 s, which leaves time to settle.
	for (int i = 0; i < 2500; i++) {   // 50 s
		// The measured altitude stays at 100 m throughout, so a reference that reaches 200 m shows
		// that it runs on its own state and not on the measurement.
		model.update(dt, {200.f, NAN}, 100.f, 0.f, p);
		const TECSAltitudeReferenceModel::AltitudeReferenceState ref = model.getAltitudeReference();
		max_rate = fmaxf(max_rate, ref.alt_rate);
		// The difference between successive rates gives the mean acceleration over a step.
		max_accel = fmaxf(max_accel, fabsf(ref.alt_rate - previous_rate) / dt);
		previous_rate = ref.alt_rate;
		EXPECT_LE(ref.alt, 200.05f);
	}

	EXPECT_NEAR(max_rate, 3.f, 0.01f) << "the target climb rate";
	EXPECT_LE(max_accel, 7.f + 0.05f);
	EXPECT_NEAR(model.getAltitudeReference().alt, 200.f, 0.05f);
	EXPECT_TRUE(std::isnan(model.getHeightRateSetpointDirect()));

	// A height-rate setpoint: the reference follows the smoothed rate directly.
	for (int i = 0; i < 250; i++) { model.update(dt, {NAN, -1.5f}, 200.f, 0.f, p); }

	EXPECT_NEAR(model.getHeightRateSetpointDirect(), -1.5f, 0.01f);
	// While no position is locked, each update sets the reference to the measured altitude, so it
	// does not run ahead although the rate is not zero.
	EXPECT_NEAR(model.getAltitudeReference().alt, 200.f, 1e-4f) << "at the current altitude";
}

class TECSTest : public testing::Test
{
protected:
	// The acceleration limit and the airspeed flag start at 0 and false, and pitch could not move
	// between updates without the first.
	void SetUp() override
	{
		param_test::start();
		_tecs.set_vertical_accel_limit(7.f);
		_tecs.set_equivalent_airspeed_trim(15.f);
		_tecs.enable_airspeed(true);
	}

	// Sleeps before each call so that real time passes between updates, 20 ms by default. The
	// height-rate setpoint is left at NaN for altitude control, and an airspeed factor of 1 makes
	// true and equivalent airspeed equal.
	void step(float altitude, float altitude_sp, hrt_abstime wait = 20000)
	{
		kav_usleep(wait);
		_tecs.update(0.f, altitude, altitude_sp, 15.f, 15.f, 1.f, 0.f, 1.f, 0.5f, -0.5f, 0.5f, 3.f, 2.f, 0.f, 0.f);
	}

	TECS _tecs;
};

TEST_F(TECSTest, ShortStepSkippedLongGapReinitialises)
{
	// Several regular steps let pitch and reference move away from their starting values before
	// they are compared.
	step(100.f, 150.f);
	step(100.f, 150.f);
	step(100.f, 150.f);
	const float pitch = _tecs.get_pitch_setpoint();
	const float reference = _tecs.getStatus().altitude_reference;
	EXPECT_GT(pitch, 0.f);

	// Both altitudes differ strongly from before, so any processing of this call would show in
	// pitch or reference.
	step(50.f, 300.f, 500);   // 0.5 ms later: nothing changes
	EXPECT_FLOAT_EQ(_tecs.get_pitch_setpoint(), pitch);
	EXPECT_FLOAT_EQ(_tecs.getStatus().altitude_reference, reference);

	// The gap is longer than DT_MAX, and 80 m differs from the earlier altitude, which tells a
	// restart from a reference that carried on.
	step(80.f, 150.f, 2000000);   // after 2 s: the reference restarts at the current altitude
	EXPECT_FLOAT_EQ(_tecs.getStatus().altitude_reference, 80.f);
	EXPECT_FLOAT_EQ(_tecs.getStatus().height_rate_reference, 0.f);
}

TEST_F(TECSTest, FastDescendRampsInAndFadesOut)
{
	// The aircraft is 50 m too high in the steps below, well above this 20 m threshold.
	_tecs.set_fast_descend_altitude_error(20.f);
	step(150.f, 100.f);   // initialises

	for (int i = 0; i < 50; i++) { step(150.f, 100.f); }   // 1 s

	// Half of the 2 s ramp; the tolerance allows for sleeps that last longer than asked.
	EXPECT_NEAR(_tecs.getStatus().fast_descend, 0.5f, 0.03f);

	// Together with the first 50 steps this makes 2.1 s, enough to complete the ramp.
	for (int i = 0; i < 55; i++) { step(150.f, 100.f); }

	EXPECT_FLOAT_EQ(_tecs.getStatus().fast_descend, 1.f);
	// Exactly the minimum throttle passed by step, since full fast descend skips the energy
	// calculation and no slew rate is set.
	EXPECT_FLOAT_EQ(_tecs.get_throttle_setpoint(), 0.f) << "idle";
	// The default maximum of 20 m/s replaces the 15 m/s that step asks for.
	EXPECT_FLOAT_EQ(_tecs.getStatus().true_airspeed_sp, 20.f) << "maximum airspeed";

	struct Case {
		float error, ratio;
	} cases[] = {{15.f, 0.5f}, {10.f, 0.25f}, {5.f, 0.f}};

	for (const Case &c : cases) {
		step(100.f + c.error, 100.f);
		EXPECT_NEAR(_tecs.getStatus().fast_descend, c.ratio, 1e-5f) << c.error;
	}

	// An error of 30 m is above the threshold again, yet the first step has to give 0 and not the
	// full ratio reached earlier.
	step(130.f, 100.f);
	EXPECT_FLOAT_EQ(_tecs.getStatus().fast_descend, 0.f) << "once off, it ramps in again from 0";
}

} // namespace
