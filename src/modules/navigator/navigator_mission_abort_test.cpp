// A landing of the mission aborted by the position controller: where the mission goes on.

#include "navigator_test.h"

#include <vidi/topics/position_controller_landing_status.h>

using namespace navigator_test;

// Counted from zero, the landing is item 4 and the jump item 3, so a plain step back by one item
// would end on the jump.
TEST_F(NavigatorTest, AbortedLandingWithoutLandStartGoesBackToThePreviousItemPastAJump)
{
	std::vector<mission_item_s> items;
	items.push_back(waypoint(0, 0, 10, NAV_CMD_TAKEOFF));
	items.push_back(waypoint(20, 0, 10));
	items.push_back(waypoint(20, 20, 10));
	// The jump goes back to item 1 once, so items 1 and 2 are flown twice before the landing
	// becomes the current item.
	items.push_back(doJump(1, 1));
	items.push_back(waypoint(0, 0, 0, NAV_CMD_LAND));
	uploadMission(items);
	fly(1.f);

	_armed = true;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	// Latched above 9 m: the vehicle starts on the ground, where its altitude alone would already
	// pass the test for less than 8 m, so the abort has to wait for a descent that follows a
	// climb.
	bool climbed = false;
	ASSERT_TRUE(fly(300.f, [&] {
		const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
		climbed = climbed || _vehicle.alt > kHomeAlt + 9.f;
		return climbed && sp.valid && sp.type == position_setpoint_s::SETPOINT_TYPE_LAND && _vehicle.alt < kHomeAlt + 8.f;
	}));

	vIDI::Subscription missions{ORB_ID(mission)};
	mission_s mission{};
	ASSERT_TRUE(missions.copy(&mission));
	ASSERT_EQ(mission.current_seq, 4);

	position_controller_landing_status_s status{};
	status.timestamp = hrt_absolute_time() + 1;
	status.abort_status = position_controller_landing_status_s::ABORTED_BY_OPERATOR;
	vIDI::Publication<position_controller_landing_status_s> landing_status{ORB_ID(position_controller_landing_status)};
	landing_status.publish(status);
	fly(0.1f);

	ASSERT_TRUE(missions.copy(&mission));
	EXPECT_EQ(mission.current_seq, 2);   // the waypoint before the jump, not the jump itself
	EXPECT_EQ(_navigator->get_position_setpoint_triplet()->current.type, position_setpoint_s::SETPOINT_TYPE_LOITER);
}
