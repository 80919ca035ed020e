// Stick acceleration mapping: steady speeds, backwards scaling, speed limits approached at the
// acceleration bound, tilt and jerk limits; with collision prevention, a slide along a wall.

#include <gtest/gtest.h>

#include "StickAccelerationXY.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/vehicle_attitude.h>

#include <cmath>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// Hands over the address of a float, so the named parameter must be of float type. No notification
// goes out, which is why the tests set parameters before they construct the StickAccelerationXY
// that reads them.
void setParam(const char *name, float value) { param_set_no_notification(param_find(name), &value); }

constexpr float kDt = .02f;

} // namespace

// Parameter changes are undone after each test, so none leaks into the next. The vehicle position
// is a fixture member: it starts afresh for each test but carries on through successive fly()
// calls within one.
class StickAccelerationXYTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void TearDown() override { param_test::reset_store(); }

	// Tests call this before the first setpoint is generated, since the tilt limit bounds the
	// acceleration and starts at zero in the class.
	void publishTiltLimit(float tilt_limit)
	{
		takeoff_status_s takeoff{};
		takeoff.timestamp = hrt_absolute_time();
		takeoff.takeoff_state = takeoff_status_s::TAKEOFF_STATE_FLIGHT;
		takeoff.tilt_limit = tilt_limit;
		_takeoff_pub.publish(takeoff);
	}

	// Flies a point mass that follows the velocity setpoint; returns the last velocity setpoint.
	Vector2f fly(StickAccelerationXY &stick, const Vector2f &sticks, float seconds, float speed_limit = INFINITY,
		     float *max_jerk = nullptr)
	{
		Vector3f pos_sp, vel_sp, acc_sp;
		Vector2f acc_prev(0.f, 0.f);

		for (int k = 0; k < int(seconds / kDt); k++) {
			// Asked for again in each step because a limit holds for one cycle.
			if (std::isfinite(speed_limit)) { stick.setVelocityConstraint(speed_limit); }

			// Yaw 0 makes stick x and y the world's x and y. The NaN velocity feedback means no
			// measured velocity is supplied.
			stick.generateSetpoints(sticks, 0.f, NAN, _position, Vector2f(NAN, NAN), kDt);
			stick.getSetpoints(pos_sp, vel_sp, acc_sp);
			const Vector2f acc(acc_sp(0), acc_sp(1));

			// The first step has no predecessor in this call and is skipped. At 8 m/s^3 the
			// acceleration may change by 0.16 m/s^2 in a 0.02 s step.
			if (max_jerk != nullptr && k > 0) { *max_jerk = std::fmax(*max_jerk, (acc - acc_prev).norm() / kDt); }

			acc_prev = acc;
			_position(0) += vel_sp(0) * kDt;
			_position(1) += vel_sp(1) * kDt;
		}

		return Vector2f(vel_sp(0), vel_sp(1));
	}

	Vector3f _position{0.f, 0.f, -10.f};
	vIDI::Publication<takeoff_status_s> _takeoff_pub{ORB_ID(takeoff_status)};
};

TEST_F(StickAccelerationXYTest, SteadySpeedsAndBraking)
{
	// A negative man_back leaves the backwards speed at the general 10 m/s, while 2 lowers it to 2
	// m/s.
	struct Case {
		float stick_x;
		float man_back;
		float expected;
	} cases[] = {{1.f, -1.f, 10.f}, {-1.f, -1.f, -10.f}, {-1.f, 2.f, -2.f}};

	for (const Case &c : cases) {
		setParam("MPC_VEL_MAN_BACK", c.man_back);
		publishTiltLimit(.7f);
		StickAccelerationXY stick(nullptr);
		float max_jerk = 0.f;
		const Vector2f v = fly(stick, Vector2f(c.stick_x, 0.f), 20.f, INFINITY, &max_jerk);
		EXPECT_NEAR(v(0), c.expected, .05f) << c.stick_x << " " << c.man_back;
		EXPECT_LE(max_jerk, 8.f + 1e-3f) << "jerk limit";

		// released: back to rest and locked
		const Vector2f rest = fly(stick, Vector2f(0.f, 0.f), 15.f);
		// Exact zero is meant: a drag that merely decayed the speed would leave a small remainder,
		// and the position would not lock.
		EXPECT_EQ(rest(0), 0.f);
		Vector3f pos_sp, vel_sp, acc_sp;
		stick.getSetpoints(pos_sp, vel_sp, acc_sp);
		EXPECT_TRUE(std::isfinite(pos_sp(0)));
	}
}

TEST_F(StickAccelerationXYTest, SpeedLimitApproachedAtTheAccelerationBound)
{
	publishTiltLimit(.7f);
	StickAccelerationXY stick(nullptr);
	fly(stick, Vector2f(1.f, 0.f), 20.f);
	// The vehicle enters at its steady 10 m/s. Still above 6 m/s after a second, it has lost less
	// than 4 m/s, so the new limit of 3 was not applied as a jump.
	const Vector2f after_one_second = fly(stick, Vector2f(1.f, 0.f), 1.f, 3.f);
	EXPECT_GT(after_one_second(0), 6.f) << "not at once";
	const Vector2f settled = fly(stick, Vector2f(1.f, 0.f), 10.f, 3.f);
	EXPECT_NEAR(settled(0), 3.f, .05f);
}

TEST_F(StickAccelerationXYTest, ZeroTiltLimitGivesNoAcceleration)
{
	publishTiltLimit(0.f);
	StickAccelerationXY stick(nullptr);
	const Vector2f v = fly(stick, Vector2f(1.f, 1.f), 2.f);
	EXPECT_EQ(v(0), 0.f);
	EXPECT_EQ(v(1), 0.f);
}

// Full stick 30 deg off the normal of a wall 5 m ahead, seen by a forward range sensor: the vehicle
// stops outside the keep-out distance and slides along the wall.
TEST_F(StickAccelerationXYTest, SlidesAlongAWallOutsideTheKeepOutDistance)
{
	setParam("CP_DIST", 1.f);
	setParam("MPC_VEL_MANUAL", 5.f);
	publishTiltLimit(.7f);
	vIDI::Publication<distance_sensor_s> sensor_pub{ORB_ID(distance_sensor)};
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vehicle_attitude_s attitude{};
	// The unit quaternion: level with heading along x, so the forward sensor looks straight at the
	// wall.
	attitude.q[0] = 1.f;
	attitude.timestamp = hrt_absolute_time();
	attitude_pub.publish(attitude);

	StickAccelerationXY stick(nullptr);
	const float wall_x = 5.f;
	// A unit vector, about 0.87 toward the wall and 0.5 along it.
	const Vector2f sticks(cosf(float(M_PI) / 6.f), sinf(float(M_PI) / 6.f));
	float closest = INFINITY;
	Vector3f pos_sp, vel_sp, acc_sp;

	for (int k = 0; k < int(20.f / kDt); k++) {
		distance_sensor_s s{};
		s.timestamp = hrt_absolute_time();
		s.min_distance = .2f;
		s.max_distance = 20.f;
		// Recomputed from the simulated position, so the reading falls from 5 m as the vehicle
		// closes in.
		s.current_distance = wall_x - _position(0);
		s.h_fov = float(M_PI) / 3.f;
		s.signal_quality = 100;
		s.orientation = distance_sensor_s::ROTATION_YAW_0;
		sensor_pub.publish(s);

		stick.generateSetpoints(sticks, 0.f, NAN, _position, Vector2f(NAN, NAN), kDt);
		stick.getSetpoints(pos_sp, vel_sp, acc_sp);
		ASSERT_TRUE(std::isfinite(vel_sp(0)) && std::isfinite(vel_sp(1)));
		_position(0) += vel_sp(0) * kDt;
		_position(1) += vel_sp(1) * kDt;
		closest = std::fmin(closest, wall_x - _position(0));
		// Lets the real clock advance by about kDt, keeping the sensor timestamps in step with the
		// simulated motion.
		kav_usleep(20000);
	}

	EXPECT_GE(closest, 1.f - .1f);
	// Together with the check above, this rules out passing by stopping far away from the wall.
	EXPECT_LT(wall_x - _position(0), 3.f) << "came close";
	EXPECT_GT(vel_sp(1), .5f) << "sliding along the wall";
	EXPECT_GT(_position(1), 5.f);
}
