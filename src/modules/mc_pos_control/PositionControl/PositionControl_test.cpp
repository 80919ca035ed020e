// PositionControl: input validity, position and velocity limits, thrust limits and margins, the
// hover-thrust change at hover and the yaw hold.

#include <gtest/gtest.h>

#include "PositionControl.hpp"

#include <cmath>

using matrix::Vector3f;

namespace
{

// Checks the position controller through its public calls, one behaviour per test. makeControl
// supplies a controller with fixed gains, limits and a hover thrust of 0.5, at rest at the origin,
// and setpoint() an all-NaN setpoint in which a test fills just the fields it commands. Setpoints
// go in through setInputSetpoint, update runs the cascade, and the getters are read after an
// update that returned true. Axes are north, east, down, so upward thrust is negative.
PositionControl makeControl()
{
	PositionControl c;
	c.setPositionGains(Vector3f(0.95f, 0.95f, 1.f));
	c.setVelocityGains(Vector3f(1.8f, 1.8f, 4.f), Vector3f(0.4f, 0.4f, 2.f), Vector3f(0.2f, 0.2f, 0.f));
	c.setVelocityLimits(12.f, 3.f, 1.5f);
	c.setThrustLimits(0.12f, 1.f);
	c.setHorizontalThrustMargin(0.3f);
	c.setTiltLimit(0.785f);
	c.setHoverThrust(0.5f);
	// A nonzero heading tells a held yaw from a zero default in the yaw checks.
	PositionControlStates s{Vector3f(), Vector3f(), Vector3f(), 0.3f};
	c.setState(s);
	return c;
}

trajectory_setpoint_s setpoint()
{
	return PositionControl::empty_trajectory_setpoint;
}

} // namespace

TEST(PositionControlTest, InvalidInputsAreRejected)
{
	PositionControl c = makeControl();
	trajectory_setpoint_s sp = setpoint();
	sp.position[0] = 1.f;   // y missing
	sp.position[2] = 0.f;
	c.setInputSetpoint(sp);
	EXPECT_FALSE(c.update(0.01f));

	sp = setpoint();
	sp.velocity[0] = sp.velocity[1] = 0.f;   // no z setpoint at all
	c.setInputSetpoint(sp);
	EXPECT_FALSE(c.update(0.01f));

	// velocity z without a vertical velocity estimate
	PositionControlStates s{Vector3f(), Vector3f(0.f, 0.f, NAN), Vector3f(), 0.f};
	c.setState(s);
	// The horizontal zeros from the step above are still in sp, so all three axes are commanded
	// and the NaN estimate is left to fail the update.
	sp.velocity[2] = 0.f;
	c.setInputSetpoint(sp);
	EXPECT_FALSE(c.update(0.01f));
}

TEST(PositionControlTest, PositionLoopAndHorizontalLimit)
{
	struct Case {
		float north;
		float expected_velocity;
	};
	// Gain 0.95 on the error from the origin: 10 m asks for 9.5 m/s, 20 m for 19 m/s, which the 12
	// m/s limit cuts.
	const Case cases[] = {{10.f, 9.5f}, {20.f, 12.f}};

	for (const Case &c : cases) {
		PositionControl pc = makeControl();
		trajectory_setpoint_s sp = setpoint();
		sp.position[0] = c.north;
		sp.position[1] = 0.f;
		sp.position[2] = 0.f;
		pc.setInputSetpoint(sp);
		ASSERT_TRUE(pc.update(0.01f));
		vehicle_local_position_setpoint_s out{};
		pc.getLocalPositionSetpoint(out);
		EXPECT_NEAR(out.vx, c.expected_velocity, 1e-4f);
		EXPECT_FLOAT_EQ(out.yaw, 0.3f) << "NaN yaw: hold the current heading";
		EXPECT_EQ(out.yawspeed, 0.f);
	}
}

TEST(PositionControlTest, AccelerationToThrustAndLimits)
{
	PositionControl c = makeControl();
	trajectory_setpoint_s sp = setpoint();
	sp.acceleration[0] = sp.acceleration[1] = sp.acceleration[2] = 0.f;
	c.setInputSetpoint(sp);
	ASSERT_TRUE(c.update(0.01f));
	vehicle_local_position_setpoint_s out{};
	c.getLocalPositionSetpoint(out);
	EXPECT_NEAR(out.thrust[2], -0.5f, 1e-6f);
	vehicle_attitude_setpoint_s att{};
	c.getAttitudeSetpoint(att);
	// A quaternion holds half the angle: yaw 0.3 gives w = cos(0.15).
	EXPECT_NEAR(att.q_d[0], std::cos(0.15f), 1e-5f) << "level at the held heading";

	// The floor now lies above the 0.5 hover thrust, so the same zero acceleration ends at 0.6.
	c.setThrustLimits(0.6f, 1.f);
	c.setInputSetpoint(sp);
	ASSERT_TRUE(c.update(0.01f));
	c.getLocalPositionSetpoint(out);
	EXPECT_NEAR(out.thrust[2], -0.6f, 1e-6f);

	// a request of (0.8, 0, -0.8): z stays, horizontal limited to 0.6
	PositionControl m = makeControl();
	m.setTiltLimit(1.5f);
	sp.acceleration[0] = 0.8f * 9.80665f / 0.5f;
	sp.acceleration[2] = -0.6f * 9.80665f;   // thrust z = -0.8
	m.setInputSetpoint(sp);
	ASSERT_TRUE(m.update(0.01f));
	m.getLocalPositionSetpoint(out);
	EXPECT_NEAR(out.thrust[2], -0.8f, 1e-4f);
	// Of a total of 1, z takes 0.8, which leaves sqrt(1 - 0.64) = 0.6.
	EXPECT_NEAR(out.thrust[0], 0.6f, 1e-4f);
}

TEST(PositionControlTest, HoverThrustChangeKeepsTheVerticalThrust)
{
	PositionControl c = makeControl();
	trajectory_setpoint_s sp = setpoint();
	sp.acceleration[0] = sp.acceleration[1] = sp.acceleration[2] = 0.f;
	c.setInputSetpoint(sp);
	ASSERT_TRUE(c.update(0.01f));
	c.updateHoverThrust(0.4f);
	EXPECT_NEAR(c.getVelocityIntegral()(2), -9.80665f * (0.5f / 0.4f - 1.f), 1e-4f);
	EXPECT_NEAR(c.getVelocityIntegral()(2), -2.45f, 1e-2f);

	// the next cycle: integrator feeds the acceleration; the thrust stays 0.5
	sp = setpoint();
	sp.velocity[0] = sp.velocity[1] = sp.velocity[2] = 0.f;
	c.setInputSetpoint(sp);
	// A dt of 0 integrates nothing, so the integral of -2.45 acts alone: -2.45 * 0.4 / 9.80665 -
	// 0.4 = -0.5.
	ASSERT_TRUE(c.update(0.f));
	vehicle_local_position_setpoint_s out{};
	c.getLocalPositionSetpoint(out);
	EXPECT_NEAR(out.thrust[2], -0.5f, 1e-4f);
}

TEST(PositionControlTest, ZeroHorizontalGainSkipsTheAntiWindup)
{
	PositionControl c = makeControl();
	c.setVelocityGains(Vector3f(0.f, 0.f, 4.f), Vector3f(0.4f, 0.4f, 2.f), Vector3f());
	c.setTiltLimit(0.1f);
	trajectory_setpoint_s sp = setpoint();
	sp.velocity[0] = sp.velocity[1] = 0.f;
	sp.velocity[2] = 0.f;
	sp.acceleration[0] = 20.f;   // saturates the tilt
	sp.acceleration[1] = 0.f;
	c.setInputSetpoint(sp);
	ASSERT_TRUE(c.update(0.01f));
	EXPECT_TRUE(c.getVelocityIntegral().isAllFinite());
}
