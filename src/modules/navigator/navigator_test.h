/*
 * Closes a loop between a real Navigator and a simulated vehicle so that tests can fly missions
 * and check the result. In fly(), a step publishes the vehicle's state, runs one navigator cycle,
 * sleeps, moves the PointMass along the resulting triplet and then answers VTOL transition
 * commands. Tests steer it through the fixture's fields, which publishInputs() turns into topics,
 * and through helpers that write missions and rally points to dataman before announcing them on
 * the mission topic. The store must be running before a Navigator exists and until it is deleted,
 * an order that SetUp() and TearDown() keep.
 */
#pragma once
// The navigator on the real store with a point-mass vehicle that follows the published triplet (speed
// limits, ground contact, land detection, VTOL transitions on the navigator's commands).

#include "mission_feasibility_checker.h"
#include "navigator.h"

#include <modules/dataman/dataman_store.h>
#include <modules/dataman/dataman_test_support.h>

#include <kav_log_test/console_capture.h>
#include <kav_platform_common/events.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <lib/crc/crc32.h>
#include <lib/geo/geo.h>
#include <matrix/math.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/navigator_mission_item.h>
#include <vidi/topics/telemetry_status.h>
#include <vidi/topics/wind.h>

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace navigator_test
{

constexpr double kHomeLat = 47.397742;
constexpr double kHomeLon = 8.545594;
constexpr float kHomeAlt = 488.f;
// Seconds per step, used both as the integration step of PointMass and as the sleep in fly(), so
// simulated motion and the clock advance together.
constexpr float kDt = 0.05f;
// the edges of a rectangular fence around home
constexpr double kNorthEdge = 47.3987;
// At home's latitude the edges lie about 107 m north, 116 m south and 90 m to the west and east of
// home.
constexpr double kSouthEdge = 47.3967;
constexpr double kWestEdge = 8.5444;
constexpr double kEastEdge = 8.5468;

// A vehicle that flies straight at the current setpoint with limited speeds.
struct PointMass {
	double lat{kHomeLat};
	double lon{kHomeLon};
	float alt{kHomeAlt};
	float vn{0.f};
	float ve{0.f};
	float vd{0.f};
	// Cleared by an upward speed and set again by touching the ground while descending; horizontal
	// targets stay zero while it is true.
	bool landed{true};
	float max_speed{5.f};
	float max_acc{3.f};
	float climb{2.f};
	float sink{1.f};
	// Heading: fixed at north unless turns is set; then it turns at turn_rate towards the setpoint's
	// yaw, or towards the direction of travel when the yaw is free.
	float heading{0.f};
	bool turns{false};
	float turn_rate{1.f};

	void step(const position_setpoint_triplet_s &triplet, bool armed)
	{
		const position_setpoint_s &sp = triplet.current;
		float target_vn = 0.f;
		float target_ve = 0.f;
		float target_vd = 0.f;

		if (armed && sp.valid && sp.type != position_setpoint_s::SETPOINT_TYPE_IDLE) {
			if (std::isfinite(sp.lat) && std::isfinite(sp.lon) && !landed) {
				float n = 0.f;
				float e = 0.f;
				get_vector_to_next_waypoint(lat, lon, sp.lat, sp.lon, n, e);
				// With the default limits the square root is sqrt(4.8 * d): at 10 m it gives 6.9
				// m/s, which max_speed cuts to 5, so braking begins about 5.2 m before the point.
				const float d = sqrtf(n * n + e * e);
				// braking speed so that the vehicle stops at the point
				const float v = fminf(max_speed, sqrtf(2.f * max_acc * d * 0.8f));

				// Within 5 cm the target speed stays zero, which also keeps n / d and e / d from
				// dividing by zero.
				if (d > 0.05f) {
					target_vn = n / d * v;
					target_ve = e / d * v;
				}
			}

			// A land setpoint descends at the sink rate whatever its altitude; the ground check at
			// the end of the step stops it.
			if (sp.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
				target_vd = sink;

			} else if (std::isfinite(sp.alt)) {
				const float dz = sp.alt - alt;
				// Vertical speed is positive downwards, hence the sign change. The altitude error
				// in metres serves as the speed, clamped to the limits: 10 m too low gives -2 m/s,
				// 0.4 m too high gives 0.4 m/s, 10 m too high gives 1 m/s.
				target_vd = -fmaxf(-sink, fminf(climb, dz));
			}
		}

		// Limits the change per step to max_acc * kDt, 0.15 m/s by default, so reaching 5 m/s
		// takes about 1.7 s. It works per axis; vertical speed is not limited this way and jumps
		// to its target.
		const auto approach = [&](float & v, float target) {
			const float dv = target - v;
			const float step = max_acc * kDt;
			v += fmaxf(-step, fminf(step, dv));
		};
		approach(vn, target_vn);
		approach(ve, target_ve);
		vd = target_vd;

		// Comes after the horizontal targets were computed with landed still true, so sideways
		// motion starts one step after lift-off.
		if (landed && vd < 0.f) {
			landed = false;
		}

		if (turns && !landed) {
			const float speed = sqrtf(vn * vn + ve * ve);
			float target = NAN;

			if (armed && sp.valid && std::isfinite(sp.yaw)) {
				target = sp.yaw;

			} else if (speed > 1.f) {
				// Below 1 m/s the direction of travel is poorly defined, so the target stays NAN
				// and the heading is held.
				target = atan2f(ve, vn);
			}

			if (std::isfinite(target)) {
				// Wrapping the difference picks the shorter way round: from 3.0 to -3.0 rad the
				// error is 0.28, not -6.0.
				const float error = matrix::wrap_pi(target - heading);
				heading = matrix::wrap_pi(heading + fmaxf(-turn_rate * kDt, fminf(turn_rate * kDt, error)));
			}
		}

		add_vector_to_global_position(lat, lon, vn * kDt, ve * kDt, lat, lon);
		alt -= vd * kDt;

		// The ground is flat at home altitude. Landing needs a downward speed as well, so a
		// vehicle placed at ground level with landed false stays airborne until it descends.
		if (alt <= kHomeAlt) {
			alt = kHomeAlt;

			if (vd > 0.f) {
				landed = true;
				vn = ve = 0.f;
			}
		}
	}
};

class NavigatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Runs once before the first fixture is built, so both topics already hold a blank sample
		// when the tests' subscriptions and the navigator first read them.
		param_test::start();
		vIDI::Publication<mission_s> {ORB_ID(mission)}.publish(mission_s{});
		vIDI::Publication<mode_completed_s> {ORB_ID(mode_completed)}.publish(mode_completed_s{});
	}

	void SetUp() override
	{
		// mkdtemp() replaces the X characters in place, so this has to be a writable array. Each
		// test gets its own directory, mounted as /fs before dataman starts, and so its own store.
		char dir[] = "/tmp/kav_navigator_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/microsd").c_str(), 0755);
		mkdir((_dir + "/microsd/etc").c_str(), 0755);
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
		ASSERT_EQ(dataman_test::run_dataman({"start"}), 0);
		_completed.subscribe();
		_commands.subscribe();
		mode_completed_s c;

		// Drops completions left by earlier tests, which completed() would otherwise report as
		// belonging to this one.
		while (_completed.update(&c)) {}

		vehicle_command_s cmd;

		while (_commands.update(&cmd)) {}

		flushCommands();
		_navigator = new Navigator();
		publishInputs();
	}

	void TearDown() override
	{
		// Undoes SetUp() in reverse: the navigator goes before the store it uses, and the file
		// system is unmounted before its directory is removed. Resetting the parameters keeps
		// set_param() changes from reaching the next test.
		delete _navigator;
		dataman_test::run_dataman({"stop"});
		kav_umount("/fs");
		param_test::reset_store();
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	// A new navigator reads the command queue from its oldest entry: fill it with commands for
	// another system so that an earlier test's commands are not taken again.
	void flushCommands()
	{
		vehicle_command_s other{};
		// Differs from the system_id of 1 that publishInputs() reports, so the commands are not
		// addressed to this vehicle.
		other.target_system = 99;

		// A full queue length of messages pushes out whatever older entries were left.
		for (int i = 0; i < vehicle_command_s::ORB_QUEUE_LENGTH; ++i) {
			other.timestamp = hrt_absolute_time();
			_command_pub.publish(other);
		}

		// Empties the fixture's own subscription too, so stepTransition() does not start with
		// these fillers.
		while (_commands.update(&other)) {}
	}

	void publishInputs()
	{
		const hrt_abstime now = hrt_absolute_time();
		vehicle_status_s status{};
		status.timestamp = now;
		status.arming_state = _armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.nav_state = _nav_state;
		status.vehicle_type = _vehicle_type;
		status.is_vtol = _is_vtol;
		status.in_transition_mode = _in_transition;
		// Kept apart from _in_transition because stepTransition() may change that one after the
		// cycle; a check in fly() can then still tell what the navigator was given.
		_published_in_transition = _in_transition;
		status.in_transition_to_fw = _in_transition && _transition_to_fw;
		// One switch stands for the whole link loss: the failsafe flag and the lost ground station
		// go together.
		status.failsafe = _link_lost;
		status.gcs_connection_lost = _link_lost;
		status.system_id = 1;
		status.component_id = 1;
		_status_pub.publish(status);

		home_position_s home{};
		home.timestamp = now;
		home.lat = kHomeLat;
		home.lon = kHomeLon;
		home.alt = kHomeAlt;
		home.valid_alt = _home_valid_alt;
		home.valid_hpos = _home_valid_hpos;
		home.update_count = 1;
		_home_pub.publish(home);

		vehicle_global_position_s gpos{};
		gpos.timestamp = now;
		gpos.lat = _vehicle.lat;
		gpos.lon = _vehicle.lon;
		gpos.alt = _vehicle.alt;
		gpos.lat_lon_valid = true;
		gpos.alt_valid = true;
		gpos.terrain_alt = kHomeAlt;
		// Terrain counts as known only when a test sets a finite height limit; the default of
		// INFINITY means no limit and no terrain estimate.
		gpos.terrain_alt_valid = std::isfinite(_hagl_max);
		_gpos_pub.publish(gpos);

		vehicle_local_position_s lpos{};
		lpos.timestamp = now;
		// the local frame's origin at home
		lpos.ref_lat = kHomeLat;
		lpos.ref_lon = kHomeLon;
		lpos.ref_alt = kHomeAlt;
		get_vector_to_next_waypoint(kHomeLat, kHomeLon, _vehicle.lat, _vehicle.lon, lpos.x, lpos.y);
		// The local z axis points down: at 498 m altitude, 10 m above home, z is -10.
		lpos.z = kHomeAlt - _vehicle.alt;
		lpos.xy_valid = true;
		lpos.z_valid = true;
		lpos.v_xy_valid = true;
		lpos.vx = _vehicle.vn;
		lpos.vy = _vehicle.ve;
		lpos.vz = _vehicle.vd;
		lpos.xy_global = true;
		lpos.z_global = true;
		lpos.heading = _vehicle.heading;
		lpos.heading_good_for_control = true;
		lpos.hagl_max_z = _hagl_max;
		lpos.hagl_max_xy = _hagl_max;
		_lpos_pub.publish(lpos);

		vehicle_land_detected_s land{};
		land.timestamp = now;
		land.landed = _vehicle.landed;
		land.maybe_landed = _vehicle.landed;
		_land_pub.publish(land);
	}

	// Runs the closed loop for the given time; calls check after each step (stops when it returns true).
	template<typename F>
	bool fly(float seconds, F check)
	{
		// fly(10.f) makes 200 steps; a time shorter than kDt makes none and returns false. The
		// check sees the vehicle after its move, a state the navigator receives at the start of
		// the next step.
		for (int i = 0; i < int(seconds / kDt); ++i) {
			publishInputs();
			_navigator->cycle();
			kav_usleep(uint64_t(kDt * 1e6f));
			_vehicle.step(*_navigator->get_position_setpoint_triplet(), _armed);
			stepTransition();

			if (check()) {
				return true;
			}
		}

		return false;
	}

	bool fly(float seconds) { return fly(seconds, [] { return false; }); }

	// A VTOL follows the navigator's transition commands: kTransitionTime in transition (reported as
	// rotary wing), then in the new flight mode with its speed.
	static constexpr float kTransitionTime = 3.f;
	static constexpr float kHoverSpeed = 5.f;
	static constexpr float kCruiseSpeed = 15.f;

	void stepTransition()
	{
		// Shares the _commands subscription with flushCommands() and drains it on each call, so a
		// command is handled once.
		vehicle_command_s cmd{};

		while (_commands.update(&cmd)) {
			// Commands sent by the tests carry kTestComponent as source and are skipped, so the
			// recorded lists hold just the navigator's.
			if (cmd.command != vehicle_command_s::VEHICLE_CMD_DO_VTOL_TRANSITION || cmd.source_component == kTestComponent) {
				continue;
			}

			// In MAVLink, 4 is the fixed-wing VTOL state; param1 is a float, hence the rounding.
			const bool to_fw = lroundf(cmd.param1) == 4;
			const bool fixed_wing = _vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
			_transition_commands.push_back(cmd);
			_fixed_wing_at_command.push_back(fixed_wing);

			// A repeated command for the transition under way is ignored, as is one for the mode
			// already flown. A command for the opposite direction restarts the timer: during a
			// transition to fixed wing the type is rotary wing, so to_fw == fixed_wing for a hover
			// command, and the _in_transition term is what lets it through.
			if (_is_vtol && _vtol_follows_commands && !(_in_transition && _transition_to_fw == to_fw) && (to_fw != fixed_wing || _in_transition)) {
				_in_transition = true;
				_transition_to_fw = to_fw;
				_transition_end = hrt_absolute_time() + hrt_abstime(kTransitionTime * 1e6f);
				_vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
				_vehicle.max_speed = to_fw ? kCruiseSpeed : kHoverSpeed;
			}
		}

		if (_in_transition && hrt_absolute_time() >= _transition_end) {
			_in_transition = false;
			_vehicle_type = _transition_to_fw ? vehicle_status_s::VEHICLE_TYPE_FIXED_WING :
					vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		}
	}

	// Puts the vehicle in the air as a VTOL in the given flight mode.
	void setVtolInFlight(bool fixed_wing)
	{
		// Leaves altitude, position and _armed as they are, so a test sets those itself.
		_is_vtol = true;
		_vehicle.turns = true;
		_vehicle.landed = false;
		_vehicle_type = fixed_wing ? vehicle_status_s::VEHICLE_TYPE_FIXED_WING : vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		_vehicle.max_speed = fixed_wing ? kCruiseSpeed : kHoverSpeed;
	}

	bool completed(uint8_t nav_state)
	{
		mode_completed_s c{};

		// Reading consumes the messages: completions of other modes met on the way are dropped,
		// and later calls will not see them. Ask for modes in the order they are expected to
		// finish.
		while (_completed.update(&c)) {
			if (c.nav_state == nav_state && c.result == mode_completed_s::RESULT_SUCCESS) {
				return true;
			}
		}

		return false;
	}

	// Uploads a mission as the mission protocol does: the items into the set not in use, then the
	// state record, then the mission topic.
	void uploadMission(const std::vector<mission_item_s> &items)
	{
		DatamanClient client;
		mission_s state{};
		// Starts from the stored record so that fields not set below, such as the rally point id,
		// survive the upload. A failed assertion leaves just this helper; the test body goes on.
		ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
		const dm_item_t set = state.mission_dataman_id == DM_KEY_WAYPOINTS_OFFBOARD_0 ? DM_KEY_WAYPOINTS_OFFBOARD_1 :
				      DM_KEY_WAYPOINTS_OFFBOARD_0;
		uint32_t crc = 0;

		for (size_t i = 0; i < items.size(); ++i) {
			ASSERT_TRUE(client.writeSync(set, uint32_t(i), reinterpret_cast<const uint8_t *>(&items[i]), sizeof(items[i])));
			// Chains the checksum over the raw bytes of the items in order, so the mission id
			// depends on their content and sequence.
			crc = crc32part(reinterpret_cast<const uint8_t *>(&items[i]), sizeof(items[i]), crc);
		}

		state.timestamp = hrt_absolute_time();
		state.count = uint16_t(items.size());
		state.current_seq = 0;
		state.mission_dataman_id = set;
		state.mission_id = crc;
		state.land_start_index = -1;
		state.land_index = -1;

		// The last land item wins. land_start_index stays -1 even if the items hold a
		// DO_LAND_START; setLandingSequence() fills it in.
		for (size_t i = 0; i < items.size(); ++i) {
			if (items[i].nav_cmd == NAV_CMD_LAND) { state.land_index = int32_t(i); }
		}

		// Written after the items and before the topic, so whoever reacts to the topic finds a
		// complete mission in the store.
		ASSERT_TRUE(client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
		_mission_pub.publish(state);
		_mission_set = set;
	}

	// Stores a set of rally points (frames relative to home) as the mission protocol does and names it in
	// the mission topic.
	void storeRallyPoints(std::vector<mission_item_s> points, uint32_t id = 1234)
	{
		DatamanClient client;

		for (size_t i = 0; i < points.size(); ++i) {
			points[i].frame = NAV_FRAME_GLOBAL_RELATIVE_ALT;
			ASSERT_TRUE(client.writeSync(DM_KEY_SAFE_POINTS_1, uint32_t(i), reinterpret_cast<uint8_t *>(&points[i]),
						     sizeof(points[i])));
		}

		// The same id goes here and into the mission state below, tying the two records together;
		// the mission record is read back first so that the uploaded mission is kept.
		mission_stats_entry_s stats{id, uint16_t(points.size()), DM_KEY_SAFE_POINTS_1, 0};
		ASSERT_TRUE(client.writeSync(DM_KEY_SAFE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats)));
		mission_s state{};
		ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
		state.safe_points_id = id;
		state.timestamp = hrt_absolute_time();
		ASSERT_TRUE(client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
		_mission_pub.publish(state);
	}

	// Marks the stored mission's landing sequence, as the mission protocol does for a DO_LAND_START.
	void setLandingSequence(int32_t land_start_index, int32_t land_index)
	{
		mission_s state{};
		// Starts from the last published mission, so call it after uploadMission(), which resets
		// both indices.
		vIDI::Subscription{ORB_ID(mission)}.copy(&state);
		state.land_start_index = land_start_index;
		state.land_index = land_index;
		DatamanClient client;
		ASSERT_TRUE(client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
		_mission_pub.publish(state);
	}

	static mission_item_s doJump(int32_t index, uint16_t repeat)
	{
		// index is the zero-based item to jump to; the count of jumps already made starts at zero.
		mission_item_s item{};
		item.nav_cmd = NAV_CMD_DO_JUMP;
		item.do_jump_mission_index = index;
		item.do_jump_repeat_count = repeat;
		item.autocontinue = true;
		return item;
	}

	static mission_item_s landStart()
	{
		mission_item_s item{};
		item.nav_cmd = NAV_CMD_DO_LAND_START;
		item.autocontinue = true;
		return item;
	}

	uint16_t storedJumpCount(uint32_t index)
	{
		DatamanClient client;
		mission_item_s item{};
		// Reads the store, not the navigator, and from the set the last uploadMission() chose.
		// EXPECT is used because ASSERT cannot return from a function with a result; a failed read
		// shows up as a test failure.
		EXPECT_TRUE(client.readSync(_mission_set, index, reinterpret_cast<uint8_t *>(&item), sizeof(item)));
		return item.do_jump_current_count;
	}

	static mission_item_s waypoint(double north, double east, float rel_alt, uint16_t cmd = NAV_CMD_WAYPOINT)
	{
		mission_item_s item{};
		// north and east are metres from home, and the altitude is relative: waypoint(100, 0, 20)
		// lies at 508 m.
		add_vector_to_global_position(kHomeLat, kHomeLon, float(north), float(east), item.lat, item.lon);
		item.altitude = rel_alt;
		item.altitude_is_relative = true;
		item.nav_cmd = cmd;
		item.autocontinue = true;
		item.frame = NAV_FRAME_GLOBAL_RELATIVE_ALT;
		item.acceptance_radius = 2.f;
		// NAN leaves the yaw free, so the item asks for no particular heading.
		item.yaw = NAN;
		return item;
	}

	float distanceFromHome() const
	{
		// Horizontal distance in metres; height does not count.
		return get_distance_to_next_waypoint(kHomeLat, kHomeLon, _vehicle.lat, _vehicle.lon);
	}

	std::string _dir;
	Navigator *_navigator{nullptr};
	PointMass _vehicle;
	// While this is false PointMass ignores the setpoint, so a test must set it before the vehicle
	// can take off.
	bool _armed{false};
	uint8_t _vehicle_type{vehicle_status_s::VEHICLE_TYPE_ROTARY_WING};
	bool _is_vtol{false};
	bool _in_transition{false};
	bool _transition_to_fw{false};
	// When false, transition commands are still recorded but the vehicle stays in its mode, as if
	// it failed to respond.
	bool _vtol_follows_commands{true};
	bool _published_in_transition{false};   // what the navigator saw in its last cycle
	hrt_abstime _transition_end{0};
	std::vector<vehicle_command_s> _transition_commands;   // the navigator's, in order
	std::vector<bool> _fixed_wing_at_command;             // the flight mode each of them found
	bool _link_lost{false};
	bool _home_valid_alt{true};
	bool _home_valid_hpos{true};
	float _hagl_max{INFINITY};
	uint8_t _nav_state{vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER};
	dm_item_t _mission_set{DM_KEY_WAYPOINTS_OFFBOARD_0};

	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<home_position_s> _home_pub{ORB_ID(home_position)};
	vIDI::Publication<vehicle_global_position_s> _gpos_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<mission_s> _mission_pub{ORB_ID(mission)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription _completed{ORB_ID(mode_completed)};
	vIDI::Subscription _commands{ORB_ID(vehicle_command)};
	static constexpr uint16_t kTestComponent = 190;   // source of the commands the tests send
};

inline void set_param(const char *name, float value)
{
	const param_t h = param_find(name);
	ASSERT_NE(h, PARAM_INVALID) << name;

	// param_set() takes an untyped pointer, so the variable must match the parameter's type; a
	// float's bytes would be stored as a wrong integer. The conversion truncates: 2.9 becomes 2.
	if (param_type(h) == PARAM_TYPE_INT32) {
		const int32_t v = int32_t(value);
		ASSERT_EQ(param_set(h, &v), 0);

	} else {
		ASSERT_EQ(param_set(h, &value), 0);
	}
}

} // namespace navigator_test
