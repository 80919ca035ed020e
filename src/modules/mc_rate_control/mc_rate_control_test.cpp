// mc_rate_control: closed-loop rate responses on the rigid-body model, the integrator under a
// disturbance beyond the control authority, acro sticks, bad setpoints, battery scaling, commands.

#include <gtest/gtest.h>

#include "MulticopterRateControl.hpp"

#include <closed_loop.hpp>
#include <module_command.hpp>
#include <vehicle_inputs.hpp>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The header does not declare the command entry point, and the tests start and stop the module
// through it as the shell would.
extern "C" int mc_rate_control_main(int argc, char *argv[]);

namespace
{

// Publications of one test: a publication that is destroyed unadvertises its topic, so each test
// advertises its own.
struct TestPublications {
	mc_model::VehicleInputs inputs;
	vIDI::Publication<vehicle_rates_setpoint_s> rates_sp{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Publication<vehicle_angular_velocity_s> gyro{ORB_ID(vehicle_angular_velocity)};
};

// Valid from SetUp() to TearDown(). The helpers below use it without a null check, so they may be
// called only inside a running test.
TestPublications *g_pubs = nullptr;

// Returns the exit code of the command: 0 on success and -1 when starting a module that already
// runs.
int run(std::vector<std::string> args)
{
	return mc_model::runCommand(mc_rate_control_main, "mc_rate_control", args);
}

// The arguments are passed on in a different order from the one taken here, with a fixed false in
// the middle. Attitude off together with manual on selects the acro branch.
void publishControlMode(bool armed, bool attitude, bool manual = false, bool rates = true)
{
	g_pubs->inputs.publishMode(armed, manual, false, attitude, rates);
}

void publishLanded(bool landed)
{
	g_pubs->inputs.publishLanded(landed);
}

// Sets thrust on body z alone, where negative is upwards; roll, pitch and yaw are in rad/s.
void publishRates(float roll, float pitch, float yaw, float thrust_z)
{
	vIDI::Publication<vehicle_rates_setpoint_s> &pub = g_pubs->rates_sp;
	vehicle_rates_setpoint_s sp{};
	sp.roll = roll;
	sp.pitch = pitch;
	sp.yaw = yaw;
	sp.thrust_body[2] = thrust_z;
	sp.timestamp = hrt_absolute_time();
	pub.publish(sp);
}

} // namespace

// Each test gets a freshly started module, an armed vehicle in attitude mode and a land detector
// that says airborne.
class McRateControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The publications have to exist before the helpers below use them.
		g_pubs = new TestPublications();
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
		// The module assumes it is landed until told otherwise, and the integrator would stay
		// frozen without this message.
		publishLanded(false);
		publishControlMode(true, true);
	}

	void TearDown() override
	{
		// The module is stopped first, so it no longer runs while the parameters are reset and the
		// topics disappear.
		param_test::capture([] { run({"stop"}); });
		param_test::reset_store();
		delete g_pubs;
		g_pubs = nullptr;
	}

	// Step of one body rate from hover; returns the analysed response.
	mc_model::StepResponse rateStep(int axis, float step, double seconds)
	{
		mc_model::ClosedLoop loop;
		// The model starts with the same thrust that is commanded below, so the step in rate is
		// not mixed with a step in thrust.
		loop.model.setThrustState(-0.5);
		loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -10.0));
		float sp[3] {0.f, 0.f, 0.f};
		sp[axis] = step;
		// One message is enough, because the controller keeps the last setpoint for the whole run.
		publishRates(sp[0], sp[1], sp[2], -0.5f);
		std::vector<double> t;
		std::vector<double> y;
		loop.run(seconds, [&](double time) {
			t.push_back(time);
			y.push_back(loop.model.rates()(axis));
		});
		return mc_model::analyseStep(t, y, 0.0, step);
	}
};

TEST_F(McRateControlTest, RateStepsWithDefaultGains)
{
	struct Case {
		int axis;
		double overshoot;
		double settling;
	};
	// overshoot and time to 5 % estimated for the reference vehicle; a fault shows as far worse
	const Case cases[] = {{0, 0.08, 0.7}, {2, 0.14, 2.2}};

	for (const Case &c : cases) {
		const mc_model::StepResponse r = rateStep(c.axis, 1.f, 5.0);
		// The limits leave half as much again as the estimates: roll may overshoot by 0.12 and
		// take 1.05 s, yaw 0.21 and 3.3 s.
		EXPECT_LE(r.overshoot, 1.5 * c.overshoot) << "axis " << c.axis;
		EXPECT_LE(r.settling_time, 1.5 * c.settling) << "axis " << c.axis;
		// A settling time of zero would satisfy the upper limit without showing a response.
		EXPECT_GT(r.settling_time, 0.0);
		printf("axis %d: overshoot %.3f, time to 5%% %.3f s\n", c.axis, r.overshoot, r.settling_time);
		// A restart gives the next axis an empty integrator and yaw filter. The new instance
		// starts as landed, so the state is published again.
		run({"stop"});
		run({"start"});
		publishLanded(false);
		publishControlMode(true, true);
	}
}

// Pushes the roll axis with more torque than the vehicle can counter, then removes the push. The
// integrator must hold while saturated, and the rate must come back quickly afterwards.
TEST_F(McRateControlTest, DisturbanceBeyondAuthorityDoesNotWindTheIntegrator)
{
	mc_model::ClosedLoop loop;
	loop.model.setThrustState(-0.5);
	loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -10.0));
	publishRates(0.f, 0.f, 0.f, -0.5f);
	vIDI::Subscription status_sub{ORB_ID(rate_ctrl_status)};
	loop.run(0.5);
	loop.model.setDisturbance(Eigen::Vector3d(1.5, 0.0, 0.0));
	rate_ctrl_status_s status{};
	float integ_min = 0.f;
	// NAN marks that no saturated step has been seen, so the first one has nothing to be compared
	// with.
	float integ_while_saturated = NAN;
	bool integ_moved_down = false;
	double peak = 0.0;
	loop.run(2.0, [&](double) {
		// Reads until the topic is empty, which leaves the newest status for the comparison below.
		while (status_sub.update(&status)) {
			integ_min = std::min(integ_min, status.rollspeed_integ);
		}

		// The disturbance is positive, so the controller asks for negative roll torque, and a
		// negative remainder means it gets less than it asks for. In that state the integral may
		// not fall below its value at the previous saturated step; 1e-6 absorbs rounding.
		if (loop.model.unallocatedTorque()(0) < 0.0) {
			if (std::isfinite(integ_while_saturated) && status.rollspeed_integ < integ_while_saturated - 1e-6f) {
				integ_moved_down = true;
			}

			integ_while_saturated = status.rollspeed_integ;
		}

		peak = std::max(peak, std::abs(loop.model.rates()(0)));
	});
	EXPECT_FALSE(integ_moved_down) << "the roll integrator kept winding against the saturation";
	// Without this the test could pass with a disturbance the controller simply rejects, and
	// saturation would not have been exercised.
	EXPECT_GT(peak, 10.0) << "the disturbance must exceed the authority";
	loop.model.setDisturbance(Eigen::Vector3d::Zero());
	double worst_after = 0.0;
	loop.run(3.0, [&](double t) {
		// The loop time runs on across the calls: 0.5 s and 2.0 s have passed when the disturbance
		// ends, so the check starts at 3.5 s, one second later.
		if (t > 2.5 + 1.0) {
			worst_after = std::max(worst_after, std::abs(loop.model.rates()(0)));
		}
	});
	printf("peak %.1f rad/s, integ min %.3f, worst 1 s after %.3f\n", peak, integ_min, worst_after);
	// The limit follows the peak actually reached: after 12 rad/s the rate may be at most 0.6
	// rad/s.
	EXPECT_LT(worst_after, 0.05 * peak);
}

namespace
{

// One gyro sample at rest; the controller runs once.
void tick(float yaw_rate = 0.f)
{
	vIDI::Publication<vehicle_angular_velocity_s> &pub = g_pubs->gyro;
	vehicle_angular_velocity_s rates{};
	rates.xyz[2] = yaw_rate;
	// The controller derives its step from this sample time, so it has to advance between calls.
	rates.timestamp_sample = hrt_absolute_time();
	rates.timestamp = rates.timestamp_sample;
	pub.publish(rates);
	// Gives the module time to run and sets the spacing of the samples. The integral and control
	// energy tests count on steps of 1.25 ms.
	kav_usleep(1250);
}

} // namespace

TEST_F(McRateControlTest, AcroSticksGiveRatesAndThrust)
{
	// Manual on with attitude off leads the controller into its acro branch.
	publishControlMode(true, false, true);
	vIDI::Publication<manual_control_setpoint_s> manual_pub{ORB_ID(manual_control_setpoint)};
	struct Case {
		float roll, pitch, yaw, throttle;
		float rate_roll, rate_pitch, rate_yaw, thrust_z;
	};
	// Full stick is expected to give 100 deg/s, which is 1.745 rad/s.
	const float full = 100.f * 0.017453292f;
	// Throttle covers both ends and the middle. Pitch changes sign between stick and rate, and
	// half a yaw stick must give half the rate, so the expo defaults have to be linear at that
	// point.
	const Case cases[] = {
		{0.f, 0.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f},
		{1.f, 0.f, 0.f, 1.f, full, 0.f, 0.f, -1.f},
		{0.f, 1.f, -0.5f, 0.f, 0.f, -full, -0.5f * full, -0.5f},
	};

	for (const Case &c : cases) {
		manual_control_setpoint_s manual{};
		manual.valid = true;
		manual.roll = c.roll;
		manual.pitch = c.pitch;
		manual.yaw = c.yaw;
		manual.throttle = c.throttle;
		manual.timestamp = hrt_absolute_time();
		manual_pub.publish(manual);
		tick();
		const auto sp = mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint));
		EXPECT_NEAR(sp.roll, c.rate_roll, 1e-5f);
		EXPECT_NEAR(sp.pitch, c.rate_pitch, 1e-5f);
		EXPECT_NEAR(sp.yaw, c.rate_yaw, 1e-5f);
		EXPECT_FLOAT_EQ(sp.thrust_body[2], c.thrust_z);
		// Checks the output as well as the published rate setpoint, since both are filled from the
		// same stored thrust.
		EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[2], c.thrust_z);
	}
}

TEST_F(McRateControlTest, NonFiniteSetpointsNeverReachTheAllocator)
{
	// Gives the controller a good thrust to fall back on when the next one is NAN.
	publishRates(0.f, 0.f, 0.f, -0.4f);
	tick();
	// yaw NaN: hold the measured yaw rate (no yaw torque); thrust NaN: the last good thrust stays
	publishRates(0.f, 0.f, NAN, NAN);
	// The vehicle now turns at 1 rad/s. If the NAN were read as zero, the controller would brake
	// and the yaw torque would not be zero.
	tick(1.f);
	auto torque = mc_model::latest<vehicle_torque_setpoint_s>(ORB_ID(vehicle_torque_setpoint));
	auto thrust = mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint));
	EXPECT_FLOAT_EQ(thrust.xyz[2], -0.4f);
	EXPECT_NEAR(torque.xyz[2], 0.f, 1e-6f);

	// The rates are infinite but the thrust is finite, so the new thrust must be taken although
	// the rates are replaced.
	publishRates(INFINITY, -INFINITY, 0.f, -0.3f);
	tick();
	torque = mc_model::latest<vehicle_torque_setpoint_s>(ORB_ID(vehicle_torque_setpoint));
	thrust = mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint));

	for (float v : torque.xyz) { EXPECT_TRUE(std::isfinite(v)); }

	EXPECT_FLOAT_EQ(thrust.xyz[2], -0.3f);
}

TEST_F(McRateControlTest, DisarmedOrNoRateControlPublishesNoIntegral)
{
	publishRates(1.f, 0.f, 0.f, -0.5f);

	// 40 steps of 1.25 ms make 50 ms with a rate error of 1 rad/s, enough for an integral above
	// zero.
	for (int i = 0; i < 40; i++) { tick(); }

	EXPECT_GT(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, 0.f);
	publishControlMode(false, true);
	tick();
	// reset, then one step of this cycle
	EXPECT_NEAR(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, 0.2f * 1.f * 0.00125f, 1e-5f);

	// rates control off: nothing is published
	publishControlMode(true, true, false, false);
	vIDI::Subscription torque_sub{ORB_ID(vehicle_torque_setpoint)};
	vehicle_torque_setpoint_s old;

	// Empties the topic first, so that updated() can report nothing but a message from the tick
	// below.
	while (torque_sub.update(&old)) {}

	tick();
	EXPECT_FALSE(torque_sub.updated());
}

TEST_F(McRateControlTest, BatteryScaleAndControlEnergy)
{
	ASSERT_EQ(param_test::set_int("MC_BAT_SCALE_EN", 1), 0);
	kav_usleep(1100000);   // the parameter check runs at most once per second
	publishRates(0.f, 0.f, 0.f, -0.5f);
	tick();
	// The scale is zero until a battery has reported, and zero leaves the thrust as it is.
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[2], -0.5f)
			<< "no battery yet: unscaled";

	vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
	battery_status_s battery{};
	battery.connected = true;
	battery.scale = 1.2f;
	battery.timestamp = hrt_absolute_time();
	battery_pub.publish(battery);
	publishRates(0.f, 0.f, 0.f, -0.9f);
	tick();
	// -0.9 times 1.2 is -1.08, which the limit brings back to -1.
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[2], -1.f) << "clamped";

	publishRates(0.f, 0.f, 0.f, -0.5f);
	tick();
	// No new battery message was sent, so -0.6 also shows that the last scale is kept.
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[2], -0.6f);

	// control energy: published once more than 0.5 s of dt has accumulated
	vIDI::Subscription energy_sub{ORB_ID(actuator_controls_status_0)};
	actuator_controls_status_s energy{};

	// Reports from the ticks above are thrown away, so the indices recorded below belong to this
	// loop.
	while (energy_sub.update(&energy)) {}

	std::vector<int> published_at;

	// 1000 steps last 1.25 s, which is enough for two full periods of about half a second.
	for (int i = 0; i < 1000; i++) {
		tick();

		if (energy_sub.update(&energy)) { published_at.push_back(i); }
	}

	ASSERT_GE(published_at.size(), 2u);
	// 400 steps make exactly 0.5 s, which is not yet more than 0.5 s, so the 401st triggers the
	// report. The first report is no measure, because the sum had already begun before the loop.
	EXPECT_EQ(published_at[1] - published_at[0], 401) << "more than 0.5 s of 1.25 ms steps";
}

TEST_F(McRateControlTest, CommandsAndUsage)
{
	std::string out = param_test::capture([] {
		// SetUp() has started the module, so a second start must be refused.
		EXPECT_EQ(run({"start"}), -1);   // already running
		EXPECT_EQ(run({"status"}), 0);
	});
	EXPECT_NE(out.find("mc_rate_control: cycle"), std::string::npos) << out;
	out = param_test::capture([] { run({"bogus"}); });
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("VTOL mode"), std::string::npos) << out;
	param_test::capture([] { EXPECT_EQ(run({"stop"}), 0); });
	EXPECT_FALSE(ModuleBase::is_running(MulticopterRateControl::desc));

	// vtol: the virtual topics
	param_test::capture([] { EXPECT_EQ(run({"start", "vtol"}), 0); });
	// With vtol the torque must show up on the virtual topic after a single cycle.
	vIDI::Subscription virtual_sub{ORB_ID(vehicle_torque_setpoint_virtual_mc)};
	publishRates(0.f, 0.f, 0.f, -0.5f);
	tick();
	EXPECT_TRUE(virtual_sub.updated());
}

TEST_F(McRateControlTest, AllocatorSaturationStopsTheIntegratorUnlessAchieved)
{
	vIDI::Publication<control_allocator_status_s> allocator_pub{ORB_ID(control_allocator_status)};
	struct Case {
		bool achieved;
		float unallocated_roll;
		bool roll_integrates;
	};
	// Positive unallocated roll blocks a positive integral, unless the allocator says the setpoint
	// was achieved. Negative roll is the other direction and does not block it.
	const Case cases[] = {{false, 0.5f, false}, {true, 0.5f, true}, {false, -0.5f, true}};

	for (const Case &c : cases) {
		// Every case starts with a new instance, so neither an integral nor saturation flags carry
		// over.
		run({"stop"});
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
		publishControlMode(true, true);
		publishLanded(false);
		control_allocator_status_s status{};
		status.unallocated_torque[0] = c.unallocated_roll;
		status.torque_setpoint_achieved = c.achieved;
		status.timestamp = hrt_absolute_time();
		// Sent once for 20 cycles, so the flags have to last while no new report comes in.
		allocator_pub.publish(status);
		publishRates(1.f, 0.f, 0.f, -0.5f);

		for (int i = 0; i < 20; i++) { tick(); }

		const float integ = mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ;
		EXPECT_EQ(integ > 0.f, c.roll_integrates) << c.achieved << " " << c.unallocated_roll;
	}
}

// Compares the first yaw torque after start with the filter worked out by hand, and then with the
// filter switched off.
TEST_F(McRateControlTest, YawTorqueLowPassAndItsCutOffZero)
{
	struct Case {
		float cutoff_hz;
		float first_yaw_torque;
	};
	// first cycle after start: dt 20 ms; with 2 Hz alpha = 0.02 / (0.0796 + 0.02)
	const Case cases[] = {{2.f, 0.2f * 0.02f / (1.f / (2.f * 3.14159265f * 2.f) + 0.02f)}, {0.f, 0.2f}};

	for (const Case &c : cases) {
		run({"stop"});
		// The value is written while the module is stopped, so the constructor picks it up and no
		// change notice is needed.
		param_set_no_notification(param_find("MC_YAW_TQ_CUTOFF"), &c.cutoff_hz);
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
		publishControlMode(true, true);
		// While landed the integrator is held, which leaves the expected torque free of an
		// integral part.
		publishLanded(true);   // no integration
		publishRates(0.f, 0.f, 1.f, -0.5f);
		kav_usleep(30000);   // the first sample more than 20 ms after boot
		tick();
		EXPECT_NEAR(mc_model::latest<vehicle_torque_setpoint_s>(ORB_ID(vehicle_torque_setpoint)).xyz[2],
			    c.first_yaw_torque, 1e-4f) << c.cutoff_hz;
	}
}
