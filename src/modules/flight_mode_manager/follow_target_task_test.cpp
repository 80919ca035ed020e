// The follow-target task through the manager, its estimator fed with target reports at 5 Hz and a vehicle
// that goes where the setpoints put it: behind the target at the follow height, the turn the short way
// at most FLW_TGT_MAX_VEL, a stopped target, a lost estimate, the ground, the gimbal and the release.

#include "flight_mode_manager_test_fixture.hpp"

#include <vidi/topics/follow_target.h>
#include <vidi/topics/follow_target_status.h>
#include <vidi/topics/gimbal_manager_set_attitude.h>
#include <vidi/topics/home_position.h>

using namespace fmm_test;

namespace
{
struct Target {
	double north{20.}, east{0.};
	float vn{0.f}, ve{0.f};
};
} // namespace

class FollowTargetTaskTest : public FlightModeManagerTest
{
protected:
	void SetUp() override
	{
		FlightModeManagerTest::SetUp();
		_state.z = -8.f;
		_state.global = true;
		home_position_s home{};
		home.timestamp = hrt_absolute_time();
		home.valid_alt = home.valid_hpos = home.valid_lpos = true;
		_home_pub.publish(home);
	}

	void TearDown() override
	{
		FlightModeManagerTest::TearDown();
		driver_test::release_topics({ORB_ID(follow_target), ORB_ID(follow_target_estimator), ORB_ID(follow_target_status),
					     ORB_ID(home_position), ORB_ID(gimbal_manager_set_attitude)});
	}

	void report()
	{
		follow_target_s t{};
		t.timestamp = hrt_absolute_time();
		t.lat = latOf(_target.north);
		t.lon = lonOf(_target.east);
		t.alt = 488.f;
		t.vx = _target.vn;
		t.vy = _target.ve;
		t.vz = 0.f;
		_target_pub.publish(t);
	}

	// Seconds of flight: the target moves and reports at 5 Hz, the vehicle follows its setpoints.
	void fly(float seconds)
	{
		for (int i = 0; i < int(lroundf(seconds * 50.f)); i++, _cycle++) {
			_target.north += _target.vn * .02;
			_target.east += _target.ve * .02;

			if (_cycle % 10 == 0) { report(); }

			cycle(_state);
			const trajectory_setpoint_s sp = setpoint();

			if (sp.timestamp == 0) { continue; }

			for (int k = 0; k < 3; k++) {
				float &p = k == 0 ? _state.x : (k == 1 ? _state.y : _state.z);

				if (std::isfinite(sp.position[k])) { p = sp.position[k]; }
			}

			_state.vx = std::isfinite(sp.velocity[0]) ? sp.velocity[0] : 0.f;
			_state.vy = std::isfinite(sp.velocity[1]) ? sp.velocity[1] : 0.f;

			if (std::isfinite(sp.yaw)) { _state.heading = sp.yaw; }

			_rate_max = fmaxf(_rate_max, fabsf(status().angular_rate_setpoint));
		}
	}

	void startFollowing()
	{
		FlightModeManagerTest::fly(vehicle_status_s::NAVIGATION_STATE_AUTO_FOLLOW_TARGET);
		fly(.2f);
		ASSERT_EQ(int(task()), int(FlightTaskIndex::AutoFollowTarget));
	}

	follow_target_status_s status() { return mc_model::latest<follow_target_status_s>(ORB_ID(follow_target_status)); }
	float behind() const { return float(_target.north) - _state.x; }
	float beside() const { return float(_target.east) - _state.y; }

	State _state;
	Target _target;
	int _cycle{0};
	float _rate_max{0.f};
	vIDI::Publication<home_position_s> _home_pub{ORB_ID(home_position)};
	vIDI::Publication<follow_target_s> _target_pub{ORB_ID(follow_target)};
};

TEST_F(FollowTargetTaskTest, BehindTheTargetThenTheShortWayRoundThenStill)
{
	startFollowing();

	// north at 2 m/s: 8 m behind, 8 m above home, facing it
	_target.vn = 2.f;
	fly(20.f);
	EXPECT_NEAR(behind(), 8.f, .3f);
	EXPECT_NEAR(beside(), 0.f, .3f);
	EXPECT_NEAR(_state.z, -8.f, .01f);
	EXPECT_NEAR(_state.heading, 0.f, .05f);
	EXPECT_NEAR(status().tracked_target_course, 0.f, .01f);
	EXPECT_NEAR(fabsf(status().orbit_angle_setpoint), 3.14159f, .02f);

	// east: round by the west (clockwise seen from above), no faster than FLW_TGT_MAX_VEL around it
	const float angle_before = status().orbit_angle_setpoint;
	_target.vn = 0.f;
	_target.ve = 2.f;
	_rate_max = 0.f;
	fly(1.f);
	EXPECT_GT(status().angular_rate_setpoint, .05f) << "the short way";
	fly(14.f);
	EXPECT_LE(_rate_max * 8.f, 5.f + 1e-3f);
	EXPECT_GT(_rate_max * 8.f, 2.f);
	EXPECT_NEAR(status().tracked_target_course, 1.5708f, .01f);
	EXPECT_NEAR(matrix::wrap_pi(status().orbit_angle_setpoint - angle_before), 1.5708f, .02f);
	EXPECT_NEAR(beside(), 8.f, .3f);
	EXPECT_NEAR(behind(), 0.f, .3f);

	// stopped: the course and the angle stay
	_target.ve = 0.f;
	fly(10.f);
	EXPECT_NEAR(status().tracked_target_course, 1.5708f, .01f);
	EXPECT_NEAR(beside(), 8.f, .3f);
	EXPECT_NEAR(behind(), 0.f, .3f);
}

// A report without a position: hover with zero velocity and no position setpoint.
TEST_F(FollowTargetTaskTest, LostEstimateHovers)
{
	startFollowing();
	fly(3.f);
	ASSERT_TRUE(std::isfinite(setpoint().position[0]));
	follow_target_s bad{};
	bad.timestamp = hrt_absolute_time();
	bad.lat = NAN;
	bad.lon = NAN;
	_target_pub.publish(bad);
	cycles(_state, 3);
	const trajectory_setpoint_s sp = setpoint();
	EXPECT_TRUE(std::isnan(sp.position[0]) && std::isnan(sp.position[1]) && std::isnan(sp.position[2]));
	EXPECT_FLOAT_EQ(sp.velocity[0], 0.f);
	EXPECT_FLOAT_EQ(sp.velocity[1], 0.f);
	EXPECT_FLOAT_EQ(sp.velocity[2], 0.f);
}

// 8 m above home and 8 m from the target the gimbal looks 45 degrees down; below 1 m above the ground
// the vehicle climbs at 0.5 m/s.
TEST_F(FollowTargetTaskTest, GimbalPitchAndEmergencyAscent)
{
	_target.north = 8.;
	startFollowing();
	fly(.2f);
	EXPECT_NEAR(status().gimbal_pitch, .7854f, .01f);
	const gimbal_manager_set_attitude_s g = mc_model::latest<gimbal_manager_set_attitude_s>(ORB_ID(gimbal_manager_set_attitude));
	EXPECT_NEAR(g.q[0], cosf(.3927f), 1e-3f);
	EXPECT_NEAR(g.q[2], -sinf(.3927f), 1e-3f);
	EXPECT_FLOAT_EQ(g.q[1], 0.f);
	EXPECT_FALSE(status().in_emergency_ascent);

	_state.dist_bottom = .5f;
	cycles(_state, 3);
	const trajectory_setpoint_s sp = setpoint();
	EXPECT_FLOAT_EQ(sp.velocity[2], -.5f);
	EXPECT_TRUE(std::isnan(sp.position[0]));
	EXPECT_FLOAT_EQ(sp.position[2], _state.z);
	EXPECT_TRUE(status().in_emergency_ascent);
}

// Leaving the mode gives the gimbal back: DO_GIMBAL_MANAGER_CONFIGURE to this system and component.
TEST_F(FollowTargetTaskTest, GimbalReleasedOnLeaving)
{
	startFollowing();
	vIDI::Subscription commands{ORB_ID(vehicle_command)};
	vehicle_command_s c;

	while (commands.update(&c)) {}   // the manager's first construction of every task releases too

	Mode mode;
	publishMode(mode);
	cycles(_state, 2);
	ASSERT_EQ(int(task()), int(FlightTaskIndex::ManualAcceleration));

	int released = 0;

	while (commands.update(&c)) {
		if (c.command != vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_CONFIGURE) { continue; }

		released++;
		EXPECT_FLOAT_EQ(c.param1, -3.f);
		EXPECT_FLOAT_EQ(c.param2, -3.f);
		EXPECT_FLOAT_EQ(c.param3, -1.f);
		EXPECT_FLOAT_EQ(c.param4, -1.f);
		EXPECT_EQ(c.target_system, 1);
		EXPECT_EQ(c.source_system, 1);
		EXPECT_EQ(c.target_component, 1);
		EXPECT_EQ(c.source_component, 1);
		EXPECT_FALSE(c.from_external);
	}

	EXPECT_EQ(released, 1);
}
