// The navigation-related checks: home, mission, rally points, navigator, geofence, traffic avoidance,
// remote id, VTOL and parachute from their inputs to flags, events, texts and arming; the flight-time
// and wind warnings over time.

#include "checks_test_harness.h"

#include "navigationChecks.hpp"

#include <functional>

#include <vidi/Publication.hpp>

using vs = vehicle_status_s;

namespace
{
uint32_t ID(const char *name) { return events::ID(name); }
}

// Fixture with default parameters and a new CheckRun for each test. What a test leaves in the
// flags, the status and the topics stays in force for its later steps.
class NavigationChecksTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		param_test::reset_store();
		// The navigator check ignores a status of any other mode, so the current mode must be the
		// one the navigator rows publish.
		_r.status.nav_state = vs::NAVIGATION_STATE_AUTO_MISSION;
	}

	CheckRun _r;
};

// Runs a table of inputs through nine checks. The rows are not independent: messages, parameters
// and status set by one row still hold for the next, so their order within a check matters.
TEST_F(NavigationChecksTest, InputsToFlagsEventsAndArming)
{
	// One object per check for the whole table, so the rows of a group see the same check
	// continue.
	HomePositionChecks home;
	MissionChecks mission;
	RallyPointChecks rally;
	NavigatorChecks navigator;
	GeofenceChecks geofence;
	TrafficAvoidanceChecks traffic;
	OpenDroneIDChecks odid;
	VtolChecks vtol;
	ParachuteChecks parachute;

	// Nothing is sent until a row publishes, which lets the first row of a group cover the topic
	// without a message.
	vIDI::Publication<home_position_s> home_pub{ORB_ID(home_position)};
	vIDI::Publication<mission_result_s> mission_pub{ORB_ID(mission_result)};
	vIDI::Publication<rtl_status_s> rtl_pub{ORB_ID(rtl_status)};
	vIDI::Publication<navigator_status_s> navigator_pub{ORB_ID(navigator_status)};
	vIDI::Publication<geofence_result_s> geofence_pub{ORB_ID(geofence_result)};
	vIDI::Publication<vtol_vehicle_status_s> vtol_pub{ORB_ID(vtol_vehicle_status)};
	vs &status = _r.status;

	// The helpers start from a zeroed message, so a field that is not passed in cannot carry over
	// from an earlier row.
	auto homeWith = [&](bool alt, bool hpos) { home_position_s h{}; h.valid_alt = alt; h.valid_hpos = hpos; home_pub.publish(h); };
	auto missionWith = [&](bool valid, bool failure, uint32_t id) {
		mission_result_s m{}; m.valid = valid; m.failure = failure; m.mission_id = id; mission_pub.publish(m);
	};
	auto rallyWith = [&](uint8_t index) { rtl_status_s r{}; r.safe_point_index = index; rtl_pub.publish(r); };
	auto navigatorWith = [&](uint8_t nav_state, uint8_t failure) {
		navigator_status_s n{}; n.nav_state = nav_state; n.failure = failure; navigator_pub.publish(n);
	};
	auto fenceWith = [&](bool dist, bool alt, bool custom, uint8_t action) {
		geofence_result_s g{}; g.geofence_max_dist_triggered = dist; g.geofence_max_alt_triggered = alt;
		g.geofence_custom_fence_triggered = custom; g.geofence_action = action; geofence_pub.publish(g);
	};
	auto setInt = [](const char *name, int32_t v) { param_test::set_int(name, v); };

	struct Case {
		const char *name;
		// A reference to one of the check objects above, which lets one table drive different
		// classes through their common base.
		HealthAndArmingCheckBase &check;
		std::function<void()> setup;
		std::vector<uint32_t> ids;
		std::vector<std::string> texts;
		bool failsafe_flags_s::*flag;   // null: no flag
		bool flag_value;
		uint8_t cannot_arm;             // a nav state that cannot arm afterwards (255: every state can)
	};
	// Serves as a marker in the last column and is no nav state to be looked up.
	constexpr uint8_t kAll = 255;
	// Some rows lean on the one before: the uploaded rally point, index 2, relies on RTL_TYPE
	// still being 5, and the return without a breach on home still being invalid. The status of
	// another mode expects the failure flag raised by the previous row, which shows that it was
	// left alone. The row with two breaches lists its events in the order the check reports them:
	// distance, custom fence, home.
	const Case cases[] {
		{"no home", home, [] {}, {}, {}, &failsafe_flags_s::home_position_invalid, true, kAll},
		{"home without position", home, [&] { homeWith(true, false); }, {}, {}, &failsafe_flags_s::home_position_invalid, true, kAll},
		{"home", home, [&] { homeWith(true, true); }, {}, {}, &failsafe_flags_s::home_position_invalid, false, kAll},

		{"no mission result", mission, [] {}, {}, {}, &failsafe_flags_s::auto_mission_missing, true, kAll},
		{"mission fails", mission, [&] { missionWith(true, true, 7); }, {ID("check_mission_failure")},
		 {"Mission cannot be completed\t"}, &failsafe_flags_s::mission_failure, true, vs::NAVIGATION_STATE_MANUAL},
		{"mission present", mission, [&] { missionWith(true, false, 7); }, {}, {}, &failsafe_flags_s::auto_mission_missing, false, kAll},
		{"mission id 0", mission, [&] { missionWith(true, false, 0); }, {}, {}, &failsafe_flags_s::auto_mission_missing, true, kAll},
		{"invalid result", mission, [&] { missionWith(false, true, 7); }, {}, {}, &failsafe_flags_s::mission_failure, false, kAll},

		{"rally points not required", rally, [] {}, {}, {}, nullptr, false, kAll},
		{"rally points required, no status", rally, [&] { setInt("RTL_TYPE", 5); }, {ID("check_rally_point_missing")},
		 {"Preflight Fail: No rally point available\t"}, nullptr, false, vs::NAVIGATION_STATE_MANUAL},
		{"rally point uploaded", rally, [&] { rallyWith(2); }, {}, {}, nullptr, false, kAll},
		{"no rally point", rally, [&] { rallyWith(255); }, {ID("check_rally_point_missing")},
		 {"Preflight Fail: No rally point available\t"}, nullptr, false, vs::NAVIGATION_STATE_MANUAL},

		{"navigator height failure", navigator, [&] { navigatorWith(vs::NAVIGATION_STATE_AUTO_MISSION, navigator_status_s::FAILURE_HAGL); },
		 {ID("check_navigator_failure_hagl")}, {}, &failsafe_flags_s::navigator_failure, true, vs::NAVIGATION_STATE_MANUAL},
		{"status of another mode changes nothing", navigator, [&] { navigatorWith(vs::NAVIGATION_STATE_AUTO_LOITER, 0); },
		 {}, {}, &failsafe_flags_s::navigator_failure, true, kAll},
		{"navigator fine", navigator, [&] { navigatorWith(vs::NAVIGATION_STATE_AUTO_MISSION, 0); },
		 {}, {}, &failsafe_flags_s::navigator_failure, false, kAll},

		{"no fence result", geofence, [] {}, {}, {}, &failsafe_flags_s::geofence_breached, false, kAll},
		{"breach with action none", geofence, [&] { fenceWith(true, false, false, geofence_result_s::GF_ACTION_NONE); },
		 {}, {}, &failsafe_flags_s::geofence_breached, true, kAll},
		{"altitude breach", geofence, [&] { fenceWith(false, true, false, geofence_result_s::GF_ACTION_LAND); },
		 {ID("check_gf_violation_max_alt")}, {"Geofence: exceeding maximum altitude above Home"},
		 &failsafe_flags_s::geofence_breached, true, vs::NAVIGATION_STATE_MANUAL},
		{"two breaches, return without home", geofence, [&] { _r.flags.home_position_invalid = true; fenceWith(true, false, true, geofence_result_s::GF_ACTION_RTL); },
		 {ID("check_gf_violation_max_hor_dist"), ID("check_gf_violation_custom_gf"), ID("check_gf_no_home")},
		 {"Geofence: exceeding maximum distance to Home", "Geofence: approaching or outside geofence", "Preflight Fail: Geofence RTL requires valid home"},
		 &failsafe_flags_s::geofence_breached, true, vs::NAVIGATION_STATE_MANUAL},
		{"return without home, no breach", geofence, [&] { fenceWith(false, false, false, geofence_result_s::GF_ACTION_RTL); },
		 {ID("check_gf_no_home")}, {"Preflight Fail: Geofence RTL requires valid home"}, &failsafe_flags_s::geofence_breached, false,
		 vs::NAVIGATION_STATE_MANUAL},

		{"traffic avoidance not required", traffic, [] {}, {}, {}, nullptr, false, kAll},
		{"traffic avoidance: warning only", traffic, [&] { setInt("COM_ARM_TRAFF", 1); }, {ID("check_traffic_avoidance_missing")},
		 {"Preflight Fail: Traffic avoidance system missing"}, nullptr, false, kAll},
		{"traffic avoidance: mission modes", traffic, [&] { setInt("COM_ARM_TRAFF", 3); }, {ID("check_traffic_avoidance_missing")},
		 {"Preflight Fail: Traffic avoidance system missing"}, nullptr, false, vs::NAVIGATION_STATE_AUTO_MISSION},
		{"traffic avoidance: all modes", traffic, [&] { setInt("COM_ARM_TRAFF", 2); }, {ID("check_traffic_avoidance_missing")},
		 {"Preflight Fail: Traffic avoidance system missing"}, nullptr, false, vs::NAVIGATION_STATE_MANUAL},
		{"traffic avoidance present", traffic, [&] { status.traffic_avoidance_system_present = true; }, {}, {}, nullptr, false, kAll},

		{"remote id not required", odid, [] {}, {}, {}, &failsafe_flags_s::remote_id_unhealthy, true, kAll},
		{"remote id missing: warning", odid, [&] { setInt("COM_ARM_ODID", 1); }, {ID("check_open_drone_id_missing")},
		 {"Preflight Fail: Open Drone ID system missing"}, &failsafe_flags_s::remote_id_unhealthy, true, kAll},
		{"remote id not ready: error", odid, [&] { setInt("COM_ARM_ODID", 2); status.open_drone_id_system_present = true; },
		 {ID("check_open_drone_id_unhealthy")}, {"Preflight Fail: Open Drone ID system not ready"},
		 &failsafe_flags_s::remote_id_unhealthy, true, vs::NAVIGATION_STATE_MANUAL},
		{"remote id healthy", odid, [&] { status.open_drone_id_system_healthy = true; }, {}, {},
		 &failsafe_flags_s::remote_id_unhealthy, false, kAll},

		{"no VTOL status", vtol, [] {}, {}, {}, &failsafe_flags_s::vtol_fixed_wing_system_failure, false, kAll},
		{"fixed-wing system failure", vtol, [&] { vtol_vehicle_status_s v{}; v.fixed_wing_system_failure = true; vtol_pub.publish(v); },
		 {ID("check_vtol_fixed_wing_system_failure")}, {"Preflight Fail: VTOL fixed-wing system failure detected\t"},
		 &failsafe_flags_s::vtol_fixed_wing_system_failure, true, vs::NAVIGATION_STATE_MANUAL},

		{"parachute not required", parachute, [] {}, {}, {}, &failsafe_flags_s::parachute_unhealthy, false, kAll},
		{"parachute missing", parachute, [&] { setInt("COM_PARACHUTE", 1); }, {ID("check_parachute_missing")},
		 {"Preflight Fail: Parachute system missing"}, &failsafe_flags_s::parachute_unhealthy, true, vs::NAVIGATION_STATE_MANUAL},
		{"parachute not ready", parachute, [&] { status.parachute_system_present = true; }, {ID("check_parachute_unhealthy")},
		 {"Preflight Fail: Parachute system not ready"}, &failsafe_flags_s::parachute_unhealthy, true, vs::NAVIGATION_STATE_MANUAL},
		{"parachute ready", parachute, [&] { status.parachute_system_healthy = true; }, {}, {}, &failsafe_flags_s::parachute_unhealthy, false, kAll},
	};

	// flags as the framework starts them
	_r.flags.home_position_invalid = true;
	// This value does not decide the mission rows, as the check writes the flag anew on each pass.
	_r.flags.auto_mission_missing = true;

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Setup comes before the run, so a row's message or parameter is already there for its own
		// pass.
		c.setup();
		_r.run(c.check);
		// An exact comparison: rows with an empty list demand that nothing is sent at all.
		EXPECT_EQ(_r.ids(), c.ids);
		EXPECT_EQ(_r.texts, c.texts);

		if (c.flag != nullptr) {
			EXPECT_EQ(_r.flags.*c.flag, c.flag_value);
		}

		if (c.cannot_arm == kAll) {
			// Any mode that cannot arm fails these rows, also the warning-only ones, which send an
			// event but must block nothing.
			EXPECT_TRUE(_r.canArmAll());

		} else {
			// One blocked mode stands for the row; whether others stay free is tested separately
			// after the loop.
			EXPECT_FALSE(_r.report.canArm(c.cannot_arm));
		}
	}

	// Refers to the last row of the table, so a ready parachute has to remain the final case.
	EXPECT_NE(_r.present() & uint32_t(health_component_t::parachute), 0u) << "a ready parachute is present";

	// the traffic-avoidance mission-only case leaves position control armable
	status.traffic_avoidance_system_present = false;
	setInt("COM_ARM_TRAFF", 3);
	_r.run(traffic);
	EXPECT_TRUE(_r.report.canArm(vs::NAVIGATION_STATE_POSCTL));
	// The level is an error although only the mission modes are blocked.
	EXPECT_EQ(_r.armingError(), uint32_t(health_component_t::traffic_avoidance));

	// remote id 1 is a warning of the open_drone_id component
	status.open_drone_id_system_present = false;
	// The healthy bit is still set by an earlier row, but with the system absent it counts for
	// nothing and the missing warning is expected.
	setInt("COM_ARM_ODID", 1);
	_r.run(odid);
	EXPECT_EQ(_r.healthWarning(), uint32_t(health_component_t::open_drone_id));
}

// Flies up to two different limits and gathers all warnings on the way, then goes past the limit
// and lands.
TEST_F(NavigationChecksTest, FlightTimeWarningsAndLimit)
{
	struct Case {
		int32_t limit;
		std::vector<std::pair<uint32_t, int16_t>> warnings;   // event id and its argument, in order
	};
	// With 600 s the window is the last 60 s, so the first pass inside it sees 59 whole seconds.
	// With 3600 s it is the last 360 s: the full minutes from 5 down to 1 are announced, and by
	// the last minute the seconds warning is no longer due.
	const Case cases[] {
		{600, {{ID("commander_max_flight_time_warning_seconds"), 59}}},
		{3600, {{ID("commander_max_flight_time_warning_minutes"), 5}, {ID("commander_max_flight_time_warning_minutes"), 4},
				{ID("commander_max_flight_time_warning_minutes"), 3}, {ID("commander_max_flight_time_warning_minutes"), 2},
				{ID("commander_max_flight_time_warning_minutes"), 1}}},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.limit);
		// A new check for each limit, so no remembered second from the first flight affects the
		// second.
		FlightTimeChecks check;
		param_test::set_int("COM_FLT_TIME_MAX", c.limit);
		// Taken from the clock, since 0 would mean that the vehicle is not flying.
		_r.status.takeoff_time = hrt_absolute_time();
		std::vector<std::pair<uint32_t, int16_t>> seen;
		std::vector<std::string> texts;

		// passes every 0.3 s up to the limit
		for (int32_t t = 0; t < c.limit * 10; t += 3) {
			// t counts tenths of a second: a limit of 600 s gives 2000 passes, the last of them at
			// 599.7 s.
			_r.run(check);
			EXPECT_FALSE(_r.flags.flight_time_limit_exceeded);

			for (const event_s &e : _r.events) {
				int16_t argument;
				// The warnings carry their number as a 16-bit integer, hence two bytes.
				memcpy(&argument, e.arguments, 2);
				seen.emplace_back(e.id, argument);
			}

			// A run keeps only its own texts, so they are gathered here for the whole flight.
			texts.insert(texts.end(), _r.texts.begin(), _r.texts.end());
			kav_usleep(300000);
		}

		EXPECT_EQ(seen, c.warnings);
		// An ASSERT, because front() of an empty list is undefined.
		ASSERT_FALSE(texts.empty());
		EXPECT_EQ(texts.front(), c.limit == 600 ? "Approaching max flight time (system will RTL in 59 seconds)\t"
			  : "Approaching max flight time (system will RTL in 5 minutes)\t");

		// The sleeps of the loop end right at the limit, and the flag needs more than that: 0.2 s
		// on top puts the flight beyond it.
		kav_usleep(200000);
		_r.run(check);
		EXPECT_TRUE(_r.flags.flight_time_limit_exceeded);
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_flight_time_limit")});
		EXPECT_EQ(_r.texts, std::vector<std::string> {"Maximum flight time reached\t"});
		EXPECT_TRUE(_r.canArmNone());

		_r.status.takeoff_time = 0;   // landed
		_r.run(check);
		EXPECT_FALSE(_r.flags.flight_time_limit_exceeded);
	}
}

// First the cases without limits and without a sample, then the spacing of warnings over time, and
// last the actions above the upper limit.
TEST_F(NavigationChecksTest, WindWarningsAndLimit)
{
	WindChecks check;
	vIDI::Publication<wind_s> pub{ORB_ID(wind)};
	auto blow = [&](float north, float east) { wind_s w{}; w.windspeed_north = north; w.windspeed_east = east; pub.publish(w); };

	// Raised by hand to show that the check takes it back.
	_r.flags.wind_limit_exceeded = true;
	_r.run(check);
	EXPECT_FALSE(_r.flags.wind_limit_exceeded) << "both limits off";

	param_test::set_float("COM_WIND_WARN", 5.f);
	_r.flags.wind_limit_exceeded = true;
	_r.run(check);
	// The opposite of the step before: with a threshold set but no wind known, the flag must
	// survive the pass.
	EXPECT_TRUE(_r.flags.wind_limit_exceeded) << "no wind sample: unchanged";

	struct Step {
		const char *name;
		// Slept before the step, so the waits add up to 0, 30, 61, 61 and 61 s after the first
		// warning.
		hrt_abstime wait_us;
		uint8_t nav_state;
		uint32_t id;   // 0: none
	};
	// At 30 s the interval holds the warning back. At 61 s it has passed, so only the return and
	// the landing do. The last step warns without further waiting, which shows that a warning held
	// back does not restart the interval.
	const Step steps[] {
		{"first warning", 0, vs::NAVIGATION_STATE_AUTO_MISSION, ID("check_high_wind_warning")},
		{"30 s later", 30000000, vs::NAVIGATION_STATE_AUTO_MISSION, 0},
		{"returning", 31000000, vs::NAVIGATION_STATE_AUTO_RTL, 0},
		{"landing", 0, vs::NAVIGATION_STATE_AUTO_LAND, 0},
		{"61 s after the first", 0, vs::NAVIGATION_STATE_AUTO_MISSION, ID("check_high_wind_warning")},
	};
	// Above the warning threshold of 5 while the upper limit is still off.
	blow(3.f, 4.5f);   // 5.4 m/s

	for (const Step &s : steps) {
		SCOPED_TRACE(s.name);
		kav_usleep(s.wait_us);
		_r.status.nav_state = s.nav_state;
		_r.run(check);
		EXPECT_EQ(_r.ids(), s.id ? std::vector<uint32_t> {s.id} : std::vector<uint32_t> {});
		EXPECT_FALSE(_r.flags.wind_limit_exceeded);
		EXPECT_TRUE(_r.canArmAll());
	}

	float speed = 0.f;
	// The event is that of the last step, and its first argument is the speed as a float.
	memcpy(&speed, _r.events[0].arguments, 4);
	EXPECT_NEAR(speed, 5.408f, 0.001f);

	// above the limit: a warning with action 1, a failure that withholds arming with 2 and more
	param_test::set_float("COM_WIND_MAX", 5.2f);
	param_test::set_int("COM_WIND_MAX_ACT", 2);
	// No waiting is needed although a warning was just sent: 5.4 m/s is above 5.2, and the failure
	// for action 2 does not keep to the interval.
	_r.run(check);
	EXPECT_TRUE(_r.flags.wind_limit_exceeded);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_wind_too_high")});
	EXPECT_EQ(_r.armingWarning(), uint32_t(health_component_t::system));
	// The level is a warning, yet no mode can arm, because the failure names them all.
	EXPECT_TRUE(_r.canArmNone());

	param_test::set_int("COM_WIND_MAX_ACT", 1);
	// Action 1 does keep to the interval, so more than 60 s must pass since the last warning of
	// the table.
	kav_usleep(61000000);
	_r.run(check);
	// The wind is still above the limit; the flag is cleared because action 1 only advises.
	EXPECT_FALSE(_r.flags.wind_limit_exceeded);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_above_wind_limits_warning")});
	EXPECT_TRUE(_r.canArmAll());
}
