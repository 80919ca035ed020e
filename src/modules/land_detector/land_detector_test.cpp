// land_detector multicopter: the three landing stages 1/3 s apart, free fall after 300 ms, disarmed,
// the flight time, the vertical-speed limit rule, the 1 Hz heartbeat, the commands, and every
// threshold of the stages, the flags and the at-rest detection on each side of its edge.

#include <gtest/gtest.h>

#include "LandDetector.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Runs the multicopter land detector against simulated flights and checks the flags, times and
// parameters that come out. Tests change the fixture's inputs; run() turns them into bus messages
// every 10 ms and hands new land states to a callback. Arming, the control mode and the IMU data
// are sent by separate calls, so a changed value reaches the detector only when arm() or
// publishImu() is called again. Logged errors pass through a mirror into a list shared under a
// mutex. Tests start the detector themselves, since some have to set parameters first.
extern "C" int land_detector_main(int argc, char *argv[]);

namespace
{

int ld(std::vector<std::string> args) { return mc_model::runCommand(land_detector_main, "land_detector", args); }

// Guards g_errors, since the detector may log from a thread of its own while the test thread
// clears or reads the list.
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

// What the fixture publishes at 100 Hz.
struct LandInputs {
	float thrust_up{0.5f};
	float specific_force{9.81f};
	float accel_x{0.f};
	// The commanded vertical speed, positive down, sent as the velocity setpoint; the measured one
	// is vz. A touch-down needs the two to disagree: a descent still commanded while vz shows no
	// motion.
	float descent_speed{0.5f};
	float vz{0.f};
	float z_deriv{NAN};        // NaN: the same as vz
	bool v_z_valid{true};
	float vx{0.f};
	bool v_xy_valid{true};
	float rate[3] {};          // rad/s
	float dist_bottom{NAN};    // NaN: no valid distance
	// Sets the bit that names a range sensor as the source of the bottom distance, independent of
	// whether a distance is valid. True together with a NaN dist_bottom gives a sensor that is
	// there but has no reading.
	bool range_seen{false};
	uint8_t takeoff_state{takeoff_status_s::TAKEOFF_STATE_DISARMED};
	float hover_estimate{NAN}; // NaN: no valid hover thrust estimate
	bool publish_lpos{true};
	bool publish_thrust{true};
	bool climb_rate_control{true};
};

class LandDetectorTest : public testing::Test, public LandInputs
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
		publishHoverAndTakeoff(hrt_absolute_time());   // an earlier test's records are not taken
	}

	// The IMU status of gyro 1234 and its selection.
	void publishImu(float gyro_vibration, float accel_vibration)
	{
		vehicle_imu_status_s imu{};
		imu.gyro_device_id = 1234;
		imu.gyro_vibration_metric = gyro_vibration;
		imu.accel_vibration_metric = accel_vibration;
		imu.timestamp = hrt_absolute_time();
		_imu_pub.publish(imu);
	}

	void selectImu()
	{
		// The status of device 1234 goes out before the selection that names it, so the selected
		// gyro can already be found on the bus, with no vibration.
		publishImu(0.f, 0.f);
		sensor_selection_s selection{};
		selection.gyro_device_id = 1234;
		selection.timestamp = hrt_absolute_time();
		_selection_pub.publish(selection);
	}

	void publishHoverAndTakeoff(hrt_abstime now)
	{
		hover_thrust_estimate_s hte{};
		// A NaN estimate is still published, with valid false, so that it replaces the last valid
		// record on the bus.
		hte.valid = std::isfinite(hover_estimate);
		hte.hover_thrust = hover_estimate;
		hte.timestamp = now;
		_hte_pub.publish(hte);
		takeoff_status_s takeoff{};
		takeoff.takeoff_state = takeoff_state;
		takeoff.timestamp = now;
		_takeoff_pub.publish(takeoff);
	}

	void TearDown() override
	{
		param_test::capture([] { ld({"stop"}); });
		param_test::reset_store();
	}

	// The armed state goes out on two topics that have to agree, so both are filled from the same
	// argument and share one timestamp.
	void arm(bool armed, bool climb_rate_control = true)
	{
		actuator_armed_s a{};
		a.armed = armed;
		a.timestamp = hrt_absolute_time();
		_armed_pub.publish(a);
		vehicle_control_mode_s mode{};
		mode.flag_armed = armed;
		mode.flag_control_climb_rate_enabled = climb_rate_control;
		mode.timestamp = a.timestamp;
		_mode_pub.publish(mode);
	}

	// 100 Hz of estimates, thrust and specific force; on_step sees each new land detector record.
	void run(double seconds, const std::function<void(double, const vehicle_land_detected_s &)> &on_record = nullptr)
	{
		// Rounding instead of truncation: 0.29 * 100 comes out just below 29 in double arithmetic
		// and would lose a step.
		const int steps = int(std::lround(seconds * 100.0));

		for (int i = 0; i < steps; i++) {
			const hrt_abstime now = hrt_absolute_time();

			if (publish_thrust) {
				vehicle_thrust_setpoint_s thrust{};
				thrust.xyz[2] = -thrust_up;
				thrust.timestamp = now;
				_thrust_pub.publish(thrust);
			}

			vehicle_acceleration_s accel{};
			accel.xyz[0] = accel_x;
			accel.xyz[2] = -specific_force;
			accel.timestamp = now;
			_accel_pub.publish(accel);
			vehicle_angular_velocity_s rates{};

			for (int axis = 0; axis < 3; axis++) { rates.xyz[axis] = rate[axis]; }

			rates.timestamp = rates.timestamp_sample = now;
			_rates_pub.publish(rates);

			publishHoverAndTakeoff(now);

			trajectory_setpoint_s sp{};

			for (float &v : sp.position) { v = NAN; }

			sp.velocity[0] = sp.velocity[1] = 0.f;
			sp.velocity[2] = descent_speed;
			sp.timestamp = now;
			_traj_pub.publish(sp);

			if (publish_lpos) {
				vehicle_local_position_s lpos{};
				lpos.xy_valid = lpos.z_valid = true;
				lpos.v_xy_valid = v_xy_valid;
				lpos.v_z_valid = v_z_valid;
				lpos.vx = vx;
				// Filled in even when v_z_valid is false, so a case can pair an invalid vz of 5
				// with a z_deriv of 0.24 and show that the flag decides: no vertical movement is
				// expected.
				lpos.vz = vz;
				lpos.z_deriv = std::isfinite(z_deriv) ? z_deriv : vz;
				lpos.dist_bottom_valid = std::isfinite(dist_bottom);
				// Without a valid distance the value is 0 m, which a reader that ignored the flag
				// would take for a vehicle below the 1 m limit.
				lpos.dist_bottom = std::isfinite(dist_bottom) ? dist_bottom : 0.f;
				lpos.dist_bottom_sensor_bitfield = range_seen ? vehicle_local_position_s::DIST_BOTTOM_SENSOR_RANGE : 0;
				lpos.timestamp = lpos.timestamp_sample = now;
				_lpos_pub.publish(lpos);
			}

			kav_usleep(10000);
			vehicle_land_detected_s land{};

			// update() stands first in the condition so that a run without a callback takes the
			// records too; otherwise the next run could get an old record as its first. The time
			// passed on is the one after the sleep, so the first step counts as 0.01 s.
			if (_land_sub.update(&land) && on_record) {
				on_record((i + 1) * 0.01, land);
			}
		}
	}


	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _thrust_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<trajectory_setpoint_s> _traj_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_angular_velocity_s> _rates_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<hover_thrust_estimate_s> _hte_pub{ORB_ID(hover_thrust_estimate)};
	vIDI::Publication<takeoff_status_s> _takeoff_pub{ORB_ID(takeoff_status)};
	vIDI::PublicationMulti<vehicle_imu_status_s> _imu_pub{ORB_ID(vehicle_imu_status)};
	vIDI::Publication<sensor_selection_s> _selection_pub{ORB_ID(sensor_selection)};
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
	// 0.1 lies below MPC_THR_MIN 0.12, so it passes the low-thrust limit of ground contact and the
	// tighter one of the second stage. descent_speed stays at 0.5, as there is no ground contact
	// without a commanded descent.
	thrust_up = 0.1f;
	double t_contact = -1.0;
	double t_maybe = -1.0;
	double t_landed = -1.0;
	publish_hte();
	run(2.0, [&](double t, const vehicle_land_detected_s &l) {
		// The first record with a flag fixes its time; -1 means not seen yet. A stage has to hold
		// for 1/3 s before the next one starts to count, so the times are about 0.33, 0.67 and 1.0
		// s after touch-down.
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
		// Normal specific force ends the fall, so the 0.4 s case starts its 300 ms from zero
		// instead of adding to the 0.2 s before it.
		run(0.5);
		EXPECT_EQ(seen, c.freefall) << c.duration;
	}
}

TEST_F(LandDetectorTest, DisarmedIsLandedAndFlightTimeAccumulates)
{
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	vehicle_land_detected_s last{};
	arm(false);
	// Either input would rule out a landing if the vehicle were armed: thrust 0.5 is above the
	// low-thrust limit of 0.234, and vz 1 is above 0.625, the vertical limit while landed. Being
	// disarmed has to override both.
	thrust_up = 0.5f;
	vz = 1.f;   // even when moving
	run(0.5, [&](double, const vehicle_land_detected_s &l) { last = l; });
	EXPECT_TRUE(last.landed && last.maybe_landed && last.ground_contact);

	// 1 Hz heartbeat without change
	int records = 0;
	// The 0.5 s before took up the records caused by changes, so these 3 s hold just the
	// heartbeat: one a second makes 3.
	run(3.0, [&](double, const vehicle_land_detected_s &) { records++; });
	EXPECT_EQ(records, 3);

	arm(true);
	// Thrust 0.5 is what ends the landed state here. A vz of 0.5 would not do it, as the limit
	// while landed is 2.5 * 0.25 = 0.625 m/s.
	vz = 0.5f;
	run(90.0);
	arm(false);
	// Disarming counts as landed and ends the flight; the 0.2 s give the detector time to notice
	// and to store the total. It is kept in microseconds, so 90 s read as 90,000,000, with 0.1 s
	// of tolerance.
	run(0.2);
	const int32_t lo = param_test::get_int("LND_FLIGHT_T_LO");
	EXPECT_NEAR(double(lo), 90.0e6, 0.1e6);
}

TEST_F(LandDetectorTest, VerticalLimitBelowCrawlSpeed)
{
	// Set before the start, so that the detector finds 0.5 above the crawl speed of 0.3 as soon as
	// it reads its parameters.
	param_test::set_float("LNDMC_Z_VEL_MAX", 0.5f);
	param_test::set_float("MPC_LAND_CRWL", 0.3f);
	param_test::capture([] { ASSERT_EQ(ld({"start", "multicopter"}), 0); });
	kav_usleep(100000);
	std::lock_guard<std::mutex> lock(g_log_mutex);
	ASSERT_EQ(g_errors.size(), 1u);
	EXPECT_EQ(g_errors[0], "[land_detector] LNDMC_Z_VEL_MAX > MPC_LAND_CRWL or MPC_LAND_SPEED, updating 0.500 -> 0.250");
	// The corrected limit has to be written back to the parameter, not just used inside the
	// detector.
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
		// With its sensors the vehicle needs 1 s for the three stages. 3.0 s is three times that;
		// 8.67 s is 8 s until ground contact and then the usual 1/3 s for each of the two later
		// stages.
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
		// One second more than expected: 3.0 s gives 400 steps, 8.67 s gives 966. If no landing
		// comes, landed_at stays at -1 and the comparison fails.
		const int steps = int(c.expected_landed_s * 100.0) + 100;

		// A loop of its own instead of run(), because it can end at the landing. Fields it leaves
		// out are zero in the messages, so vz and z_deriv show no motion.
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
	selectImu();
	vehicle_land_detected_s last{};
	run(2.0, [&](double, const vehicle_land_detected_s &l) { last = l; });
	ASSERT_TRUE(last.at_rest);

	// A single report above the gyro limit of 0.02, not repeated: it has to end the rest, which
	// may return only after 1 s without another.
	publishImu(0.03f, 0.f);
	double rest_again = -1.0;
	bool left_rest = false;
	run(2.0, [&](double t, const vehicle_land_detected_s &l) {
		// A record that still shows rest can arrive before the detector reacts, so the return is
		// timed only after a record without rest.
		left_rest = left_rest || !l.at_rest;

		if (left_rest && l.at_rest && rest_again < 0.0) { rest_again = t; }
	});
	EXPECT_TRUE(left_rest);
	EXPECT_NEAR(rest_again, 1.0, 0.06);
}

// Each threshold of the multicopter detector with a case on each side of its edge: MPC_THR_MIN 0.12,
// MPC_THR_HOVER 0.5, MPC_MANTHR_MIN 0.08 and the LNDMC_ defaults. In flight the thrust stays at 0.5
// (no ground contact); "landed" cases first land at thrust 0.05 and then change one input.
TEST_F(LandDetectorTest, ThresholdsOnEachSideOfTheirEdges)
{
	using Flag = bool vehicle_land_detected_s::*;
	using vld = vehicle_land_detected_s;

	struct Case {
		const char *name;
		bool landed_first;
		std::function<void(LandInputs &)> set;
		// A pointer to a bool member of the land state, so that one loop can check a different
		// flag for each case, read as last.*c.flag.
		Flag flag;
		bool expected;
		std::function<void(LandInputs &)> in_flight{nullptr};   // inputs of the flight before
	};
	// The estimate has to be valid in flight before it can be lost. Thrust 0.25 then tells the
	// outcomes apart: while the estimate is kept the limit is 0.288 and the throttle is low; once
	// it has expired the limit is 0.234 and it is not.
	const auto estimate_in_flight = [](LandInputs & t) { t.hover_estimate = 0.4f; };
	// Inputs sit close to a limit on either side, so a small shift of the limit fails a case.
	// While landed the limits are wider: 0.25 * 2.5 = 0.625 m/s, so 0.6 is no movement and 0.65
	// is.
	const Case cases[] = {
		// low thrust: min + (hover - min) * 0.6 with a valid estimate 0.4 (0.288), * 0.3 without (0.234 of MPC_THR_HOVER)
		{"thrust 0.28, estimate 0.4", false, [](LandInputs & t) { t.hover_estimate = 0.4f; t.thrust_up = 0.28f; }, &vld::has_low_throttle, true},
		{"thrust 0.30, estimate 0.4", false, [](LandInputs & t) { t.hover_estimate = 0.4f; t.thrust_up = 0.30f; }, &vld::has_low_throttle, false},
		{"thrust 0.22, no estimate", false, [](LandInputs & t) { t.thrust_up = 0.22f; }, &vld::has_low_throttle, true},
		{"thrust 0.25, no estimate", false, [](LandInputs & t) { t.thrust_up = 0.25f; }, &vld::has_low_throttle, false},
		// an estimate that stops counts as valid for 1 s, and for as long as a descent lasts
		{"estimate lost while descending", false, [](LandInputs & t) { t.hover_estimate = NAN; t.thrust_up = 0.25f; }, &vld::has_low_throttle, true, estimate_in_flight},
		{"estimate lost while hovering", false, [](LandInputs & t) { t.hover_estimate = NAN; t.thrust_up = 0.25f; t.descent_speed = 0.f; }, &vld::has_low_throttle, false, estimate_in_flight},
		{"thrust 0.1 more than 1 s old", false, [](LandInputs & t) { t.thrust_up = 0.1f; t.publish_thrust = false; }, &vld::has_low_throttle, false},
		// vertical movement: LNDMC_Z_VEL_MAX 0.25, 2.5 times that while landed; vz or z_deriv
		{"vz 0.24", false, [](LandInputs & t) { t.vz = 0.24f; }, &vld::vertical_movement, false},
		{"vz -0.26", false, [](LandInputs & t) { t.vz = -0.26f; }, &vld::vertical_movement, true},
		{"z_deriv 0.24 without vz", false, [](LandInputs & t) { t.v_z_valid = false; t.vz = 5.f; t.z_deriv = 0.24f; }, &vld::vertical_movement, false},
		{"z_deriv 0.26 without vz", false, [](LandInputs & t) { t.v_z_valid = false; t.vz = 0.f; t.z_deriv = 0.26f; }, &vld::vertical_movement, true},
		{"landed, vz 0.6", true, [](LandInputs & t) { t.vz = 0.6f; }, &vld::vertical_movement, false},
		{"landed, vz 0.65", true, [](LandInputs & t) { t.vz = 0.65f; }, &vld::vertical_movement, true},
		{"no local position for 1 s", false, [](LandInputs & t) { t.publish_lpos = false; }, &vld::vertical_movement, true},
		// horizontal movement: LNDMC_XY_VEL_MAX 1.5
		{"vx 1.4", false, [](LandInputs & t) { t.vx = 1.4f; }, &vld::horizontal_movement, false},
		{"vx -1.6", false, [](LandInputs & t) { t.vx = -1.6f; }, &vld::horizontal_movement, true},
		{"vx 3 not valid", false, [](LandInputs & t) { t.vx = 3.f; t.v_xy_valid = false; }, &vld::horizontal_movement, false},
		// rotation: roll and pitch rate against LNDMC_ROT_MAX 20 deg/s, 50 deg/s while landed; yaw does not count
		{"roll 19 deg/s", false, [](LandInputs & t) { t.rate[0] = 19.f * float(M_PI) / 180.f; }, &vld::rotational_movement, false},
		{"pitch 21 deg/s", false, [](LandInputs & t) { t.rate[1] = 21.f * float(M_PI) / 180.f; }, &vld::rotational_movement, true},
		{"yaw 60 deg/s", false, [](LandInputs & t) { t.rate[2] = 60.f * float(M_PI) / 180.f; }, &vld::rotational_movement, false},
		{"landed, roll 49 deg/s", true, [](LandInputs & t) { t.rate[0] = 49.f * float(M_PI) / 180.f; }, &vld::rotational_movement, false},
		{"landed, roll 51 deg/s", true, [](LandInputs & t) { t.rate[0] = 51.f * float(M_PI) / 180.f; }, &vld::rotational_movement, true},
		// descent: a setpoint of at least 1.1 * LNDMC_Z_VEL_MAX (0.275), only with climb-rate control
		{"descent setpoint 0.27", false, [](LandInputs & t) { t.descent_speed = 0.27f; }, &vld::in_descend, false},
		{"descent setpoint 0.28", false, [](LandInputs & t) { t.descent_speed = 0.28f; }, &vld::in_descend, true},
		{"climb setpoint -1", false, [](LandInputs & t) { t.descent_speed = -1.f; }, &vld::in_descend, false},
		{"descent 0.5 without climb-rate control", false, [](LandInputs & t) { t.climb_rate_control = false; }, &vld::in_descend, false},
		// distance to ground: below 1 m, or a check that cannot be made
		{"range 0.9 m", false, [](LandInputs & t) { t.range_seen = true; t.dist_bottom = 0.9f; }, &vld::close_to_ground_or_skipped_check, true},
		{"range 1.1 m", false, [](LandInputs & t) { t.range_seen = true; t.dist_bottom = 1.1f; }, &vld::close_to_ground_or_skipped_check, false},
		{"range sensor seen, no distance", false, [](LandInputs & t) { t.range_seen = true; }, &vld::close_to_ground_or_skipped_check, true},
		// ground effect: descending without horizontal motion, below LNDMC_ALT_GND 2 m in flight, or ramping up
		{"flight, range 1.9 m", false, [](LandInputs & t) { t.descent_speed = 0.f; t.takeoff_state = takeoff_status_s::TAKEOFF_STATE_FLIGHT; t.dist_bottom = 1.9f; }, &vld::in_ground_effect, true},
		{"flight, range 2.1 m", false, [](LandInputs & t) { t.descent_speed = 0.f; t.takeoff_state = takeoff_status_s::TAKEOFF_STATE_FLIGHT; t.dist_bottom = 2.1f; }, &vld::in_ground_effect, false},
		{"flight, range 1.6 m, LNDMC_ALT_GND 1.5", false, [](LandInputs & t) { t.descent_speed = 0.f; t.takeoff_state = takeoff_status_s::TAKEOFF_STATE_FLIGHT; t.dist_bottom = 1.6f; param_test::set_float("LNDMC_ALT_GND", 1.5f); }, &vld::in_ground_effect, false},
		{"ready for take-off, range 1 m", false, [](LandInputs & t) { t.descent_speed = 0.f; t.takeoff_state = takeoff_status_s::TAKEOFF_STATE_READY_FOR_TAKEOFF; t.dist_bottom = 1.f; }, &vld::in_ground_effect, false},
		{"ramp-up", false, [](LandInputs & t) { t.descent_speed = 0.f; t.takeoff_state = takeoff_status_s::TAKEOFF_STATE_RAMPUP; }, &vld::in_ground_effect, true},
		{"descending", false, [](LandInputs & t) { t.descent_speed = 0.5f; }, &vld::in_ground_effect, true},
		{"descending at 1.6 m/s over ground", false, [](LandInputs & t) { t.descent_speed = 0.5f; t.vx = 1.6f; }, &vld::in_ground_effect, false},
		{"hovering", false, [](LandInputs & t) { t.descent_speed = 0.f; }, &vld::in_ground_effect, false},
		// free fall: specific force below 2 m/s^2, all axes
		{"specific force 1.9", false, [](LandInputs & t) { t.specific_force = 1.9f; }, &vld::freefall, true},
		{"specific force 2.1", false, [](LandInputs & t) { t.specific_force = 2.1f; }, &vld::freefall, false},
		{"specific force (1.5, 0, 1.5)", false, [](LandInputs & t) { t.specific_force = 1.5f; t.accel_x = 1.5f; }, &vld::freefall, false},
		// the second stage's minimum thrust: min + (hover - min) * 0.1 (0.148), MPC_MANTHR_MIN + 0.01 in manual thrust
		{"touch-down at thrust 0.14", false, [](LandInputs & t) { t.hover_estimate = 0.4f; t.thrust_up = 0.14f; }, &vld::landed, true},
		{"touch-down at thrust 0.16", false, [](LandInputs & t) { t.hover_estimate = 0.4f; t.thrust_up = 0.16f; }, &vld::maybe_landed, false},
		{"touch-down at thrust 0.16: ground contact", false, [](LandInputs & t) { t.hover_estimate = 0.4f; t.thrust_up = 0.16f; }, &vld::ground_contact, true},
		{"manual touch-down at thrust 0.085", false, [](LandInputs & t) { t.climb_rate_control = false; t.thrust_up = 0.085f; }, &vld::landed, true},
		{"manual touch-down at thrust 0.095", false, [](LandInputs & t) { t.climb_rate_control = false; t.thrust_up = 0.095f; }, &vld::maybe_landed, false},
		{"touch-down rolling at 21 deg/s", false, [](LandInputs & t) { t.thrust_up = 0.05f; t.rate[0] = 21.f * float(M_PI) / 180.f; }, &vld::maybe_landed, false},
		{"touch-down rolling at 19 deg/s", false, [](LandInputs & t) { t.thrust_up = 0.05f; t.rate[0] = 19.f * float(M_PI) / 180.f; }, &vld::landed, true},
		{"touch-down without a descent setpoint", false, [](LandInputs & t) { t.thrust_up = 0.05f; t.descent_speed = 0.f; }, &vld::ground_contact, false},
	};

	for (const Case &c : cases) {
		// One case changes LNDMC_ALT_GND, so the parameters go back to their defaults before the
		// next detector starts.
		param_test::reset_store();
		// Assigns just the LandInputs part of the fixture; its publications and subscription stay
		// as they are.
		static_cast<LandInputs &>(*this) = LandInputs{};
		// With the inputs reset, this replaces the estimate and take-off state the previous case
		// left on the bus. It has to come before the start, or the new detector could begin with
		// them.
		publishHoverAndTakeoff(hrt_absolute_time());
		param_test::capture([] { ld({"stop"}); ASSERT_EQ(ld({"start", "multicopter"}), 0); });
		arm(true);

		if (c.in_flight) { c.in_flight(*this); }

		run(1.0);   // in the air

		if (c.landed_first) {
			thrust_up = 0.05f;
			vehicle_land_detected_s land{};
			// Twice the 1 s that the three stages need. The thrust stays at 0.05 afterwards, so
			// the vehicle is still landed when the case changes its input, and the wider limits
			// apply.
			run(2.0, [&](double, const vehicle_land_detected_s &l) { land = l; });
			ASSERT_TRUE(land.landed) << c.name;
		}

		c.set(*this);
		// Sends the control mode again, as the case may have switched off climb-rate control,
		// which run() does not publish.
		arm(true, climb_rate_control);

		if (!publish_thrust) {   // the last setpoint ages
			// Thrust 0.1 is below the limit of 0.234, so the flag would be true if it still
			// counted. Sent a single time, it is more than 1 s old well before the 2.5 s run ends.
			vehicle_thrust_setpoint_s thrust{};
			thrust.xyz[2] = -thrust_up;
			thrust.timestamp = hrt_absolute_time();
			_thrust_pub.publish(thrust);
		}
		vehicle_land_detected_s last{};
		// 2.5 s leave room for 1 s until old data stops counting, or for three stages of 1/3 s,
		// and the 1 Hz heartbeat brings a record even if nothing changes.
		run(2.5, [&](double, const vehicle_land_detected_s &l) { last = l; });
		// Without this, a detector that published nothing would pass each case that expects false,
		// as the record starts out zeroed.
		ASSERT_NE(last.timestamp, 0u) << c.name;
		EXPECT_EQ(last.*c.flag, c.expected) << c.name;
	}
}

// At rest: no rate above 3 deg/s (any axis) and no vibration above the gyro 0.02 and accel 1.2 metrics for 1 s.
TEST_F(LandDetectorTest, AtRestEdges)
{
	struct Case {
		const char *name;
		// Yaw counts here, unlike for the rotational movement flag. 3 deg/s is about 0.052 rad/s,
		// so 0.045 (2.6 deg/s) is rest and 0.06 (3.4 deg/s) is not.
		float yaw_rate;
		float gyro_vibration;
		float accel_vibration;
		bool at_rest;
	};
	const Case cases[] = {
		{"yaw 0.045 rad/s", 0.045f, 0.f, 0.f, true},
		{"yaw 0.06 rad/s", 0.06f, 0.f, 0.f, false},
		{"gyro vibration 0.015", 0.f, 0.015f, 0.f, true},
		{"gyro vibration 0.025", 0.f, 0.025f, 0.f, false},
		{"accel vibration 1.1", 0.f, 0.f, 1.1f, true},
		{"accel vibration 1.3", 0.f, 0.f, 1.3f, false},
	};
	for (const Case &c : cases) {
		param_test::capture([] { ld({"stop"}); ASSERT_EQ(ld({"start", "multicopter"}), 0); });
		arm(false);
		selectImu();
		rate[2] = c.yaw_rate;
		vehicle_land_detected_s last{};
		run(2.5, [&](double, const vehicle_land_detected_s &l) {
			last = l;
			// Repeats the metrics with each land detector record, so about once a second when
			// nothing changes. A single report would not do, since its effect ends after 1 s and
			// the vehicle would be at rest again by the end of the run.
			publishImu(c.gyro_vibration, c.accel_vibration);
		});
		EXPECT_EQ(last.at_rest, c.at_rest) << c.name;
	}
}
