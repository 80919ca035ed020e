// fw_rate_control: the airspeed scaling of the PID and feed-forward, the trim schedule, acro and
// manual sticks, the integrator at a VTOL's gyro rate, bad input, flaps and spoilers, commands.

#include <gtest/gtest.h>

#include "FixedwingRateControl.hpp"

#include <module_command.hpp>
#include <fixed_wing_inputs.hpp>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <string>
#include <vector>

// Drives the fixed-wing rate controller through its shell command and its topics, and checks the
// torque, thrust and integrator values it publishes. The fixture starts and stops the module for
// each test; the helpers write setpoints and airspeed through the shared g_pubs, and tick() hands
// over the gyro sample that makes the controller run. Parameters are set before start(), since
// they are written without a notification. A setpoint has to be published before the tick that is
// to use it, and results are read after that tick.
extern "C" int fw_rate_control_main(int argc, char *argv[]);

namespace
{

constexpr float kDeg = 0.017453292f;

struct TestPublications {
	fw_test::FixedWingInputs inputs;
	vIDI::Publication<vehicle_rates_setpoint_s> rates_sp{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Publication<vehicle_angular_velocity_s> gyro{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<airspeed_validated_s> airspeed{ORB_ID(airspeed_validated)};
};

// Owned by the fixture: SetUp() creates it and TearDown() deletes it, so the publish helpers and
// tick() may be called only inside a FwRateControlTest.
TestPublications *g_pubs = nullptr;

int run(std::vector<std::string> args)
{
	return mc_model::runCommand(fw_rate_control_main, "fw_rate_control", args);
}

// The value goes to the store through an untyped pointer, so the overload has to match the
// parameter's declared type. A float 6 given to an integer parameter would be stored as its bit
// pattern, not as 6; this is why integer arguments are written as int32_t.
void set_param(const char *name, float value)
{
	param_set_no_notification(param_find(name), &value);
}

void set_param(const char *name, int32_t value)
{
	param_set_no_notification(param_find(name), &value);
}

void publishAirspeed(float v)
{
	airspeed_validated_s a{};
	a.calibrated_airspeed_m_s = v;
	a.timestamp = hrt_absolute_time();
	g_pubs->airspeed.publish(a);
}

void publishRates(float roll, float pitch, float yaw, float thrust, bool reset_integral = false)
{
	vehicle_rates_setpoint_s sp{};
	sp.roll = roll;
	sp.pitch = pitch;
	sp.yaw = yaw;
	sp.thrust_body[0] = thrust;
	sp.reset_integral = reset_integral;
	sp.timestamp = hrt_absolute_time();
	g_pubs->rates_sp.publish(sp);
}

// One gyro sample at rest every interval; the controller runs once.
void tick(uint32_t interval_us = 1250)
{
	// The measured rates stay zero, so the rate error equals the setpoint and the expected torques
	// follow from the gains alone. Successive samples lie one sleep apart, which is the dt that
	// the integrator tests count on.
	vehicle_angular_velocity_s rates{};
	rates.timestamp_sample = hrt_absolute_time();
	rates.timestamp = rates.timestamp_sample;
	g_pubs->gyro.publish(rates);
	kav_usleep(interval_us);
}

vehicle_torque_setpoint_s torque() { return mc_model::latest<vehicle_torque_setpoint_s>(ORB_ID(vehicle_torque_setpoint)); }

} // namespace

class FwRateControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		g_pubs = new TestPublications();
	}

	// starts with the parameters as set, flying a plane at a rate-controlled mode
	void start(bool manual = false, bool attitude = true)
	{
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
		g_pubs->inputs.publishStatus();
		g_pubs->inputs.publishLanded(false);
		g_pubs->inputs.publishMode(true, manual, false, attitude, true);
	}

	void TearDown() override
	{
		// The module is stopped before the parameters are reset and the publications deleted, so
		// it never runs on half-dismantled inputs. Some tests have already stopped it by then, so
		// the result is not checked.
		param_test::capture([] { run({"stop"}); });
		param_test::reset_store();
		delete g_pubs;
		g_pubs = nullptr;
	}
};

TEST(FwTrimSchedule, IncrementsOverAirspeed)
{
	struct Case {
		float v, increment;
	};
	// min 10, trim 15, max 20; increments -0.1 at min, 0.2 at max
	const Case cases[] = {{5.f, -0.1f}, {10.f, -0.1f}, {12.5f, -0.05f}, {15.f, 0.f}, {17.5f, 0.1f}, {20.f, 0.2f},
		{30.f, 0.2f}};

	// Between the three speeds the increment is linear: 12.5 is halfway from 10 to 15 and gives
	// half of -0.1, while 17.5 gives half of 0.2. Below the minimum and above the maximum it holds
	// the end value.
	for (const Case &c : cases) {
		EXPECT_NEAR(fw_trim_increment(c.v, 10.f, 15.f, 20.f, -0.1f, 0.2f), c.increment, 1e-6f) << c.v;
	}
}

TEST_F(FwRateControlTest, PidActsWithTheSquareOfTheAirspeedScaleAndTheFeedForwardWithIt)
{
	struct Case {
		float p, ff, airspeed, torque;
	};
	// trim airspeed 15: at 30 m/s the scale is 0.5, at 7.5 it is 2
	const Case cases[] = {
		{0.1f, 0.f, 15.f, 0.1f}, {0.1f, 0.f, 30.f, 0.025f}, {0.1f, 0.f, 7.5f, 0.4f},
		{0.f, 0.2f, 15.f, 0.2f}, {0.f, 0.2f, 30.f, 0.1f},
	};

	// With an error of 1 rad/s the torque is P x scale² + FF x scale, where scale is 15 /
	// airspeed. At 30 m/s a P of 0.1 gives 0.1 x 0.25 = 0.025, and an FF of 0.2 gives 0.2 x 0.5 =
	// 0.1. Both gains are written in each case because the parameters are not reset between cases.
	for (const Case &c : cases) {
		set_param("FW_RR_P", c.p);
		set_param("FW_RR_FF", c.ff);
		set_param("FW_RR_I", 0.f);
		set_param("FW_GC_EN", int32_t(0));
		start();
		publishAirspeed(c.airspeed);

		// 8000 ticks of 1.25 ms are 10 s, ten time constants of the filter. The airspeed is
		// repeated every 400 ticks, or 0.5 s, so that it stays recent.
		for (int i = 0; i < 8000; i++) {   // the airspeed filter (1 s) settles
			if (i % 400 == 0) { publishAirspeed(c.airspeed); }

			publishRates(1.f, 0.f, 0.f, 0.5f);
			tick();
		}

		EXPECT_NEAR(torque().xyz[0], c.torque, 2e-3f) << c.p << " " << c.ff << " " << c.airspeed;
		EXPECT_NEAR(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[0], 0.5f, 1e-6f);
		param_test::capture([] { run({"stop"}); });
	}
}

TEST_F(FwRateControlTest, TheIntegratorSeesTheDtOfA800HzGyro)
{
	set_param("FW_RR_I", 0.1f);
	start();
	publishAirspeed(15.f);
	publishRates(0.1f, 0.f, 0.f, 0.f);
	tick();
	// The first tick sets the starting point, so the difference taken below covers exactly 400
	// intervals and leaves out the unknown dt of the first cycle.
	const float before = mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ;

	for (int i = 0; i < 400; i++) { tick(1250); }

	// 0.1 x 0.1 rad/s x 400 x 1.25 ms; with a 2 ms floor it would be 0.008
	EXPECT_NEAR(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ - before, 0.005f, 1e-5f);
}

TEST_F(FwRateControlTest, AResetRequestTakesEffectACycleAfterItArrives)
{
	set_param("FW_RR_I", 0.1f);
	start();
	publishRates(1.f, 0.f, 0.f, 0.f);

	for (int i = 0; i < 100; i++) { tick(); }

	const float before = mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ;
	// 100 ticks x 1.25 ms x 0.1 x 1 rad/s is 0.0125, enough to tell a later reset from an
	// integrator that never ran.
	ASSERT_GT(before, 0.01f);
	publishRates(1.f, 0.f, 0.f, 0.f, true);
	tick();
	// In the first cycle after the request the integral still grows by one step; the second cycle
	// clears it. One step is 0.000125, so the 0.001 limit leaves room for integration after the
	// reset.
	EXPECT_GT(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, before);
	tick();
	EXPECT_LT(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, 0.001f);
}

TEST_F(FwRateControlTest, ALaunchLockKeepsTheIntegralsAtZeroWhileItsStatusIsFresh)
{
	set_param("FW_RR_I", 0.1f);
	start();
	vIDI::Publication<launch_detection_status_s> launch_pub{ORB_ID(launch_detection_status)};
	launch_detection_status_s launch{};
	launch.selected_control_surface_disarmed = true;
	publishRates(1.f, 0.f, 0.f, 0.f);

	// Without the lock these 40 ticks would add up to 0.005, well above the 0.001 limit checked
	// below.
	for (int i = 0; i < 40; i++) {   // 50 ms of fresh status
		launch.timestamp = hrt_absolute_time();
		launch_pub.publish(launch);
		tick();
	}

	EXPECT_LT(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, 0.001f) << "reset each cycle";

	// the status stops: 100 ms on, the integrator runs
	for (int i = 0; i < 200; i++) { tick(); }

	EXPECT_GT(mc_model::latest<rate_ctrl_status_s>(ORB_ID(rate_ctrl_status)).rollspeed_integ, 0.01f);
}

TEST_F(FwRateControlTest, NonFiniteSetpointsGiveTheTrimsAndNoThrust)
{
	set_param("TRIM_PITCH", 0.05f);
	start();

	for (int i = 0; i < 8000; i++) {   // the airspeed filter (1 s) settles on the trim airspeed
		if (i % 400 == 0) { publishAirspeed(15.f); }

		tick();
	}

	// The bad roll and pitch rates must not reach the torque: roll falls back to its zero trim and
	// pitch to TRIM_PITCH. The NaN thrust becomes 0.
	publishRates(NAN, INFINITY, 0.f, NAN);
	tick();
	const vehicle_torque_setpoint_s t = torque();
	EXPECT_FLOAT_EQ(t.xyz[0], 0.f);
	EXPECT_NEAR(t.xyz[1], 0.05f, 1e-4f);
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[0], 0.f);
	// a NaN airspeed is no measurement: the trim airspeed's scale 1
	publishAirspeed(NAN);
	publishRates(0.f, 0.f, 0.f, 0.3f);
	tick();

	for (float v : torque().xyz) { EXPECT_TRUE(std::isfinite(v)); }
}

TEST_F(FwRateControlTest, AcroSticksGiveRatesAndDirectManualGivesTorque)
{
	start(true, false);
	// The sticks are roll, pitch, yaw and throttle. The pitch stick is inverted, so -0.5 asks for
	// +45 deg/s, and throttle -1..1 maps to thrust 0..1, so 0 gives 0.5.
	g_pubs->inputs.publishSticks({1.f, -0.5f, 0.5f, 0.f});
	tick();
	const auto sp = mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint));
	EXPECT_NEAR(sp.roll, 90.f * kDeg, 1e-4f);
	EXPECT_NEAR(sp.pitch, 0.5f * 90.f * kDeg, 1e-4f);
	EXPECT_NEAR(sp.yaw, 0.5f * 45.f * kDeg, 1e-4f);
	EXPECT_FLOAT_EQ(sp.thrust_body[0], 0.5f);
	// without acro yaw control the yaw stick drives the yaw torque
	EXPECT_NEAR(torque().xyz[2], 0.5f, 1e-6f);

	// direct manual: no rate loop
	g_pubs->inputs.publishMode(true, true, false, false, false);
	// The yaw stick of -2 lies outside the stick range and has to come out limited to -1.
	g_pubs->inputs.publishSticks({0.4f, 0.2f, -2.f, 1.f});
	tick();
	const vehicle_torque_setpoint_s t = torque();
	EXPECT_NEAR(t.xyz[0], 0.4f, 1e-6f);
	EXPECT_NEAR(t.xyz[1], -0.2f, 1e-6f);
	EXPECT_NEAR(t.xyz[2], -1.f, 1e-6f);
	EXPECT_FLOAT_EQ(mc_model::latest<vehicle_thrust_setpoint_s>(ORB_ID(vehicle_thrust_setpoint)).xyz[0], 1.f);
}

TEST_F(FwRateControlTest, FlapsAndSpoilersFromTheirManualSources)
{
	struct Case {
		int32_t flaps_source, spoilers_source;
		float flaps, spoilers;
	};
	// sticks: flaps channel 0.7, aux1 -0.3, aux5 0.6
	const Case cases[] = {{6, 1, 0.7f, 0.7f}, {1, 6, 0.f, 0.6f}, {5, 2, 0.6f, 0.f}, {0, 0, 0.f, 0.f}};

	for (const Case &c : cases) {
		set_param("FW_FLAPS_MAN", c.flaps_source);
		set_param("FW_SPOILERS_MAN", c.spoilers_source);
		start(true, false);
		g_pubs->inputs.publishSticks({0.f, 0.f, 0.f, 0.f, 0.7f, -0.3f, 0.6f});
		tick();
		EXPECT_FLOAT_EQ(mc_model::latest<normalized_unsigned_setpoint_s>(ORB_ID(flaps_setpoint)).normalized_setpoint, c.flaps)
				<< c.flaps_source;
		EXPECT_FLOAT_EQ(mc_model::latest<normalized_unsigned_setpoint_s>(ORB_ID(spoilers_setpoint)).normalized_setpoint,
				c.spoilers) << c.spoilers_source;
		param_test::capture([] { run({"stop"}); });
	}
}

TEST_F(FwRateControlTest, AMulticopterGetsNothingAndCommandsWork)
{
	start();
	g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING);
	vIDI::Subscription torque_sub{ORB_ID(vehicle_torque_setpoint)};
	publishRates(1.f, 0.f, 0.f, 0.f);
	// This tick lets the module take in the new vehicle type. What it had published up to then is
	// drained, so the next tick shows whether it is still producing torque.
	tick();
	vehicle_torque_setpoint_s old;

	while (torque_sub.update(&old)) {}

	tick();
	EXPECT_FALSE(torque_sub.updated());

	std::string out = param_test::capture([] {
		EXPECT_EQ(run({"start"}), -1);
		EXPECT_EQ(run({"status"}), 0);
		run({"bogus"});
	});
	EXPECT_NE(out.find("fw_rate_control: cycle"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	param_test::capture([] { EXPECT_EQ(run({"stop"}), 0); });

	// Started with "vtol", the module publishes its torque on the virtual fixed-wing topic
	// instead, which is what the subscription below watches.
	param_test::capture([] { EXPECT_EQ(run({"start", "vtol"}), 0); });
	g_pubs->inputs.publishStatus();
	vIDI::Subscription virtual_sub{ORB_ID(vehicle_torque_setpoint_virtual_fw)};
	publishRates(0.f, 0.f, 0.f, 0.f);
	tick();
	EXPECT_TRUE(virtual_sub.updated());
}
