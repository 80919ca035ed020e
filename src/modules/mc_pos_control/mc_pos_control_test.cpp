// mc_pos_control: steps of climb rate, speed and position through the whole cascade on the rigid-body
// model, the takeoff sequence, failsafe setpoints, parameter consistency and commands.

#include <gtest/gtest.h>

#include "MulticopterPositionControl.hpp"

#include <closed_loop.hpp>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vehicle_inputs.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/goto_setpoint.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/vehicle_control_mode.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

// Flies the position, attitude and rate modules in closed loop with a simulated vehicle and judges
// them by the topics they publish, the motion, the warnings and the stored parameters. The fixture
// starts modules through their command entry points and talks to them by publishing modes, landed
// state and setpoints, often from a callback run on every loop tick. Setpoints age out, so
// callbacks keep sending them with fresh stamps. Warnings reach the tests through a log hook that
// fills a shared list under a mutex. Parameters and modules outlive a test unless TearDown clears
// them.
extern "C" int mc_pos_control_main(int argc, char *argv[]);
extern "C" int mc_att_control_main(int argc, char *argv[]);
extern "C" int mc_rate_control_main(int argc, char *argv[]);

namespace
{

int pos(std::vector<std::string> args) { return mc_model::runCommand(mc_pos_control_main, "mc_pos_control", args); }
int att(std::vector<std::string> args) { return mc_model::runCommand(mc_att_control_main, "mc_att_control", args); }
int rate(std::vector<std::string> args) { return mc_model::runCommand(mc_rate_control_main, "mc_rate_control", args); }

std::mutex g_log_mutex;
std::vector<std::string> g_warnings;

void mirror(uint8_t severity, const char *text)
{
	if (severity == kav_log_severity(_KAV_LOG_LEVEL_WARN)) {
		// A module may log while the test counts, so writer and reader take the same lock.
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_warnings.push_back(text);
	}
}

[[maybe_unused]] size_t countWarnings(const std::string &text)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	size_t n = 0;

	for (const std::string &w : g_warnings) {
		if (w.find(text) != std::string::npos) { n++; }
	}

	return n;
}

// Before a module starts: no change notification, no autosave.
void setParam(const char *name, float value)
{
	param_set_no_notification(param_find(name), &value);
}

void setParam(const char *name, int32_t value)
{
	// The value goes in as a bare pointer, so the overload must match the stored type of the
	// parameter: callers pass 20.f for a float and int32_t(1) for an integer.
	param_set_no_notification(param_find(name), &value);
}

trajectory_setpoint_s emptySetpoint()
{
	return PositionControl::empty_trajectory_setpoint;
}

} // namespace

class McPosControlTest : public testing::Test
{
protected:
	// Runs once for the whole suite; what differs between tests is cleared in SetUp (warnings) and
	// TearDown (modules and parameters).
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
	}

	void SetUp() override
	{
		{
			std::lock_guard<std::mutex> lock(g_log_mutex);
			g_warnings.clear();
		}
	}

	// Stops the outer loop first, the reverse of startAll. Return codes are ignored because a
	// module may not be running: some tests start just mc_pos_control, and others have stopped
	// theirs or called TearDown already.
	void TearDown() override
	{
		param_test::capture([] { pos({"stop"}); att({"stop"}); rate({"stop"}); });
		param_test::reset_store();
	}

	void startAll()
	{
		// Inner loops first, so that the setpoints of each outer module find their consumer
		// running. A failed assertion leaves the lambda, and the remaining modules are not
		// started.
		param_test::capture([] {
			ASSERT_EQ(rate({"start"}), 0);
			ASSERT_EQ(att({"start"}), 0);
			ASSERT_EQ(pos({"start"}), 0);
		});
	}

	void publishMode(bool armed, bool position_control = true, bool offboard = false)
	{
		_inputs.publishMode(armed, false, position_control, true, true, offboard);
	}

	void publishLanded(bool landed) { _inputs.publishLanded(landed); }

	void publishSetpoint(trajectory_setpoint_s sp)
	{
		sp.timestamp = hrt_absolute_time();
		_traj_pub.publish(sp);
	}

	void publishConstraints(bool want_takeoff)
	{
		vehicle_constraints_s c{};
		c.speed_up = NAN;
		c.speed_down = NAN;
		c.want_takeoff = want_takeoff;
		c.timestamp = hrt_absolute_time();
		_constraints_pub.publish(c);
	}

	// Hovers at 10 m for 3 s, in flight without a takeoff (throw launch skips it).
	void hoverAt10m(mc_model::ClosedLoop &loop, int &tick)
	{
		// Has to precede startAll, because setParam sends no notification to a running module.
		setParam("COM_THROW_EN", int32_t(1));
		startAll();
		publishLanded(false);
		publishMode(true);
		loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -10.0));
		// The rotors of the model already give hover thrust, without which the vehicle would fall
		// while the thrust builds up.
		loop.model.setThrustState(-loop.model.vehicle().hoverThrust());
		trajectory_setpoint_s hold = emptySetpoint();
		hold.position[0] = 0.f;
		hold.position[1] = 0.f;
		hold.position[2] = -10.f;
		loop.run(3.0, [&](double) {
			// tick belongs to the caller, so the one-in-16 rhythm goes on unbroken into the
			// caller's next run.
			if (tick++ % 16 == 0) { publishSetpoint(hold); }
		});
	}

	// Flies in hover at 10 m and runs the step.
	mc_model::StepResponse step(const trajectory_setpoint_s &sp, int axis, bool velocity, double target, double seconds)
	{
		mc_model::ClosedLoop loop;
		int tick = 0;
		hoverAt10m(loop, tick);
		// Height is measured from the hover point at -10, so a position target is a displacement
		// on each axis. The value after the hover, not an assumed zero, is the start of the step.
		const double start = velocity ? loop.model.velocity()(axis) : loop.model.position()(axis) - (axis == 2 ? -10.0 : 0.0);
		std::vector<double> t;
		std::vector<double> y;
		// Times are counted from the step, since the loop clock already holds the 3 s of hover.
		const double t0 = loop.time();
		loop.run(seconds, [&](double time) {
			if (tick++ % 16 == 0) { publishSetpoint(sp); }

			t.push_back(time - t0);
			y.push_back(velocity ? loop.model.velocity()(axis) : loop.model.position()(axis) - (axis == 2 ? -10.0 : 0.0));
		});
		return mc_model::analyseStep(t, y, start, target);
	}

	// Position control, armed, with the external-mode source and offboard flags the goto interface looks at.
	void publishGotoMode(uint8_t source_id, bool offboard)
	{
		vehicle_control_mode_s mode{};
		mode.flag_armed = true;
		mode.flag_multicopter_position_control_enabled = true;
		mode.flag_control_position_enabled = mode.flag_control_velocity_enabled = true;
		mode.flag_control_altitude_enabled = mode.flag_control_climb_rate_enabled = true;
		mode.flag_control_attitude_enabled = mode.flag_control_rates_enabled = true;
		// Together with source_id this decides whether a goto is followed: either offboard is set,
		// or the source is nonzero, such as 1 or 3.
		mode.flag_control_offboard_enabled = offboard;
		mode.source_id = source_id;
		mode.timestamp = hrt_absolute_time();
		_mode_pub.publish(mode);
	}

	// age is in microseconds and backdates the stamp: 600000 makes the message look 0.6 s old.
	void publishGoto(goto_setpoint_s sp, hrt_abstime age = 0)
	{
		sp.timestamp = hrt_absolute_time() - age;
		_goto_pub.publish(sp);
	}

	mc_model::VehicleInputs _inputs;
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<goto_setpoint_s> _goto_pub{ORB_ID(goto_setpoint)};
	vIDI::Publication<trajectory_setpoint_s> _traj_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_constraints_s> _constraints_pub{ORB_ID(vehicle_constraints)};
};

// Steps from a hover at 10 m through the whole cascade, each within 1.5 times the response the default
// gains give on the model.
TEST_F(McPosControlTest, ClimbSpeedAndPositionSteps)
{
	const struct {
		const char *name;
		float velocity[3];    // NaN: not commanded
		float position[3];
		int axis;
		bool velocity_output;
		double target, seconds;
		// Reference responses of the model, widened by 1.5 in the checks: for the climb, 0.09
		// allows an overshoot of 0.135 and 2.4 s a settling time of 3.6 s.
		double overshoot, settling_time;
	} cases[] = {
		{"climb 1 m/s", {0.f, 0.f, -1.f}, {NAN, NAN, NAN}, 2, true, -1.0, 6.0, 0.09, 2.4},
		{"speed 1 m/s north", {1.f, 0.f, NAN}, {NAN, NAN, -10.f}, 0, true, 1.0, 12.0, 0.12, 6.0},
		{"1 m north", {NAN, NAN, NAN}, {1.f, 0.f, -10.f}, 0, false, 1.0, 12.0, 0.16, 5.5},
	};

	for (const auto &c : cases) {
		trajectory_setpoint_s sp = emptySetpoint();

		// An axis is driven by whichever of the two is finite. The north speed step, for example,
		// holds height through position z = -10 while velocity z stays NaN.
		for (int i = 0; i < 3; i++) {
			sp.velocity[i] = c.velocity[i];
			sp.position[i] = c.position[i];
		}

		const mc_model::StepResponse r = step(sp, c.axis, c.velocity_output, c.target, c.seconds);
		printf("%s: overshoot %.3f, time to 5%% %.3f s\n", c.name, r.overshoot, r.settling_time);
		EXPECT_LE(r.overshoot, 1.5 * c.overshoot) << c.name;
		EXPECT_LE(r.settling_time, 1.5 * c.settling_time) << c.name;
		// The next step starts the modules again through hoverAt10m, so they must be stopped and
		// the parameters back at their defaults.
		param_test::capture([] { pos({"stop"}); att({"stop"}); rate({"stop"}); });
		param_test::reset_store();
	}
}

TEST_F(McPosControlTest, TakeoffSequenceRampsFromZeroThrust)
{
	startAll();
	mc_model::ClosedLoop loop;
	vIDI::Subscription status_sub{ORB_ID(takeoff_status)};
	std::vector<uint8_t> states;
	std::vector<double> state_times;
	takeoff_status_s status{};
	auto record = [&](double time) {
		while (status_sub.update(&status)) {
			if (states.empty() || states.back() != status.takeoff_state) {
				states.push_back(status.takeoff_state);
				state_times.push_back(time);
			}
		}
	};
	bool armed = false;
	bool want_takeoff = false;
	int tick = 0;
	double max_thrust_step = 0.0;
	double max_climb = 0.0;
	double last_thrust = 0.0;
	double first_thrust = -1.0;
	trajectory_setpoint_s climb = emptySetpoint();
	climb.velocity[0] = climb.velocity[1] = 0.f;
	climb.velocity[2] = -1.5f;
	auto on_tick = [&](double time) {
		if (tick++ % 8 == 0) {
			publishMode(armed);
			publishLanded(loop.model.onGround());

			if (want_takeoff) {
				publishSetpoint(climb);
				publishConstraints(true);

			} else {
				trajectory_setpoint_s idle = emptySetpoint();
				idle.velocity[0] = idle.velocity[1] = idle.velocity[2] = 0.f;
				publishSetpoint(idle);
			}
		}

		const double thrust = -loop.thrust.xyz[2];

		if (armed && first_thrust < 0.0) { first_thrust = thrust; }

		max_thrust_step = std::max(max_thrust_step, std::abs(thrust - last_thrust));
		last_thrust = thrust;
		max_climb = std::max(max_climb, -loop.model.velocity().z());
		record(time);
	};

	loop.run(0.5, on_tick);
	// The 1.5 s armed on the ground cover the 1 s spool-up and leave the vehicle waiting in
	// ready_for_takeoff for the request.
	armed = true;
	loop.run(1.5, on_tick);
	EXPECT_LT(loop.model.position().z(), 1e-6);
	want_takeoff = true;
	loop.run(6.0, on_tick);

	ASSERT_EQ(states.size(), 5u);

	// State values count up from 1 for disarmed to 5 for flight, so index i holds i + 1 when no
	// state was skipped or visited twice.
	for (size_t i = 0; i < states.size(); i++) { EXPECT_EQ(states[i], i + 1) << "state " << i; }

	EXPECT_NEAR(state_times[2] - state_times[1], 1.0, 0.03) << "COM_SPOOLUP_TIME";
	EXPECT_NEAR(state_times[4] - state_times[3], 3.0, 0.05) << "MPC_TKO_RAMP_T";
	EXPECT_NEAR(first_thrust, 0.0, 0.002) << "thrust starts from 0";
	EXPECT_LT(max_thrust_step, 0.02) << "no thrust step";
	EXPECT_LE(max_climb, 1.5 * 1.05) << "climb at most MPC_TKO_SPEED";
	EXPECT_LT(loop.model.position().z(), -2.0) << "it took off";
}

TEST_F(McPosControlTest, FailsafeSetpoints)
{
	startAll();
	mc_model::ClosedLoop loop;
	loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -10.0));
	loop.model.setThrustState(-loop.model.vehicle().hoverThrust());
	setParam("COM_THROW_EN", int32_t(1));
	// setParam sends no notification, so the restart lets the module read COM_THROW_EN at startup.
	param_test::capture([] { pos({"stop"}); pos({"start"}); });
	publishLanded(false);
	publishMode(true);
	vIDI::Subscription lpsp_sub{ORB_ID(vehicle_local_position_setpoint)};
	vehicle_local_position_setpoint_s lpsp{};

	// position control on, no setpoint yet: stop and wait, without warnings
	loop.run(0.5);
	ASSERT_TRUE(lpsp_sub.copy(&lpsp));
	EXPECT_EQ(lpsp.vx, 0.f);
	EXPECT_EQ(lpsp.vz, 0.f);
	EXPECT_EQ(countWarnings("invalid setpoints"), 0u);

	// a valid setpoint, then one with x finite and y NaN: the last valid one for 200 ms, then the failsafe
	trajectory_setpoint_s good = emptySetpoint();
	good.velocity[0] = 1.f;
	good.velocity[1] = 0.f;
	good.velocity[2] = 0.f;
	publishSetpoint(good);
	loop.run(0.1);
	trajectory_setpoint_s bad = good;
	bad.velocity[1] = NAN;
	publishSetpoint(bad);
	// 0.1 s after the bad setpoint lies inside the 200 ms hold; with the 0.2 s that follow, 0.3 s
	// lies outside it.
	loop.run(0.1);
	lpsp_sub.copy(&lpsp);
	EXPECT_GT(lpsp.vx, 0.5f) << "last valid setpoint still flown";
	loop.run(0.2);
	lpsp_sub.copy(&lpsp);
	EXPECT_EQ(lpsp.vx, 0.f);
	EXPECT_EQ(countWarnings("invalid setpoints"), 1u);
	EXPECT_EQ(countWarnings("Failsafe: stop and wait"), 1u);

	// infinity is never flown
	trajectory_setpoint_s inf = good;
	inf.position[2] = INFINITY;
	int tick = 0;
	// Republished so that it cannot fail by age; the infinite z rejects it even though its
	// velocities are those of the valid setpoint.
	loop.run(1.0, [&](double) { if (tick++ % 16 == 0) { publishSetpoint(inf); } });
	lpsp_sub.copy(&lpsp);
	EXPECT_EQ(lpsp.vx, 0.f);
	EXPECT_TRUE(std::isfinite(lpsp.thrust[2]));

	// a setpoint that stops coming ages out after 1 s
	publishSetpoint(good);
	loop.run(0.5);
	lpsp_sub.copy(&lpsp);
	EXPECT_GT(lpsp.vx, 0.5f);
	loop.run(1.0);
	lpsp_sub.copy(&lpsp);
	EXPECT_EQ(lpsp.vx, 0.f);
}

TEST_F(McPosControlTest, BlindLandAndBlindDescentWithoutVelocity)
{
	// No model flies here: the loop below publishes the local position itself, so the validity
	// flags can be chosen at will.
	param_test::capture([] { ASSERT_EQ(pos({"start"}), 0); });
	publishLanded(false);
	setParam("COM_THROW_EN", int32_t(1));
	publishMode(true);
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription lpsp_sub{ORB_ID(vehicle_local_position_setpoint)};
	struct Case {
		bool v_xy_valid;
		bool v_z_valid;
		float vz;         // expected velocity setpoint z (NaN: acceleration 0.3)
	};
	// Losing horizontal velocity still allows a level descent at a controlled 0.7 m/s. Losing
	// vertical velocity leaves no speed to control, so vz is NaN and a downward acceleration of
	// 0.3 m/s^2 takes its place.
	const Case cases[] = {{false, true, 0.7f}, {true, false, NAN}};

	for (const Case &c : cases) {
		vehicle_local_position_setpoint_s lpsp{};

		// 30 samples 10 ms apart give the module 0.3 s to change to the new condition; it keeps
		// running from one case to the next.
		for (int i = 0; i < 30; i++) {
			vehicle_local_position_s lpos{};
			lpos.xy_valid = c.v_xy_valid;
			lpos.z_valid = true;
			lpos.v_xy_valid = c.v_xy_valid;
			lpos.v_z_valid = c.v_z_valid;
			lpos.z = -5.f;
			lpos.vxy_max = INFINITY;
			lpos.timestamp_sample = lpos.timestamp = hrt_absolute_time();
			lpos_pub.publish(lpos);
			kav_usleep(10000);
		}

		ASSERT_TRUE(lpsp_sub.copy(&lpsp));

		if (std::isnan(c.vz)) {
			EXPECT_TRUE(std::isnan(lpsp.vz));
			EXPECT_NEAR(lpsp.acceleration[2], 0.3f, 1e-6f) << "sink";

		} else {
			EXPECT_NEAR(lpsp.vz, c.vz, 1e-6f) << "land at MPC_LAND_SPEED";
			EXPECT_NEAR(lpsp.thrust[0], 0.f, 1e-6f) << "level";
		}
	}
}

TEST_F(McPosControlTest, ParameterRulesAreAppliedAndAnnounced)
{
	struct Case {
		const char *name;
		float value;
		const char *dependent;
		float expected;
	};
	const Case cases[] = {
		{"SYS_VEHICLE_RESP", 0.5f, "MPC_ACC_HOR", 4.5f},
		{"SYS_VEHICLE_RESP", 0.5f, "MPC_ACC_HOR_MAX", 5.25f},
		{"SYS_VEHICLE_RESP", 0.5f, "MPC_JERK_AUTO", 7.f},
		{"SYS_VEHICLE_RESP", 0.5f, "MPC_MAN_Y_TAU", 0.2916667f},
		{"SYS_VEHICLE_RESP", 1.f, "MPC_TILTMAX_AIR", 70.f},
		{"SYS_VEHICLE_RESP", 1.f, "MPC_MAN_Y_TAU", 0.f},
		{"MPC_Z_VEL_ALL", 2.f, "MPC_Z_VEL_MAX_DN", 1.5f},
		{"MPC_Z_VEL_ALL", 2.f, "MPC_TKO_SPEED", 1.2f},
		{"MPC_Z_VEL_ALL", 2.f, "MPC_LAND_SPEED", 1.f},
		{"MPC_TILTMAX_LND", 70.f, "MPC_TILTMAX_LND", 45.f},
	};

	// The rules act at module start: set the source parameter, start, then read the dependent one
	// back from the store. The reset keeps the rewrites of an earlier case out of the next.
	for (const Case &c : cases) {
		param_test::reset_store();
		setParam(c.name, c.value);
		param_test::capture([] { pos({"start"}); });
		EXPECT_NEAR(param_test::get_float(c.dependent), c.expected, 1e-5f) << c.name << " -> " << c.dependent;
		param_test::capture([] { pos({"stop"}); });
	}

	// SetUp alone clears the warnings, so this counts over the whole table; the last case, 70
	// degrees lowered to 45, is the one that logs it.
	EXPECT_EQ(countWarnings("Land tilt has been constrained by max tilt"), 1u);
	// Needed so that the 3 expected below is the default and not a value left by the cases above.
	param_test::reset_store();
	setParam("SYS_VEHICLE_RESP", -0.4f);
	param_test::capture([] { pos({"start"}); });
	EXPECT_EQ(param_test::get_float("MPC_ACC_HOR"), 3.f) << "negative: nothing rewritten";
}

TEST_F(McPosControlTest, CommandsAndUsage)
{
	param_test::capture([] { ASSERT_EQ(pos({"start", "vtol"}), 0); });
	const std::string out = param_test::capture([] { pos({"status"}); pos({"bogus"}); });
	EXPECT_NE(out.find("mc_pos_control: cycle time"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("VTOL mode"), std::string::npos) << out;
}

TEST_F(McPosControlTest, OffboardClimbSetpointWantsTakeoff)
{
	// The test publishes no vehicle_constraints, so the takeoff request has to come from the climb
	// setpoint.
	startAll();
	mc_model::ClosedLoop loop;
	vIDI::Subscription status_sub{ORB_ID(takeoff_status)};
	takeoff_status_s status{};
	trajectory_setpoint_s climb = emptySetpoint();
	climb.velocity[0] = climb.velocity[1] = 0.f;
	climb.velocity[2] = -1.f;
	int tick = 0;
	bool rampup = false;
	loop.run(3.0, [&](double) {
		if (tick++ % 8 == 0) {
			publishMode(true, true, true);
			publishLanded(loop.model.onGround());
			publishSetpoint(climb);
		}

		while (status_sub.update(&status)) {
			// Latched, since later status messages may carry another state; 3 s cover the 1 s
			// spool-up and the start of the ramp.
			rampup = rampup || status.takeoff_state == takeoff_status_s::TAKEOFF_STATE_RAMPUP;
		}
	});
	EXPECT_TRUE(rampup) << "armed, landed, velocity z -1: the offboard setpoint asks for the takeoff";
}

namespace
{

goto_setpoint_s gotoTarget(float x, float y, float z)
{
	goto_setpoint_s sp{};
	sp.position[0] = x;
	sp.position[1] = y;
	sp.position[2] = z;
	sp.heading = NAN;
	sp.max_horizontal_speed = sp.max_vertical_speed = sp.max_heading_rate = NAN;
	return sp;
}

// Turns the forward axis of the body into the world frame; north is 0 and east pi / 2. The result
// lies in -pi to pi and is compared unwrapped, so a target near pi would not suit these checks.
double heading(const mc_model::ClosedLoop &loop)
{
	const Eigen::Vector3d fwd = loop.model.attitude() * Eigen::Vector3d::UnitX();
	return std::atan2(fwd.y(), fwd.x());
}

} // namespace

TEST_F(McPosControlTest, GotoFliesToTargetWithinSmoothingLimits)
{
	setParam("MPC_YAWRAUTO_MAX", 20.f);   // deg/s; with MPC_YAWRAUTO_ACC 20 deg/s^2 the rate limit is reached
	mc_model::ClosedLoop loop;
	int tick = 0;
	hoverAt10m(loop, tick);

	goto_setpoint_s target = gotoTarget(4.f, 2.f, -12.f);
	target.flag_control_heading = true;
	target.heading = 1.5f;
	target.flag_set_max_horizontal_speed = true;
	target.max_horizontal_speed = 1.f;
	// mc_pos_control itself publishes this topic while it follows a goto; after the hover the test
	// sends none.
	vIDI::Subscription traj_sub{ORB_ID(trajectory_setpoint)};
	trajectory_setpoint_s sp{};
	double max_sp_speed_xy = 0.0;
	double max_sp_speed_z = 0.0;
	double max_speed_xy = 0.0;
	double max_yawspeed = 0.0;
	double arrival = -1.0;
	double heading_reached = -1.0;
	const double t0 = loop.time();
	loop.run(14.0, [&](double time) {
		if (tick++ % 16 == 0) {
			publishGotoMode(1, false);
			publishGoto(target);
		}

		while (traj_sub.update(&sp)) {
			if (std::isfinite(sp.yawspeed)) { max_yawspeed = std::max(max_yawspeed, double(std::fabs(sp.yawspeed))); }

			// std::max returns its first argument when the second is NaN, so keeping the running
			// maximum first lets NaN velocities pass without effect.
			max_sp_speed_xy = std::max(max_sp_speed_xy, double(std::hypot(sp.velocity[0], sp.velocity[1])));
			max_sp_speed_z = std::max(max_sp_speed_z, double(std::fabs(sp.velocity[2])));
		}

		max_speed_xy = std::max(max_speed_xy, loop.model.velocity().head<2>().norm());

		if (arrival < 0.0 && (loop.model.position() - Eigen::Vector3d(4.0, 2.0, -12.0)).norm() < 0.2) {
			arrival = time - t0;
		}

		if (heading_reached < 0.0 && std::fabs(heading(loop) - 1.5) < 0.05) { heading_reached = time - t0; }
	});
	EXPECT_LT((loop.model.position() - Eigen::Vector3d(4.0, 2.0, -12.0)).norm(), 0.1);
	EXPECT_NEAR(heading(loop), 1.5, 0.05) << "heading goes with the goto";
	EXPECT_LE(max_sp_speed_xy, 1.0 + 1e-3) << "max_horizontal_speed 1 m/s";
	EXPECT_LE(max_sp_speed_z, 3.0 + 1e-3) << "climb at most MPC_Z_V_AUTO_UP";
	EXPECT_LE(max_speed_xy, 1.25) << "the vehicle follows the smoothed setpoint";
	EXPECT_LE(max_yawspeed, 20.0 * M_PI / 180.0 + 1e-3) << "MPC_YAWRAUTO_MAX is in degrees per second";
	// 20 deg/s is 0.349 rad/s, so 1.5 rad takes 4.3 s at the full rate.
	EXPECT_GT(heading_reached, 1.5 / (20.0 * M_PI / 180.0)) << "the heading turns at most at MPC_YAWRAUTO_MAX";
	// The horizontal distance is 4.47 m, so 1 m/s gives 4.47 s.
	EXPECT_GT(arrival, std::hypot(4.0, 2.0) / 1.0) << "cannot be there faster than at 1 m/s";
}

TEST_F(McPosControlTest, GotoFollowedOnlyUnderExternalOrOffboardControl)
{
	struct Case {
		const char *name;
		uint8_t source_id;
		bool offboard;
		hrt_abstime age;
		bool follows;
	};
	const Case cases[] = {
		{"position mode", 0, false, 0, false},
		{"external mode", 3, false, 0, true},
		{"offboard", 0, true, 0, true},
		{"external mode, goto 0.6 s old", 3, false, 600000, false},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		mc_model::ClosedLoop loop;
		int tick = 0;
		hoverAt10m(loop, tick);
		// The hold setpoint is no longer sent and ages out, so the vehicle either follows the goto
		// or stops and waits.
		loop.run(4.0, [&](double) {
			if (tick++ % 16 == 0) {
				publishGotoMode(c.source_id, c.offboard);
				publishGoto(gotoTarget(3.f, 0.f, -10.f), c.age);
			}
		});

		if (c.follows) {
			EXPECT_GT(loop.model.position().x(), 2.0);

		} else {
			EXPECT_LT(std::fabs(loop.model.position().x()), 0.2) << "it holds (stop and wait)";
		}

		TearDown();
	}
}

TEST_F(McPosControlTest, GotoWithNaNTargetPublishesNothingThenRestartsFromTheVehicle)
{
	mc_model::ClosedLoop loop;
	int tick = 0;
	hoverAt10m(loop, tick);
	vIDI::Subscription traj_sub{ORB_ID(trajectory_setpoint)};
	trajectory_setpoint_s sp{};
	// Takes the last hover setpoint out of the subscription, so that it is not counted below.
	traj_sub.update(&sp);
	goto_setpoint_s bad = gotoTarget(NAN, 0.f, -10.f);
	int published = 0;
	loop.run(1.0, [&](double) {
		if (tick++ % 16 == 0) {
			publishGotoMode(1, false);
			publishGoto(bad);
		}

		while (traj_sub.update(&sp)) { published++; }
	});
	EXPECT_EQ(published, 0) << "a NaN target publishes no trajectory setpoint";

	// a valid target with heading control but a NaN heading: the position goes, the heading is left free
	goto_setpoint_s good = gotoTarget(2.f, 0.f, -10.f);
	good.flag_control_heading = true;
	const Eigen::Vector3d start = loop.model.position();
	bool first = true;
	loop.run(6.0, [&](double) {
		if (tick++ % 16 == 0) {
			publishGotoMode(1, false);
			publishGoto(good);
		}

		while (traj_sub.update(&sp)) {
			// The first output shows where the smoother began: near the vehicle, not at the 2 m
			// target.
			if (first) {
				EXPECT_NEAR(sp.position[0], start.x(), 0.05) << "the smoother starts from the vehicle";
				first = false;
			}

			EXPECT_TRUE(std::isnan(sp.yaw));
		}
	});
	// Fails if nothing was published, in which case the checks inside the callback would not have
	// run.
	EXPECT_FALSE(first);
	EXPECT_NEAR(loop.model.position().x(), 2.0, 0.1);
}
