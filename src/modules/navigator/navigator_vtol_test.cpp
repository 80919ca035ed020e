// A VTOL on the point mass: the takeoff, transition and landing steps of a mission, the transition
// items, and every return flown from fixed-wing flight, judged on the triplets, the transition commands
// and the mission's work items.

#include "navigator_test.h"

#include <mathlib/math/Limits.hpp>

#include <cfloat>
#include <cstring>
#include <ostream>

using namespace navigator_test;

namespace
{

using Work = MissionBase::WorkItemType;

// One step of the mission mode: the stored item, the step inserted before it and the item flown.
struct Step {
	// Index of the stored item. It stays the same while inserted steps run, so one item can yield
	// several Steps.
	int32_t seq;
	Work work;
	uint16_t cmd;

	bool operator==(const Step &o) const { return seq == o.seq && work == o.work && cmd == o.cmd; }
};

// gtest prints differing step lists through this operator; without it a failed comparison would
// show raw bytes.
std::ostream &operator<<(std::ostream &os, const Step &s)
{
	return os << "{" << s.seq << ", work " << int(s.work) << ", cmd " << s.cmd << "}";
}

class NavigatorVtolTest : public NavigatorTest
{
protected:
	// Appends the mission mode's step when it changed.
	void recordStep(std::vector<Step> &steps)
	{
		MissionBase &mission = _navigator->get_mission();
		const Step s{mission.mission().current_seq, mission.workItemType(), mission.current_item().nav_cmd};

		// Only changes are appended: a step lasting many cycles appears once, but a step that
		// comes back after another one, such as MOVE_TO_LAND after the back transition, is listed
		// again.
		if (steps.empty() || !(steps.back() == s)) {
			steps.push_back(s);
		}
	}

	// Metres from the vehicle to a point given as north and east offsets from home, the same
	// offsets the tests pass to waypoint().
	float distanceTo(double north, double east) const
	{
		double lat = 0.0;
		double lon = 0.0;
		add_vector_to_global_position(kHomeLat, kHomeLon, float(north), float(east), lat, lon);
		return get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, lat, lon);
	}

	static float distanceBetween(const position_setpoint_s &sp, const mission_item_s &item)
	{
		return get_distance_to_next_waypoint(sp.lat, sp.lon, item.lat, item.lon);
	}

	// Builds a stored transition item. The state is the target: 4 is fixed-wing flight and 3 is
	// hover, the values the tests later find in param1 of the transition commands.
	static mission_item_s transition(uint8_t state)
	{
		mission_item_s item{};
		item.nav_cmd = NAV_CMD_DO_VTOL_TRANSITION;
		item.params[0] = float(state);
		item.autocontinue = true;
		item.frame = NAV_FRAME_MISSION;
		return item;
	}

	// Call it after uploadMission. An invalid mission ends this helper before the vehicle is armed
	// or the mode changes.
	void startMission()
	{
		_is_vtol = true;
		_vehicle.turns = true;
		fly(1.f);   // disarmed on the ground: the mission is checked
		ASSERT_TRUE(_navigator->get_mission_result()->valid);
		_armed = true;
		_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	}

	// Tells the vehicle type only. A running transition is held separately in _in_transition, so
	// checks for a settled hover test both.
	bool fixedWing() const { return _vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING; }
};

} // namespace

// Four stored items unfold into eleven steps. The callback samples the vehicle in the cycles where
// a transition command appears, and the samples are judged after the landing.
TEST_F(NavigatorVtolTest, MissionTakesOffTransitionsFliesAndLandsAfterTheBackTransition)
{
	// the takeoff point lies east: the vehicle climbs, turns east, transitions, flies there as a plane
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 150, 20, NAV_CMD_VTOL_TAKEOFF));
	items.push_back(waypoint(300, 150, 20));
	items.push_back(waypoint(300, 0, 20));
	items.push_back(waypoint(0, 0, 0, NAV_CMD_LAND));   // a VTOL in fixed-wing flight takes it as VTOL_LAND
	uploadMission(items);
	startMission();

	std::vector<Step> steps;
	std::vector<int> reached_in_fixed_wing;
	vIDI::Subscription results{ORB_ID(mission_result)};
	float heading_at_front_transition = NAN;
	float alt_at_front_transition = NAN;
	float distance_at_back_transition = NAN;
	float speed_at_back_transition = NAN;
	position_setpoint_s current_at_back_transition{};
	bool land_setpoint_before_hover = false;
	bool hover_move_to_land_ignores_altitude = false;
	size_t commands = 0;

	ASSERT_TRUE(fly(300.f, [&] {
		// Has to run first: it leaves steps non-empty, which steps.back() further down relies on.
		recordStep(steps);
		const position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

		// commands holds the number seen so far, so the block runs once per new command: the first
		// is the front transition, the second the back transition.
		if (_transition_commands.size() > commands) {
			commands = _transition_commands.size();

			if (commands == 1) {
				heading_at_front_transition = _vehicle.heading;
				alt_at_front_transition = _vehicle.alt;

			} else if (commands == 2) {
				distance_at_back_transition = distanceTo(0, 0);
				speed_at_back_transition = sqrtf(_vehicle.vn * _vehicle.vn + _vehicle.ve * _vehicle.ve);
				// Stored as a copy, since triplet refers to the navigator's own setpoint, which
				// later steps overwrite.
				current_at_back_transition = triplet.current;
			}
		}

		if (triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LAND && (fixedWing() || _in_transition)) {
			land_setpoint_before_hover = true;
		}

		// Item 3 has two MOVE_TO_LAND steps, and only the second is flown hovering, hence the
		// vehicle checks. The flag is assigned rather than latched, so the last such cycle
		// decides.
		if (steps.back().seq == 3 && steps.back().work == Work::WORK_ITEM_TYPE_MOVE_TO_LAND && !fixedWing()
		    && !_in_transition) {
			hover_move_to_land_ignores_altitude = triplet.current.alt_acceptance_radius == FLT_MAX
							      && triplet.next.valid && triplet.next.type == position_setpoint_s::SETPOINT_TYPE_LAND;
		}

		mission_result_s r{};

		// Drains every queued result. A repeated seq_reached would be appended again, so the
		// comparison with {1, 2} also checks the order and that each is reported once in
		// fixed-wing flight.
		while (results.update(&r)) {
			if ((r.seq_reached == 1 || r.seq_reached == 2) && fixedWing()) {
				reached_in_fixed_wing.push_back(r.seq_reached);
			}
		}

		return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION) && _vehicle.landed;
	}));

	const std::vector<Step> expected{
		{0, Work::WORK_ITEM_TYPE_CLIMB, NAV_CMD_TAKEOFF},                          // straight up where it stands
		{0, Work::WORK_ITEM_TYPE_ALIGN_HEADING, NAV_CMD_VTOL_TAKEOFF},             // turn towards the takeoff point
		{0, Work::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF, NAV_CMD_DO_VTOL_TRANSITION},
		{0, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},                        // then to the takeoff point
		{1, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},
		{2, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},
		{3, Work::WORK_ITEM_TYPE_MOVE_TO_LAND, NAV_CMD_WAYPOINT},                   // over the landing point as a plane
		{3, Work::WORK_ITEM_TYPE_MOVE_TO_LAND_AFTER_TRANSITION, NAV_CMD_DO_VTOL_TRANSITION},
		{3, Work::WORK_ITEM_TYPE_MOVE_TO_LAND, NAV_CMD_WAYPOINT},                   // the rest of the way hovering
		{3, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_LAND},
		{3, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_IDLE},                            // landed: the end of the mission
	};
	// Compares the whole list, so a missing, additional or reordered step fails the test.
	EXPECT_EQ(steps, expected);

	ASSERT_EQ(_transition_commands.size(), 2u);
	EXPECT_EQ(lroundf(_transition_commands[0].param1), 4);
	EXPECT_EQ(lroundf(_transition_commands[1].param1), 3);
	EXPECT_EQ(_transition_commands[0].param2, 0.f);   // a normal, not a forced transition
	EXPECT_EQ(_transition_commands[1].param2, 0.f);

	// the front transition starts at the takeoff altitude, facing the takeoff point (east)
	EXPECT_GT(alt_at_front_transition, kHomeAlt + 20.f - 0.8f);
	// East is a heading of pi/2. wrap_pi takes the difference the short way round, so a heading of
	// -3.0 counts as 1.71 rad off, not 4.57.
	EXPECT_LT(fabsf(matrix::wrap_pi(heading_at_front_transition - float(M_PI_2))), math::radians(12.f));
	EXPECT_EQ(reached_in_fixed_wing, (std::vector<int> {1, 2}));

	// the back transition starts within the braking distance v^2 / (2 VT_B_DEC_MSS) of the landing
	// point, towards a position setpoint over it at the cruise altitude
	EXPECT_LE(distance_at_back_transition, speed_at_back_transition * speed_at_back_transition / (2.f * 2.f) + 1.f);
	// At 16 m/s the upper limit above is 256 / 4 + 1 = 65 m. This lower limit rules out a
	// transition that begins only over the landing point.
	EXPECT_GT(distance_at_back_transition, 10.f);
	EXPECT_EQ(current_at_back_transition.type, position_setpoint_s::SETPOINT_TYPE_POSITION);
	EXPECT_LT(distanceBetween(current_at_back_transition, items[3]), 0.5f);
	// The landing item itself lies at altitude 0, so the 20 m must come from the cruise, not from
	// the item.
	EXPECT_NEAR(current_at_back_transition.alt, kHomeAlt + 20.f, 1.f);

	EXPECT_FALSE(land_setpoint_before_hover);
	EXPECT_TRUE(hover_move_to_land_ignores_altitude);
	EXPECT_LT(distanceFromHome(), 1.f);
}

// Here the transitions are stored items. The navigator inserts the climb, the heading alignment
// before the front transition and the move to the landing point, but no transition of its own.
TEST_F(NavigatorVtolTest, TransitionItemsTurnTowardsTheNextWaypointThenTransition)
{
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 0, 20, NAV_CMD_TAKEOFF));
	items.push_back(transition(4));
	items.push_back(waypoint(0, 300, 20));
	items.push_back(waypoint(300, 300, 20));
	items.push_back(transition(3));
	items.push_back(waypoint(300, 250, 0, NAV_CMD_LAND));
	uploadMission(items);
	startMission();

	std::vector<Step> steps;
	position_setpoint_triplet_s while_aligning{};
	mission_item_s align_item{};
	float heading_at_front_transition = NAN;
	size_t commands = 0;

	ASSERT_TRUE(fly(300.f, [&] {
		recordStep(steps);
		const MissionBase &mission = _navigator->get_mission();

		// align_item starts zeroed, so nav_cmd == 0 means nothing is captured yet, and only the
		// first aligning cycle is kept.
		if (mission.workItemType() == Work::WORK_ITEM_TYPE_ALIGN_HEADING && align_item.nav_cmd == 0) {
			align_item = mission.current_item();
			while_aligning = *_navigator->get_position_setpoint_triplet();
		}

		if (_transition_commands.size() > commands) {
			commands = _transition_commands.size();

			if (commands == 1) { heading_at_front_transition = _vehicle.heading; }
		}

		return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION) && _vehicle.landed;
	}));

	const std::vector<Step> expected{
		{0, Work::WORK_ITEM_TYPE_CLIMB, NAV_CMD_TAKEOFF},
		{0, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},
		{1, Work::WORK_ITEM_TYPE_ALIGN_HEADING, NAV_CMD_WAYPOINT},
		{1, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_DO_VTOL_TRANSITION},
		{2, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},
		{3, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT},
		{4, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_DO_VTOL_TRANSITION},
		{5, Work::WORK_ITEM_TYPE_MOVE_TO_LAND, NAV_CMD_WAYPOINT},
		{5, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_LAND},
		{5, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_IDLE},
	};
	EXPECT_EQ(steps, expected);

	// aligning: a forced heading towards the next waypoint (east), the setpoint already that waypoint
	EXPECT_TRUE(align_item.force_heading);
	EXPECT_NEAR(align_item.yaw, float(M_PI_2), 0.02f);
	EXPECT_LT(distanceBetween(while_aligning.current, items[2]), 0.5f);
	// The previous setpoint is still the takeoff point, so the pair already spans the leg to be
	// flown after the transition.
	EXPECT_LT(distanceBetween(while_aligning.previous, items[0]), 0.5f);

	ASSERT_EQ(_transition_commands.size(), 2u);
	EXPECT_EQ(lroundf(_transition_commands[0].param1), 4);
	EXPECT_LT(fabsf(matrix::wrap_pi(heading_at_front_transition - float(M_PI_2))), math::radians(12.f));
	EXPECT_EQ(lroundf(_transition_commands[1].param1), 3);
	// The vehicle hovers when the first command is sent and flies as a plane when the second one
	// is.
	EXPECT_EQ(_fixed_wing_at_command, (std::vector<bool> {false, true}));
	EXPECT_LT(distanceTo(300, 250), 1.f);
}

namespace
{

// One return: how the mission is built, when it is interrupted and where the vehicle has to end
// up.
struct VtolReturnCase {
	const char *name;
	int rtl_type;
	bool land_start;
	int switch_after_reached;   // -1: while hovering before the front transition
	// Expected landing point, in metres from home.
	double land_north, land_east;
};

} // namespace

class NavigatorVtolReturnTest : public NavigatorVtolTest, public testing::WithParamInterface<VtolReturnCase> {};

// Interrupts a mission at the chosen moment, switches to return and judges only what follows: the
// transitions commanded, the land setpoint and the place of landing.
TEST_P(NavigatorVtolReturnTest, ReturnsGoBackToHoverBeforeTheyLand)
{
	const VtolReturnCase &c = GetParam();
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 100, 20, NAV_CMD_VTOL_TAKEOFF));
	items.push_back(waypoint(300, 100, 20));
	items.push_back(waypoint(300, 300, 20));

	if (c.land_start) {
		items.push_back(landStart());
		items.push_back(waypoint(150, 300, 20));
		items.push_back(waypoint(0, 300, 0, NAV_CMD_LAND));

	} else {
		items.push_back(waypoint(0, 300, 20));
	}

	uploadMission(items);

	if (c.land_start) {
		// Three waypoints come first, so the land start marker has index 3, the approach waypoint
		// 4 and the land item 5.
		setLandingSequence(3, 5);
	}

	set_param("RTL_TYPE", float(c.rtl_type));
	startMission();
	vIDI::Subscription results{ORB_ID(mission_result)};
	ASSERT_TRUE(fly(200.f, [&] {
		// Heading alignment comes just before the front transition, so the vehicle is still
		// hovering when the flight is interrupted.
		if (c.switch_after_reached < 0) {
			return _navigator->get_mission().workItemType() == Work::WORK_ITEM_TYPE_ALIGN_HEADING;
		}

		mission_result_s r{};
		bool reached = false;

		// The loop empties the queue without stopping at a match, and reached keeps the hit even
		// when newer results follow.
		while (results.update(&r)) { reached = reached || r.seq_reached == c.switch_after_reached; }

		return reached;
	})) << c.name;
	// the time estimate of the straight returns, taken in fixed-wing flight (published every 2 s)
	vIDI::Subscription estimates{ORB_ID(rtl_time_estimate)};
	rtl_time_estimate_s estimate{};

	if (c.switch_after_reached >= 0) {
		// 2.5 s is longer than the publishing period, so an estimate arrives before the switch.
		// Returning false lets the flight run its full time.
		fly(2.5f, [&] { estimates.update(&estimate); return false; });
	}

	// Confirms the starting state, since the expected list of transitions depends on it.
	ASSERT_EQ(fixedWing(), c.switch_after_reached >= 0) << c.name;

	// The mission's own front transition may already be in the list; only commands from this index
	// on belong to the return.
	const size_t commands_before = _transition_commands.size();
	const hrt_abstime start = hrt_absolute_time();
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	bool land_setpoint_before_hover = false;
	// Starts from the present state because a return begun as a plane may leave fixed-wing flight
	// early.
	bool flew_as_plane = fixedWing();
	ASSERT_TRUE(fly(600.f, [&] {
		const position_setpoint_s &current = _navigator->get_position_setpoint_triplet()->current;

		if (current.valid && current.type == position_setpoint_s::SETPOINT_TYPE_LAND && (fixedWing() || _in_transition)) {
			land_setpoint_before_hover = true;
		}

		flew_as_plane = flew_as_plane || fixedWing();
		return completed(vehicle_status_s::NAVIGATION_STATE_AUTO_RTL) && _vehicle.landed;
	})) << c.name;

	// from hover the mission-based returns first go to fixed-wing flight; every return ends hovering
	std::vector<int> targets;

	for (size_t i = commands_before; i < _transition_commands.size(); ++i) {
		targets.push_back(int(lroundf(_transition_commands[i].param1)));
	}

	// A return begun in hover needs both transitions, 4 then 3; one begun as a plane needs only
	// the 3.
	const std::vector<int> expected = c.switch_after_reached < 0 ? std::vector<int> {4, 3} : std::vector<int> {3};
	EXPECT_EQ(targets, expected) << c.name;
	EXPECT_TRUE(flew_as_plane) << c.name;
	EXPECT_FALSE(land_setpoint_before_hover) << c.name;
	EXPECT_FALSE(fixedWing()) << c.name;
	EXPECT_LT(distanceTo(c.land_north, c.land_east), 1.f) << c.name;

	if (c.switch_after_reached >= 0 && c.rtl_type < 2) {
		ASSERT_TRUE(estimate.valid) << c.name;
		// The time from the mode switch to the end must stay below the estimate taken before it.
		// Times are in microseconds: 45000000 becomes 45 s.
		EXPECT_LT(float(hrt_elapsed_time(&start)) * 1e-6f, estimate.safe_time_estimate) << c.name;
	}

	set_param("RTL_TYPE", 0.f);
}

// With a landing sequence the vehicle lands at its land item, 300 m east of home; without one it
// lands at home. Switching after item 1 or 2 interrupts it north of home, already in fixed-wing
// flight.
INSTANTIATE_TEST_SUITE_P(Variants, NavigatorVtolReturnTest, testing::Values(
				 VtolReturnCase{"direct, home", 0, false, 1, 0, 0},
				 VtolReturnCase{"DO_LAND_START (direct mission land)", 1, true, 1, 0, 300},
				 VtolReturnCase{"fast, forward to the landing", 2, true, 1, 0, 300},
				 VtolReturnCase{"fast reverse, home", 2, false, 2, 0, 0},
				 VtolReturnCase{"fast forward from hover", 2, true, -1, 0, 300},
				 VtolReturnCase{"fast reverse from hover", 2, false, -1, 0, 0}));

TEST_F(NavigatorVtolTest, DescendInFixedWingFlightAsksForHoverEveryCycleAndSaysSoOnce)
{
	setVtolInFlight(true);
	_armed = true;
	_vehicle.alt = kHomeAlt + 50.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_DESCEND;
	vIDI::Subscription logs{ORB_ID(mavlink_log)};
	int texts = 0;
	const auto count_texts = [&] {
		mavlink_log_s log{};

		while (logs.update(&log)) {
			// Adds 1 for an exact match, trailing tab included, so a change to the navigator's
			// wording has to be repeated here.
			texts += strcmp(reinterpret_cast<const char *>(log.text), "Transition to hover mode and descend.\t") == 0;
		}

		return false;
	};

	// a vehicle that stays in fixed-wing flight is asked every cycle; the operator is told once
	_vtol_follows_commands = false;
	fly(2.f, count_texts);
	// One command per cycle of kDt: with a kDt of 0.05 s that would be 40 commands in 2 s.
	EXPECT_EQ(_transition_commands.size(), size_t(2.f / kDt));
	EXPECT_EQ(texts, 1);

	for (const vehicle_command_s &cmd : _transition_commands) {
		EXPECT_EQ(lroundf(cmd.param1), 3);
	}

	// once it transitions it is no longer asked
	_vtol_follows_commands = true;
	// The added second leaves room for the transition to finish before the count is taken.
	fly(kTransitionTime + 1.f, count_texts);
	EXPECT_FALSE(fixedWing());
	const size_t asked = _transition_commands.size();
	fly(1.f, count_texts);
	EXPECT_EQ(_transition_commands.size(), asked);
	EXPECT_EQ(texts, 1);
}

// Starts a landing at cruise speed. The land setpoint has to move ahead of the braking vehicle
// during the transition and then stay put for the descent.
TEST_F(NavigatorVtolTest, LandFromFixedWingFlightTransitionsAndLandsAtTheStopPoint)
{
	setVtolInFlight(true);
	_armed = true;
	_vehicle.alt = kHomeAlt + 30.f;
	_vehicle.vn = kCruiseSpeed;   // flying north
	fly(0.5f);
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LAND;
	int moved_in_transition = 0;
	int moved_after = 0;
	bool ahead = true;
	position_setpoint_s last{};

	ASSERT_TRUE(fly(120.f, [&] {
		// Tested before the setpoint checks, so the cycle that reports completion is not held to a
		// LAND setpoint and leaves last unchanged.
		if (completed(vehicle_status_s::NAVIGATION_STATE_AUTO_LAND)) {
			return true;
		}

		const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
		EXPECT_EQ(sp.type, position_setpoint_s::SETPOINT_TYPE_LAND);

		// last starts zeroed and invalid, so the first cycle is not counted as a move. Shifts up
		// to 1 cm do not count either.
		if (last.valid && last.type == position_setpoint_s::SETPOINT_TYPE_LAND
		    && get_distance_to_next_waypoint(sp.lat, sp.lon, last.lat, last.lon) > 0.01f) {
			(_published_in_transition ? moved_in_transition : moved_after)++;
		}

		if (_published_in_transition) {
			// the stop point: ahead along the track, at most v (0.5 v / MPC_ACC_HOR + 0.6 s) away
			float n = 0.f;
			float e = 0.f;
			// The track runs north, so n is the distance ahead and e the sideways error.
			get_vector_to_next_waypoint(_vehicle.lat, _vehicle.lon, sp.lat, sp.lon, n, e);
			const float v = kCruiseSpeed;
			// At 15 m/s the limit would be 15 * (2.5 + 0.6) + 1 = 47.5 m. One cycle outside the
			// limits keeps ahead false for good.
			ahead = ahead && n > -1.f && n < v * (0.5f * v / 3.f + 0.6f) + 1.f && fabsf(e) < 1.f;
		}

		last = sp;
		return false;
	}));

	// Fatal on purpose: the lines below index element 0, which an empty list does not have.
	ASSERT_FALSE(_transition_commands.empty());
	EXPECT_EQ(lroundf(_transition_commands[0].param1), 3);
	EXPECT_EQ(_fixed_wing_at_command[0], true);
	// the stop point follows the braking vehicle through the transition, then stays
	EXPECT_GT(moved_in_transition, int(kTransitionTime / kDt / 2));
	EXPECT_EQ(moved_after, 0);
	EXPECT_TRUE(ahead);
	EXPECT_TRUE(_vehicle.landed);
	EXPECT_FALSE(fixedWing());
	// last is the setpoint of the final cycle before completion, so the vehicle must have come
	// down on the point it was given.
	EXPECT_LT(get_distance_to_next_waypoint(_vehicle.lat, _vehicle.lon, last.lat, last.lon), 1.f);
}

// A plane already in the air has no use for the takeoff item: the mission has to begin at item 1
// without commanding a transition.
TEST_F(NavigatorVtolTest, MissionStartedInFixedWingFlightSkipsTheTakeoff)
{
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 100, 20, NAV_CMD_VTOL_TAKEOFF));
	items.push_back(waypoint(200, 100, 20));
	items.push_back(waypoint(200, 0, 20));
	uploadMission(items);
	// Set before the first cycles, so the mission is checked with the vehicle already in
	// fixed-wing flight.
	setVtolInFlight(true);
	_armed = true;
	_vehicle.alt = kHomeAlt + 25.f;
	fly(1.f);
	ASSERT_TRUE(_navigator->get_mission_result()->valid);

	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	std::vector<Step> steps;
	fly(60.f, [&] {
		recordStep(steps);
		// Ends the flight once item 2 becomes current, which is enough to show that item 1 was
		// flown and the mission moved on.
		return steps.back().seq == 2;
	});
	ASSERT_FALSE(steps.empty());
	EXPECT_EQ(steps.front(), (Step{1, Work::WORK_ITEM_TYPE_DEFAULT, NAV_CMD_WAYPOINT}));
	EXPECT_TRUE(_transition_commands.empty());
	EXPECT_TRUE(fixedWing());
}
