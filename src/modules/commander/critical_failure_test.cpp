// The commander with its own failure detector, checks and failsafe, fed a scripted roll: 65 deg for 0.2 s
// leaves fd_roll clear, for 0.4 s sets it and fails the checks; armed, the critical failure disarms within
// 3 s + COM_SPOOLUP_TIME of arming; later, with the flight-termination breaker released, it terminates
// and sends the parachute command.

#include <gtest/gtest.h>

#include "commander_shell_test_helper.h"
#include "commander_inputs_test_helper.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/system_power.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

#include <math.h>

#include <string>
#include <vector>

using vs = vehicle_status_s;

using commander_test::Inputs;
using commander_test::latest;

TEST(CriticalFailure, ScriptedRollDisarmsThenTerminates)
{
	param_test::start();
	const std::string out = param_test::capture([] {
		commander_test::setCalibratedImuOnly();
		Inputs in;
		vIDI::Subscription commands{ORB_ID(vehicle_command)};
		ASSERT_EQ(commander({"start"}), 0);
		in.run(1500000);
		ASSERT_EQ(commander({"mode", "stabilized"}), 0);
		in.run(100000);

		// 65 deg beyond FD_FAIL_R 60 for 0.2 s, within FD_FAIL_R_TTRI 0.3 s: nothing
		in.run(200000, 65.f);
		EXPECT_FALSE(latest<failure_detector_status_s>(ORB_ID(failure_detector_status)).fd_roll);
		in.run(100000);
		EXPECT_FALSE(latest<failure_detector_status_s>(ORB_ID(failure_detector_status)).fd_roll);

		// for 0.4 s: set, and the checks fail arming
		in.run(400000, 65.f);
		EXPECT_TRUE(latest<failure_detector_status_s>(ORB_ID(failure_detector_status)).fd_roll);
		commander({"check"});
		in.run(50000, 65.f);
		EXPECT_TRUE(in.sawText("Preflight Fail: Attitude failure (roll)"));
		commander({"arm"});
		in.run(50000, 65.f);
		EXPECT_NE(latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state, vs::ARMING_STATE_ARMED);

		// level again it arms; rolled 1 s after arming it disarms within 3 s + COM_SPOOLUP_TIME
		in.run(200000);
		EXPECT_FALSE(latest<failure_detector_status_s>(ORB_ID(failure_detector_status)).fd_roll);
		ASSERT_EQ(commander({"arm"}), 0);
		const hrt_abstime armed_at = hrt_absolute_time();
		in.run(1000000);
		ASSERT_EQ(latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state, vs::ARMING_STATE_ARMED);

		while (latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state == vs::ARMING_STATE_ARMED
		       && hrt_absolute_time() - armed_at < 6000000) {
			in.run(10000, 65.f);
		}

		EXPECT_EQ(latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state, vs::ARMING_STATE_DISARMED);
		EXPECT_LT(hrt_absolute_time() - armed_at, 4000000u);
		in.run(50000);
		EXPECT_TRUE(in.sawText("Disarmed by failsafe\t"));

		// with the breaker engaged (its default) a late critical failure only warns
		in.run(500000);
		ASSERT_EQ(commander({"arm"}), 0);
		in.run(5000000);
		in.run(600000, 65.f);
		EXPECT_EQ(latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state, vs::ARMING_STATE_ARMED);
		EXPECT_NE(latest<vehicle_status_s>(ORB_ID(vehicle_status)).nav_state, vs::NAVIGATION_STATE_TERMINATION);
		in.run(200000);
		ASSERT_EQ(commander({"disarm", "-f"}), 0);
		in.run(100000);

		// released, 5 s after arming it terminates and sends the parachute command (208)
		param_test::set_int("CBRK_FLIGHTTERM", 0);
		in.run(1200000);   // parameters are re-read at most once a second
		ASSERT_EQ(commander({"arm"}), 0);
		in.run(5000000);
		vehicle_command_s cmd;

		while (commands.update(&cmd)) {}

		in.run(600000, 65.f);
		const vehicle_status_s status = latest<vehicle_status_s>(ORB_ID(vehicle_status));
		EXPECT_EQ(status.nav_state, vs::NAVIGATION_STATE_TERMINATION);
		EXPECT_TRUE(latest<actuator_armed_s>(ORB_ID(actuator_armed)).termination);
		bool parachute = false;

		while (commands.update(&cmd)) {
			parachute |= cmd.command == vehicle_command_s::VEHICLE_CMD_DO_PARACHUTE && lroundf(cmd.param1) == 2
				     && cmd.target_component == 161;
		}

		EXPECT_TRUE(parachute);
		EXPECT_TRUE(in.sawText("Failsafe activated\t"));
		commander({"stop"});
	});
	EXPECT_NE(out.find("Preflight Fail: Attitude failure (roll)"), std::string::npos);

	if (HasFailure()) {
		ADD_FAILURE() << "console:\n" << out;
	}
}
