// The failure detector over time: roll beyond the limit for 0.2 s and 0.4 s, altitude loss below the
// setpoint, the external trigger's pulse range, and motor failure injection with its answers; the
// attitude limits, the trigger's edges and the imbalanced-propeller metric on each side of their edges.

#include <gtest/gtest.h>

#include "FailureDetector.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <matrix/math.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/pwm_input.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>

// Gives each test a rotary-wing status with attitude and altitude control enabled. GoogleTest
// builds a new fixture object per test, so a test may change _mode or _status without affecting
// the next one.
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
		// Adding 0.5 rounds to the nearest whole cycle, so a product just below an integer does
		// not lose one: 0.35 s gives 35 cycles and 0.07 s gives 7.
		for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
			each();
			fd.update(_status, _mode);
			// The hold times are measured on the clock, so the loop has to let time pass. A cycle
			// takes at least 10 ms, so the cases need some distance from the trigger times.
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
	// 0.5 s is longer than the 0.4 s that raised the flag above, so a false result here comes from
	// the mode flag and not from a short hold.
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

	// 100 cycles of 0.05 m take z from -10 to -15 while the setpoint is -20. The vehicle is more
	// than 3 m below the setpoint the whole time, yet it loses no height, so the flag must stay
	// down.
	runFor(fd, 1.0, [&] { z -= 0.05f; publish(-20.f); });   // climbing to a higher setpoint
	EXPECT_FALSE(fd.getStatus().alt);

	z = -10.f;
	runFor(fd, 1.0, [&] { z += 0.02f; publish(-10.f); });   // 2 m below: not yet
	EXPECT_FALSE(fd.getStatus().alt);
	// z goes from -8 to -5 in 60 cycles and passes -7, the 3 m mark, after about 20, so the loss
	// has lasted some 0.4 s here; the next 0.6 s at a constant z complete the 1 s.
	runFor(fd, 0.6, [&] { z += 0.05f; publish(-10.f); });   // 5 m below, above 3 m for less than 1 s
	EXPECT_FALSE(fd.getStatus().alt);
	runFor(fd, 0.6, [&] { publish(-10.f); });
	EXPECT_TRUE(fd.getStatus().alt);
}

TEST_F(FailureDetectorTest, ExternalTriggerPulseRange)
{
	param_test::set_int("FD_EXT_ATS_EN", 1);
	vIDI::Publication<pwm_input_s> pub{ORB_ID(pwm_input)};

	// The flag must rise for 1950 only: 1800 is under the 1900 us trigger level and 3000 is the
	// first width past the valid range.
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
	// Drains the queued answers and returns the last result, or -1 if none arrived since the
	// previous call. Calling it without using the result discards old answers.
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
	// Both arguments are neutral, so the stop mask in the message can only come from the injector.
	fd.publishStatus(false, 0);
	failure_detector_status_s s{};
	ASSERT_TRUE(status_sub.update(&s));
	EXPECT_EQ(s.motor_stop_mask, 0x2);

	// Type 2 blocks the telemetry of motor 3, which is bit 2 (0x4), and type 4 marks that of motor
	// 4 as wrong, bit 3 (0x8).
	inject(fd, 101, 2, 3);
	inject(fd, 101, 4, 4);
	EXPECT_EQ(fd.injector().escTelemetryBlockedMask(), 0x4u);
	EXPECT_EQ(fd.injector().escTelemetryWrongMask(), 0x8u);
	inject(fd, 101, 1, 0);
	EXPECT_EQ(fd.injector().motorStopMask(), 0xFFFu) << "instance 0: all twelve";
	// Type 0 restores the motors and, with instance 0, clears all three masks; joining them with
	// OR lets one comparison check them together.
	inject(fd, 101, 0, 0);
	EXPECT_EQ(fd.injector().motorStopMask() | fd.injector().escTelemetryBlockedMask() | fd.injector().escTelemetryWrongMask(), 0u);
	// Discards the accepted answers so far, or a missing answer to the next command would show up
	// as an old one instead of -1.
	answer();

	inject(fd, 101, 3, 1);   // an unknown type
	EXPECT_EQ(answer(), vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
	inject(fd, 101, 1, 13);  // no such motor
	EXPECT_EQ(answer(), vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
	inject(fd, 100, 1, 1);   // another unit: left to its owner
	EXPECT_EQ(answer(), -1);
}

// Roll and pitch against FD_FAIL_R and FD_FAIL_P (60 deg) held for FD_FAIL_R_TTRI / FD_FAIL_P_TTRI (0.3 s);
// a limit of 0 disables its check.
TEST_F(FailureDetectorTest, AttitudeLimitsOnEachSideOfTheirEdges)
{
	struct Case {
		const char *name;
		float roll_deg, pitch_deg;
		double seconds;
		int32_t limit_r;
		float trigger_p;
		bool roll, pitch;
	};
	// The rows sit 2 degrees on each side of the 60 degree limit and 0.05 s on each side of the
	// 0.3 s hold time, with both signs of the angle.
	const Case cases[] = {
		{"roll 58 deg", 58.f, 0.f, 0.5, 60, 0.3f, false, false},
		{"roll 62 deg", 62.f, 0.f, 0.5, 60, 0.3f, true, false},
		{"roll -62 deg", -62.f, 0.f, 0.5, 60, 0.3f, true, false},
		{"pitch 58 deg", 0.f, 58.f, 0.5, 60, 0.3f, false, false},
		{"pitch 62 deg", 0.f, 62.f, 0.5, 60, 0.3f, false, true},
		{"pitch -62 deg for 0.25 s", 0.f, -62.f, 0.25, 60, 0.3f, false, false},
		{"pitch -62 deg for 0.35 s", 0.f, -62.f, 0.35, 60, 0.3f, false, true},
		{"pitch 62 deg for 0.35 s, FD_FAIL_P_TTRI 0.5", 0.f, 62.f, 0.35, 60, 0.5f, false, false},
		{"roll 62 deg, FD_FAIL_R 70", 62.f, 0.f, 0.5, 70, 0.3f, false, false},
		{"roll 80 deg, FD_FAIL_R 0", 80.f, 0.f, 0.5, 0, 0.3f, false, false},
	};

	for (const Case &c : cases) {
		// Both parameters are written for every row, so a 70 or 0.5 from one row does not carry
		// over into the next.
		param_test::set_int("FD_FAIL_R", c.limit_r);
		param_test::set_float("FD_FAIL_P_TTRI", c.trigger_p);
		FailureDetector fd{nullptr};
		runFor(fd, c.seconds, [&] {
			vehicle_attitude_s att{};
			// The yaw of 0.3 rad makes the quaternion mix axes, so roll and pitch have to come out
			// right whatever the heading.
			matrix::Quatf(matrix::Eulerf(c.roll_deg * float(M_PI) / 180.f, c.pitch_deg * float(M_PI) / 180.f, 0.3f)).copyTo(att.q);
			att.timestamp = hrt_absolute_time();
			_att.publish(att);
		});
		EXPECT_EQ(fd.getStatus().roll, c.roll) << c.name;
		EXPECT_EQ(fd.getStatus().pitch, c.pitch) << c.name;
	}
}

// The external trigger: FD_EXT_ATS_TRIG (1900 us) <= pulse < 3000 us, held for 100 ms.
TEST_F(FailureDetectorTest, ExternalTriggerEdgesAndHoldTime)
{
	param_test::set_int("FD_EXT_ATS_EN", 1);
	vIDI::Publication<pwm_input_s> pub{ORB_ID(pwm_input)};

	struct Case {
		uint32_t width;
		double seconds;
		bool fires;
	};

	// 1899 and 1900 show that the lower bound is inclusive, 2999 is the last valid width, and 70
	// ms and 150 ms lie on either side of the 100 ms hold.
	for (const Case &c : {Case{1899, 0.3, false}, Case{1900, 0.3, true}, Case{2999, 0.3, true}, Case{1950, 0.07, false},
			      Case{1950, 0.15, true}}) {
		FailureDetector fd{nullptr};
		runFor(fd, c.seconds, [&] {
			pwm_input_s p{};
			p.pulse_width = c.width;
			p.timestamp = hrt_absolute_time();
			pub.publish(p);
		});
		EXPECT_EQ(fd.getStatus().ext, c.fires) << c.width << " us for " << c.seconds << " s";
	}
}

// Imbalanced propeller: (sigma_x + sigma_y) / 2 - sigma_z of the selected accelerometer (found among the IMU
// status instances), low-passed with a 5 s time constant, above FD_IMB_PROP_THR (30).
TEST_F(FailureDetectorTest, ImbalancedPropellerMetricThroughItsFilter)
{
	vIDI::Publication<sensor_selection_s> selection_pub{ORB_ID(sensor_selection)};
	// Each PublicationMulti gets its own instance of the topic, so the detector has to find the
	// selected accelerometer by device id and not by position.
	vIDI::PublicationMulti<vehicle_imu_status_s> first_pub{ORB_ID(vehicle_imu_status)};
	vIDI::PublicationMulti<vehicle_imu_status_s> second_pub{ORB_ID(vehicle_imu_status)};
	constexpr uint32_t kFirst = 4242, kSecond = 1111;

	struct Case {
		const char *name;
		uint32_t selected;
		float sigma_xy_first, sigma_z_first, sigma_xy_second;
		double seconds;
		bool imbalanced;
	};
	// The filtered value is about metric * (1 - exp(-t / 5)): a metric of 25 can only approach 25
	// and never passes 30, vertical vibration gives 10 - 40 = -30, and 40 - 5 = 35 reaches about
	// 33 after 15 s.
	const Case cases[] = {
		{"metric 35 for 8 s (filtered 27.8)", kFirst, 50.f, 15.f, 5.f, 8.0, false},
		{"metric 35 for 12 s (filtered 31.7)", kFirst, 50.f, 15.f, 5.f, 12.0, true},
		{"metric 25 for 40 s", kFirst, 30.f, 5.f, 5.f, 40.0, false},
		{"vertical vibration only", kFirst, 10.f, 40.f, 10.f, 40.0, false},
		{"the other IMU selected: its metric 35", kSecond, 10.f, 5.f, 40.f, 15.0, true},
		{"the other IMU selected: only the first vibrates", kSecond, 40.f, 5.f, 10.f, 15.0, false},
	};

	for (const Case &c : cases) {
		sensor_selection_s selection{};
		selection.accel_device_id = c.selected;
		selection.timestamp = hrt_absolute_time();
		selection_pub.publish(selection);
		FailureDetector fd{nullptr};
		int step = 0;
		const auto publish = [](vIDI::PublicationMulti<vehicle_imu_status_s> &pub, uint32_t id, float sigma_xy, float sigma_z) {
			// The topic carries variances, so deviations are squared here: 50 and 15 go out as
			// 3600, 1600 and 225, and the detector gets back (60 + 40) / 2 - 15 = 35.
			vehicle_imu_status_s imu{};
			imu.accel_device_id = id;
			imu.var_accel[0] = (sigma_xy + 10.f) * (sigma_xy + 10.f);   // x and y apart, sigma_xy their mean
			imu.var_accel[1] = (sigma_xy - 10.f) * (sigma_xy - 10.f);
			imu.var_accel[2] = sigma_z * sigma_z;
			imu.timestamp = hrt_absolute_time();
			pub.publish(imu);
		};
		runFor(fd, c.seconds, [&] {
			if (step++ % 10 == 0) {   // 10 Hz
				publish(first_pub, kFirst, c.sigma_xy_first, c.sigma_z_first);
				publish(second_pub, kSecond, c.sigma_xy_second, 5.f);
			}
		});
		EXPECT_EQ(fd.getStatus().imbalanced_prop, c.imbalanced) << c.name;
	}
}
