// land_detector multicopter: the three landing stages 1/3 s apart, free fall after 300 ms, disarmed,
// the flight time, the vertical-speed limit rule, the 1 Hz heartbeat and the commands.

#include <gtest/gtest.h>

#include "LandDetector.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" int land_detector_main(int argc, char *argv[]);

namespace
{

int ld(std::vector<std::string> args) { return mc_model::runCommand(land_detector_main, "land_detector", args); }

std::mutex g_log_mutex;
std::vector<std::string> g_errors;

void mirror(uint8_t severity, const char *text)
{
	if (severity == kav_log_severity(_KAV_LOG_LEVEL_ERROR)) {
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_errors.push_back(text);
	}
}

} // namespace

class LandDetectorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
	}

	void SetUp() override
	{
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_errors.clear();
	}

	void TearDown() override
	{
		param_test::capture([] { ld({"stop"}); });
		param_test::reset_store();
	}

	void arm(bool armed)
	{
		actuator_armed_s a{};
		a.armed = armed;
		a.timestamp = hrt_absolute_time();
		_armed_pub.publish(a);
		vehicle_control_mode_s mode{};
		mode.flag_armed = armed;
		mode.flag_control_climb_rate_enabled = true;
		mode.timestamp = a.timestamp;
		_mode_pub.publish(mode);
	}

	// 100 Hz of estimates, thrust and specific force; on_step sees each new land detector record.
	void run(double seconds, const std::function<void(double, const vehicle_land_detected_s &)> &on_record = nullptr)
	{
		const int steps = int(std::lround(seconds * 100.0));

		for (int i = 0; i < steps; i++) {
			const hrt_abstime now = hrt_absolute_time();
			vehicle_thrust_setpoint_s thrust{};
			thrust.xyz[2] = -thrust_up;
			thrust.timestamp = now;
			_thrust_pub.publish(thrust);
			vehicle_acceleration_s accel{};
			accel.xyz[2] = -specific_force;
			accel.timestamp = now;
			_accel_pub.publish(accel);
			trajectory_setpoint_s sp{};

			for (float &v : sp.position) { v = NAN; }

			sp.velocity[0] = sp.velocity[1] = 0.f;
			sp.velocity[2] = descent_speed;
			sp.timestamp = now;
			_traj_pub.publish(sp);
			vehicle_local_position_s lpos{};
			lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
			lpos.vz = vz;
			lpos.z_deriv = vz;
			lpos.timestamp = lpos.timestamp_sample = now;
			_lpos_pub.publish(lpos);
			kav_usleep(10000);
			vehicle_land_detected_s land{};

			if (_land_sub.update(&land) && on_record) {
				on_record((i + 1) * 0.01, land);
			}
		}
	}

	float thrust_up{0.5f};
	float specific_force{9.81f};
	float descent_speed{0.5f};
	float vz{0.f};

	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _thrust_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<trajectory_setpoint_s> _traj_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _land_sub{ORB_ID(vehicle_land_detected)};
};

TEST_F(LandDetectorTest, TouchdownStagesOneThirdSecondApart)
{
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	arm(true);
	vIDI::Publication<hover_thrust_estimate_s> hte_pub{ORB_ID(hover_thrust_estimate)};
	hover_thrust_estimate_s hte{};
	hte.valid = true;
	hte.hover_thrust = 0.4f;

	// flying: thrust at hover, descending at 0.5 m/s
	vz = 0.5f;
	vehicle_land_detected_s last{};
	auto publish_hte = [&]() {
		hte.timestamp = hrt_absolute_time();
		hte_pub.publish(hte);
	};
	publish_hte();
	run(2.0, [&](double, const vehicle_land_detected_s &l) { last = l; });
	ASSERT_FALSE(last.landed);
	ASSERT_FALSE(last.ground_contact);
	EXPECT_TRUE(last.in_descend) << "0.5 >= 1.1 * 0.25";

	// touchdown: no vertical motion, thrust down to idle
	vz = 0.f;
	thrust_up = 0.1f;
	double t_contact = -1.0;
	double t_maybe = -1.0;
	double t_landed = -1.0;
	publish_hte();
	run(2.0, [&](double t, const vehicle_land_detected_s &l) {
		if (l.ground_contact && t_contact < 0) { t_contact = t; }

		if (l.maybe_landed && t_maybe < 0) { t_maybe = t; }

		if (l.landed && t_landed < 0) { t_landed = t; }
	});
	ASSERT_GT(t_contact, 0.0);
	EXPECT_NEAR(t_contact, 1.0 / 3.0, 0.03);
	EXPECT_NEAR(t_maybe - t_contact, 1.0 / 3.0, 0.03);
	EXPECT_NEAR(t_landed - t_maybe, 1.0 / 3.0, 0.03);
}

TEST_F(LandDetectorTest, FreeFallNeedsMoreThan300ms)
{
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	arm(true);
	vz = 0.5f;
	run(1.0);

	struct Case {
		double duration;
		bool freefall;
	};
	const Case cases[] = {{0.2, false}, {0.4, true}};

	for (const Case &c : cases) {
		bool seen = false;
		specific_force = 1.5f;
		run(c.duration, [&](double, const vehicle_land_detected_s &l) { seen = seen || l.freefall; });
		specific_force = 9.81f;
		run(0.5);
		EXPECT_EQ(seen, c.freefall) << c.duration;
	}
}

TEST_F(LandDetectorTest, DisarmedIsLandedAndFlightTimeAccumulates)
{
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	vehicle_land_detected_s last{};
	arm(false);
	thrust_up = 0.5f;
	vz = 1.f;   // even when moving
	run(0.5, [&](double, const vehicle_land_detected_s &l) { last = l; });
	EXPECT_TRUE(last.landed && last.maybe_landed && last.ground_contact);

	// 1 Hz heartbeat without change
	int records = 0;
	run(3.0, [&](double, const vehicle_land_detected_s &) { records++; });
	EXPECT_EQ(records, 3);

	arm(true);
	vz = 0.5f;
	run(90.0);
	arm(false);
	run(0.2);
	const int32_t lo = param_test::get_int("LND_FLIGHT_T_LO");
	EXPECT_NEAR(double(lo), 90.0e6, 0.1e6);
}

TEST_F(LandDetectorTest, VerticalLimitBelowCrawlSpeed)
{
	param_test::set_float("LNDMC_Z_VEL_MAX", 0.5f);
	param_test::set_float("MPC_LAND_CRWL", 0.3f);
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	kav_usleep(100000);
	std::lock_guard<std::mutex> lock(g_log_mutex);
	ASSERT_EQ(g_errors.size(), 1u);
	EXPECT_EQ(g_errors[0], "[land_detector] LNDMC_Z_VEL_MAX > MPC_LAND_CRWL or MPC_LAND_SPEED, updating 0.500 -> 0.250");
	EXPECT_NEAR(param_test::get_float("LNDMC_Z_VEL_MAX"), 0.25f, 1e-6f);
}

TEST_F(LandDetectorTest, Commands)
{
	std::string out = param_test::capture([] { EXPECT_EQ(ld({"start"}), -1); });
	EXPECT_NE(out.find("fixedwing|multicopter|vtol|rover|airship"), std::string::npos) << out;
	out = param_test::capture([] { EXPECT_EQ(ld({"start", "boat"}), -1); });
	EXPECT_NE(out.find("unknown mode"), std::string::npos) << out;
	out = param_test::capture([] {
		EXPECT_EQ(ld({"start", "multicopter"}), 0);
		EXPECT_EQ(ld({"status"}), 0);
		ld({"bogus"});
	});
	EXPECT_NE(out.find("running (multicopter)"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
}

TEST_F(LandDetectorTest, LandingTakesLongerWithoutItsSensors)
{
	struct Case {
		const char *name;
		bool range_seen;
		bool v_z_valid;
		double expected_landed_s;
	};
	const Case cases[] = {
		{"range sensor seen once, then invalid", true, true, 3.0},
		{"no vertical velocity estimate", false, false, 8.0 + 2.0 / 3.0},   // then maybe landed and landed
	};

	for (const Case &c : cases) {
		param_test::capture([] { ld({"stop"}); ASSERT_EQ(ld({"start", "multicopter"}), 0); });
		arm(true);
		vz = 0.5f;
		thrust_up = 0.5f;
		run(2.0);
		vz = 0.f;
		thrust_up = 0.05f;
		double landed_at = -1.0;
		const int steps = int(c.expected_landed_s * 100.0) + 100;

		for (int i = 0; i < steps && landed_at < 0.0; i++) {
			vehicle_thrust_setpoint_s thrust{};
			thrust.xyz[2] = -thrust_up;
			thrust.timestamp = hrt_absolute_time();
			_thrust_pub.publish(thrust);
			vehicle_acceleration_s accel{};
			accel.xyz[2] = -9.81f;
			_accel_pub.publish(accel);
			trajectory_setpoint_s sp{};
			sp.velocity[2] = 0.5f;
			sp.timestamp = thrust.timestamp;
			_traj_pub.publish(sp);
			vehicle_local_position_s lpos{};
			lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = true;
			lpos.v_z_valid = c.v_z_valid;
			lpos.dist_bottom_sensor_bitfield = c.range_seen ? vehicle_local_position_s::DIST_BOTTOM_SENSOR_RANGE : 0;
			lpos.dist_bottom_valid = false;
			lpos.timestamp = lpos.timestamp_sample = thrust.timestamp;
			_lpos_pub.publish(lpos);
			kav_usleep(10000);
			vehicle_land_detected_s land{};

			if (_land_sub.update(&land) && land.landed) { landed_at = (i + 1) * 0.01; }
		}

		EXPECT_NEAR(landed_at, c.expected_landed_s, 0.06) << c.name;
	}
}

TEST_F(LandDetectorTest, VibrationEndsTheRestForOneSecond)
{
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	arm(false);
	vIDI::PublicationMulti<vehicle_imu_status_s> imu_pub{ORB_ID(vehicle_imu_status)};
	vIDI::Publication<sensor_selection_s> selection_pub{ORB_ID(sensor_selection)};
	vehicle_imu_status_s imu{};
	imu.gyro_device_id = 1234;
	imu.timestamp = hrt_absolute_time();
	imu_pub.publish(imu);
	sensor_selection_s selection{};
	selection.gyro_device_id = 1234;
	selection.timestamp = imu.timestamp;
	selection_pub.publish(selection);
	vehicle_land_detected_s last{};
	run(2.0, [&](double, const vehicle_land_detected_s &l) { last = l; });
	ASSERT_TRUE(last.at_rest);

	imu.gyro_vibration_metric = 0.03f;
	imu.timestamp = hrt_absolute_time();
	imu_pub.publish(imu);
	double rest_again = -1.0;
	bool left_rest = false;
	run(2.0, [&](double t, const vehicle_land_detected_s &l) {
		left_rest = left_rest || !l.at_rest;

		if (left_rest && l.at_rest && rest_again < 0.0) { rest_again = t; }
	});
	EXPECT_TRUE(left_rest);
	EXPECT_NEAR(rest_again, 1.0, 0.06);
}
