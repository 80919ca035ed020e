// mc_att_control: the attitude step through the attitude and rate modules on the rigid-body model,
// the stick setpoint of stabilized mode, thrust limits, heading lock, resets, bad setpoints, commands.

#include <gtest/gtest.h>

#include "MulticopterAttitudeControl.hpp"

#include <closed_loop.hpp>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vehicle_inputs.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <string>
#include <vector>

// Both module entry points are declared by hand so the tests can start and stop them in this
// process with ordinary command arguments.
extern "C" int mc_att_control_main(int argc, char *argv[]);
extern "C" int mc_rate_control_main(int argc, char *argv[]);

using matrix::Eulerf;
using matrix::Quatf;

namespace
{

int att(std::vector<std::string> args) { return mc_model::runCommand(mc_att_control_main, "mc_att_control", args); }
int rate(std::vector<std::string> args) { return mc_model::runCommand(mc_rate_control_main, "mc_rate_control", args); }

} // namespace

// Each test starts a fresh attitude module, plays the other modules by publishing their topics,
// and reads the result with mc_model::latest. Nothing happens between samples: inputs published
// first take effect at the next tick().
class McAttControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::capture([] { ASSERT_EQ(att({"start"}), 0); });
		// Every test begins in the air, because landed state bears on the throttle handling under
		// test.
		publishLanded(false);
	}

	void TearDown() override
	{
		// The rate module is stopped here too, although just one test starts it; the return values
		// are ignored for that reason.
		param_test::capture([] { att({"stop"}); rate({"stop"}); });
		// The parameter store outlives a test, so it is reset after the modules have stopped and
		// the next test starts from the same values.
		param_test::reset_store();
	}

	void publishMode(bool manual, bool altitude = false, bool armed = true)
	{
		// Just armed, manual and altitude vary here. With manual set, the module turns sticks into
		// the attitude setpoint; the tests that publish that setpoint themselves pass manual false
		// and altitude true.
		_inputs.publishMode(armed, manual, false, true, true, false, altitude);
	}

	void publishLanded(bool landed) { _inputs.publishLanded(landed); }

	// armed_time is passed in rather than taken from the clock, so a test can send the status
	// again later with the same arming instant and let the spool-up be seen as over.
	void publishStatus(bool armed, hrt_abstime armed_time)
	{
		vehicle_status_s status{};
		status.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.armed_time = armed_time;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
	}

	void publishSticks(float roll, float pitch, float yaw, float throttle)
	{
		manual_control_setpoint_s manual{};
		manual.valid = true;
		manual.roll = roll;
		manual.pitch = pitch;
		manual.yaw = yaw;
		manual.throttle = throttle;
		manual.timestamp = hrt_absolute_time();
		_manual_pub.publish(manual);
	}

	// thrust_z is negative for upward thrust, as the body z axis points down; -0.5 is half thrust
	// up.
	void publishAttitudeSetpoint(const Quatf &q, float thrust_z, float yawspeed = 0.f)
	{
		vehicle_attitude_setpoint_s sp{};
		q.copyTo(sp.q_d);
		sp.thrust_body[2] = thrust_z;
		sp.yaw_sp_move_rate = yawspeed;
		sp.timestamp = hrt_absolute_time();
		_att_sp_pub.publish(sp);
	}

	// One attitude sample; the module runs once.
	void tick(const Quatf &q = Quatf(), uint8_t reset_counter = 0, const Quatf &delta = Quatf(), uint32_t us = 5000)
	{
		// The defaults describe a level vehicle without an estimator reset. The reset delta goes
		// with the counter: repeating a sample with the same counter must not apply the delta
		// again.
		vehicle_attitude_s a{};
		q.copyTo(a.q);
		delta.copyTo(a.delta_q_reset);
		a.quat_reset_counter = reset_counter;
		a.timestamp_sample = hrt_absolute_time();
		a.timestamp = a.timestamp_sample;
		_att_pub.publish(a);
		// The sleep comes after the publication, so it gives the module time to run and also sets
		// the time step that the next sample will see.
		kav_usleep(us);
	}

	mc_model::VehicleInputs _inputs;
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _att_sp_pub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
};

TEST_F(McAttControlTest, RollStepOfTenDegreesThroughBothLoops)
{
	// The attitude module outputs rate setpoints alone; the rate module is needed to close the
	// inner loop around the model.
	param_test::capture([] { ASSERT_EQ(rate({"start"}), 0); });
	publishMode(false, true);
	mc_model::ClosedLoop loop;
	// The model's thrust starts at the commanded -0.5, so the roll response is not mixed with a
	// thrust transient.
	loop.model.setThrustState(-0.5);
	loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -20.0));
	// 10 degrees are 0.1745 rad.
	const float step = 10.f * 0.017453292f;
	publishAttitudeSetpoint(Quatf(Eulerf(step, 0.f, 0.f)), -0.5f);
	std::vector<double> t;
	std::vector<double> roll;
	loop.run(2.0, [&](double time) {
		const Eigen::Quaterniond &q = loop.model.attitude();
		t.push_back(time);
		// Standard roll angle from a quaternion; it stays well defined here because pitch remains
		// near zero.
		roll.push_back(std::atan2(2.0 * (q.w() * q.x() + q.y() * q.z()), 1.0 - 2.0 * (q.x() * q.x() + q.y() * q.y())));
	});
	const mc_model::StepResponse r = mc_model::analyseStep(t, roll, 0.0, step);
	printf("roll step: overshoot %.3f, time to 5%% %.3f s\n", r.overshoot, r.settling_time);
	EXPECT_LE(r.overshoot, 0.015) << "no overshoot expected";
	// The limit is 0.75 s to come within 5 % of the step.
	EXPECT_LE(r.settling_time, 1.5 * 0.5);
}

TEST_F(McAttControlTest, StabilizedSticksTiltThrustAndSpoolUp)
{
	publishMode(true);
	const hrt_abstime armed_at = hrt_absolute_time();
	publishStatus(true, armed_at);
	// Both sticks at full deflection check that the tilt limit holds for the combined vector:
	// limiting each axis to 35 degrees alone would allow clearly more in total.
	publishSticks(1.f, 1.f, 0.f, 0.f);
	tick();
	auto sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	// Thrust acts against the body z axis, so a negative x or y component of z means thrust
	// forward or to the right.
	const matrix::Vector3f z = Quatf(sp.q_d).dcm_z();
	EXPECT_NEAR(std::acos(z(2)), 35.f * 0.017453292f, 1e-4f) << "full roll and pitch: 35 deg in total";
	EXPECT_LT(z(0), 0.f) << "pitch stick forward: nose down, thrust forward";
	EXPECT_LT(z(1), 0.f) << "roll stick right: thrust to the right";
	EXPECT_EQ(sp.thrust_body[2], 0.f) << "no thrust before the spool-up";

	// spooled up 1 s after arming; 1 s later the limit is 0.5
	for (int i = 0; i < 220; i++) { tick(); }

	// The status is sent again with the old arming time, since the spool-up is judged when a
	// status arrives. The 220 samples of 5 ms before it make 1.1 s, just past the spool-up.
	publishStatus(true, armed_at);
	publishSticks(0.f, 0.f, 0.f, 1.f);

	for (int i = 0; i < 200; i++) { tick(); }

	sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	// 200 samples of 5 ms let the limit rise for 1 s; the tolerance of 0.01 covers a few samples
	// of 0.0025 each.
	EXPECT_NEAR(-sp.thrust_body[2], 0.5f, 0.01f);
}

TEST_F(McAttControlTest, ThrottleCurveCentresOnTheHoverEstimate)
{
	vIDI::Publication<hover_thrust_estimate_s> hte_pub{ORB_ID(hover_thrust_estimate)};
	hover_thrust_estimate_s hte{};
	hte.valid = true;
	hte.hover_thrust = 0.35f;
	hte.timestamp = hrt_absolute_time();
	hte_pub.publish(hte);
	publishMode(true);
	const hrt_abstime armed_at = hrt_absolute_time();
	publishStatus(true, armed_at);
	publishSticks(0.f, 0.f, 0.f, 0.f);

	// 1.1 s of samples, so that the status sent next finds the 1 s spool-up over.
	for (int i = 0; i < 220; i++) { tick(); }

	publishStatus(true, armed_at);   // spooled up as seen at this update

	for (int i = 0; i < 2000; i++) { tick(); }   // 10 s: hover slew and thrust limit converge

	// The curve is not on any topic, so the test asks the running instance for it directly.
	auto *module = ModuleBase::get_instance<MulticopterAttitudeControl>(MulticopterAttitudeControl::desc);
	ASSERT_NE(module, nullptr);
	// Three points fix the curve: centre stick gives the hover estimate of 0.35, full stick gives
	// 1, and the lowest stick gives the minimum thrust.
	EXPECT_NEAR(module->throttle_curve(0.f), 0.35f, 1e-3f);
	EXPECT_NEAR(module->throttle_curve(1.f), 1.f, 1e-6f);
	EXPECT_NEAR(module->throttle_curve(-1.f), 0.08f, 1e-3f) << "MPC_MANTHR_MIN in the air";
	EXPECT_NEAR(-mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint)).thrust_body[2], 0.35f, 1e-3f);
}

TEST_F(McAttControlTest, HeadingLockClearedAtLowThrottleAndShiftedByResets)
{
	publishMode(true);
	publishStatus(true, 1);
	const Quatf heading(Eulerf(0.f, 0.f, 3.f));
	// Centred yaw with throttle above the minimum is what takes and holds the lock.
	publishSticks(0.f, 0.f, 0.f, 0.f);
	tick(heading);
	auto sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	EXPECT_NEAR(Eulerf(Quatf(sp.q_d)).psi(), 3.f, 1e-5f) << "locked at the present heading";

	// estimator yaw jump of 0.5 rad: the lock becomes wrap(3.5) = -2.783
	const Quatf delta(Eulerf(0.f, 0.f, 0.5f));
	tick(Quatf(Eulerf(0.f, 0.f, 3.5f)), 1, delta);
	tick(Quatf(Eulerf(0.f, 0.f, 3.5f)), 1, delta);   // the reset is taken after this cycle's stick setpoint
	sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	// 3.5 - 6.283 = -2.783. The second sample carries the same reset counter, so applying the
	// delta twice would show here as -2.283.
	EXPECT_NEAR(Eulerf(Quatf(sp.q_d)).psi(), -2.783f, 1e-3f);

	// the vehicle turns away; throttle at -1 releases the lock: the setpoint follows the heading
	tick(Quatf(Eulerf(0.f, 0.f, 1.f)), 1);
	// By now the heading is 1 rad while the lock still stands at -2.783, so following the heading
	// and holding the lock give clearly different setpoints.
	publishSticks(0.f, 0.f, 0.f, -1.f);
	tick(Quatf(Eulerf(0.f, 0.f, 1.f)), 1);
	sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	EXPECT_NEAR(Eulerf(Quatf(sp.q_d)).psi(), 1.f, 1e-4f);
}

// The time step is limited to 0.02 s: after the spool-up, with the throttle stick up, the thrust limit
// rises as much per attitude sample 100 ms apart as per sample 20 ms apart, and half as much 10 ms apart.
TEST_F(McAttControlTest, TimeStepLimitedToTwoHundredths)
{
	publishMode(true);
	const hrt_abstime armed_at = hrt_absolute_time();
	publishStatus(true, armed_at);
	publishSticks(0.f, 0.f, 0.f, 1.f);

	// 1.1 s of samples pass before the limit may start to rise.
	for (int i = 0; i < 220; i++) { tick(); }

	publishStatus(true, armed_at);   // spooled up as seen at this update
	const auto thrust = [] { return -mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint)).thrust_body[2]; };
	// a cycle's thrust has the limit of the cycle before: the rise over the third of three samples
	// spacing_us apart is that of the second's time step
	const auto rise = [&](uint32_t spacing_us) {
		tick(Quatf(), 0, Quatf(), spacing_us);
		tick(Quatf(), 0, Quatf(), spacing_us);
		// Read before the third sample goes out, so the difference covers exactly one cycle.
		const float before = thrust();
		tick(Quatf(), 0, Quatf(), spacing_us);
		return thrust() - before;
	};

	tick();
	const float per_20ms = rise(20000);
	// Guards the divisions below: a thrust that does not rise would make the ratios meaningless.
	ASSERT_GT(per_20ms, 1e-3f);
	// At 0.5 per second a step of 20 ms adds 0.01. Without the cap, 100 ms would add 0.05 and the
	// ratio would be 5; with 10 ms it adds 0.005, a ratio of 0.5.
	EXPECT_NEAR(rise(100000) / per_20ms, 1.f, 0.02f);
	EXPECT_NEAR(rise(10000) / per_20ms, 0.5f, 0.02f);
	// Had the thrust reached its ceiling, the rises would be cut short and the ratios would prove
	// nothing.
	EXPECT_LT(thrust(), 0.9f) << "still rising";
}

TEST_F(McAttControlTest, BadOrOldSetpointsKeepTheLastGoodOne)
{
	publishMode(false, true);
	publishAttitudeSetpoint(Quatf(Eulerf(0.2f, 0.f, 0.f)), -0.6f);
	tick();
	// The attitude stays level in all later samples, so the same kept setpoint must give the same
	// roll rate each time.
	const auto good = mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint));
	EXPECT_GT(good.roll, 0.f);
	EXPECT_FLOAT_EQ(good.thrust_body[2], -0.6f);

	const float nan = NAN;
	// A zero-length quaternion cannot be normalised, and NaN or infinity would spread into the
	// rates. Each comes with a thrust of -0.9, so taking over even the thrust of a refused
	// setpoint would be noticed.
	const Quatf bad[] = {Quatf(0.f, 0.f, 0.f, 0.f), Quatf(nan, 0.f, 0.f, 0.f), Quatf(INFINITY, 0.f, 0.f, 0.f)};

	for (const Quatf &q : bad) {
		publishAttitudeSetpoint(q, -0.9f);
		tick();
		const auto out = mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint));
		EXPECT_FLOAT_EQ(out.roll, good.roll);
		EXPECT_FLOAT_EQ(out.thrust_body[2], -0.6f);
	}

	// Here the attitude is valid and just the thrust is not; the message must be refused as a
	// whole.
	publishAttitudeSetpoint(Quatf(), NAN);
	tick();
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint)).thrust_body[2], -0.6f);
}

TEST_F(McAttControlTest, AutotuneExcitationIsAddedOnlyWhileFreshAndExciting)
{
	publishMode(false, true);
	// Setpoint and attitude are both level, so the roll rate setpoint is 0 and whatever appears on
	// it is the excitation.
	publishAttitudeSetpoint(Quatf(), -0.5f);
	vIDI::Publication<autotune_attitude_control_status_s> at_pub{ORB_ID(autotune_attitude_control_status)};
	struct Case {
		uint8_t state;
		hrt_abstime age_us;
		float added;
	};
	// Every case publishes the same 0.3 rad/s; state and age alone decide whether it is added. The
	// pause state shows that a nonzero value is not enough.
	const Case cases[] = {
		{autotune_attitude_control_status_s::STATE_ROLL, 0, 0.3f},
		{autotune_attitude_control_status_s::STATE_TEST, 0, 0.3f},
		{autotune_attitude_control_status_s::STATE_ROLL_PAUSE, 0, 0.f},
		{autotune_attitude_control_status_s::STATE_ROLL, 1500000, 0.f},
	};

	for (const Case &c : cases) {
		autotune_attitude_control_status_s status{};
		status.state = c.state;
		status.rate_sp[0] = 0.3f;
		status.timestamp = hrt_absolute_time();
		at_pub.publish(status);
		// The message is aged by waiting after its publication; 1.5 s is too old.
		kav_usleep(c.age_us);
		tick();
		EXPECT_NEAR(mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint)).roll, c.added, 1e-6f) << int(c.state);
	}
}

TEST_F(McAttControlTest, CommandsAndVtolTopic)
{
	std::string out = param_test::capture([] { att({"status"}); att({"bogus"}); });
	EXPECT_NE(out.find("mc_att_control: cycle"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	// The module is started again because the vtol argument is read at start; TearDown stops this
	// second instance.
	param_test::capture([] { EXPECT_EQ(att({"stop"}), 0); EXPECT_EQ(att({"start", "vtol"}), 0); });
	vIDI::Subscription virtual_sub{ORB_ID(mc_virtual_attitude_setpoint)};
	publishMode(true);
	publishSticks(0.f, 0.f, 0.f, 0.f);
	tick();
	// With the vtol argument the stick setpoint goes out on the virtual topic.
	EXPECT_TRUE(virtual_sub.updated());
}
