// The navigator on the real store with the point-mass vehicle: takeoff, hold, land, a mission with a
// DO_JUMP loop, the commands, the returns, the geofence file and the feasibility checks.

#include "navigator_test.h"

using namespace navigator_test;

namespace
{

// The initializer runs before main(), which registers the environment in time for the first test.
// GoogleTest takes ownership of the object and deletes it, so nothing here may delete it through
// this pointer.
const testing::Environment *const g_bus = testing::AddGlobalTestEnvironment(new dataman_test::BusEnvironment);

} // namespace

// The mission mode is requested without arming. The published triplet then has to be invalid in
// three ways at once: the flag, the idle type and a NAN latitude, which unlike 0 cannot be taken
// for a real position.
TEST_F(NavigatorTest, DisarmedNoModeRunsAndTheTripletIsReset)
{
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	vIDI::Subscription triplets{ORB_ID(position_setpoint_triplet)};
	fly(0.5f);
	position_setpoint_triplet_s t{};
	ASSERT_TRUE(triplets.copy(&t));
	EXPECT_FALSE(t.current.valid);
	EXPECT_EQ(t.current.type, position_setpoint_s::SETPOINT_TYPE_IDLE);
	EXPECT_TRUE(std::isnan(t.current.lat));
}

TEST_F(NavigatorTest, TakeoffHoldsAtTheTakeoffAltitudeThenLandsWithModeCompleted)
{
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF;
	// fly() ends early and returns true as soon as the check does, so the 30 s are a limit and not
	// a waiting time; a mode that does not complete makes the assertion fail.
	ASSERT_TRUE(fly(30.f, [&] { return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF); }));
	const position_setpoint_triplet_s &t = *_navigator->get_position_setpoint_triplet();
	EXPECT_NEAR(t.current.alt, kHomeAlt + 2.5f, 0.01f);   // MIS_TAKEOFF_ALT
	// Completion may come up to 0.8 m below the setpoint, here from 1.7 m above home on. The climb
	// goes on after it, so the closer limit of 0.2 m is tested three seconds later.
	EXPECT_GT(_vehicle.alt, kHomeAlt + 2.5f - 0.8f);
	fly(3.f);
	EXPECT_NEAR(_vehicle.alt, kHomeAlt + 2.5f, 0.2f);
	EXPECT_LT(distanceFromHome(), 0.5f);

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LAND;
	ASSERT_TRUE(fly(30.f, [&] { return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_LAND); }));
	EXPECT_TRUE(_vehicle.landed);
	EXPECT_LT(distanceFromHome(), 0.5f);
	EXPECT_EQ(_navigator->get_position_setpoint_triplet()->current.type, position_setpoint_s::SETPOINT_TYPE_IDLE);
}

// The vehicle moves north at 5 m/s when the command arrives. Holding at its present position would
// mean overshooting and flying back, so the expected hold point lies ahead, where it can come to a
// stop.
TEST_F(NavigatorTest, RepositionWithoutTargetHoldsAtTheStopPoint)
{
	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 20.f;
	_vehicle.vn = 5.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	publishInputs();
	// One cycle in hold before the command, so the reposition meets a hold that is already active.
	// Calling cycle() instead of fly() keeps the vehicle where it is, which the distance measured
	// below depends on.
	_navigator->cycle();

	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = 192;
	// NAN means "not given" for the speed, the yaw and the position with its altitude. A zero in
	// param5 and param6 would be a real place on the equator.
	cmd.param1 = NAN;
	cmd.param4 = NAN;
	cmd.param5 = NAN;
	cmd.param6 = NAN;
	cmd.param7 = NAN;
	_command_pub.publish(cmd);
	publishInputs();
	_navigator->cycle();
	// the hold mode takes the reposition in the same cycle
	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	ASSERT_TRUE(sp.valid);
	EXPECT_EQ(sp.type, position_setpoint_s::SETPOINT_TYPE_LOITER);
	// 5 * (0.5 * 5 / 3 + 0.6) ahead along the velocity (MPC_ACC_HOR 3)
	EXPECT_NEAR(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, sp.lat, sp.lon), 7.17f, 0.02f);
	// North is bearing 0, where a small error can fall on either side, hence one limit below it
	// and one above.
	EXPECT_GT(get_bearing_to_next_waypoint(_vehicle.lat, _vehicle.lon, sp.lat, sp.lon), -0.01f);
	EXPECT_LT(get_bearing_to_next_waypoint(_vehicle.lat, _vehicle.lon, sp.lat, sp.lon), 0.01f);
	EXPECT_FALSE(_navigator->get_reposition_triplet()->current.valid);   // applied once
}

// The test watches the mission from outside: the reached items come from the published results,
// the jump counter from the store. Both have to agree with the number of loops flown.
TEST_F(NavigatorTest, MissionWithDoJumpFliesTheLoopThreeTimesAndResetsTheCounters)
{
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 0, 10, NAV_CMD_TAKEOFF));
	items.push_back(waypoint(30, 0, 10));
	items.push_back(waypoint(30, 30, 10));
	items.push_back(waypoint(0, 30, 10));
	items.push_back(waypoint(10, 10, 10));
	// Item 5 returns to item 1 twice, so items 1 to 4 are flown once and then repeated two times.
	// The jump is no place to reach, which is why 5 is missing from the expected sequence.
	items.push_back(doJump(1, 2));
	items.push_back(waypoint(0, 0, 0, NAV_CMD_LAND));
	uploadMission(items);
	fly(1.f);   // disarmed on the ground: the mission is checked

	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	vIDI::Subscription results{ORB_ID(mission_result)};
	std::vector<int> reached;
	std::vector<uint16_t> counters;

	const bool done = fly(400.f, [&] {
		mission_result_s r{};

		// Takes each queued result, as more than one may arrive between two checks. A result is
		// published repeatedly for the same item, so only a change from the last entry is
		// recorded; item 1 still counts again on a later pass, because item 4 comes before it.
		while (results.update(&r)) {
			if (r.seq_reached >= 0 && (reached.empty() || reached.back() != r.seq_reached)) {
				reached.push_back(r.seq_reached);
			}

			if (r.item_do_jump_changed) {
				// The counter is read from the store at the moment the change is announced, so it
				// gives the value after each jump: 1 after the first and 2 after the second.
				counters.push_back(storedJumpCount(5));
			}
		}

		return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION);
	});

	ASSERT_TRUE(done);
	EXPECT_TRUE(_navigator->get_mission_result()->valid);
	EXPECT_TRUE(_vehicle.landed);
	EXPECT_LT(distanceFromHome(), 1.f);
	const std::vector<int> expected{0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 6};
	EXPECT_EQ(reached, expected);
	EXPECT_EQ(counters, (std::vector<uint16_t> {1, 2}));
	EXPECT_EQ(storedJumpCount(5), 0);   // the mission ended on its last item
}

TEST_F(NavigatorTest, MissionStartRightAfterAnUploadStartsTheUploadedMission)
{
	uploadMission({waypoint(0, 0, 10, NAV_CMD_TAKEOFF), waypoint(20, 0, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
	fly(1.f);
	vehicle_command_s cmd{};
	cmd.source_system = 255;
	cmd.source_component = kTestComponent;
	cmd.command = 300;   // MISSION_START
	// The first mission is started at item 2, its landing. If this state survived the second
	// upload, the index checked at the end would not be 0.
	cmd.param1 = 2.f;
	cmd.timestamp = hrt_absolute_time();
	_command_pub.publish(cmd);
	fly(0.5f);

	// a ground station starts the next mission as soon as the upload is acknowledged, before the
	// navigator has run again: the start is for the new mission, never the old one published again
	uploadMission({waypoint(0, 0, 10, NAV_CMD_TAKEOFF), waypoint(0, 30, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
	// Copied before the navigator runs again, so it holds the identifiers exactly as the upload
	// published them. The later comparisons use this copy and not the topic, which the navigator
	// publishes to as well.
	mission_s uploaded{};
	ASSERT_TRUE(vIDI::Subscription{ORB_ID(mission)}.copy(&uploaded));
	cmd.param1 = 0.f;
	cmd.timestamp = hrt_absolute_time();
	_command_pub.publish(cmd);
	fly(0.5f);

	mission_s now{};
	ASSERT_TRUE(vIDI::Subscription{ORB_ID(mission)}.copy(&now));
	EXPECT_EQ(now.mission_id, uploaded.mission_id);
	EXPECT_EQ(now.mission_dataman_id, uploaded.mission_dataman_id);
	EXPECT_EQ(now.current_seq, 0);
	// The topic and the store are looked at separately, since either of them could still carry the
	// earlier mission while the other is already right.
	DatamanClient client;
	mission_s stored{};
	ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&stored), sizeof(stored)));
	EXPECT_EQ(stored.mission_id, uploaded.mission_id);
}

TEST_F(NavigatorTest, FenceFileIsImportedIntoTheStoreAndLoadedAgainAfterARestart)
{
	// The temporary stream is closed at the end of the statement, so the file is complete before
	// the import is requested. It mixes a comment, the altitude limits and both vertex notations:
	// DMS 47 23 55.2 is 47 + 23/60 + 55.2/3600 = 47.39867 degrees, and 8 32 50.4 is 8.54733
	// degrees.
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "# around the field\n0 1000\n"
			<< "47.3967 8.5444\n47.3987 8.5444\nDMS 47 23 55.2 8 32 50.4\n47.3967 8.5468\n";

	kav_log_test::ConsoleCapture console;
	_navigator->requestFenceFile();
	fly(1.f);
	EXPECT_NE(console.text().find("Geofence imported"), std::string::npos) << console.text();
	console.clear();
	_navigator->print_status();
	const char *expected =
		"Geofence: 1 inclusion, 0 exclusion polygons, 0 inclusion circles, 0 exclusion circles, 4 total vertices";
	EXPECT_NE(console.text().find(expected), std::string::npos) << console.text();
	EXPECT_TRUE(_navigator->get_geofence().isInsidePolygonOrCircle(kHomeLat, kHomeLon, kHomeAlt));
	// 0.01 degrees of latitude are about 1.1 km, while the fence is only about 0.002 degrees, or
	// 220 m, from south to north, so this point is clearly outside.
	EXPECT_FALSE(_navigator->get_geofence().isInsidePolygonOrCircle(kHomeLat + 0.01, kHomeLon, kHomeAlt));

	// the mission state names the imported fence, so that missions are checked against it
	{
		// The fence's own record in the store is the reference here. The mission state has to
		// carry the same identifier and the same storage area, and the result of a mission checked
		// afterwards has to name that fence too.
		DatamanClient client;
		mission_stats_entry_s stats{};
		ASSERT_TRUE(client.readSync(DM_KEY_FENCE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats)));
		mission_s mission{};
		ASSERT_TRUE(vIDI::Subscription{ORB_ID(mission)}.copy(&mission));
		EXPECT_EQ(mission.geofence_id, stats.opaque_id);
		EXPECT_EQ(mission.fence_dataman_id, stats.dataman_id);
		EXPECT_NE(stats.opaque_id, 0u);
		uploadMission({waypoint(10, 10, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
		fly(1.f);
		EXPECT_TRUE(_navigator->get_mission_result()->valid);
		EXPECT_EQ(_navigator->get_mission_result()->geofence_id, stats.opaque_id);
	}

	// junk in a new file: refused, the stored fence stays
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "0 1000\n47.3967 8.5444\nnot a vertex\n47.3967 8.5468\n";
	// Emptied so that the text searched for below can only come from the second import and not
	// from the first.
	console.clear();
	_navigator->requestFenceFile();
	fly(1.f);
	EXPECT_NE(console.text().find("Scanf to parse geofence vertex failed."), std::string::npos);

	// an overlong line is refused as well
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "0 1000\n47.3967 8.5444" << std::string(200, ' ') << "\n";
	// This line starts with a correct vertex and goes on with 200 blanks, so its length is the
	// thing under test. The outcome shows after the restart below, where the fence still has to
	// have its four vertices.
	_navigator->requestFenceFile();
	fly(1.f);

	// restart without the file: the fence comes from the store
	unlink((_dir + "/microsd/etc/geofence.txt").c_str());
	// Stands for a restart: the new object begins without a fence in memory, and with the file
	// removed the same status line can only be built from the store. It also proves that the two
	// refused files changed nothing there. References taken from the old navigator are invalid
	// from here on.
	delete _navigator;
	_navigator = new Navigator();
	fly(1.f);
	console.clear();
	_navigator->print_status();
	EXPECT_NE(console.text().find(expected), std::string::npos) << console.text();
}

TEST_F(NavigatorTest, CommandsAnswerAsTheTableSays)
{
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	vehicle_command_ack_s ack{};

	// Answers left over from before the test are taken out first, so each later update() returns
	// the answer to the command published just before it.
	while (acks.update(&ack)) {}

	kav_log_test::ConsoleCapture console;
	vehicle_command_s cmd{};
	// The sender's identity comes back as the target of the answer, so 255 is expected in
	// target_system below; a ground station finds its own answers by it.
	cmd.source_system = 255;
	cmd.source_component = 190;
	cmd.command = 189;   // DO_LAND_START without a landing in the mission
	cmd.timestamp = hrt_absolute_time();
	_command_pub.publish(cmd);
	fly(0.1f);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.command, 189u);
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_CANCELLED);
	EXPECT_EQ(ack.target_system, 255);
	EXPECT_NE(console.text().find("planned mission landing not available"), std::string::npos);

	_armed = true;
	cmd.command = 43002;   // heading change on a multicopter
	_command_pub.publish(cmd);
	fly(0.1f);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);

	// param2 carries the speed in m/s. The test checks the effect as well as the answer, since an
	// accepted command that left the cruising speed alone would otherwise pass.
	cmd.command = 178;   // speed change
	cmd.param2 = 3.f;
	_command_pub.publish(cmd);
	fly(0.1f);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_FLOAT_EQ(_navigator->get_cruising_speed(), 3.f);

	// a burst of eight commands (the queue's length) is answered in one cycle
	for (int i = 0; i < 8; ++i) {
		cmd.command = 197;
		cmd.timestamp = hrt_absolute_time();
		_command_pub.publish(cmd);
	}

	// A single cycle() and not fly(), which could run several cycles and so hide commands left
	// waiting in the queue. The count below also needs the acknowledgement topic to keep eight
	// messages, as they are read only afterwards.
	publishInputs();
	_navigator->cycle();
	int n = 0;

	while (acks.update(&ack)) { n++; }

	EXPECT_EQ(n, 8);
}


TEST_F(NavigatorTest, ReturnAltitudeWithTheCone)
{
	// Rows that leave out the last two members get a cone of 45 degrees and a multicopter, so a
	// row spells them out only where they are what it tests.
	struct Case {
		float north;          // vehicle from the destination (home), m
		float rel_alt;        // vehicle above home, m
		float acc_rad;
		float expected_rel;   // return altitude above home
		float cone_deg{45.f};
		uint8_t vehicle_type{vehicle_status_s::VEHICLE_TYPE_ROTARY_WING};
	};
	// Several rows lie just on either side of a limit, so a shifted comparison shows up. At 2.5 m
	// the 45 degree cone alone would give 2.5 m and is raised to 2 * 2 = 4 m. At 8 m a cone of 30
	// degrees gives 8 / 0.5774 = 13.856 m. At 9.5 m the cone still applies, at 10.5 m the full 60
	// m do.
	const Case cases[] = {
		{5.f, 20.f, 10.f, 20.f},     // within the acceptance radius: max(current, home + 2 d)
		{1.5f, 0.f, 2.f, 3.f},       // within it, below: home + 2 d
		{2.5f, 0.f, 2.f, 4.f},       // just outside it: at least home + 2 NAV_ACC_RAD
		{8.f, 0.f, 2.f, 8.f},        // inside RTL_MIN_DIST: the cone, d / tan(45 deg)
		{9.5f, 0.f, 2.f, 9.5f},      // still inside RTL_MIN_DIST 10
		{10.5f, 0.f, 2.f, 60.f},     // beyond it: RTL_RETURN_ALT
		{8.f, 0.f, 2.f, 13.856f, 30.f},   // a cone of 30 deg: d / tan(30 deg)
		{8.f, 0.f, 2.f, 60.f, 0.f},       // no cone
		{8.f, 0.f, 2.f, 60.f, 45.f, vehicle_status_s::VEHICLE_TYPE_FIXED_WING},   // a fixed wing has none
		{60.f, 20.f, 10.f, 60.f},    // far: RTL_RETURN_ALT
		{60.f, 80.f, 10.f, 80.f},    // above it: stays
	};

	for (const Case &c : cases) {
		_vehicle_type = c.vehicle_type;
		set_param("NAV_ACC_RAD", c.acc_rad);
		_navigator->cycle();   // parameters are looked at once per second
		// Longer than the one second between two looks at the parameters, so the cycle() after it
		// picks up the new acceptance radius. Without the wait a row could be computed with the
		// radius of the row before.
		kav_usleep(1100000);
		add_vector_to_global_position(kHomeLat, kHomeLon, c.north, 0.f, _vehicle.lat, _vehicle.lon);
		_vehicle.alt = kHomeAlt + c.rel_alt;
		// The position is published and a cycle run before the altitude is computed, because the
		// navigator works on the inputs it has received and not on the fixture's vehicle.
		publishInputs();
		_navigator->cycle();
		const PositionYawSetpoint home{kHomeLat, kHomeLon, kHomeAlt, NAN};
		EXPECT_NEAR(_navigator->get_rtl().computeReturnAltitude(home, c.cone_deg) - kHomeAlt, c.expected_rel, 0.05f)
				<< c.north << " m, " << c.rel_alt << " m, cone " << c.cone_deg;
	}

	set_param("NAV_ACC_RAD", 10.f);
}

TEST_F(NavigatorTest, DirectReturnClimbsFliesHomeAndLandsWithinTheSafeTimeEstimate)
{
	// in the air 60 m north of home at 20 m
	_armed = true;
	_vehicle.landed = false;
	add_vector_to_global_position(kHomeLat, kHomeLon, 60.f, 0.f, _vehicle.lat, _vehicle.lon);
	_vehicle.alt = kHomeAlt + 20.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	vIDI::Subscription estimates{ORB_ID(rtl_time_estimate)};
	rtl_time_estimate_s estimate{};
	// update() returns false when nothing new has come, so this stops at the first new estimate
	// that is also valid. The variable keeps that sample, taken before the return starts, for the
	// comparison with the time really flown.
	ASSERT_TRUE(fly(5.f, [&] { return estimates.update(&estimate) && estimate.valid; }));
	EXPECT_GT(estimate.safe_time_estimate, estimate.time_estimate);

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	const hrt_abstime start = hrt_absolute_time();
	float max_alt = 0.f;
	ASSERT_TRUE(fly(300.f, [&] {
		max_alt = fmaxf(max_alt, _vehicle.alt);
		return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_RTL);
	}));
	// The clock counts microseconds, hence the factor 1e-6. The time covers the climb from 20 m to
	// 60 m, the 60 m home, the descent and the landing up to the reported completion.
	const float flown = float(hrt_elapsed_time(&start)) * 1e-6f;
	EXPECT_TRUE(_vehicle.landed);
	EXPECT_LT(distanceFromHome(), 1.f);
	// The two-sided limit catches a return that stays at 20 m as well as one that climbs beyond
	// the configured altitude.
	EXPECT_NEAR(max_alt, kHomeAlt + 60.f, 0.5f);   // RTL_RETURN_ALT
	EXPECT_LT(flown, estimate.safe_time_estimate);
}

// A rally point wins when the vehicle is more than 2 m closer to it than to home, and never within 10 m of home.
TEST_F(NavigatorTest, RallyPointChoiceOnEachSideOfItsMargins)
{
	struct Case {
		const char *name;
		double vehicle_north;
		double rally_north, rally_east;
		bool taken;
	};
	// Home is 100 m away in the first two rows, so the 2 m margin puts the limit at 98 m:
	// sqrt(50^2 + 84.86^2) = 98.5 m is refused and sqrt(50^2 + 83.70^2) = 97.5 m is taken. In the
	// third row the rally point is only 20.5 m from the vehicle against 30 m to home, and is
	// refused just for being 9.5 m from home.
	const Case cases[] = {
		// the vehicle 100 m north of home, the rally point 98.5 or 97.5 m from it
		{"1.5 m closer than home", 100., 50., 84.86, false},
		{"2.5 m closer than home", 100., 50., 83.70, true},
		// the vehicle 30 m north of home, the rally point beside it
		{"9.5 m from home", 30., 9.5, 0., false},
		{"10.5 m from home, beside the vehicle", 30., 10.5, 0., true},
	};
	uint32_t id = 2000;

	for (const Case &c : cases) {
		_vehicle.landed = false;
		add_vector_to_global_position(kHomeLat, kHomeLon, float(c.vehicle_north), 0.f, _vehicle.lat, _vehicle.lon);
		_vehicle.alt = kHomeAlt + 30.f;
		// Each row stores its list under a new identifier, starting with 2001. The status has to
		// show the same number, which proves that the choice was made on this row's list and not
		// on the one before.
		storeRallyPoints({waypoint(c.rally_north, c.rally_east, 0, NAV_CMD_RALLY_POINT)}, ++id);
		vIDI::Subscription statuses{ORB_ID(rtl_status)};
		// The check below returns false on purpose, so the full 4.5 s pass, enough for two of the
		// choices made every 2 s, and status ends up with the newest sample.
		rtl_status_s status{};
		// the choice is made again every 2 s while the return is inactive
		fly(4.5f, [&] { statuses.update(&status); return false; });
		EXPECT_EQ(status.safe_points_id, id) << c.name;
		// 255 means that no rally point was chosen. Each list has a single entry, so a chosen one
		// has the index 0.
		EXPECT_EQ(status.safe_point_index, c.taken ? 0 : 255) << c.name;
	}
}

TEST_F(NavigatorTest, DirectReturnGoesToTheNearestRallyPoint)
{
	// rally points: one 5 m from home (never taken), one 40 m east of the vehicle
	const mission_item_s rally = waypoint(100, 40, 0, NAV_CMD_RALLY_POINT);
	storeRallyPoints({waypoint(5, 0, 0, NAV_CMD_RALLY_POINT), rally});

	_armed = true;
	_vehicle.landed = false;
	add_vector_to_global_position(kHomeLat, kHomeLon, 100.f, 0.f, _vehicle.lat, _vehicle.lon);
	_vehicle.alt = kHomeAlt + 70.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	vIDI::Subscription statuses{ORB_ID(rtl_status)};
	rtl_status_s status{};
	// Waits for a status with a choice in it, since the first ones may still say 255 while the
	// list is being read.
	ASSERT_TRUE(fly(5.f, [&] { return statuses.update(&status) && status.safe_point_index != 255; }));
	// The index counts all stored points, also the refused one: the point 5 m from home is entry
	// 0, the one beside the vehicle entry 1.
	EXPECT_EQ(status.safe_point_index, 1);

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	ASSERT_TRUE(fly(300.f, [&] { return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_RTL); }));
	EXPECT_TRUE(_vehicle.landed);
	EXPECT_LT(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, rally.lat, rally.lon), 1.f);
}

// Each row is a small mission with one thing wrong, or nothing. Four results have to agree: the
// verdict, the bit of the failed check, the text for the operator and the event. A row that fails
// the wrong check is found by its bit even when the verdict is right.
TEST_F(NavigatorTest, FeasibilityRejectsEachFaultWithItsTextEventAndBit)
{
	using Items = std::vector<mission_item_s>;
	mission_item_s takeoff = waypoint(0, 0, 10, NAV_CMD_TAKEOFF);
	mission_item_s wp = waypoint(50, 0, 10);
	mission_item_s land = waypoint(0, 0, 0, NAV_CMD_LAND);
	mission_item_s speed{};
	speed.nav_cmd = NAV_CMD_DO_CHANGE_SPEED;
	mission_item_s actuator{};
	actuator.nav_cmd = NAV_CMD_DO_SET_ACTUATOR;
	// The faulty items are copies of a good waypoint with one member changed, so a rejection can
	// only be due to that member.
	mission_item_s unsupported = wp;
	unsupported.nav_cmd = 999;
	mission_item_s low_takeoff = waypoint(0, 0, -1, NAV_CMD_TAKEOFF);
	mission_item_s vtol_land = waypoint(0, 0, 0, NAV_CMD_VTOL_LAND);
	mission_item_s far = waypoint(12000, 0, 10);
	// fixed wing: a waypoint 100 m above the landing point, 1000 m before it
	mission_item_s fw_entry = waypoint(1000, 0, 100);
	mission_item_s fw_land = waypoint(0, 0, 0, NAV_CMD_LAND);
	mission_item_s land_start{};
	land_start.nav_cmd = NAV_CMD_DO_LAND_START;
	mission_item_s nan_wp = wp;
	nan_wp.lat = NAN;
	mission_item_s local_wp = wp;
	local_wp.frame = NAV_FRAME_LOCAL_NED;
	mission_item_s bad_jump{};
	bad_jump.nav_cmd = NAV_CMD_DO_JUMP;
	bad_jump.do_jump_mission_index = 7;
	bad_jump.do_jump_repeat_count = 1;

	// bit is the complete mask expected from checksFailed(), so a second check failing by accident
	// is noticed too; it is 0 for a feasible mission. A null text means that neither the text nor
	// the event is looked at.
	struct Case {
		const char *name;
		Items items;
		uint8_t vehicle_type;
		int tko_land_req;
		bool feasible;
		uint16_t bit;
		const char *text;
		const char *event;
	};

	const uint8_t mc = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	const uint8_t fw = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	// Texts count items from one: in {wp, unsupported} the bad item has index 1 and is reported as
	// item 2. The tab at the end belongs to the text. The last row is feasible although it has a
	// text and an event, as a far first waypoint is a warning and no rejection.
	const Case cases[] = {
		{"plain", {wp, land}, mc, 0, true, 0, nullptr, nullptr},
		{"takeoff required", {wp, land}, mc, 1, false, 1 << 5, "Mission rejected: Takeoff waypoint required.\t", "navigator_mis_takeoff_missing"},
		{"landing required", {takeoff, wp}, mc, 2, false, 1 << 5, "Mission rejected: Landing waypoint/pattern required.\t", "navigator_mis_land_missing"},
		{"both required", {takeoff, wp}, mc, 3, false, 1 << 5, "Mission rejected: Takeoff or Landing item missing.\t", "navigator_mis_takeoff_or_land_missing"},
		{"takeoff without landing", {takeoff, wp}, mc, 4, false, 1 << 5, "Mission rejected: Add Landing item or remove Takeoff.\t", "navigator_mis_add_land_or_rm_to"},
		{"landing without takeoff", {wp, land}, mc, 4, false, 1 << 5, "Mission rejected: Add Takeoff item or remove Landing.\t", "navigator_mis_add_to_or_rm_land"},
		{"landed, as 4", {wp, land}, mc, 5, false, 1 << 5, "Mission rejected: Add Takeoff item or remove Landing.\t", "navigator_mis_add_to_or_rm_land"},
		{"both present", {takeoff, wp, land}, mc, 3, true, 0, nullptr, nullptr},
		{"unsupported command", {wp, unsupported}, mc, 0, false, 1 << 0, "Mission rejected: item 2: unsupported cmd: 999\t", "navigator_mis_unsup_cmd"},
		{"takeoff after speed change", {speed, takeoff, wp}, mc, 0, true, 0, nullptr, nullptr},
		{"takeoff after actuator", {actuator, takeoff, wp}, mc, 0, false, 1 << 1, "Mission rejected: takeoff not first waypoint item\t", "navigator_mis_takeoff_not_first"},
		{"takeoff below home", {low_takeoff, wp}, mc, 0, false, 1 << 1, "Mission rejected: Takeoff altitude below home altitude!\t", "navigator_mis_takeoff_too_low"},
		{"vtol items", {wp, vtol_land}, mc, 0, false, 1 << 6, "Mission rejected: Mission contains VTOL items but vehicle is not a VTOL\t", "navigator_mis_vtol_items"},
		{"starts with landing", {land, wp}, fw, 0, false, 1 << 0, "Mission rejected: starts with landing\t", "navigator_mis_starts_w_landing"},
		{"two land starts", {land_start, wp, land_start, fw_land}, fw, 0, false, 1 << 2, "Mission rejected: more than one land start.\t", "navigator_mis_multiple_land"},
		{"glide slope", {fw_entry, fw_land}, fw, 0, false, 1 << 4,
		 "Reduce the glide slope, lower the entrance altitude 89 meters, or increase the landing approach distance 1121 meters.\t",
		 "navigator_mis_correct_glide_slope"},
		{"NaN position", {wp, nan_wp}, mc, 0, false, 1 << 0, "Mission rejected: item 2: invalid position\t", "navigator_mis_invalid_position"},
		{"local frame", {local_wp}, mc, 0, false, 1 << 0, "Mission rejected: item 1: unsupported frame: 1\t", "navigator_mis_unsup_frame"},
		{"jump out of bounds", {wp, bad_jump}, mc, 0, false, 1 << 0, "Mission rejected: item 2: DO_JUMP target 7 out of bounds\t", "navigator_mis_jump_out_of_bounds"},
		{"far first waypoint warns", {far, land}, mc, 0, true, 0, "First waypoint far away from home: 12000m. Correct mission loaded?\t", "navigator_mis_first_wp_far"},
	};

	fly(0.5f);
	vIDI::Subscription events_sub{ORB_ID(event)};
	vIDI::Subscription texts_sub{ORB_ID(mavlink_log)};

	for (const Case &c : cases) {
		set_param("MIS_TKO_LAND_REQ", float(c.tko_land_req));
		_vehicle_type = c.vehicle_type;
		publishInputs();
		uploadMission(c.items);
		mission_s mission{};
		vIDI::Subscription{ORB_ID(mission)}.copy(&mission);
		event_s e{};

		// Events, and below them texts, that came from the upload or an earlier row are thrown
		// away after the upload and before the check. Otherwise a message of the previous row
		// could satisfy this one.
		while (events_sub.update(&e)) {}

		mavlink_log_s t{};

		while (texts_sub.update(&t)) {}

		kav_log_test::ConsoleCapture console;
		DatamanClient client;
		// The checker is called directly on the published mission state, so its verdict, mask and
		// messages can be read at once, without waiting for the navigator to check the mission in
		// a cycle of its own.
		MissionFeasibilityChecker checker(_navigator, client);
		const bool feasible = checker.checkMissionFeasible(mission);
		EXPECT_EQ(feasible, c.feasible) << c.name << "\n" << console.text();
		EXPECT_EQ(checker.checksFailed(), c.bit) << c.name;
		// The warning in the mission result follows the verdict: set for a rejected mission and
		// clear for a feasible one, also for the row that only warns with a text.
		EXPECT_EQ(_navigator->get_mission_result()->warning, !c.feasible) << c.name;

		if (c.text != nullptr) {
			std::string texts;

			// All texts of the check are joined before the search, because a mission may cause
			// several and their order is not part of the test. The event below is likewise
			// searched among all that were sent.
			while (texts_sub.update(&t)) { texts += std::string(reinterpret_cast<const char *>(t.text)) + "\n"; }

			EXPECT_NE(texts.find(c.text), std::string::npos) << c.name << "\n" << texts;
			bool sent = false;

			while (events_sub.update(&e)) { sent = sent || e.id == events::ID(c.event); }

			EXPECT_TRUE(sent) << c.name << ": " << c.event;
		}
	}

	set_param("MIS_TKO_LAND_REQ", 0.f);
	_vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
}

TEST_F(NavigatorTest, FeasibilityRejectsAMissionWhoseItemCannotBeRead)
{
	uploadMission({waypoint(10, 0, 10), waypoint(20, 0, 10), waypoint(30, 0, 10), waypoint(40, 0, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
	// item 3 torn: a payload byte changed behind the checksum
	const uint32_t offset = dataman::Layout().offset[_mission_set] + 3 * 60 + 10;
	// "r+b" opens the existing file for reading and writing without truncating it; "w" modes would
	// empty the store and test something else.
	FILE *f = fopen((_dir + "/microsd/dataman").c_str(), "r+b");
	ASSERT_NE(f, nullptr);
	fseek(f, long(offset), SEEK_SET);
	const int c = fgetc(f);
	// Needed twice over: reading has moved the position on by one byte, and C requires a
	// positioning call between a read and a following write on the same stream.
	fseek(f, long(offset), SEEK_SET);
	// The exclusive or with a value that is not zero changes the byte whatever it held, so the
	// stored checksum no longer fits. Writing a fixed byte could happen to leave it as it was.
	fputc(c ^ 0x5A, f);
	fclose(f);

	mission_s mission{};
	vIDI::Subscription{ORB_ID(mission)}.copy(&mission);
	kav_log_test::ConsoleCapture console;
	DatamanClient client;
	MissionFeasibilityChecker checker(_navigator, client);
	publishInputs();
	_navigator->cycle();
	EXPECT_FALSE(checker.checkMissionFeasible(mission));
	EXPECT_TRUE(_navigator->get_mission_result()->warning);
	// This text gives the index counted from zero, 3 for the fourth waypoint, unlike the item
	// numbers counted from one in the rejections of the previous test.
	EXPECT_NE(console.text().find("Mission rejected: dataman read failed at item 3 (dm_id=" + std::to_string(int(_mission_set)) + ")\t"),
		  std::string::npos) << console.text();
}

namespace
{

// Braking distance of a time-optimal jerk-limited profile from acceleration a0 (along the motion) and
// speed v to rest, with the deceleration limited to a and the jerk to j, by exact integration of its
// three constant-jerk phases (the case where the deceleration limit is reached).
double closed_form_braking(double a0, double v, double a, double j)
{
	// For a0 = 5, v = 5, a = 3 and j = 4 the first phase lasts (5 + 3) / 4 = 2 s. The vehicle is
	// still accelerating at its start, so it is faster at its end: v1 = 5 + 10 - 8 = 7 m/s, after
	// 14.67 m.
	const double t1 = (a0 + a) / j;                      // jerk -j: from +a0 to -a
	const double v1 = v + a0 * t1 - j * t1 * t1 / 2.0;
	const double x1 = v * t1 + a0 * t1 * t1 / 2.0 - j * t1 * t1 * t1 / 6.0;
	const double t3 = a / j;                             // jerk +j: from -a to 0
	// The last phase takes off a * t3 / 2 of speed by itself, so the constant one has only the
	// rest to remove. In the example t3 = 0.75 s takes 1.125 m/s, which leaves t2 = 5.875 / 3 =
	// 1.96 s and 7.96 m; the last phase adds 0.28 m, 22.90 m in all.
	const double t2 = (v1 - a * t3 / 2.0) / a;           // constant -a
	const double v2 = v1 - a * t2;
	const double x2 = v1 * t2 - a * t2 * t2 / 2.0;
	const double x3 = v2 * t3 - a * t3 * t3 / 2.0 + j * t3 * t3 * t3 / 6.0;
	// A negative time would mean that the deceleration limit is not reached, and these three
	// phases would not describe the motion. The descent tested below lies exactly on that border,
	// (2 - 4 * 1 / 2) / 4 = 0, hence the small tolerance for rounding.
	EXPECT_GE(t2, -1e-9);
	return x1 + x2 + x3;
}

} // namespace

// The expected values come from a separate formula and not from the code under test. At 5 m/s it
// gives 22.90 m, to which the reaction time adds 0.2 * 5 = 1 m.
TEST_F(NavigatorTest, BrakingDistancesFollowTheJerkLimitedProfile)
{
	GeofenceBreachAvoidance &avoidance = _navigator->get_breach_avoidance();

	for (const float v : {3.f, 5.f, 8.f}) {
		avoidance.setHorizontalVelocity(v);
		// MPC_ACC_HOR_MAX 5 as the initial acceleration, MPC_ACC_HOR 3, MPC_JERK_AUTO 4; 0.2 s reaction
		EXPECT_NEAR(avoidance.computeBrakingDistanceMultirotor(), closed_form_braking(5, v, 3, 4) + 0.2 * v, 0.05) << v;
	}

	avoidance.setClimbRate(2.f);   // climbing brakes at MPC_ACC_DOWN_MAX from max(down, up) = 4
	EXPECT_NEAR(avoidance.computeVerticalBrakingDistanceMultirotor(), closed_form_braking(4, 2, 3, 4) + 0.4, 0.05);
	// The sign follows the direction of motion, so sinking gives a negative distance. With 4 m/s^2
	// as both the initial acceleration and the limit the profile takes 7.33 m; with 2 * 0.2 = 0.4
	// m of reaction the expected value is -7.73 m.
	avoidance.setClimbRate(-2.f);
	EXPECT_NEAR(avoidance.computeVerticalBrakingDistanceMultirotor(), -(closed_form_braking(4, 2, 4, 4) + 0.4), 0.05);
}

TEST_F(NavigatorTest, PredictedBreachHoldsAMulticopterInsideTheFence)
{
	// The default of six significant digits would round these latitudes to 0.0001 degrees, about
	// 11 m, and the fence in the store would no longer have the edges that the test measures
	// against.
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "0 1000\n" << std::setprecision(10)
			<< kSouthEdge << " " << kWestEdge << "\n" << kNorthEdge << " " << kWestEdge << "\n"
			<< kNorthEdge << " " << kEastEdge << "\n" << kSouthEdge << " " << kEastEdge << "\n";
	set_param("GF_PREDICT", 1.f);
	set_param("GF_ACTION", 2.f);
	_navigator->requestFenceFile();
	// Long enough for the import and for the look at the parameters once per second, so the
	// prediction is switched on before the vehicle starts moving.
	fly(1.5f);

	// flying north at 5 m/s towards the north edge, in a mode without the hold
	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 10.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	vIDI::Subscription results{ORB_ID(geofence_result)};
	bool triggered = false;

	// The vehicle is moved by hand, 5 m/s times kDt per step, so speed and direction stay constant
	// up to the breach. The number of steps is limited, so a prediction that does not fire ends in
	// the assertion below and not in an endless loop.
	for (int i = 0; i < 600 && !triggered; ++i) {
		_vehicle.vn = 5.f;
		add_vector_to_global_position(_vehicle.lat, _vehicle.lon, 5.f * kDt, 0.f, _vehicle.lat, _vehicle.lon);
		publishInputs();
		_navigator->cycle();
		kav_usleep(50000);
		geofence_result_s r{};

		while (results.update(&r)) { triggered = triggered || r.geofence_custom_fence_triggered; }
	}

	ASSERT_TRUE(triggered);
	EXPECT_LT(_vehicle.lat, kNorthEdge);   // the prediction fires before the edge
	// A copy and not a reference: the entry is marked invalid as soon as the hold mode has applied
	// it, and the point is still needed after that.
	const position_setpoint_s hold = _navigator->get_reposition_triplet()->current;
	ASSERT_TRUE(hold.valid);

	// the hold point lies the minimum distance inside the edge, within the bisection's 0.5 m bracket
	const GeographicLib::Geodesic &wgs84 = GeographicLib::Geodesic::WGS84();
	// The geodesic distance on the ellipsoid from the hold point to the edge at the same
	// longitude, that is, straight north. It does not use the navigator's own distance functions,
	// so an error in those would not cancel out.
	double inside = 0.0;
	wgs84.Inverse(hold.lat, hold.lon, kNorthEdge, hold.lon, inside);
	const float min_dist = _navigator->get_breach_avoidance().getMinHorDistToFenceMulticopter();
	EXPECT_GT(min_dist, 1.f);
	// The search may stop anywhere in a bracket of 0.5 m, so the point is not expected exactly at
	// the minimum distance; 0.05 m are left for the differences in geometry.
	EXPECT_NEAR(inside, min_dist, 0.5 + 0.05);
	EXPECT_LT(hold.lat, kNorthEdge);

	// in hold the point mass stops at it, inside the fence
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	// The check keeps the highest latitude of the whole 20 s, since a short excursion over the
	// edge would not show in the final position.
	double max_lat = 0.0;
	fly(20.f, [&] { max_lat = std::max(max_lat, _vehicle.lat); return false; });
	EXPECT_LT(max_lat, kNorthEdge);
	EXPECT_LT(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, hold.lat, hold.lon), 0.5f);

	set_param("GF_PREDICT", 0.f);
}

// Flying straight on is no way out for a fixed wing, so three candidates are looked at: left,
// right and back. All lie 60 m from the vehicle, and the fence decides between them.
TEST_F(NavigatorTest, FixedWingBreachTurnsToTheInsideOrBack)
{
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "0 1000\n" << std::setprecision(10)
			<< kSouthEdge << " " << kWestEdge << "\n" << kNorthEdge << " " << kWestEdge << "\n"
			<< kNorthEdge << " " << kEastEdge << "\n" << kSouthEdge << " " << kEastEdge << "\n";
	_navigator->requestFenceFile();
	fly(1.5f);

	GeofenceBreachAvoidance &avoidance = _navigator->get_breach_avoidance();
	geofence_violation_type_u fence{};
	fence.flags.fence_violation = true;
	const double mid_lon = (kWestEdge + kEastEdge) / 2.0;
	// With the test points at 60 m, a point to the north would lie some 38 m outside the edge,
	// while one to the south is inside.
	const double near_north = kNorthEdge - 0.0002;   // about 22 m inside
	avoidance.setTestPointDistance(60.f);

	struct Case {
		const char *name;
		double lat, lon;
		float bearing;
		float expected_bearing;   // of the loiter point from the vehicle
	};
	// The way in is south in all three rows, bearing pi, but it is a different turn each time:
	// right when flying east, left when flying west, and back when flying north.
	const Case cases[] = {
		{"east along the north edge: right", near_north, mid_lon, float(M_PI / 2), float(M_PI)},
		{"west along the north edge: left", near_north, mid_lon, float(-M_PI / 2), float(M_PI)},
		{"north towards the edge: back", near_north, mid_lon, 0.f, float(M_PI)},
	};

	for (const Case &c : cases) {
		avoidance.setCurrentPosition(c.lat, c.lon, kHomeAlt + 50.f);
		avoidance.setTestPointBearing(c.bearing);
		const matrix::Vector2<double> p = avoidance.generateLoiterPointForFixedWing(fence, _navigator->get_geofence());
		const float b = get_bearing_to_next_waypoint(c.lat, c.lon, p(0), p(1));
		// South can come back as pi or as -pi. Wrapping the difference makes both equal, where a
		// plain subtraction would give an error of 2 pi.
		EXPECT_NEAR(fabsf(matrix::wrap_pi(b - c.expected_bearing)), 0.f, 0.02f) << c.name << " bearing " << b;
		EXPECT_NEAR(get_distance_to_next_waypoint(c.lat, c.lon, p(0), p(1)), 60.f, 0.1f) << c.name;
	}

	// both sides inside (away from the edges) while flying north: back
	avoidance.setCurrentPosition(47.3977, mid_lon, kHomeAlt + 50.f);
	avoidance.setTestPointBearing(0.f);
	const matrix::Vector2<double> p = avoidance.generateLoiterPointForFixedWing(fence, _navigator->get_geofence());
	EXPECT_LT(p(0), 47.3977);

	// a west edge on the left while flying north close to it: go right
	avoidance.setCurrentPosition(47.3977, kWestEdge + 0.0003, kHomeAlt + 50.f);
	const matrix::Vector2<double> right = avoidance.generateLoiterPointForFixedWing(fence, _navigator->get_geofence());
	EXPECT_GT(right(1), kWestEdge + 0.0003);
	// Going right while flying north is due east, so the latitude has to stay the same; 1e-6
	// degrees are about 0.1 m.
	EXPECT_NEAR(right(0), 47.3977, 1e-6);
}

namespace
{

// One return started from a running mission. land_north and land_east give the expected touchdown
// in metres from home, which tells the variants apart: 0, 60 is the mission's landing and 0, 0 is
// home.
struct ReturnCase {
	const char *name;
	int rtl_type;
	bool land_start;
	int switch_after_reached;   // the mission item reached when the return is commanded
	double land_north, land_east;
};

} // namespace

class NavigatorReturnTest : public NavigatorTest, public testing::WithParamInterface<ReturnCase> {};

TEST_P(NavigatorReturnTest, MissionReturnVariantsLandWhereTheyShould)
{
	const ReturnCase &c = GetParam();
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 0, 15, NAV_CMD_TAKEOFF));
	items.push_back(waypoint(60, 0, 15));
	items.push_back(waypoint(60, 60, 15));

	// With a landing the mission has the items 3 to 5 as its landing sequence and touches down 60
	// m east of home. Without one it ends in the air above the same place, so the return has to
	// find another place to land.
	if (c.land_start) {
		items.push_back(landStart());
		items.push_back(waypoint(30, 60, 10));
		items.push_back(waypoint(0, 60, 0, NAV_CMD_LAND));

	} else {
		items.push_back(waypoint(0, 60, 15));
	}

	uploadMission(items);

	if (c.land_start) {
		// The indices have to match the list built above: item 3 is the landing start and item 5
		// the landing. Another item added before them shifts both.
		setLandingSequence(3, 5);
	}

	set_param("RTL_TYPE", float(c.rtl_type));
	fly(1.f);
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	vIDI::Subscription results{ORB_ID(mission_result)};
	ASSERT_TRUE(fly(120.f, [&] {
		mission_result_s r{};
		bool reached = false;

		while (results.update(&r)) { reached = reached || r.seq_reached == c.switch_after_reached; }

		return reached;
	})) << c.name;

	vIDI::Subscription estimates{ORB_ID(rtl_time_estimate)};
	// Keeps the newest estimate of the 2.5 s before the return. The mission flies on during that
	// time, so the return starts a little beyond the item that was reached.
	rtl_time_estimate_s estimate{};
	fly(2.5f, [&] { estimates.update(&estimate); return false; });
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	const hrt_abstime start = hrt_absolute_time();
	// Both conditions are needed together: a completed mode on a vehicle still in the air does not
	// count as a landing.
	ASSERT_TRUE(fly(400.f, [&] { return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_RTL) && _vehicle.landed; }))
			<< c.name;

	if (c.rtl_type == 1) {   // the straight return into the landing sequence estimates its time
		ASSERT_TRUE(estimate.valid) << c.name;
		EXPECT_LT(float(hrt_elapsed_time(&start)) * 1e-6f, estimate.safe_time_estimate) << c.name;
		EXPECT_GT(estimate.time_estimate, 5.f) << c.name;
	}
	double lat = 0.0;
	double lon = 0.0;
	add_vector_to_global_position(kHomeLat, kHomeLon, float(c.land_north), float(c.land_east), lat, lon);
	EXPECT_LT(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, lat, lon), 1.f) << c.name;
	set_param("RTL_TYPE", 0.f);
}

// The two rows of type 4 differ only in the place of the switch. After item 0 the start is near,
// and the way leads back home. After item 2 the landing is 30 + 30 = 60 m ahead and the way back
// 60 + 60 = 120 m, so it goes forward. Each row runs as a test of its own, numbered from 0.
INSTANTIATE_TEST_SUITE_P(Variants, NavigatorReturnTest, testing::Values(
				 ReturnCase{"DO_LAND_START (direct mission land)", 1, true, 1, 0, 60},
				 ReturnCase{"fast, forward to the landing", 2, true, 1, 0, 60},
				 ReturnCase{"fast reverse, home", 2, false, 2, 0, 0},
				 ReturnCase{"type 4, landing farther than the start: reverse", 4, true, 0, 0, 0},
				 ReturnCase{"type 4, landing closer than the start: forward", 4, true, 2, 0, 60}));

TEST_F(NavigatorTest, CourseModeFliesTheCourseAndTakesHeadingAndAltitudeChanges)
{
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	vehicle_command_ack_s ack{};

	while (acks.update(&ack)) {}

	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 80.f;
	_vehicle.vn = 0.f;
	// Moving west is a course of -90 degrees, which the setpoint gives as 3/2 pi = 4.71, in the
	// range from 0 to 2 pi. With no course commanded yet, the mode takes the one being flown.
	_vehicle.ve = -15.f;   // westwards
	_vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_GUIDED_COURSE;
	publishInputs();
	_navigator->cycle();
	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	EXPECT_TRUE(sp.valid);
	EXPECT_NEAR(sp.course, 1.5f * float(M_PI), 1e-3f);
	EXPECT_NEAR(sp.alt, kHomeAlt + 80.f, 0.01f);
	EXPECT_TRUE(std::isnan(sp.yaw));

	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = 43002;
	cmd.param1 = 0.f;
	// The command gives degrees and the setpoint radians, so 90 becomes pi / 2. This is the
	// command that a multicopter outside this mode denies in the test of the command answers.
	cmd.param2 = 90.f;
	_command_pub.publish(cmd);
	publishInputs();
	_navigator->cycle();
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_NEAR(_navigator->get_position_setpoint_triplet()->current.course, float(M_PI / 2), 1e-3f);

	cmd.command = 186;   // change altitude
	// The altitude is absolute and not above home, hence kHomeAlt in the sum.
	cmd.param1 = kHomeAlt + 100.f;
	cmd.timestamp = hrt_absolute_time();
	_command_pub.publish(cmd);
	publishInputs();
	_navigator->cycle();
	EXPECT_NEAR(_navigator->get_position_setpoint_triplet()->current.alt, kHomeAlt + 100.f, 0.01f);
}

TEST_F(NavigatorTest, ReturnWithNegativeLandDelayLoitersWithoutEnd)
{
	set_param("RTL_LAND_DELAY", -1.f);
	_armed = true;
	_vehicle.landed = false;
	add_vector_to_global_position(kHomeLat, kHomeLon, 60.f, 0.f, _vehicle.lat, _vehicle.lon);
	_vehicle.alt = kHomeAlt + 20.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	fly(3.f);
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	mavlink_log_s t{};

	while (texts.update(&t)) {}

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	bool loitering = false;
	// The check returns false on purpose, so the full 200 s are flown. A vehicle that waits and
	// then lands after all would be found on the ground at the end.
	fly(200.f, [&] {
		while (texts.update(&t)) {
			loitering = loitering || strcmp(reinterpret_cast<const char *>(t.text), "RTL: completed, loitering\t") == 0;
		}

		return false;
	});
	// The text says "completed" although the mode's completion must not be reported: the return
	// has reached its end point, but without a landing it goes on holding.
	EXPECT_TRUE(loitering);
	EXPECT_FALSE(_vehicle.landed);
	EXPECT_NEAR(_vehicle.alt, kHomeAlt + 30.f, 0.5f);   // RTL_DESCEND_ALT
	EXPECT_LT(distanceFromHome(), 1.f);
	EXPECT_FALSE(completed(vehicle_status_s::NAVIGATION_STATE_AUTO_RTL));
	set_param("RTL_LAND_DELAY", 0.f);
}

TEST_F(NavigatorTest, EnforcedReturnAltitudeHoldsForOneReturnOnly)
{
	_armed = true;
	_vehicle.landed = false;
	add_vector_to_global_position(kHomeLat, kHomeLon, 60.f, 0.f, _vehicle.lat, _vehicle.lon);
	_vehicle.alt = kHomeAlt + 80.f;   // above the return altitude
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	fly(3.f);
	vIDI::Subscription items{ORB_ID(navigator_mission_item)};
	navigator_mission_item_s item{};
	// Starts one return and gives the state in the first mission item it publishes, or -1 if it
	// publishes none. Older items are taken out first. The second of return and the three of hold
	// afterwards leave the mode again, so the next call is a new activation.
	const auto first_state = [&]() -> int {
		while (items.update(&item)) {}

		_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
		publishInputs();
		_navigator->cycle();
		int state = -1;

		while (items.update(&item)) { if (state < 0) { state = int(item.sequence_current); } }

		fly(1.f);
		_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
		fly(3.f);
		return state;
	};

	_navigator->get_rtl().setEnforceRtlAlt(true);   // a return commanded by traffic avoidance
	// At 80 m the vehicle is above the return altitude of 60 m and would normally skip the climb
	// state. The enforced altitude makes the return go through it anyway, and the second call
	// shows that the request was used up by the first.
	EXPECT_EQ(first_state(), int(RtlDirect::RTLState::CLIMBING));
	EXPECT_EQ(first_state(), int(RtlDirect::RTLState::MOVE_TO_LOITER));
}

TEST_F(NavigatorTest, VtolReturnTakesTheLandingApproachAgainstTheWind)
{
	// a rally point 300 m north of home with approaches 200 m north and 200 m south of it
	DatamanClient client;
	mission_item_s rally = waypoint(300, 0, 0, NAV_CMD_RALLY_POINT);
	mission_item_s north = waypoint(500, 0, 60, NAV_CMD_LOITER_TO_ALT);
	north.loiter_radius = 70.f;
	mission_item_s south = waypoint(100, 0, 60, NAV_CMD_LOITER_TO_ALT);
	south.loiter_radius = 70.f;
	// The approaches follow their rally point in the list. The southern one comes first, so a
	// choice of simply the first approach would fail.
	const mission_item_s list[] = {rally, south, north};

	for (uint32_t i = 0; i < 3; ++i) {
		ASSERT_TRUE(client.writeSync(DM_KEY_SAFE_POINTS_1, i, reinterpret_cast<const uint8_t *>(&list[i]), sizeof(list[i])));
	}

	// Written after the three items, so the record does not announce entries that are not there
	// yet. It names the list's identifier, its length and its storage area.
	mission_stats_entry_s stats{777, 3, DM_KEY_SAFE_POINTS_1, 0};
	ASSERT_TRUE(client.writeSync(DM_KEY_SAFE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats)));
	mission_s state{};
	// The current state is read and only its rally point identifier changed, so the mission and
	// the fence in it stay valid. Publishing the new identifier is what tells the navigator about
	// the list.
	ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&state), sizeof(state)));
	state.safe_points_id = 777;
	state.timestamp = hrt_absolute_time();
	_mission_pub.publish(state);

	wind_s wind{};
	wind.timestamp = hrt_absolute_time();
	wind.windspeed_north = 6.f;   // blowing towards the north
	vIDI::Publication<wind_s> {ORB_ID(wind)}.publish(wind);

	// a VTOL in fixed-wing flight 350 m north of home, above the return altitude
	_armed = true;
	_vehicle.landed = false;
	_is_vtol = true;
	_vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	add_vector_to_global_position(kHomeLat, kHomeLon, 350.f, 0.f, _vehicle.lat, _vehicle.lon);
	// Above the return altitude of 60 m no climb comes first, so the setpoint of the very first
	// cycle is already the approach to be checked.
	_vehicle.alt = kHomeAlt + 100.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	vIDI::Subscription statuses{ORB_ID(rtl_status)};
	rtl_status_s status{};
	ASSERT_TRUE(fly(6.f, [&] { return statuses.update(&status) && status.safe_point_index == 0; }));
	EXPECT_TRUE(status.has_vtol_approach);

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	publishInputs();
	_navigator->cycle();
	// An aircraft that comes in from the north flies south, against wind blowing north, and so
	// touches down at a lower ground speed. The radius shows that the approach's own loiter was
	// taken along with its position.
	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	ASSERT_TRUE(sp.valid);
	// the loiter point is the northern approach: the one the wind blows towards
	EXPECT_LT(get_distance_to_next_waypoint(sp.lat, sp.lon, north.lat, north.lon), 1.f);
	EXPECT_NEAR(sp.loiter_radius, 70.f, 0.01f);
	_is_vtol = false;
	_vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
}

TEST_F(NavigatorTest, HoldAfterDataLinkLossGoesToThePositionOfTheLastHeartbeat)
{
	set_param("NAV_LTR_LAST_DL", 1.f);
	fly(1.2f);   // parameters are looked at once per second
	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 30.f;
	add_vector_to_global_position(kHomeLat, kHomeLon, 40.f, 0.f, _vehicle.lat, _vehicle.lon);
	const double heartbeat_lat = _vehicle.lat;
	const double heartbeat_lon = _vehicle.lon;
	// A mode other than hold, so that the later change to hold is an activation, which is when the
	// hold point is chosen.
	_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	publishInputs();
	telemetry_status_s telemetry{};
	telemetry.timestamp = hrt_absolute_time();
	telemetry.heartbeat_type_gcs = true;
	vIDI::PublicationMulti<telemetry_status_s> telemetry_pub{ORB_ID(telemetry_status)};
	telemetry_pub.publish(telemetry);
	// The cycle that sees the heartbeat is the one that remembers the position. The vehicle has to
	// be published before it and moved only after it, or both places would be the same.
	_navigator->cycle();

	// the link is lost 100 m further east; the failsafe holds
	add_vector_to_global_position(_vehicle.lat, _vehicle.lon, 0.f, 100.f, _vehicle.lat, _vehicle.lon);
	_link_lost = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	publishInputs();
	_navigator->cycle();
	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	ASSERT_TRUE(sp.valid);
	// The vehicle is 100 m east of this point by now, so a hold at its present position would miss
	// the limit by far.
	EXPECT_LT(get_distance_to_next_waypoint(sp.lat, sp.lon, heartbeat_lat, heartbeat_lon), 0.5f);
	fly(60.f);
	EXPECT_LT(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, heartbeat_lat, heartbeat_lon), 1.f);
	_link_lost = false;
	set_param("NAV_LTR_LAST_DL", 0.f);
}

TEST_F(NavigatorTest, TakeoffAboveTheTakeoffAltitudeCompletesWhereTheVehicleIs)
{
	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 30.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	fly(0.5f);
	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	// The command is sent before the takeoff mode starts, and its altitude of 20 m is kept for it.
	// NAN leaves the horizontal position open.
	cmd.command = 22;   // takeoff to 20 m
	cmd.param5 = NAN;
	cmd.param6 = NAN;
	cmd.param7 = kHomeAlt + 20.f;
	_command_pub.publish(cmd);
	fly(0.1f);

	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	mavlink_log_s t{};

	while (texts.update(&t)) {}

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF;
	ASSERT_TRUE(fly(10.f, [&] { return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF); }));
	bool higher = false;

	while (texts.update(&t)) {
		higher = higher || strcmp(reinterpret_cast<const char *>(t.text), "Already higher than takeoff altitude\t") == 0;
	}

	EXPECT_TRUE(higher);
	// The setpoint stays at the present 30 m: a takeoff must not make the vehicle descend to the
	// 20 m asked for.
	EXPECT_NEAR(_navigator->get_position_setpoint_triplet()->current.alt, kHomeAlt + 30.f, 0.2f);
}

TEST_F(NavigatorTest, ItemTimingsTimeInsideAndHeadingTimeout)
{
	// a 10 s loiter counts from reaching the point, a heading that is never reached times out after
	// the whole seconds of MIS_YAW_TMT
	set_param("MIS_YAW_TMT", 2.9f);
	fly(1.2f);
	mission_item_s loiter = waypoint(0, 0, 10, NAV_CMD_LOITER_TIME_LIMIT);
	loiter.time_inside = 10.f;
	mission_item_s turn = waypoint(0, 0, 10);
	// About 172 degrees away from the heading, which stays 0, so no heading tolerance can accept
	// it. With force_heading set, missing it ends in a failure instead of letting the mission go
	// on.
	turn.yaw = 3.f;          // the point mass never turns (heading 0)
	turn.force_heading = true;
	uploadMission({waypoint(0, 0, 10, NAV_CMD_TAKEOFF), loiter, turn, waypoint(0, 0, 0, NAV_CMD_LAND)});
	fly(1.f);
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	vIDI::Subscription results{ORB_ID(mission_result)};
	hrt_abstime loiter_reached = 0;
	hrt_abstime loiter_done = 0;
	hrt_abstime turn_reached = 0;
	hrt_abstime failure = 0;
	fly(120.f, [&] {
		mission_result_s r{};

		while (results.update(&r)) {
			// The start of the loiter is not published, so it is rebuilt here from the position:
			// item 1 is current, less than 2 m away horizontally and less than 0.8 m in altitude.
			// It may differ a little from the navigator's own moment, hence the wide limits of 9.5
			// s and 10.6 s below.
			if (r.seq_current == 1 && loiter_reached == 0 && _navigator->get_mission().current_item().nav_cmd == NAV_CMD_LOITER_TIME_LIMIT
			    && get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, kHomeLat, kHomeLon) < 2.f
			    && fabsf(_vehicle.alt - kHomeAlt - 10.f) < 0.8f) {
				loiter_reached = hrt_absolute_time();
			}

			if (r.seq_reached == 1 && loiter_done == 0) { loiter_done = hrt_absolute_time(); }

			// The turn is at the same point as the loiter, so the vehicle is there as soon as the
			// item becomes current and the heading's time starts at once.
			if (r.seq_current == 2 && turn_reached == 0) { turn_reached = hrt_absolute_time(); }

			if (r.failure && failure == 0) { failure = hrt_absolute_time(); }
		}

		// Flies on for two seconds after the failure, so that the index checked at the end would
		// show a mission that moved on after all.
		return failure != 0 && hrt_absolute_time() > failure + 2000000;
	});
	ASSERT_NE(loiter_done, 0u);
	ASSERT_NE(loiter_reached, 0u);
	EXPECT_GE(loiter_done - loiter_reached, 9500000u);
	EXPECT_LE(loiter_done - loiter_reached, 10600000u);
	ASSERT_NE(failure, 0u);
	ASSERT_NE(turn_reached, 0u);
	EXPECT_GE(failure - turn_reached, 2000000u);          // 2 s, the fraction of 2.9 dropped
	EXPECT_LE(failure - turn_reached, 2400000u);
	EXPECT_EQ(_navigator->get_mission().mission().current_seq, 2);   // the item stays incomplete
	set_param("MIS_YAW_TMT", -1.f);
}

TEST_F(NavigatorTest, MissionInterruptedWhileTriggeringResumesAtThePreviousLegAndTriggersAgain)
{
	mission_item_s trigger{};
	trigger.nav_cmd = NAV_CMD_DO_SET_CAM_TRIGG_DIST;
	trigger.params[0] = 10.f;
	trigger.autocontinue = true;
	// Waypoint 1 starts the camera at item 2, and the legs to items 3 and 4 are flown with it
	// running. An interruption there would leave a gap in the pictures if the mission simply went
	// on to item 4.
	uploadMission({waypoint(0, 0, 10, NAV_CMD_TAKEOFF), waypoint(40, 0, 10), trigger, waypoint(40, 40, 10),
		       waypoint(0, 40, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
	fly(1.f);
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	vIDI::Subscription results{ORB_ID(mission_result)};
	ASSERT_TRUE(fly(120.f, [&] {
		mission_result_s r{};
		bool reached = false;

		while (results.update(&r)) { reached = reached || r.seq_reached == 3; }

		return reached;
	}));
	fly(0.5f);
	ASSERT_EQ(_navigator->get_mission().mission().current_seq, 4);

	// interrupted on the leg to item 4, then resumed
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
	fly(3.f);
	vIDI::Subscription commands{ORB_ID(vehicle_command)};
	vehicle_command_s cmd{};

	// The commands of the first pass through item 2 are taken out, so a trigger command seen from
	// here on was sent after the resume.
	while (commands.update(&cmd)) {}

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	publishInputs();
	_navigator->cycle();
	EXPECT_EQ(_navigator->get_mission().mission().current_seq, 3);   // the start of the interrupted leg
	// -1 means not seen yet, and only the first trigger command is recorded. The index is read in
	// the same check, so it tells whether the camera was started on the way back to item 3 or only
	// on the leg that was interrupted.
	int32_t seq_at_trigger = -1;
	fly(60.f, [&] {
		while (commands.update(&cmd)) {
			if (cmd.command == NAV_CMD_DO_SET_CAM_TRIGG_DIST && seq_at_trigger < 0) {
				seq_at_trigger = _navigator->get_mission().mission().current_seq;
				EXPECT_FLOAT_EQ(cmd.param1, 10.f);
			}
		}

		return seq_at_trigger >= 0;
	});
	EXPECT_EQ(seq_at_trigger, 4);   // sent again once the mission has moved on
}

TEST_F(NavigatorTest, TargetAboveTheMaximumHeightOverGroundIsReplacedByAHold)
{
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF;   // to 2.5 m
	fly(1.f);
	vIDI::Subscription statuses{ORB_ID(navigator_status)};
	navigator_status_s status{};

	while (statuses.update(&status)) {}

	// Set after the takeoff has begun, so the limit of 1.5 m meets a target of 2.5 m that is
	// already being flown to.
	_hagl_max = 1.5f;   // a range-limited height estimate
	bool failure = false;
	fly(5.f, [&] {
		while (statuses.update(&status)) { failure = failure || status.failure == navigator_status_s::FAILURE_HAGL; }

		return false;
	});
	EXPECT_TRUE(failure);
	// status holds the last sample. The failure is only reported: the state is still the takeoff,
	// and changing it is left to whoever listens.
	EXPECT_EQ(status.nav_state, vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF);
	EXPECT_LT(_navigator->get_position_setpoint_triplet()->current.alt - kHomeAlt, 2.f);
	EXPECT_LT(_vehicle.alt - kHomeAlt, 2.2f);
}

TEST_F(NavigatorTest, MissionPointsTheHeadingAtTheRegionOfInterest)
{
	mission_item_s roi{};
	roi.nav_cmd = NAV_CMD_DO_SET_ROI_LOCATION;
	// The region lies beside the flight path, so the bearing to it changes on the way north: 20 m
	// from home it is 90 + atan(20 / 200) = 95.7 degrees, and it grows from there. A heading
	// computed once would not fit.
	add_vector_to_global_position(kHomeLat, kHomeLon, 0.f, 200.f, roi.lat, roi.lon);   // 200 m east
	roi.altitude = 0.f;
	roi.autocontinue = true;
	uploadMission({waypoint(0, 0, 10, NAV_CMD_TAKEOFF), roi, waypoint(60, 0, 10), waypoint(0, 0, 0, NAV_CMD_LAND)});
	fly(1.f);

	// the ROI command of the item goes to the navigator itself, as the payload would receive it
	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	bool checked = false;
	fly(120.f, [&] {
		// Only looked at on the leg to item 2 and some way along it, when the vertical takeoff is
		// over.
		if (_navigator->get_mission().mission().current_seq == 2 && distanceFromHome() > 20.f) {
			const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
			const float expected = get_bearing_to_next_waypoint(_vehicle.lat, _vehicle.lon, roi.lat, roi.lon);
			EXPECT_NEAR(matrix::wrap_pi(sp.yaw - expected), 0.f, 0.05f);
			checked = true;
		}

		return checked;
	});
	// Fails if the comparison above was not reached at all, for example because the mission did
	// not get to item 2; without it the test would pass having checked nothing.
	EXPECT_TRUE(checked);
}

// A reposition is taken when the hold starts within 500 ms of it; an older one is ignored and the hold
// stays where the vehicle is.
TEST_F(NavigatorTest, HoldTakesARepositionYoungerThan500ms)
{
	_armed = true;
	_vehicle.landed = false;
	_vehicle.alt = kHomeAlt + 20.f;

	for (const auto &c : {std::pair<hrt_abstime, bool> {400000, true}, {600000, false}}) {
		// Leaves the hold between the two rounds, since the reposition's age matters when the hold
		// starts. Going on in the same hold would not test the second row.
		_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
		fly(0.5f);
		// A reference into the navigator, so the entry is written directly and can be given an
		// age, which a command would not allow. It is cleared first to drop what the previous
		// round left in it.
		position_setpoint_s &rep = _navigator->get_reposition_triplet()->current;
		rep = {};
		add_vector_to_global_position(kHomeLat, kHomeLon, 50.f, 0.f, rep.lat, rep.lon);
		rep.alt = kHomeAlt + 20.f;
		rep.yaw = NAN;
		rep.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
		rep.valid = true;
		rep.timestamp = hrt_absolute_time() - c.first;
		// The target is copied because the cycle below may change the entry that rep refers to.
		const double target_lat = rep.lat;
		const double target_lon = rep.lon;
		_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;
		publishInputs();
		_navigator->cycle();
		const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
		ASSERT_TRUE(sp.valid) << c.first;
		const float to_target = get_distance_to_next_waypoint(sp.lat, sp.lon, target_lat, target_lon);
		const float to_vehicle = get_distance_to_next_waypoint(sp.lat, sp.lon, _vehicle.lat, _vehicle.lon);
		// The two places are 50 m apart, so the setpoint cannot be within 0.1 m of both: taking
		// the wrong one fails in either round.
		EXPECT_LT(c.second ? to_target : to_vehicle, 0.1f) << c.first;
		_navigator->get_reposition_triplet()->current.valid = false;
	}
}
