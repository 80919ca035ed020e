// fw_att_control as a module: the stabilized setpoint from the sticks, the rate setpoint with its
// limits and the yaw stick, and what it leaves alone (a non-finite setpoint, a multicopter).

#include <gtest/gtest.h>

#include "FixedwingAttitudeControl.hpp"

#include <module_command.hpp>
#include <fixed_wing_inputs.hpp>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <string>
#include <vector>

extern "C" int fw_att_control_main(int argc, char *argv[]);

namespace
{

constexpr float kDeg = 0.017453292f;

struct TestPublications {
	fw_test::FixedWingInputs inputs;
	vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_attitude_setpoint_s> attitude_sp{ORB_ID(vehicle_attitude_setpoint)};
};

TestPublications *g_pubs = nullptr;

int run(std::vector<std::string> args)
{
	return mc_model::runCommand(fw_att_control_main, "fw_att_control", args);
}

void publishSetpoint(const matrix::Quatf &q, float thrust)
{
	vehicle_attitude_setpoint_s sp{};
	q.copyTo(sp.q_d);
	sp.thrust_body[0] = thrust;
	sp.timestamp = hrt_absolute_time();
	g_pubs->attitude_sp.publish(sp);
}

// One attitude sample; the controller runs once.
void tick(const matrix::Quatf &q = matrix::Quatf())
{
	vehicle_attitude_s att{};
	q.copyTo(att.q);
	att.timestamp_sample = hrt_absolute_time();
	att.timestamp = att.timestamp_sample;
	g_pubs->attitude.publish(att);
	kav_usleep(4000);
}

vehicle_rates_setpoint_s rates() { return mc_model::latest<vehicle_rates_setpoint_s>(ORB_ID(vehicle_rates_setpoint)); }

} // namespace

class FwAttControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		g_pubs = new TestPublications();
		param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
		g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_FIXED_WING);
		g_pubs->inputs.publishLanded(false);
	}

	void TearDown() override
	{
		param_test::capture([] { run({"stop"}); });
		param_test::reset_store();
		delete g_pubs;
		g_pubs = nullptr;
	}
};

TEST_F(FwAttControlTest, StabilizedSticksBankAndPitchAtTheirLimitsWithThePresentHeading)
{
	g_pubs->inputs.publishMode(true, true, false, true, true);
	const matrix::Quatf heading(matrix::Eulerf(0.f, 0.f, 1.f));
	g_pubs->inputs.publishSticks({0.5f, -1.f, 0.f, 0.2f});
	tick(heading);   // the first cycle takes the control mode
	tick(heading);
	const auto sp = mc_model::latest<vehicle_attitude_setpoint_s>(ORB_ID(vehicle_attitude_setpoint));
	const matrix::Eulerf e(matrix::Quatf(sp.q_d));
	EXPECT_NEAR(e.phi(), 22.5f * kDeg, 1e-4f);     // half of FW_MAN_R_MAX
	EXPECT_NEAR(e.theta(), 30.f * kDeg, 1e-4f);    // stick back: FW_MAN_P_MAX up
	EXPECT_NEAR(e.psi(), 1.f, 1e-4f);
	EXPECT_FLOAT_EQ(sp.thrust_body[0], 0.6f);
}

TEST_F(FwAttControlTest, RatesFromTheErrorWithTheTurnFeedForwardAndTheYawStickWithinItsLimit)
{
	param_test::capture([] { run({"stop"}); });
	const float yaw_rate_max = 35.f;
	param_set_no_notification(param_find("FW_Y_RMAX"), &yaw_rate_max);
	param_test::capture([] { ASSERT_EQ(run({"start"}), 0); });
	g_pubs->inputs.publishMode(true, false, false, true, true);
	// level, the setpoint banked 0.1 rad: roll rate 2 sin(0.05) / FW_R_TC
	publishSetpoint(matrix::Quatf(matrix::Eulerf(0.1f, 0.f, 0.f)), 0.5f);
	tick();
	EXPECT_NEAR(rates().roll, 2.f * std::sin(0.05f) / 0.4f, 1e-4f);
	EXPECT_NEAR(rates().yaw, 0.f, 1e-5f);
	EXPECT_FLOAT_EQ(rates().thrust_body[0], 0.5f);

	// banked 30 degrees at the trim airspeed (no measurement): g R21 / V in yaw
	const matrix::Quatf banked(matrix::Eulerf(30.f * kDeg, 0.f, 0.f));
	publishSetpoint(banked, 0.5f);
	tick(banked);
	const float yaw_ff = 9.80665f * 2.f * std::sin(15.f * kDeg) * std::cos(15.f * kDeg) / 15.f;
	EXPECT_NEAR(rates().yaw, yaw_ff, 1e-4f);

	// the yaw stick's 30 deg/s on top never passes FW_Y_RMAX
	g_pubs->inputs.publishMode(true, true, false, true, true, false, true);
	g_pubs->inputs.publishSticks({0.f, 0.f, 1.f, 0.f});
	tick(banked);   // the sticks are taken in manual flight only: from the next cycle on
	tick(banked);
	EXPECT_NEAR(rates().yaw, yaw_rate_max * kDeg, 1e-4f);
}

TEST_F(FwAttControlTest, ATailsitterIsControlledInItsFixedWingFrame)
{
	// the hover's attitude pitched 90 degrees forward is level flight; pitched 60 degrees forward,
	// the nose is 30 degrees up: the level setpoint asks for nose down, in the body's rates
	vehicle_status_s status{};
	status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	status.is_vtol = true;
	status.is_vtol_tailsitter = true;
	status.timestamp = hrt_absolute_time();
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	status_pub.publish(status);
	g_pubs->inputs.publishMode(true, false, false, true, true);
	publishSetpoint(matrix::Quatf(), 0.5f);
	const matrix::Quatf level(matrix::Eulerf(0.f, -90.f * kDeg, 0.f));
	tick(level);
	tick(level);
	EXPECT_NEAR(rates().pitch, 0.f, 1e-4f);
	EXPECT_NEAR(rates().roll, 0.f, 1e-4f);
	EXPECT_NEAR(rates().yaw, 0.f, 1e-4f);

	const matrix::Quatf nose_up(matrix::Eulerf(0.f, -60.f * kDeg, 0.f));
	tick(nose_up);
	EXPECT_LT(rates().pitch, -0.5f);
	EXPECT_NEAR(rates().roll, 0.f, 1e-4f);
	EXPECT_NEAR(rates().yaw, 0.f, 1e-4f);
}

TEST_F(FwAttControlTest, TheAutotunersExcitationIsAddedAfterTheLimitsWhileItsStatusIsFresh)
{
	g_pubs->inputs.publishMode(true, false, false, true, true);
	vIDI::Publication<autotune_attitude_control_status_s> autotune_pub{ORB_ID(autotune_attitude_control_status)};
	// the setpoint far off: the roll rate at FW_R_RMAX (70 deg/s), the excitation on top
	publishSetpoint(matrix::Quatf(matrix::Eulerf(1.f, 0.f, 0.f)), 0.5f);
	autotune_attitude_control_status_s autotune{};
	autotune.state = autotune_attitude_control_status_s::STATE_ROLL;
	autotune.rate_sp[0] = 0.2f;
	autotune.timestamp = hrt_absolute_time();
	autotune_pub.publish(autotune);
	tick();
	tick();
	EXPECT_NEAR(rates().roll, 70.f * kDeg + 0.2f, 1e-4f);

	// a pause between axes excites nothing
	autotune.state = autotune_attitude_control_status_s::STATE_ROLL_PAUSE;
	autotune.timestamp = hrt_absolute_time();
	autotune_pub.publish(autotune);
	tick();
	EXPECT_NEAR(rates().roll, 70.f * kDeg, 1e-4f);

	// exciting, but the status more than 1 s old
	autotune.state = autotune_attitude_control_status_s::STATE_ROLL;
	autotune.timestamp = hrt_absolute_time();
	autotune_pub.publish(autotune);
	kav_usleep(1000000);
	tick();
	EXPECT_NEAR(rates().roll, 70.f * kDeg, 1e-4f);
}

TEST_F(FwAttControlTest, NoRatesForANonFiniteSetpointOrAMulticopter)
{
	g_pubs->inputs.publishMode(true, false, false, true, true);
	vIDI::Subscription rates_sub{ORB_ID(vehicle_rates_setpoint)};
	publishSetpoint(matrix::Quatf(NAN, 0.f, 0.f, 0.f), 0.5f);
	tick();
	EXPECT_FALSE(rates_sub.updated());

	publishSetpoint(matrix::Quatf(), 0.5f);
	tick();
	EXPECT_TRUE(rates_sub.updated());
	vehicle_rates_setpoint_s old;
	rates_sub.update(&old);
	g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING);
	tick();
	tick();
	EXPECT_FALSE(rates_sub.updated());
}

TEST_F(FwAttControlTest, CommandsAndUsage)
{
	std::string out = param_test::capture([] {
		EXPECT_EQ(run({"start"}), -1);
		EXPECT_EQ(run({"status"}), 0);
		run({"bogus"});
	});
	EXPECT_NE(out.find("fw_att_control: cycle"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("VTOL mode"), std::string::npos) << out;
	param_test::capture([] { EXPECT_EQ(run({"stop"}), 0); });

	// vtol: the stabilized setpoint on the virtual topic
	param_test::capture([] { EXPECT_EQ(run({"start", "vtol"}), 0); });
	g_pubs->inputs.publishStatus(vehicle_status_s::VEHICLE_TYPE_FIXED_WING);
	g_pubs->inputs.publishMode(true, true, false, true, true);
	vIDI::Subscription virtual_sub{ORB_ID(fw_virtual_attitude_setpoint)};
	g_pubs->inputs.publishSticks({0.f, 0.f, 0.f, 0.f});
	tick();
	tick();
	EXPECT_TRUE(virtual_sub.updated());
}
