// Stick utilities: availability, unit length, tilt to acceleration, yaw lock and its correction,
// weather vane limits.

#include <gtest/gtest.h>

#include "StickTiltXY.hpp"
#include "StickYaw.hpp"
#include "Sticks.hpp"
#include "WeatherVane.hpp"

#include <drivers/drv_hrt.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <cmath>

using matrix::Vector2f;

class StickInputTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void TearDown() override { param_test::reset_store(); }

	ModuleParams _root{nullptr};
};

TEST_F(StickInputTest, SticksAvailabilityAndZeroing)
{
	Sticks sticks(&_root);
	vIDI::Publication<manual_control_setpoint_s> manual_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<failsafe_flags_s> flags_pub{ORB_ID(failsafe_flags)};
	manual_control_setpoint_s manual{};
	manual.valid = true;
	manual.roll = 0.5f;
	manual.pitch = -0.25f;
	manual.throttle = 0.2f;
	manual.aux3 = 0.7f;
	manual_pub.publish(manual);
	ASSERT_TRUE(sticks.checkAndUpdateStickInputs());
	EXPECT_FLOAT_EQ(sticks.getPitchRoll()(0), -0.25f);
	EXPECT_FLOAT_EQ(sticks.getPitchRoll()(1), 0.5f);
	EXPECT_FLOAT_EQ(sticks.getAux()[2], 0.7f);
	// expo 0.6 after the 0.1 deadzone: x' = 0.4 / 0.9
	const float x = 0.4f / 0.9f;
	EXPECT_NEAR(sticks.getRollExpo(), 0.4f * x + 0.6f * x * x * x, 1e-6f);

	manual.throttle = NAN;
	manual_pub.publish(manual);
	EXPECT_FALSE(sticks.checkAndUpdateStickInputs()) << "valid flag but a NaN throttle";
	EXPECT_EQ(sticks.getRoll(), 0.f);

	manual.throttle = 0.f;
	manual_pub.publish(manual);
	ASSERT_TRUE(sticks.checkAndUpdateStickInputs());
	failsafe_flags_s flags{};
	flags.manual_control_signal_lost = true;
	flags_pub.publish(flags);
	EXPECT_FALSE(sticks.checkAndUpdateStickInputs()) << "signal lost without a new sample";
	EXPECT_EQ(sticks.getPitch(), 0.f);
}

TEST_F(StickInputTest, UnitLengthHeadingFrameAndTiltAcceleration)
{
	Vector2f v(1.f, 1.f);
	Sticks::limitStickUnitLengthXY(v);
	EXPECT_NEAR(v(0), 0.70710678f, 1e-6f);
	Vector2f fwd(1.f, 0.f);
	Sticks::rotateIntoHeadingFrameXY(fwd, 0.f, float(M_PI_2));
	EXPECT_NEAR(fwd(1), 1.f, 1e-6f) << "yaw setpoint wins when finite";
	Sticks::rotateIntoHeadingFrameXY(fwd, float(M_PI_2), NAN);
	EXPECT_NEAR(fwd(0), -1.f, 1e-6f);

	StickTiltXY tilt(&_root);
	EXPECT_NEAR(tilt.maximumAcceleration(), 9.80665f * std::tan(35.f * float(M_PI) / 180.f), 1e-4f);
	EXPECT_NEAR(tilt.maximumAcceleration(), 6.867f, 1e-3f);
	param_test::set_float("MPC_MAN_TILT_MAX", 89.f);
	tilt.updateParams();
	EXPECT_FLOAT_EQ(tilt.maximumAcceleration(), 3.f * 9.80665f);

	const Vector2f a = tilt.generateAccelerationSetpoints(Vector2f(1.f, 1.f), 0.02f, 0.f, NAN);
	EXPECT_NEAR(a.norm(), 3.f * 9.80665f, 1e-3f) << "unfiltered with MC_MAN_TILT_TAU 0, unit length";

	// cruise: full stick reaches the maximum in 0.5 s and is held at centre
	Vector2f cruise;

	for (int i = 0; i < 25; i++) { cruise = tilt.generateAccelerationSetpointsForAltitudeCruise(Vector2f(1.f, 0.f), 0.01f, 0.f, NAN); }

	EXPECT_NEAR(cruise(0), 0.5f * 3.f * 9.80665f, 1e-3f);
	cruise = tilt.generateAccelerationSetpointsForAltitudeCruise(Vector2f(), 0.01f, 0.f, NAN);
	EXPECT_NEAR(cruise(0), 0.5f * 3.f * 9.80665f, 1e-3f);

	for (int i = 0; i < 100; i++) { cruise = tilt.generateAccelerationSetpointsForAltitudeCruise(Vector2f(1.f, 0.f), 0.01f, 0.f, NAN); }

	EXPECT_NEAR(cruise.norm(), 3.f * 9.80665f, 1e-3f);
	tilt.reset();
	EXPECT_EQ(tilt.generateAccelerationSetpointsForAltitudeCruise(Vector2f(), 0.01f, 0.f, NAN).norm(), 0.f);
}

TEST_F(StickInputTest, YawLockReleaseAndConvergingEstimate)
{
	StickYaw yaw(&_root);
	yaw.updateParams();
	float rate = 0.f;
	float lock = NAN;
	yaw.generateYawSetpoint(rate, lock, 0.f, 0.3f, 0.02f);
	EXPECT_FLOAT_EQ(lock, 0.3f) << "centre stick locks the present heading";
	yaw.generateYawSetpoint(rate, lock, 0.5f, 0.3f, 0.02f);
	EXPECT_TRUE(std::isnan(lock)) << "yaw stick releases the lock";
	EXPECT_GT(rate, 0.f);

	// converging estimate: the lock follows the correction, re-locked when the convergence ends
	StickYaw conv(&_root);
	conv.updateParams();
	lock = NAN;
	float heading = 1.f;
	conv.reset(heading, heading);
	conv.generateYawSetpoint(rate, lock, 0.f, heading, 0.02f, heading);
	ASSERT_FLOAT_EQ(lock, 1.f);
	// the estimate jumps 0.1 rad away from the unaided heading (converging)
	heading = 1.1f;
	conv.generateYawSetpoint(rate, lock, 0.f, heading, 0.02f, 1.f);
	EXPECT_NEAR(lock, 1.1f, 1e-5f) << "lock moved with the correction";

	bool relocked = false;

	for (int i = 0; i < 500 && !relocked; i++) {
		const float before = lock;
		conv.generateYawSetpoint(rate, lock, 0.f, heading + 0.001f * i, 0.02f, 1.f);
		relocked = std::fabs(lock - (heading + 0.001f * i)) < 1e-6f && std::fabs(before - lock) > 1e-6f;
	}

	EXPECT_TRUE(relocked);
}

TEST_F(StickInputTest, WeatherVaneDeadbandAndLimit)
{
	param_test::set_int("WV_EN", 1);
	param_test::set_float("WV_GAIN", 3.f);
	WeatherVane wv(&_root);
	wv.updateParams();
	vIDI::Publication<vehicle_attitude_setpoint_s> att_pub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_control_mode_s> mode_pub{ORB_ID(vehicle_control_mode)};
	vehicle_local_position_s lpos{};
	lpos.heading = 1.f;
	lpos_pub.publish(lpos);
	vehicle_control_mode_s mode{};
	mode.flag_control_manual_enabled = true;
	mode_pub.publish(mode);
	wv.update();
	EXPECT_FALSE(wv.isActive()) << "manual without position control";
	mode.flag_control_position_enabled = true;
	mode_pub.publish(mode);
	wv.update();
	EXPECT_TRUE(wv.isActive());

	struct Case {
		float roll_deg;
		float expected_deg_s;
	};
	const Case cases[] = {{0.5f, 0.f}, {-0.9f, 0.f}, {11.f, 30.f}, {-11.f, -30.f}, {40.f, 90.f}, {-40.f, -90.f}};

	for (const Case &c : cases) {
		vehicle_attitude_setpoint_s sp{};
		const matrix::Quatf q(matrix::Eulerf(c.roll_deg * 0.017453292f, 0.f, 1.f));
		q.copyTo(sp.q_d);
		att_pub.publish(sp);
		EXPECT_NEAR(wv.getWeathervaneYawrate(), c.expected_deg_s * 0.017453292f, 1e-3f) << c.roll_deg;
	}
}
