// The autonomous task in the loop with a point mass that follows its setpoints and a navigator stand-in:
// takeoff, three waypoints with right-angle turns, landing; and the hold on an invalid triplet.

#include "flight_mode_manager_test_fixture.hpp"

#include <lib/geo/map_projection.h>
#include <vidi/topics/landing_gear.h>

using namespace fmm_test;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
// Origin shared by the projection and the published estimate. Both must use the same one, or a
// waypoint converted to latitude and longitude would come back at another local position.
constexpr double kRefLat = 47.0;
constexpr double kRefLon = 8.0;
constexpr float kRefAlt = 500.f;
// Has to equal the 20000 us that step() sleeps; otherwise the point mass would cover more or less
// ground than its velocity setpoint means.
constexpr float kDt = .02f;
constexpr float kDeg = float(M_PI) / 180.f;
} // namespace

// Closes the loop around the fixture: step() publishes _pos, _vel and _heading as the estimate and
// then moves them by the setpoint that comes back. Tests place the vehicle by overwriting these
// members between steps, and read the most recent setpoint from _last.
class AutoFlightTest : public FlightModeManagerTest
{
protected:
	// Turns a local NED point into the global form carried by the triplet; z of -10 becomes an
	// altitude of 510 m. Yaw, cruising speed and velocity are NAN, meaning not given, so the
	// triplet imposes none of them.
	position_setpoint_s setpointAt(const Vector3f &local, uint8_t type, bool valid = true)
	{
		position_setpoint_s sp{};
		sp.timestamp = hrt_absolute_time();
		sp.valid = valid;
		sp.type = type;
		_projection.reproject(local(0), local(1), sp.lat, sp.lon);
		sp.alt = kRefAlt - local(2);
		sp.yaw = NAN;
		sp.acceptance_radius = 2.f;
		sp.cruising_speed = NAN;
		sp.vx = sp.vy = sp.vz = NAN;
		return sp;
	}

	void publishTriplet(const position_setpoint_s &previous, const position_setpoint_s &current,
			    const position_setpoint_s &next)
	{
		position_setpoint_triplet_s triplet{};
		triplet.timestamp = hrt_absolute_time();
		triplet.previous = previous;
		triplet.current = current;
		triplet.next = next;
		_triplet_pub.publish(triplet);
	}

	// One cycle of the loop: the estimate is published, the task runs, the point mass follows.
	void step()
	{
		vehicle_local_position_s lpos{};
		lpos.timestamp = lpos.timestamp_sample = hrt_absolute_time();
		lpos.x = _pos(0);
		lpos.y = _pos(1);
		lpos.z = _pos(2);
		lpos.vx = _vel(0);
		lpos.vy = _vel(1);
		lpos.vz = _vel(2);
		lpos.heading = _heading;
		lpos.unaided_heading = NAN;
		lpos.heading_good_for_control = true;
		lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
		lpos.xy_global = lpos.z_global = true;
		lpos.ref_lat = kRefLat;
		lpos.ref_lon = kRefLon;
		lpos.ref_alt = kRefAlt;
		// Non-zero and the same on each step, so the reference counts as set and does not appear
		// to move.
		lpos.ref_timestamp = 1;
		lpos.dist_bottom = NAN;
		// NAN stands for no limit from the estimator; a zero here would read as a real limit.
		lpos.vxy_max = lpos.hagl_min = lpos.hagl_max_z = lpos.hagl_max_xy = NAN;
		_lpos_pub.publish(lpos);
		// The publication above schedules the manager, and this sleep gives it time to run before
		// the setpoint is read back.
		kav_usleep(20000);

		const trajectory_setpoint_s sp = setpoint();

		if (sp.timestamp == 0) {
			return; // nothing commanded yet
		}

		for (int i = 0; i < 3; i++) {
			// A finite position setpoint is adopted at once; velocity is integrated only on an
			// axis without one, where 1 m/s adds 0.02 m per step. An axis with a NAN velocity
			// counts as standing still.
			const float v = std::isfinite(sp.velocity[i]) ? sp.velocity[i] : 0.f;
			_pos(i) = std::isfinite(sp.position[i]) ? sp.position[i] : _pos(i) + v * kDt;
			_vel(i) = v;
		}

		// z points down, so a positive value would be below the ground.
		if (_pos(2) > 0.f) { // ground
			_pos(2) = 0.f;
			_vel(2) = 0.f;
		}

		// The heading follows a yaw setpoint without lag and stays where it is when the setpoint
		// is NAN.
		if (std::isfinite(sp.yaw)) { _heading = sp.yaw; }

		_last = sp;
	}

	MapProjection _projection{kRefLat, kRefLon};
	Vector3f _pos{0.f, 0.f, 0.f};
	Vector3f _vel{0.f, 0.f, 0.f};
	float _heading{0.f};
	trajectory_setpoint_s _last{};
	vIDI::Publication<position_setpoint_triplet_s> _triplet_pub{ORB_ID(position_setpoint_triplet)};
};

TEST_F(AutoFlightTest, TakeoffWaypointsAndLanding)
{
	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	vIDI::Subscription gear_sub{ORB_ID(landing_gear)};

	const Vector3f takeoff_point(0.f, 0.f, -10.f);
	const Vector3f waypoints[3] = {{30.f, 0.f, -10.f}, {30.f, 30.f, -10.f}, {0.f, 30.f, -10.f}};
	// Value-initialised, so its valid flag is false and it stands for an absent previous or next
	// setpoint.
	const position_setpoint_s none{};

	float max_speed_xy = 0.f;
	float max_yaw_rate = 0.f;
	float gear_up_height = NAN;
	// Infinity makes the first sample count as the closest so far.
	float corner_speed[2] = {INFINITY, INFINITY};
	float corner_distance[2] = {INFINITY, INFINITY};

	// Has to run after each step(), since it samples the state that step has just moved. The
	// corner speed is overwritten whenever the horizontal distance to the corner shrinks, which
	// leaves the speed at the closest approach.
	auto track = [&]() {
		max_speed_xy = std::fmax(max_speed_xy, Vector2f(_vel(0), _vel(1)).norm());

		if (std::isfinite(_last.yawspeed)) { max_yaw_rate = std::fmax(max_yaw_rate, std::fabs(_last.yawspeed)); }

		landing_gear_s gear;

		// Drains the queued gear messages; the NAN check keeps the height of the first GEAR_UP
		// only.
		while (gear_sub.update(&gear)) {
			if (gear.landing_gear == landing_gear_s::GEAR_UP && std::isnan(gear_up_height)) { gear_up_height = -_pos(2); }
		}

		for (int c = 0; c < 2; c++) {
			const float d = (Vector2f(_pos(0), _pos(1)) - Vector2f(waypoints[c](0), waypoints[c](1))).norm();

			if (d < corner_distance[c]) {
				corner_distance[c] = d;
				corner_speed[c] = Vector2f(_vel(0), _vel(1)).norm();
			}
		}
	};

	// takeoff
	const position_setpoint_s takeoff = setpointAt(takeoff_point, position_setpoint_s::SETPOINT_TYPE_TAKEOFF);
	publishTriplet(none, takeoff, none);

	// The step count bounds the wait to 30 s of flight. The loop ends the same way on success and
	// on timeout, and the assertion after it tells the two apart.
	for (int k = 0; k < 1500 && std::fabs(_pos(2) - takeoff_point(2)) > .2f; k++) {
		step();
		track();
	}

	ASSERT_NEAR(_pos(2), -10.f, .2f) << "took off";

	// the navigator moves on once a waypoint is within its acceptance radius
	position_setpoint_s previous = takeoff;

	for (int w = 0; w < 3; w++) {
		const position_setpoint_s current = setpointAt(waypoints[w], position_setpoint_s::SETPOINT_TYPE_POSITION);
		const position_setpoint_s next = w < 2 ? setpointAt(waypoints[w + 1], position_setpoint_s::SETPOINT_TYPE_POSITION) :
						 none;
		publishTriplet(previous, current, next);
		// The first two waypoints are passed at the 2 m set as acceptance_radius. The last one has
		// no next setpoint, so the vehicle is expected to come to it, within 0.3 m.
		const float accept = w < 2 ? 2.f : .3f;

		for (int k = 0; k < 3000 && (_pos - waypoints[w]).norm() > accept; k++) {
			step();
			track();
		}

		ASSERT_LE((_pos - waypoints[w]).norm(), accept) << "reached waypoint " << w;
		previous = current;
	}

	// finish the corners' closest approach before landing
	for (int k = 0; k < 100; k++) {
		step();
		track();
	}

	// land at the last waypoint
	const position_setpoint_s land = setpointAt(Vector3f(0.f, 30.f, 0.f), position_setpoint_s::SETPOINT_TYPE_LAND);
	publishTriplet(previous, land, none);
	float speed_at_8m = NAN;

	for (int k = 0; k < 3000 && _pos(2) < -.01f; k++) {
		step();
		track();

		// Heights are negative z, so a value above -8 means the vehicle has sunk below 8 m; only
		// the first such speed is kept.
		if (std::isnan(speed_at_8m) && _pos(2) > -8.f) { speed_at_8m = _vel(2); }
	}

	printf("max speed %.2f m/s, corners %.2f %.2f m/s at %.2f %.2f m, yaw rate %.1f deg/s, gear up at %.2f m, "
	       "landing %.3f m/s at 8 m\n", double(max_speed_xy), double(corner_speed[0]), double(corner_speed[1]),
	       double(corner_distance[0]), double(corner_distance[1]), double(max_yaw_rate / kDeg), double(gear_up_height),
	       double(speed_at_8m));
	EXPECT_GE(_pos(2), -.01f) << "landed";
	EXPECT_NEAR(speed_at_8m, 1.18f, .05f);
	EXPECT_LE(max_speed_xy, 5.f + .05f);
	EXPECT_LE(max_yaw_rate, 60.f * kDeg + 1e-3f);

	for (int c = 0; c < 2; c++) {
		// 90 deg corner: sqrt(MPC_XY_TRAJ_P * MPC_ACC_HOR * r) = 1.73 m/s at r 2 m
		EXPECT_LE(corner_speed[c], std::sqrt(.5f * 3.f * 2.f) + .1f) << "corner " << c;
	}

	// A gear request that never came leaves NAN here, and since comparisons with NAN are false,
	// this check fails then too.
	EXPECT_GT(gear_up_height, 2.f);
	EXPECT_LT(gear_up_height, 2.5f);
	landing_gear_s gear{};
	// track() has already consumed the messages; copy() still returns the latest one, where
	// update() would report nothing new.
	gear_sub.copy(&gear);
	EXPECT_EQ(gear.landing_gear, landing_gear_s::GEAR_DOWN);
}

// The target lies about 47 m away but is marked invalid. Over 200 steps, 4 s, the vehicle may not
// leave the place it was put at before the first estimate went out.
TEST_F(AutoFlightTest, InvalidTripletHoldsPosition)
{
	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER);
	_pos = Vector3f(3.f, 4.f, -6.f);
	position_setpoint_s invalid = setpointAt(Vector3f(50.f, 0.f, -10.f), position_setpoint_s::SETPOINT_TYPE_POSITION, false);
	publishTriplet(position_setpoint_s{}, invalid, position_setpoint_s{});

	for (int k = 0; k < 200; k++) { step(); }

	ASSERT_EQ(task(), FlightTaskIndex::Auto);
	EXPECT_NEAR(_pos(0), 3.f, .05f);
	EXPECT_NEAR(_pos(1), 4.f, .05f);
	EXPECT_NEAR(_pos(2), -6.f, .05f);
}

TEST_F(AutoFlightTest, IdleKeepsThrustAtMinimum)
{
	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	_pos = Vector3f(5.f, 5.f, 0.f);
	publishTriplet(position_setpoint_s{}, setpointAt(_pos, position_setpoint_s::SETPOINT_TYPE_IDLE), position_setpoint_s{});

	for (int k = 0; k < 20; k++) { step(); }

	// never the zeroed smoothing output, which would fly to the origin
	EXPECT_TRUE(std::isnan(_last.position[0]));
	EXPECT_TRUE(std::isnan(_last.velocity[0]));
	// z points down, so this is a strong downward demand; without a horizontal part it brings the
	// thrust to its minimum and leaves the vehicle level.
	EXPECT_FLOAT_EQ(_last.acceleration[2], 100.f);
	EXPECT_FLOAT_EQ(_last.acceleration[0], 0.f);
}

// DO_CHANGE_SPEED reaches the running task only when meant for this vehicle, as a ground speed, above 0.
TEST_F(AutoFlightTest, ChangeSpeedCommand)
{
	// param1 is the speed type, 0 for airspeed and 1 for ground speed, and param2 the speed in
	// m/s. Where a command is to be ignored, the expected speed is the 5 m/s flown without one.
	struct Case {
		const char *name;
		float param1, param2;
		uint8_t target_system;
		float expected_speed;
	} cases[] = {
		// the ignored ones first: a new instance may still read the queued commands of the cases before
		{"another vehicle", 1.f, 2.f, 7, 5.f},
		{"airspeed", 0.f, 2.f, 0, 5.f},
		{"no speed", 1.f, -1.f, 0, 5.f},
		{"ground speed", 1.f, 2.f, 0, 2.f},
		{"ground speed, addressed to this vehicle", 1.f, 3.f, 1, 3.f},
		{"above the limit", 1.f, 30.f, 0, 12.f},
	};

	for (const Case &c : cases) {
		fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
		_pos = Vector3f(0.f, 0.f, -10.f);
		_vel = Vector3f(0.f, 0.f, 0.f);
		// The leg is long enough that its end plays no part: 1000 steps last 20 s, in which 12 m/s
		// covers at most 240 of the 400 m.
		publishTriplet(setpointAt(_pos, position_setpoint_s::SETPOINT_TYPE_POSITION),
			       setpointAt(Vector3f(400.f, 0.f, -10.f), position_setpoint_s::SETPOINT_TYPE_POSITION), position_setpoint_s{});
		// Two steps let the task start before the command is sent, as it is the running task that
		// takes the new speed.
		step();
		step();
		vehicle_command_s command{};
		command.command = vehicle_command_s::VEHICLE_CMD_DO_CHANGE_SPEED;
		command.param1 = c.param1;
		command.param2 = c.param2;
		command.target_system = c.target_system;
		publishCommand(command);
		float max_speed = 0.f;

		for (int k = 0; k < 1000; k++) {
			step();
			max_speed = std::fmax(max_speed, _vel.norm());
		}

		EXPECT_NEAR(max_speed, c.expected_speed, .05f) << c.name;
		// Ends the instance so that fly() can start a new one for the next case, which then does
		// not inherit the commanded speed.
		param_test::capture([] { fmm({"stop"}); });
	}
}


// The limits are zeroed before the start, so the task is activated with them already in force.
TEST_F(AutoFlightTest, ZeroLimitsGiveNoNaN)
{
	for (const char *name : {"MPC_JERK_AUTO", "MPC_ACC_HOR", "MPC_XY_CRUISE", "MPC_Z_V_AUTO_UP", "MPC_ACC_UP_MAX",
				 "MPC_YAWRAUTO_MAX", "MPC_YAWRAUTO_ACC"}) {
		setParam(name, 0.f);
	}

	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	_pos = Vector3f(0.f, 0.f, -5.f);
	// Start and target differ on all three axes, by 30, 10 and 10 m, so each axis has a motion to
	// plan and a division by a zero limit would show as a value that is not finite.
	publishTriplet(setpointAt(_pos, position_setpoint_s::SETPOINT_TYPE_POSITION),
		       setpointAt(Vector3f(30.f, 10.f, -15.f), position_setpoint_s::SETPOINT_TYPE_POSITION), position_setpoint_s{});
	step();

	for (int k = 0; k < 100; k++) {
		step();
		ASSERT_EQ(task(), FlightTaskIndex::Auto);

		for (int i = 0; i < 3; i++) {
			ASSERT_TRUE(std::isfinite(_last.position[i]) && std::isfinite(_last.velocity[i])
				    && std::isfinite(_last.acceleration[i])) << "cycle " << k << " axis " << i;
		}

		ASSERT_TRUE(std::isfinite(_last.yaw)) << k;
	}
}

// MPC_YAW_MODE 4: no horizontal motion until the heading points at the waypoint.
TEST_F(AutoFlightTest, YawFirstTurnsBeforeMoving)
{
	setParam("MPC_YAW_MODE", int32_t(4));
	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	_pos = Vector3f(0.f, 0.f, -10.f);
	_heading = float(M_PI); // facing away from the waypoint
	publishTriplet(setpointAt(_pos, position_setpoint_s::SETPOINT_TYPE_POSITION),
		       setpointAt(Vector3f(40.f, 0.f, -10.f), position_setpoint_s::SETPOINT_TYPE_POSITION), position_setpoint_s{});
	float moved_at_heading_error = NAN;

	for (int k = 0; k < 1000 && std::isnan(moved_at_heading_error); k++) {
		step();

		// Takes the heading at the first step that finds the vehicle more than 5 cm along. The
		// waypoint lies due north, at bearing 0, so the wrapped heading is itself the error.
		if (_pos(0) > .05f) { moved_at_heading_error = std::fabs(matrix::wrap_pi(_heading)); }
	}

	ASSERT_TRUE(std::isfinite(moved_at_heading_error)) << "moves once aligned";
	EXPECT_LT(moved_at_heading_error, 12.f * kDeg) << "MIS_YAW_ERR";
}

// A plan above 1.3 x MPC_XY_VEL_MAX (the limit lowered in flight) brakes at up to 1 g until at rest.
TEST_F(AutoFlightTest, EmergencyBrakingAfterTheSpeedLimitDrops)
{
	setParam("MPC_XY_CRUISE", 12.f);
	fly(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	_pos = Vector3f(0.f, 0.f, -10.f);
	publishTriplet(setpointAt(_pos, position_setpoint_s::SETPOINT_TYPE_POSITION),
		       setpointAt(Vector3f(1000.f, 0.f, -10.f), position_setpoint_s::SETPOINT_TYPE_POSITION), position_setpoint_s{});

	// 12 s of flight, enough to reach the cruise speed with most of the 1000 m leg still ahead.
	for (int k = 0; k < 600; k++) { step(); }

	ASSERT_NEAR(_vel(0), 12.f, .05f);
	// 1.3 x 5 is 6.5 m/s, so the 12 m/s being flown is far above the threshold as soon as the new
	// limit is read.
	float limit = 5.f;
	// param_set() also announces the change, unlike setParam(), and a running module needs that to
	// reload its parameters.
	param_set(param_find("MPC_XY_VEL_MAX"), &limit);
	float max_deceleration = 0.f;
	float previous = _vel(0);
	int steps_to_rest = -1;

	for (int k = 0; k < 500 && steps_to_rest < 0; k++) {
		step();
		// Deceleration from two successive speeds, positive while slowing: a drop from 12.0 to
		// 11.9 m/s within one step is 5 m/s2.
		max_deceleration = std::fmax(max_deceleration, (previous - _vel(0)) / kDt);
		previous = _vel(0);

		// The step index doubles as the end condition: it stays -1 until the vehicle is at rest,
		// and the assertion below fails if that never happens.
		if (std::fabs(_vel(0)) < .01f) { steps_to_rest = k; }
	}

	ASSERT_GE(steps_to_rest, 0) << "braked to rest";
	// Braking at the ordinary 3 m/s2 would also stop the vehicle, so reaching rest is not enough;
	// the peak has to exceed that rate clearly.
	EXPECT_GT(max_deceleration, 3.f + .5f) << "harder than MPC_ACC_HOR";
	EXPECT_LE(max_deceleration, 9.80665f + .05f);
}

// Landing with pilot nudging inside MPC_LAND_RADIUS 3: a push outwards is allowed at the landing point
// and cut to nothing at 2.9 m from it.
TEST_F(AutoFlightTest, LandingNudgeLimitedToTheRadius)
{
	struct Case {
		float x0;
		bool outward_allowed;
	} cases[] = {{0.f, true}, {2.9f, false}};

	for (const Case &c : cases) {
		setParam("MPC_LAND_RC_HELP", int32_t(1));
		setParam("MPC_LAND_RADIUS", 3.f);
		fly(vehicle_status_s::NAVIGATION_STATE_AUTO_LAND);
		// The heading starts at 0, so forward is +x, and both start points lie at x of 0 or more:
		// the push never leads towards the landing point.
		publishSticks(0.f, 1.f, 0.f, 0.f); // forward: away from the landing point
		const Vector3f start(c.x0, 0.f, -8.f);
		_pos = start;
		publishTriplet(position_setpoint_s{}, setpointAt(Vector3f(0.f, 0.f, 0.f), position_setpoint_s::SETPOINT_TYPE_LAND),
			       position_setpoint_s{});
		// Starts below any real speed so that a purely inward, negative demand is kept as it is.
		// std::fmax passes over a NAN velocity.
		float max_vx = -INFINITY;

		for (int k = 0; k < 50; k++) {
			step();
			max_vx = std::fmax(max_vx, _last.velocity[0]);
			// Undoing the motion after each step keeps the distance to the landing point at x0 for
			// all 50 steps, so the limit is tested at that distance alone.
			_pos = start; // held where it is, to see the demand alone
			_vel.setZero();
		}

		if (c.outward_allowed) {
			EXPECT_GT(max_vx, .5f) << c.x0;

		} else {
			EXPECT_LT(max_vx, .05f) << c.x0;
		}

		param_test::capture([] { fmm({"stop"}); });
	}
}
