// Flight tasks through the manager: stick tables of the altitude and position tasks, takeoff requests,
// a switch without a setpoint step; and the descend, failsafe and transition tasks on their own.

#include "flight_mode_manager_test_fixture.hpp"

#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_manager_status.h>
#include <vidi/topics/velocity_limits.h>

#include <lib/geo/map_projection.h>

using namespace fmm_test;

using FlightTasksTest = FlightModeManagerTest;

// Velocities are positive downwards, so the first case of each pair is a descent and the second a
// climb. The rows at 7.5 m show that the limits blend between the low and the high ones: 1.1 is
// halfway between 0.7 and 1.5, and 2.25 halfway between 1.5 and 3.
TEST_F(FlightTasksTest, ClimbRateNearTheGround)
{
	struct Case {
		float height;
		float throttle;
		float expected_vz;
	} cases[] = {
		{3.f, -1.f, .7f}, {3.f, 1.f, -1.5f},
		{7.5f, -1.f, 1.1f}, {7.5f, 1.f, -2.25f},
		{20.f, -1.f, 1.5f}, {20.f, 1.f, -3.f},
	};

	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);

	for (const Case &c : cases) {
		publishSticks(0.f, 0.f, 0.f, c.throttle);
		State s;
		// The z axis points down from the origin, so a height of 7.5 m is published as z = -7.5.
		s.z = -c.height;
		cycles(s, 3);
		EXPECT_NEAR(setpoint().velocity[2], c.expected_vz, 1e-4f) << "height " << c.height << " throttle " << c.throttle;
	}
}

TEST_F(FlightTasksTest, TakeoffRequestedAboveThirtyPercentThrottle)
{
	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);

	// The limit is exclusive: a throttle of exactly 0.3 leaves the vehicle on the ground, 0.31
	// asks for takeoff.
	for (float throttle : {.3f, .31f}) {
		publishSticks(0.f, 0.f, 0.f, throttle);
		cycles(State{}, 2);
		EXPECT_EQ(constraints().want_takeoff, throttle > .3f) << throttle;
	}
}

TEST_F(FlightTasksTest, PositionModeStickSpeeds)
{
	// A negative man_back leaves the backward speed at the forward 10 m/s, while 2 caps it at 2
	// m/s. vxy_max is the limit carried by the position estimate, NAN meaning none. It is applied
	// as it is, even at 0.1 m/s, where the slow mode tested further down has a minimum of 0.3 m/s.
	struct Case {
		float pitch;
		float man_back;
		float vxy_max;
		float expected_vx;
	} cases[] = {
		{1.f, -1.f, NAN, 10.f},
		{-1.f, -1.f, NAN, -10.f},
		{-1.f, 2.f, NAN, -2.f},
		{1.f, -1.f, 2.f, 2.f},
		{1.f, -1.f, .1f, .1f},
	};

	for (const Case &c : cases) {
		setParam("MPC_VEL_MAN_BACK", c.man_back);
		fly(vehicle_status_s::NAVIGATION_STATE_POSCTL, 0);
		publishSticks(0.f, c.pitch, 0.f, 0.f);
		State s;
		s.z = -10.f;
		s.vxy_max = c.vxy_max;
		cycles(s, 3);
		EXPECT_NEAR(setpoint().velocity[0], c.expected_vx, 1e-4f) << "pitch " << c.pitch << " back " << c.man_back;
		EXPECT_TRUE(std::isnan(setpoint().position[0])) << "no lock while the sticks move";
		// Stopping the manager ends the case, so the next one sets its parameter and calls fly()
		// without a task still running from this one.
		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(FlightTasksTest, PositionLockedOnceStopped)
{
	fly(vehicle_status_s::NAVIGATION_STATE_POSCTL, 0);
	publishSticks(0.f, 1.f, 0.f, 0.f);
	State s;
	// At 2 m/s the vehicle is too fast for a lock, so centring the sticks alone must leave the
	// position setpoint NAN. The lock comes only once the estimate slows to 0.5 m/s.
	s.vx = 2.f;
	cycles(s, 3);
	// sticks released: braking from speed
	publishSticks(0.f, 0.f, 0.f, 0.f);
	s.x = 3.f;
	cycles(s, 3);
	EXPECT_TRUE(std::isnan(setpoint().position[0]));
	s.vx = .5f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[0], 3.f);
	// Moving the estimate away from 3 m tells a captured position from one that merely copies the
	// estimate: a copy would read 3.4 here.
	s.x = 3.4f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[0], 3.f) << "held";
}

TEST_F(FlightTasksTest, SwitchIntoSmoothVerticalTaskWithoutAStep)
{
	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);
	publishSticks(0.f, 0.f, 0.f, 1.f);
	State s;
	s.z = -20.f;
	// The estimate climbs at the same 3 m/s the full stick asks for at 20 m, so setpoint and
	// motion agree before the switch and a later difference comes from the switch itself.
	s.vz = -3.f;
	cycles(s, 5);
	ASSERT_EQ(task(), FlightTaskIndex::ManualAltitude);
	const float vz_before = setpoint().velocity[2];
	ASSERT_NEAR(vz_before, -3.f, 1e-4f);

	// the acceleration-based variant takes over from the last setpoint, not from rest
	int32_t mode = 4;
	param_set(param_find("MPC_POS_MODE"), &mode);

	// The parameter change may take some cycles to reach the manager. The loop stops at the first
	// cycle with the new task, so the setpoint checked below is an early one, and its bound of 100
	// turns a switch that never comes into a failed assertion instead of a hang.
	for (int i = 0; i < 100 && task() != FlightTaskIndex::ManualAltitudeSmoothVel; i++) {
		cycle(s);
	}

	ASSERT_EQ(task(), FlightTaskIndex::ManualAltitudeSmoothVel);
	EXPECT_NEAR(setpoint().velocity[2], vz_before, .05f);
}

// The small tasks on their own, with the estimate published as the manager would see it.
class SmallTasksTest : public FlightModeManagerTest
{
protected:
	// Drives one task without the manager's task switching. An estimate has to be published before
	// updateInitialize() reads it, and activate() needs that reading, hence the first round ahead
	// of the loop. The loop then keeps the same order, with updateInitialize() before update().
	// The task is taken by reference so that the caller can inspect it afterwards, for instance
	// its landing gear request.
	template<typename T>
	trajectory_setpoint_s run(T &task, const State &s, int n = 3)
	{
		cycle(s);
		task.updateInitialize();
		task.activate(FlightTask::empty_trajectory_setpoint);

		for (int i = 0; i < n; i++) {
			cycle(s);
			task.updateInitialize();
			task.update();
		}

		return task.getTrajectorySetpoint();
	}
};

TEST_F(SmallTasksTest, FailsafeHoldsWhatItCan)
{
	// NAN in an expected field means that the setpoint must be NAN too. The task falls back in
	// steps: hold the position, else sink at 0.7 m/s, else accelerate downwards at 0.3 m/s^2.
	struct Case {
		const char *name;
		bool pos, vel;
		float sp_x, sp_vx, sp_vz, sp_az;
	} cases[] = {
		{"position and velocity", true, true, 5.f, 0.f, 0.f, NAN},
		{"velocity only", false, true, NAN, 0.f, .7f, NAN},
		{"nothing", false, false, NAN, 0.f, 0.f, .3f},
	};

	for (const Case &c : cases) {
		FlightTaskFailsafe task;
		State s;
		s.x = 5.f;
		s.z = -8.f;
		s.xy_valid = s.z_valid = c.pos;
		s.v_xy_valid = s.v_z_valid = c.vel;
		const trajectory_setpoint_s sp = run(task, s);
		// NAN equals nothing, itself included, so first the NAN state is compared and then the
		// value, only when a finite one is expected.
		EXPECT_EQ(std::isnan(sp.position[0]), std::isnan(c.sp_x)) << c.name;

		if (std::isfinite(c.sp_x)) { EXPECT_FLOAT_EQ(sp.position[0], c.sp_x) << c.name; }

		EXPECT_FLOAT_EQ(sp.velocity[0], c.sp_vx) << c.name;
		EXPECT_FLOAT_EQ(sp.velocity[2], c.sp_vz) << c.name;
		EXPECT_EQ(std::isnan(sp.acceleration[2]), std::isnan(c.sp_az)) << c.name;

		if (std::isfinite(c.sp_az)) { EXPECT_FLOAT_EQ(sp.acceleration[2], c.sp_az) << c.name; }
	}
}

TEST_F(SmallTasksTest, DescendBlindAndNudged)
{
	{
		FlightTaskDescend task;
		State s;
		// Without a vertical velocity estimate a descent speed cannot be controlled, so the task
		// commands a downward acceleration and leaves the velocity NAN.
		s.v_z_valid = false;
		const trajectory_setpoint_s sp = run(task, s);
		EXPECT_FLOAT_EQ(sp.acceleration[2], .3f);
		EXPECT_TRUE(std::isnan(sp.velocity[2]));
		EXPECT_EQ(task._gear.landing_gear, landing_gear_s::GEAR_DOWN);
	}

	{
		// The parameter is set before updateParams(), which makes the task take it over. With the
		// help enabled, full throttle shifts the blind descent from 0.3 to -9.7 m/s^2, that is
		// upwards.
		setParam("MPC_LAND_RC_HELP", int32_t(1));
		FlightTaskDescend task;
		task.updateParams();
		publishSticks(0.f, 0.f, 0.f, 1.f);
		State s;
		s.v_z_valid = false;
		const trajectory_setpoint_s sp = run(task, s);
		EXPECT_NEAR(sp.acceleration[2], -9.7f, 1e-4f) << "full throttle climbs";
	}

	{
		// Full throttle was published in the block above, so the help is switched off again to get
		// the plain descent at 0.7 m/s with the current heading held.
		setParam("MPC_LAND_RC_HELP", int32_t(0));
		FlightTaskDescend task;
		task.updateParams();
		State s;
		s.heading = .8f;
		const trajectory_setpoint_s sp = run(task, s);
		EXPECT_FLOAT_EQ(sp.velocity[2], .7f);
		EXPECT_FLOAT_EQ(sp.yaw, .8f);
		EXPECT_FLOAT_EQ(sp.acceleration[0], 0.f);
	}
}

TEST_F(SmallTasksTest, TransitionTilt)
{
	{
		// front transition with a zero pitch offset: no horizontal acceleration
		Mode mode;
		// Both flags together mean the front transition; the back transition below sets
		// in_transition alone.
		mode.in_transition = mode.in_transition_to_fw = true;
		publishMode(mode);
		FlightTaskTransition task;
		const trajectory_setpoint_s sp = run(task, State{});
		EXPECT_NEAR(sp.acceleration[0], 0.f, 1e-6f);
		EXPECT_NEAR(sp.acceleration[1], 0.f, 1e-6f);
		EXPECT_TRUE(std::isnan(sp.yaw));
		EXPECT_EQ(task._gear.landing_gear, landing_gear_s::GEAR_UP);
	}

	{
		// back transition at speed: braking tilt against the motion, its integral within [0, 0.3] rad
		Mode mode;
		mode.in_transition = true;
		publishMode(mode);
		FlightTaskTransition task;
		State s;
		s.vx = 20.f;
		// The estimate stays at 20 m/s however hard the task brakes, so over 2000 updates the
		// integral runs into its upper limit of 0.3 rad.
		const trajectory_setpoint_s sp = run(task, s, 2000);
		EXPECT_LT(sp.acceleration[0], 0.f);
		// A tilt of 0.3 rad gives tan(0.3) * 9.80665, about 3.03 m/s^2, pointing south because the
		// motion is north.
		EXPECT_NEAR(sp.acceleration[0], -tanf(.3f) * 9.80665f, 1e-3f);
		EXPECT_FLOAT_EQ(sp.acceleration[1], 0.f);
	}
}

// From the position task at 10 m/s into the acceleration task (position mode variant changed) or into
// the autonomous task (hold): the new task starts from the last setpoint.
TEST_F(FlightTasksTest, SwitchFromMovingPositionTaskWithoutAStep)
{
	for (bool to_auto : {false, true}) {
		fly(vehicle_status_s::NAVIGATION_STATE_POSCTL, 0);
		publishSticks(0.f, 1.f, 0.f, 0.f);
		State s;
		s.z = -10.f;
		s.vx = 10.f;
		cycles(s, 5);
		// The first pass leaves MPC_POS_MODE at 4. This assertion makes sure that the second pass
		// nevertheless begins in the plain position task.
		ASSERT_EQ(task(), FlightTaskIndex::ManualPosition);
		ASSERT_NEAR(setpoint().velocity[0], 10.f, 1e-4f);
		const FlightTaskIndex expected = to_auto ? FlightTaskIndex::Auto : FlightTaskIndex::ManualAcceleration;

		if (to_auto) {
			Mode loiter;
			loiter.nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
			publishMode(loiter);

		} else {
			int32_t mode = 4;
			param_set(param_find("MPC_POS_MODE"), &mode);
		}

		for (int i = 0; i < 100 && task() != expected; i++) {
			cycle(s);
		}

		ASSERT_EQ(task(), expected);
		// A task starting from rest would give a value near 0 here.
		EXPECT_NEAR(setpoint().velocity[0], 10.f, .2f) << (to_auto ? "auto" : "acceleration");
		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(FlightTasksTest, SlowModeLimits)
{
	// A horizontal limit of 0.1 m/s is raised to the minimum of 0.3, and 2 m/s is used as it is.
	// The case without limits comes first, before this test has published anything on
	// velocity_limits.
	struct Case {
		const char *name;
		bool send_limits;
		float horizontal_limit;
		float expected_vx;
		float expected_vz;
	} cases[] = {
		{"defaults", false, NAN, 3.f, -1.f},
		{"horizontal limit below its minimum", true, .1f, .3f, -1.f},
		{"horizontal limit", true, 2.f, 2.f, -1.f},
	};

	vIDI::Publication<velocity_limits_s> limits_pub{ORB_ID(velocity_limits)};

	for (const Case &c : cases) {
		fly(vehicle_status_s::NAVIGATION_STATE_POSITION_SLOW);

		if (c.send_limits) {
			velocity_limits_s limits{};
			limits.timestamp = hrt_absolute_time();
			limits.horizontal_velocity = c.horizontal_limit;
			// NAN sets no limit of its own, so the climb stays at the default 1 m/s in the cases
			// that send limits.
			limits.vertical_velocity = NAN;
			limits.yaw_rate = NAN;
			limits_pub.publish(limits);
		}

		publishSticks(0.f, 1.f, 0.f, 1.f);
		State s;
		s.z = -20.f;
		// The setpoint of this task ramps up with acceleration, so the sticks are held for 600
		// cycles until it has settled at the limit.
		cycles(s, 600);
		ASSERT_EQ(task(), FlightTaskIndex::ManualAccelerationSlow) << c.name;
		EXPECT_NEAR(setpoint().velocity[0], c.expected_vx, .05f) << c.name;
		EXPECT_NEAR(setpoint().velocity[2], c.expected_vz, .05f) << c.name;
		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(FlightTasksTest, AltitudeLockedOnceTheClimbHasSlowed)
{
	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);
	publishSticks(0.f, 0.f, 0.f, 1.f);
	State s;
	s.z = -10.f;
	s.vz = -1.f;
	cycles(s, 5);
	EXPECT_TRUE(std::isnan(setpoint().position[2])) << "climb-rate control";

	publishSticks(0.f, 0.f, 0.f, 0.f);
	cycles(s, 3);
	EXPECT_TRUE(std::isnan(setpoint().position[2])) << "still climbing at 1 m/s";

	// The lock takes the altitude at the moment the climb is slow enough, here 10.5 m, not the 10
	// m where the stick was released.
	s.z = -10.5f;
	s.vz = -.5f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[2], -10.5f);
	s.z = -10.7f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[2], -10.5f) << "held";
}

TEST_F(FlightTasksTest, TerrainHoldKeepsTheHeightAboveRisingGround)
{
	setParam("MPC_ALT_MODE", int32_t(2));
	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);
	State s;
	s.z = -10.f;
	// This distance and z = -10 define the hold: 4 m above ground. With 3 m measured, the setpoint
	// has to rise by the missing metre, to -10 - (4 - 3) = -11.
	s.dist_bottom = 4.f;
	cycles(s, 5);
	ASSERT_FLOAT_EQ(setpoint().position[2], -10.f);

	// the ground rises by a metre under the hovering vehicle
	s.dist_bottom = 3.f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[2], -11.f);

	// moving faster than MPC_HOLD_MAX_XY: a local altitude at the same height above ground
	s.vx = 1.f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[2], -11.f);
	// If the task still followed the ground, it would ask for -10 - (4 - 2) = -12.
	s.dist_bottom = 2.f;
	cycles(s, 2);
	EXPECT_FLOAT_EQ(setpoint().position[2], -11.f) << "no longer follows the ground";
}

// Terrain hold (MPC_ALT_MODE 2, MPC_HOLD_MAX_XY 0.8 m/s) is taken below half the limit and kept up to it:
// whether the height setpoint follows a metre of rising ground after the speed is set.
TEST_F(FlightTasksTest, TerrainHoldTakenBelowHalfItsSpeedLimitAndKeptUpToIt)
{
	const struct {
		float from, to;   // m/s north: before (for 5 cycles) and after
		bool follows;
	} cases[] = {
		{1.f, 0.39f, true}, {1.f, 0.41f, false},     // taken below 0.4 m/s
		{0.f, 0.79f, true}, {0.f, 0.81f, false},     // kept up to 0.8 m/s
	};
	setParam("MPC_ALT_MODE", int32_t(2));

	for (const auto &c : cases) {
		fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);
		State s;
		s.z = -10.f;
		s.dist_bottom = 4.f;
		// The starting speed decides whether terrain hold is already active: not at 1 m/s, but at
		// rest it is. The second speed then tests taking it in the first two cases and keeping it
		// in the last two.
		s.vx = c.from;
		cycles(s, 5);
		s.vx = c.to;
		cycles(s, 2);
		// Both kinds of hold give -10 while the ground is level, so only the metre of rise that
		// follows can tell them apart.
		ASSERT_FLOAT_EQ(setpoint().position[2], -10.f) << c.from << " to " << c.to;
		s.dist_bottom = 3.f;
		cycles(s, 2);
		EXPECT_FLOAT_EQ(setpoint().position[2], c.follows ? -11.f : -10.f) << c.from << " to " << c.to;
		param_test::capture([] { fmm({"stop"}); });
	}
}

// The slow task takes gimbal control in flight while the gimbal reports, and gives it back once when
// the reports stop.
TEST_F(SmallTasksTest, SlowTaskTakesAndReleasesGimbalControl)
{
	// A system id other than 1 shows that the task reads the parameter: the commands and the
	// attitude requests must carry 2.
	setParam("MAV_SYS_ID", int32_t(2));
	vIDI::Publication<gimbal_device_attitude_status_s> gimbal_status_pub{ORB_ID(gimbal_device_attitude_status)};
	vIDI::Publication<gimbal_manager_status_s> manager_status_pub{ORB_ID(gimbal_manager_status)};
	vIDI::Subscription command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription attitude_sub{ORB_ID(gimbal_manager_set_attitude)};
	publishTakeoffState(takeoff_status_s::TAKEOFF_STATE_FLIGHT);
	publishSticks(0.f, 0.f, .5f, 0.f);

	FlightTaskManualAccelerationSlow task;
	State s;
	s.z = -10.f;
	cycle(s);
	task.updateInitialize();
	task.activate(FlightTask::empty_trajectory_setpoint);

	// Drains the command queue and counts the gimbal configure commands with the given first
	// parameter. Commands with other values are consumed as well, so each call covers only what
	// arrived since the last one.
	auto countCommands = [&](float param1) {
		int n = 0;
		vehicle_command_s command;

		while (command_sub.update(&command)) {
			if (command.command == vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_CONFIGURE && command.param1 == param1) {
				EXPECT_EQ(command.source_system, 2);
				EXPECT_EQ(command.target_system, 2);
				n++;
			}
		}

		return n;
	};

	int taken = 0;

	// Gimbal reports and manager status are renewed before every update. System 9 stays in control
	// throughout, so the task may ask more than once, and the check below only needs one request
	// or more.
	for (int k = 0; k < 50; k++) {
		gimbal_device_attitude_status_s gimbal{};
		gimbal.timestamp = hrt_absolute_time();
		gimbal.q[0] = 1.f;
		gimbal_status_pub.publish(gimbal);
		gimbal_manager_status_s manager{};
		manager.timestamp = hrt_absolute_time();
		manager.primary_control_sysid = 9; // someone else has it
		manager_status_pub.publish(manager);
		cycle(s);
		task.updateInitialize();
		task.update();
		taken += countCommands(2.f);
	}

	EXPECT_GT(taken, 0);
	// the newest attitude request (the topic has a queue)
	auto newestAttitude = [&]() {
		// Starts from zeros, so if nothing was published the checks on the flags fail.
		gimbal_manager_set_attitude_s attitude{};

		while (attitude_sub.update(&attitude)) {}

		return attitude;
	};
	gimbal_manager_set_attitude_s attitude = newestAttitude();
	// 28 is 16 + 8 + 4. After the release the flags are 12, so the 16 is gone and the other two
	// bits remain.
	EXPECT_EQ(attitude.flags, 28u);
	EXPECT_EQ(attitude.origin_sysid, 2);

	// no more reports: control given back once
	int released = 0;

	// The cycles go on well past the last report, first to let it grow old and then to show that
	// the release is not repeated. Releases sent earlier were already drained by the calls in the
	// first loop.
	for (int k = 0; k < 200; k++) {
		cycle(s);
		task.updateInitialize();
		task.update();
		released += countCommands(-3.f);
	}

	EXPECT_EQ(released, 1);
	attitude = newestAttitude();
	EXPECT_EQ(attitude.flags, 12u);
}

// Back transition towards a target: 50 m ahead at 20 m/s needs 4 m/s^2, twice the nominal deceleration,
// so the braking tilt builds up twice as fast as without a target.
TEST_F(SmallTasksTest, BackTransitionBrakesForItsTarget)
{
	Mode mode;
	mode.in_transition = true;
	publishMode(mode);
	vIDI::Publication<position_setpoint_triplet_s> triplet_pub{ORB_ID(position_setpoint_triplet)};
	float tilt_after[2] {};

	for (int with_target = 0; with_target < 2; with_target++) {
		// Uses the same reference as the position estimate below, so the target lies 50 m north of
		// the vehicle, which stays at the local origin.
		MapProjection projection(47.0, 8.0);
		position_setpoint_triplet_s triplet{};
		triplet.timestamp = hrt_absolute_time();
		triplet.current.valid = with_target == 1;
		projection.reproject(50.f, 0.f, triplet.current.lat, triplet.current.lon);
		triplet_pub.publish(triplet);

		FlightTaskTransition task;
		trajectory_setpoint_s sp{};

		// The first round activates and the other twelve update. The time is kept short so that
		// neither tilt reaches the 0.3 rad limit, which would flatten the ratio compared at the
		// end.
		for (int k = 0; k < 13; k++) { // 0.25 s
			vehicle_local_position_s lpos{};
			lpos.timestamp = hrt_absolute_time();
			lpos.vx = 20.f;
			lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
			lpos.xy_global = lpos.z_global = true;
			lpos.ref_lat = 47.0;
			lpos.ref_lon = 8.0;
			lpos.ref_timestamp = 1;
			lpos.eph = 1.f;
			lpos.dist_bottom = NAN;
			_lpos_pub.publish(lpos);
			task.updateInitialize();

			if (k == 0) {
				task.activate(FlightTask::empty_trajectory_setpoint);

			} else {
				task.update();
			}

			sp = task.getTrajectorySetpoint();
			// Real time has to pass between updates, since the tilt builds up over time.
			kav_usleep(20000);
		}

		// Turns the braking acceleration back into a tilt, the inverse of a = -tan(tilt) * g.
		tilt_after[with_target] = atanf(-sp.acceleration[0] / 9.80665f);
		EXPECT_GE(tilt_after[with_target], 0.f);
		EXPECT_LE(tilt_after[with_target], .3f);
	}

	// 20^2 / (2 * 50) = 4 m/s^2 against the nominal 2 gives the ratio of 2. A tilt of zero without
	// a target would fail here as well, as the quotient would not be finite.
	EXPECT_NEAR(tilt_after[1] / tilt_after[0], 2.f, .1f);
}
