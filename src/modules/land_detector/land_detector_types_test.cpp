// land_detector fixedwing, vtol, rover and airship on timelines of the vehicle's topics at 100 Hz:
// the fixed-wing limits on each side of their edges, the trigger time, the launch hold, a lost
// position; the VTOL switch between the multicopter logic and landed-when-disarmed by the vehicle
// type; the rover's return, descent and landing states with the 0.5 s exit; the airship's landing.

#include <gtest/gtest.h>

#include "LandDetector.h"

#include <bus_reset_test.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/fixed_wing_runway_control.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int land_detector_main(int argc, char *argv[]);

namespace
{

int ld(std::vector<std::string> args) { return mc_model::runCommand(land_detector_main, "land_detector", args); }

constexpr double kLat = 47.397742;
constexpr double kLon = 8.545594;
constexpr double kDegPerMetre = 1.0 / 111194.93;   // along a meridian of the 6371 km sphere
constexpr float kDeg = float(M_PI) / 180.f;

// What the timeline publishes every 10 ms.
struct Vehicle {
	bool armed{true};
	uint8_t vehicle_type{vehicle_status_s::VEHICLE_TYPE_FIXED_WING};
	uint8_t nav_state{vehicle_status_s::NAVIGATION_STATE_MANUAL};
	// estimates
	bool publish_lpos{true};
	bool v_xy_valid{true};
	float ground_speed{0.f};
	float vz{0.f};
	bool airspeed_sensor{true};     // else the ground-minus-wind source
	float airspeed{0.f};
	float accel_x{0.f};             // m/s^2
	float specific_force{9.81f};    // up
	float roll_rate{0.f};           // rad/s
	// multicopter setpoints
	float thrust_up{0.5f};
	float descent_speed{0.f};
	// take-off: a state of each, or -1 for none; reports every launch_period seconds
	int launch_state{-1};
	int runway_state{-1};
	double launch_period{0.01};
	// global position and the setpoint triplet, north of the start place in metres
	bool publish_triplet{false};
	float setpoint_north{0.f};
	bool current_valid{true};
	bool next_valid{false};
};

struct Record {
	double t;
	vehicle_land_detected_s land;
};

class LandDetectorTypesTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { param_test::reset_store(); }

	void TearDown() override
	{
		param_test::capture([] { ld({"stop"}); });
		param_test::reset_store();
	}

	// A new detector on a bus without the records of an earlier one.
	void start(const char *mode)
	{
		param_test::capture([] { ld({"stop"}); });
		vidi_test::reset_bus();
		_land_sub = std::make_unique<vIDI::Subscription>(ORB_ID(vehicle_land_detected));
		param_test::capture([mode] { ASSERT_EQ(ld({"start", mode}), 0); });
		_v = Vehicle{};
		_t = 0.0;
		_last_report_t = -1.0;
	}

	// Publishes _v for seconds; the records of that stretch (time since start()).
	std::vector<Record> run(double seconds)
	{
		std::vector<Record> records;
		const int steps = int(std::lround(seconds * 100.0));
		const int launch_steps = std::max(1, int(std::lround(_v.launch_period * 100.0)));

		for (int i = 0; i < steps; i++) {
			const hrt_abstime now = hrt_absolute_time();
			const bool report = i % launch_steps == 0 && (_v.launch_state >= 0 || _v.runway_state >= 0);
			publish(now, report);

			if (report) { _last_report_t = _t; }

			kav_usleep(10000);
			_t += 0.01;
			vehicle_land_detected_s land;

			if (_land_sub->update(&land)) {
				records.push_back({_t, land});
			}
		}

		return records;
	}

	static bool all(const std::vector<Record> &records, bool vehicle_land_detected_s::*flag, bool value)
	{
		for (const Record &r : records) {
			if (r.land.*flag != value) { return false; }
		}

		return !records.empty();
	}

	// The time of the first record with the flag at value, -1 when none.
	static double first(const std::vector<Record> &records, bool vehicle_land_detected_s::*flag, bool value)
	{
		for (const Record &r : records) {
			if (r.land.*flag == value) { return r.t; }
		}

		return -1.0;
	}

	vehicle_land_detected_s last() const { return mc_model::latest<vehicle_land_detected_s>(ORB_ID(vehicle_land_detected)); }

	Vehicle _v;
	double _t{0.0};
	double _last_report_t{-1.0};   // of the launch or runway take-off

private:
	void publish(hrt_abstime now, bool launch_report)
	{
		actuator_armed_s armed{};
		armed.armed = _v.armed;
		armed.timestamp = now;
		_armed_pub.publish(armed);

		vehicle_status_s status{};
		status.vehicle_type = _v.vehicle_type;
		status.nav_state = _v.nav_state;
		status.is_vtol = true;
		status.timestamp = now;
		_status_pub.publish(status);

		vehicle_control_mode_s mode{};
		mode.flag_armed = _v.armed;
		mode.flag_control_climb_rate_enabled = true;
		mode.timestamp = now;
		_mode_pub.publish(mode);

		vehicle_thrust_setpoint_s thrust{};
		thrust.xyz[2] = -_v.thrust_up;
		thrust.timestamp = now;
		_thrust_pub.publish(thrust);

		trajectory_setpoint_s sp{};

		for (float &p : sp.position) { p = NAN; }

		sp.velocity[2] = _v.descent_speed;
		sp.timestamp = now;
		_traj_pub.publish(sp);

		vehicle_acceleration_s accel{};
		accel.xyz[0] = _v.accel_x;
		accel.xyz[2] = -_v.specific_force;
		accel.timestamp = now;
		_accel_pub.publish(accel);

		vehicle_angular_velocity_s rates{};
		rates.xyz[0] = _v.roll_rate;
		rates.timestamp = rates.timestamp_sample = now;
		_rates_pub.publish(rates);

		airspeed_validated_s airspeed{};
		airspeed.true_airspeed_m_s = _v.airspeed;
		airspeed.airspeed_source = _v.airspeed_sensor ? airspeed_validated_s::SOURCE_SENSOR_1
					   : airspeed_validated_s::SOURCE_GROUND_MINUS_WIND;
		airspeed.timestamp = now;
		_airspeed_pub.publish(airspeed);

		if (launch_report && _v.launch_state >= 0) {
			launch_detection_status_s launch{};
			launch.launch_detection_state = uint8_t(_v.launch_state);
			launch.timestamp = now;
			_launch_pub.publish(launch);
		}

		if (launch_report && _v.runway_state >= 0) {
			fixed_wing_runway_control_s runway{};
			runway.runway_takeoff_state = uint8_t(_v.runway_state);
			runway.timestamp = now;
			_runway_pub.publish(runway);
		}

		vehicle_global_position_s global{};
		global.lat = kLat;
		global.lon = kLon;
		global.lat_lon_valid = true;
		global.timestamp = now;
		_global_pub.publish(global);

		if (_v.publish_triplet) {
			position_setpoint_triplet_s triplet{};
			triplet.current.valid = _v.current_valid;
			triplet.current.lat = kLat + _v.setpoint_north * kDegPerMetre;
			triplet.current.lon = kLon;
			triplet.next.valid = _v.next_valid;
			triplet.timestamp = now;
			_triplet_pub.publish(triplet);
		}

		if (_v.publish_lpos) {
			vehicle_local_position_s lpos{};
			lpos.xy_valid = lpos.z_valid = lpos.v_z_valid = true;
			lpos.v_xy_valid = _v.v_xy_valid;
			lpos.vx = _v.ground_speed;
			lpos.vz = lpos.z_deriv = _v.vz;
			lpos.timestamp = lpos.timestamp_sample = now;
			_lpos_pub.publish(lpos);
		}
	}

	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _thrust_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Publication<trajectory_setpoint_s> _traj_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<vehicle_angular_velocity_s> _rates_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<airspeed_validated_s> _airspeed_pub{ORB_ID(airspeed_validated)};
	vIDI::Publication<launch_detection_status_s> _launch_pub{ORB_ID(launch_detection_status)};
	vIDI::Publication<fixed_wing_runway_control_s> _runway_pub{ORB_ID(fixed_wing_runway_control)};
	vIDI::Publication<vehicle_global_position_s> _global_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<position_setpoint_triplet_s> _triplet_pub{ORB_ID(position_setpoint_triplet)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	std::unique_ptr<vIDI::Subscription> _land_sub;
};

} // namespace

TEST_F(LandDetectorTypesTest, StartsEachTypeAndNamesItInTheStatus)
{
	for (const char *mode : {"fixedwing", "vtol", "rover", "airship"}) {
		const std::string out = param_test::capture([mode] {
			ld({"stop"});
			EXPECT_EQ(ld({"start", mode}), 0) << mode;
			EXPECT_EQ(ld({"status"}), 0) << mode;
		});
		EXPECT_NE(out.find(std::string("running (") + mode + ")"), std::string::npos) << out;
	}
}

// Each case flies 3 s at 15 m/s over ground and through the air with its other inputs, then slows to
// its speeds for 8 s: landed or not at the end. Limits: airspeed 6, ground speed 5 (3.5 without an
// airspeed sensor), vertical speed 1, filtered horizontal specific force 8 (0.9 of the input), and the
// rotation 0.5 deg/s only when neither speed is known.
TEST_F(LandDetectorTypesTest, FixedwingLimitsOnEachSideOfTheirEdges)
{
	struct Case {
		const char *name;
		std::function<void(Vehicle &)> set;
		bool landed;
	};
	const Case cases[] = {
		{"at rest", [](Vehicle &) {}, true},
		{"airspeed 5.5", [](Vehicle & v) { v.airspeed = 5.5f; }, true},
		{"airspeed 6.5", [](Vehicle & v) { v.airspeed = 6.5f; }, false},
		{"ground-minus-wind airspeed 8 is no sensor", [](Vehicle & v) { v.airspeed_sensor = false; v.airspeed = 8.f; }, true},
		{"ground speed 4.8", [](Vehicle & v) { v.ground_speed = 4.8f; }, true},
		{"ground speed 5.2", [](Vehicle & v) { v.ground_speed = 5.2f; }, false},
		{"ground speed 3.4 without airspeed sensor", [](Vehicle & v) { v.airspeed_sensor = false; v.ground_speed = 3.4f; }, true},
		{"ground speed 3.6 without airspeed sensor", [](Vehicle & v) { v.airspeed_sensor = false; v.ground_speed = 3.6f; }, false},
		{"ground speed 9 not valid", [](Vehicle & v) { v.v_xy_valid = false; v.ground_speed = 9.f; }, true},
		{"climbing at 0.9", [](Vehicle & v) { v.vz = -0.9f; }, true},
		{"sinking at 1.1", [](Vehicle & v) { v.vz = 1.1f; }, false},
		{"specific force 8.8 (filtered 7.92)", [](Vehicle & v) { v.accel_x = 8.8f; }, true},
		{"specific force 9 (filtered 8.1)", [](Vehicle & v) { v.accel_x = 9.f; }, false},
		{"specific force NaN", [](Vehicle & v) { v.accel_x = NAN; }, true},
		{"no speeds, rotating at 0.4 deg/s", [](Vehicle & v) { v.v_xy_valid = v.airspeed_sensor = false; v.roll_rate = 0.4f * kDeg; }, true},
		{"no speeds, rotating at 0.6 deg/s", [](Vehicle & v) { v.v_xy_valid = v.airspeed_sensor = false; v.roll_rate = 0.6f * kDeg; }, false},
		{"airspeed sensor, rotating at 5 deg/s", [](Vehicle & v) { v.v_xy_valid = false; v.roll_rate = 5.f * kDeg; }, true},
		{"ground speed, rotating at 5 deg/s", [](Vehicle & v) { v.airspeed_sensor = false; v.roll_rate = 5.f * kDeg; }, true},
	};

	for (const Case &c : cases) {
		start("fixedwing");
		c.set(_v);
		const Vehicle slow = _v;
		_v.v_xy_valid = _v.airspeed_sensor = true;
		_v.ground_speed = _v.airspeed = 15.f;
		_v.accel_x = std::isfinite(slow.accel_x) ? slow.accel_x : 0.f;
		ASSERT_FALSE(all(run(3.0), &vehicle_land_detected_s::landed, true)) << c.name;
		ASSERT_FALSE(last().landed) << c.name;
		_v = slow;
		run(8.0);
		EXPECT_EQ(last().landed, c.landed) << c.name;
	}
}

TEST_F(LandDetectorTypesTest, FixedwingLandedAfterTheTriggerTime)
{
	for (const float trig_time : {2.f, 4.f}) {
		param_test::set_float("LNDFW_TRIG_TIME", trig_time);
		start("fixedwing");
		_v.ground_speed = _v.airspeed = 15.f;
		run(3.0);
		ASSERT_FALSE(last().landed);
		_v.ground_speed = _v.airspeed = 0.f;
		const double stopped = _t;
		const double landed = first(run(trig_time + 2.0), &vehicle_land_detected_s::landed, true);
		// the ground speed filter falls below 5 m/s in about 0.4 s, then the hold
		EXPECT_GT(landed - stopped, trig_time + 0.3) << trig_time;
		EXPECT_LT(landed - stopped, trig_time + 0.7) << trig_time;
	}
}

// Armed and landed, then moving at 15 m/s for 3 s while the launch detector or the runway take-off
// reports at its period: held landed throughout or not. A held vehicle takes off once the reports end.
TEST_F(LandDetectorTypesTest, FixedwingHeldLandedWhileALaunchIsAwaited)
{
	struct Case {
		const char *name;
		int launch_state;
		int runway_state;
		double period;
		bool held;
	};
	const Case cases[] = {
		{"waiting for a launch every 0.4 s", launch_detection_status_s::STATE_WAITING_FOR_LAUNCH, -1, 0.4, true},
		{"waiting for a launch every 0.8 s", launch_detection_status_s::STATE_WAITING_FOR_LAUNCH, -1, 0.8, false},
		{"launch detected, motor off", launch_detection_status_s::STATE_LAUNCH_DETECTED_DISABLED_MOTOR, -1, 0.01, false},
		{"runway throttle ramp", -1, fixed_wing_runway_control_s::STATE_THROTTLE_RAMP, 0.01, true},
		{"clamped to the runway", -1, fixed_wing_runway_control_s::STATE_CLAMPED_TO_RUNWAY, 0.01, true},
		{"runway climb-out", -1, fixed_wing_runway_control_s::STATE_CLIMBOUT, 0.01, false},
	};

	for (const Case &c : cases) {
		start("fixedwing");
		run(1.0);
		ASSERT_TRUE(last().landed) << c.name;
		_v.launch_state = c.launch_state;
		_v.runway_state = c.runway_state;
		_v.launch_period = c.period;
		_v.ground_speed = _v.airspeed = 15.f;
		EXPECT_EQ(all(run(3.0), &vehicle_land_detected_s::landed, true), c.held) << c.name;
		EXPECT_EQ(last().landed, c.held) << c.name;

		if (c.held) {
			_v.launch_state = _v.runway_state = -1;
			const double airborne = first(run(1.5), &vehicle_land_detected_s::landed, false);
			// the last report counts for 0.5 s, then the airspeed filter passes 6 m/s in 0.1 s
			EXPECT_GT(airborne - _last_report_t, 0.5) << c.name;
			EXPECT_LT(airborne - _last_report_t, 0.7) << c.name;
		}
	}
}

TEST_F(LandDetectorTypesTest, FixedwingWithoutAPosition)
{
	// in the air: the lost estimate neither lands nor disarms it
	start("fixedwing");
	_v.ground_speed = _v.airspeed = 15.f;
	run(3.0);
	ASSERT_FALSE(last().landed);
	_v.publish_lpos = false;
	EXPECT_TRUE(all(run(4.0), &vehicle_land_detected_s::landed, false));
	_v.armed = false;
	EXPECT_NEAR(first(run(3.0), &vehicle_land_detected_s::landed, true), 7.0 + 2.0, 0.05);   // after LNDFW_TRIG_TIME

	// armed on the ground without ever a position: landed, whatever the airspeed says
	start("fixedwing");
	_v.publish_lpos = false;
	_v.airspeed = 15.f;
	EXPECT_TRUE(all(run(4.0), &vehicle_land_detected_s::landed, true));
}

// From a multicopter flight (hover thrust, descending at 0.5 m/s) to each case's vehicle type and
// inputs for 3 s: touch-down is thrust 0.05, no vertical motion and a descent still commanded; a fall
// is a specific force of 1 m/s^2.
TEST_F(LandDetectorTypesTest, VtolSwitchesTheLogicByTheVehicleType)
{
	struct Case {
		const char *name;
		uint8_t vehicle_type;
		bool armed;
		bool touchdown;
		bool falling;
		bool landed;
		bool maybe_landed;
		bool freefall;
	};
	constexpr uint8_t mc = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	constexpr uint8_t fw = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	const Case cases[] = {
		{"hover, touch-down", mc, true, true, false, true, true, false},
		{"hover, in the air", mc, true, false, false, false, false, false},
		{"hover, falling", mc, true, false, true, false, false, true},
		{"fixed-wing, touch-down", fw, true, true, false, false, false, false},
		{"fixed-wing, falling", fw, true, false, true, false, false, false},
		{"fixed-wing, disarmed", fw, false, false, false, true, true, false},
	};

	for (const Case &c : cases) {
		start("vtol");
		_v.vehicle_type = mc;
		_v.vz = 0.5f;
		_v.descent_speed = 0.5f;
		run(2.0);
		ASSERT_FALSE(last().landed) << c.name;
		_v.vehicle_type = c.vehicle_type;
		_v.armed = c.armed;

		if (c.touchdown) {
			_v.vz = 0.f;
			_v.thrust_up = 0.05f;
		}

		if (c.falling) { _v.specific_force = 1.f; }

		run(3.0);
		const vehicle_land_detected_s land = last();
		EXPECT_EQ(land.landed, c.landed) << c.name;
		EXPECT_EQ(land.maybe_landed, c.maybe_landed) << c.name;
		EXPECT_EQ(land.freefall, c.freefall) << c.name;
	}
}

TEST_F(LandDetectorTypesTest, VtolLandsOnItsRotorsAfterTheBackTransition)
{
	start("vtol");
	_v.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	_v.vz = 0.f;
	_v.thrust_up = 0.05f;
	_v.descent_speed = 0.5f;
	run(1.0);   // the multicopter stages: landed
	ASSERT_TRUE(last().landed);
	_v.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	run(0.5);
	EXPECT_FALSE(last().landed);
	_v.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	const double back = _t;
	const double landed = first(run(2.0), &vehicle_land_detected_s::landed, true);
	EXPECT_NEAR(landed - back, 2.0 / 3.0, 0.05);   // maybe landed, then landed, 1/3 s each
}

// After 1 s driving armed in manual mode, each case's mode and setpoints for 2 s. The return ends
// within NAV_ACC_RAD (10 m) of its destination with nothing after it.
TEST_F(LandDetectorTypesTest, RoverLandedByTheNavigationState)
{
	struct Case {
		const char *name;
		uint8_t nav_state;
		bool armed;
		int triplet;   // 0 none, 1 current valid, 2 current not valid
		float setpoint_north;
		bool next_valid;
		float nav_acc_rad;
		bool landed;
	};
	constexpr uint8_t rtl = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	const Case cases[] = {
		{"return, 5 m from its destination", rtl, true, 1, 5.f, false, 10.f, true},
		{"return, 5 m from a point with a next one", rtl, true, 1, 5.f, true, 10.f, false},
		{"return, 15 m from its destination", rtl, true, 1, 15.f, false, 10.f, false},
		{"return, 5 m with NAV_ACC_RAD 3", rtl, true, 1, 5.f, false, 3.f, false},
		{"return without a setpoint", rtl, true, 0, 0.f, false, 10.f, false},
		{"return, 5 m from a setpoint not valid", rtl, true, 2, 5.f, false, 10.f, false},
		{"return, disarmed", rtl, false, 1, 50.f, false, 10.f, true},
		{"descend", vehicle_status_s::NAVIGATION_STATE_DESCEND, true, 0, 0.f, false, 10.f, true},
		{"land", vehicle_status_s::NAVIGATION_STATE_AUTO_LAND, true, 0, 0.f, false, 10.f, true},
		{"loiter", vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER, true, 1, 0.f, false, 10.f, false},
		{"manual, disarmed", vehicle_status_s::NAVIGATION_STATE_MANUAL, false, 0, 0.f, false, 10.f, true},
	};

	for (const Case &c : cases) {
		param_test::set_float("NAV_ACC_RAD", c.nav_acc_rad);
		start("rover");
		_v.ground_speed = 3.f;
		run(1.0);
		ASSERT_FALSE(last().landed) << c.name;
		_v.nav_state = c.nav_state;
		_v.armed = c.armed;
		_v.publish_triplet = c.triplet != 0;
		_v.current_valid = c.triplet == 1;
		_v.setpoint_north = c.setpoint_north;
		_v.next_valid = c.next_valid;
		const std::vector<Record> records = run(2.0);
		EXPECT_EQ(last().landed, c.landed) << c.name;
		EXPECT_TRUE(all(records, &vehicle_land_detected_s::ground_contact, true)) << c.name;
	}
}

TEST_F(LandDetectorTypesTest, RoverLandsAtOnceAndLeavesAfterHalfASecond)
{
	start("rover");
	double left = first(run(1.0), &vehicle_land_detected_s::landed, false);
	EXPECT_NEAR(left, 0.5, 0.05);   // from the initial landed state

	_v.nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	_v.publish_triplet = true;
	_v.setpoint_north = 5.f;
	const double arrived = _t;
	const double landed = first(run(1.0), &vehicle_land_detected_s::landed, true);
	EXPECT_NEAR(landed - arrived, 0.0, 0.05);

	_v.next_valid = true;
	const double onwards = _t;
	left = first(run(1.0), &vehicle_land_detected_s::landed, false);
	EXPECT_NEAR(left - onwards, 0.5, 0.05);
}

TEST_F(LandDetectorTypesTest, AirshipLandedWhileLandingOrDisarmed)
{
	struct Case {
		const char *name;
		uint8_t nav_state;
		bool armed;
		bool landed;
	};
	const Case cases[] = {
		{"landing, armed", vehicle_status_s::NAVIGATION_STATE_AUTO_LAND, true, true},
		{"manual, armed", vehicle_status_s::NAVIGATION_STATE_MANUAL, true, false},
		{"descend, armed", vehicle_status_s::NAVIGATION_STATE_DESCEND, true, false},
		{"manual, disarmed", vehicle_status_s::NAVIGATION_STATE_MANUAL, false, true},
	};

	for (const Case &c : cases) {
		start("airship");
		_v.nav_state = c.nav_state;
		_v.armed = c.armed;
		const std::vector<Record> records = run(1.5);
		EXPECT_EQ(last().landed, c.landed) << c.name;
		EXPECT_TRUE(all(records, &vehicle_land_detected_s::ground_contact, false)) << c.name;
	}
}
