// The failure detector over time: roll beyond the limit for 0.2 s and 0.4 s, altitude loss below the
// setpoint, the external trigger's pulse range, and motor failure injection with its answers.

#include <gtest/gtest.h>

#include "FailureDetector.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <matrix/math.hpp>
#include <vidi/topics/pwm_input.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>

class FailureDetectorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		param_test::reset_store();
		_mode.flag_control_attitude_enabled = true;
		_mode.flag_control_altitude_enabled = true;
		_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	}

	// Runs 10 ms cycles for the given time, publishing first what `each` gives.
	template<typename F>
	void runFor(FailureDetector &fd, double seconds, F each)
	{
		for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
			each();
			fd.update(_status, _mode);
			kav_usleep(10000);
		}
	}

	void attitude(float roll)
	{
		vehicle_attitude_s att{};
		matrix::Quatf(matrix::Eulerf(roll, 0.f, 0.f)).copyTo(att.q);
		att.timestamp = hrt_absolute_time();
		_att.publish(att);
	}

	vehicle_status_s _status{};
	vehicle_control_mode_s _mode{};
	vIDI::Publication<vehicle_attitude_s> _att{ORB_ID(vehicle_attitude)};
};

TEST_F(FailureDetectorTest, RollBeyondTheLimitForItsTriggerTime)
{
	const float roll = 65.f * float(M_PI) / 180.f;
	struct Case {
		double seconds;
		bool fails;
	};

	for (const Case &c : {Case{0.2, false}, Case{0.4, true}}) {
		FailureDetector fd{nullptr};
		runFor(fd, c.seconds, [&] { attitude(roll); });
		EXPECT_EQ(fd.getStatus().roll, c.fails) << c.seconds;
		EXPECT_FALSE(fd.getStatus().pitch);
		runFor(fd, 0.4, [&] { attitude(0.f); });
		EXPECT_FALSE(fd.getStatus().roll);
	}

	FailureDetector off{nullptr};
	_mode.flag_control_attitude_enabled = false;   // without attitude control nothing is judged
	runFor(off, 0.5, [&] { attitude(roll); });
	EXPECT_FALSE(off.getStatus().roll);
}

TEST_F(FailureDetectorTest, AltitudeLossBelowTheSetpoint)
{
	param_test::set_float("FD_ALT_LOSS", 3.f);
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_local_position_setpoint_s> sp_pub{ORB_ID(vehicle_local_position_setpoint)};
	FailureDetector fd{nullptr};
	float z = -10.f;   // hovering at 10 m, setpoint there
	auto publish = [&](float setpoint_z) {
		vehicle_local_position_s lpos{};
		lpos.z = z;
		lpos.timestamp = hrt_absolute_time();
		lpos_pub.publish(lpos);
		vehicle_local_position_setpoint_s sp{};
		sp.z = setpoint_z;
		sp_pub.publish(sp);
	};

	runFor(fd, 1.0, [&] { z -= 0.05f; publish(-20.f); });   // climbing to a higher setpoint
	EXPECT_FALSE(fd.getStatus().alt);

	z = -10.f;
	runFor(fd, 1.0, [&] { z += 0.02f; publish(-10.f); });   // 2 m below: not yet
	EXPECT_FALSE(fd.getStatus().alt);
	runFor(fd, 0.6, [&] { z += 0.05f; publish(-10.f); });   // 5 m below, above 3 m for less than 1 s
	EXPECT_FALSE(fd.getStatus().alt);
	runFor(fd, 0.6, [&] { publish(-10.f); });
	EXPECT_TRUE(fd.getStatus().alt);
}

TEST_F(FailureDetectorTest, ExternalTriggerPulseRange)
{
	param_test::set_int("FD_EXT_ATS_EN", 1);
	vIDI::Publication<pwm_input_s> pub{ORB_ID(pwm_input)};

	for (uint32_t width : {1800u, 3000u, 1950u}) {
		FailureDetector fd{nullptr};
		runFor(fd, 0.3, [&] {
			pwm_input_s p{};
			p.pulse_width = width;
			p.timestamp = hrt_absolute_time();
			pub.publish(p);
		});
		EXPECT_EQ(fd.getStatus().ext, width == 1950u) << width;
	}
}

TEST_F(FailureDetectorTest, MotorFailureInjection)
{
	vIDI::Publication<vehicle_command_s> commands{ORB_ID(vehicle_command)};
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	vIDI::Subscription status_sub{ORB_ID(failure_detector_status)};
	auto inject = [&](FailureDetector &fd, float unit, float type, float instance) {
		vehicle_command_s cmd{};
		cmd.command = FailureInjector::kCommandInjectFailure;
		cmd.param1 = unit;
		cmd.param2 = type;
		cmd.param3 = instance;
		cmd.source_system = 255;
		cmd.timestamp = hrt_absolute_time();
		commands.publish(cmd);
		fd.update(_status, _mode);
	};
	auto answer = [&]() -> int {
		vehicle_command_ack_s ack;
		int result = -1;

		while (acks.update(&ack)) {
			result = ack.result;
		}

		return result;
	};

	{
		FailureDetector disabled{nullptr};
		answer();
		inject(disabled, 101, 1, 2);
		EXPECT_EQ(answer(), -1) << "no answer while SYS_FAILURE_EN is 0";
		EXPECT_EQ(disabled.injector().motorStopMask(), 0u);
	}

	param_test::set_int("SYS_FAILURE_EN", 1);
	FailureDetector fd{nullptr};
	std::string out = param_test::capture([&] { inject(fd, 101, 1, 2); });
	EXPECT_NE(out.find("CMD_INJECT_FAILURE, motor 2 off"), std::string::npos) << out;
	EXPECT_NE(out.find("failure_detector"), std::string::npos) << out;
	EXPECT_EQ(answer(), vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(fd.injector().motorStopMask(), 0x2u);
	fd.publishStatus(false, 0);
	failure_detector_status_s s{};
	ASSERT_TRUE(status_sub.update(&s));
	EXPECT_EQ(s.motor_stop_mask, 0x2);

	inject(fd, 101, 2, 3);
	inject(fd, 101, 4, 4);
	EXPECT_EQ(fd.injector().escTelemetryBlockedMask(), 0x4u);
	EXPECT_EQ(fd.injector().escTelemetryWrongMask(), 0x8u);
	inject(fd, 101, 1, 0);
	EXPECT_EQ(fd.injector().motorStopMask(), 0xFFFu) << "instance 0: all twelve";
	inject(fd, 101, 0, 0);
	EXPECT_EQ(fd.injector().motorStopMask() | fd.injector().escTelemetryBlockedMask() | fd.injector().escTelemetryWrongMask(), 0u);
	answer();

	inject(fd, 101, 3, 1);   // an unknown type
	EXPECT_EQ(answer(), vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
	inject(fd, 101, 1, 13);  // no such motor
	EXPECT_EQ(answer(), vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
	inject(fd, 100, 1, 1);   // another unit: left to its owner
	EXPECT_EQ(answer(), -1);
}
