// Precision landing on the point mass: a target seen all the way, a search that times out, the
// opportunistic landing of a mission item without a target, repeated losses and stale poses.

#include "navigator_test.h"

#include <algorithm>

using namespace navigator_test;

namespace
{

class PrecLandTest : public NavigatorTest
{
protected:
	void SetUp() override
	{
		NavigatorTest::SetUp();
		_target_pose_pub.publish(landing_target_pose_s{});   // a pose of long ago: nothing seen
		_vehicle.landed = false;
		_vehicle.alt = kHomeAlt + 10.f;
		_armed = true;
	}

	// Flies with the target at (north, east) of the local frame, seen while visible() says so.
	template<typename F, typename V>
	bool flyWithTarget(float seconds, float north, float east, V visible, F check)
	{
		return fly(seconds, [&] {
			if (visible()) {
				landing_target_pose_s p{};
				p.timestamp = hrt_absolute_time();
				p.abs_pos_valid = true;
				p.x_abs = north;
				p.y_abs = east;
				p.z_abs = 0.f;   // on the ground at home's height
				_target_pose_pub.publish(p);
			}

			_states.push_back(_navigator->get_precland()->state());
			return check();
		});
	}

	bool visited(PrecLandState s) const { return std::find(_states.begin(), _states.end(), s) != _states.end(); }

	float distanceTo(float north, float east) const
	{
		float n = 0.f, e = 0.f;
		get_vector_to_next_waypoint(kHomeLat, kHomeLon, _vehicle.lat, _vehicle.lon, n, e);
		return sqrtf((n - north) * (n - north) + (e - east) * (e - east));
	}

	vIDI::Publication<landing_target_pose_s> _target_pose_pub{ORB_ID(landing_target_pose)};
	std::vector<PrecLandState> _states;
};

} // namespace

TEST_F(PrecLandTest, ATargetSeenAllTheWayIsLandedOn)
{
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND;
	// the beacon is out of the camera's view in the last 0.8 m
	ASSERT_TRUE(flyWithTarget(60.f, 3.f, -2.f, [&] { return _vehicle.alt - kHomeAlt > 0.8f; }, [&] { return _vehicle.landed; }));
	EXPECT_LT(distanceTo(3.f, -2.f), 0.2f);
	EXPECT_TRUE(visited(PrecLandState::HorizontalApproach));
	EXPECT_TRUE(visited(PrecLandState::DescendAboveTarget));
	EXPECT_TRUE(visited(PrecLandState::FinalApproach));
	EXPECT_FALSE(visited(PrecLandState::Search));
	EXPECT_FALSE(visited(PrecLandState::Fallback));
	fly(0.2f);
	EXPECT_EQ(_navigator->get_precland()->state(), PrecLandState::Done);
}

TEST_F(PrecLandTest, RequiredWithoutTargetSearchesThenLandsInPlace)
{
	param_test::set_float("PLD_SRCH_TOUT", 10.f);
	_vehicle.alt = kHomeAlt + 4.f;
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND;
	hrt_abstime search_start = 0, fallback_start = 0;
	float highest = 0.f;
	ASSERT_TRUE(flyWithTarget(60.f, 0.f, 0.f, [] { return false; }, [&] {
		const PrecLandState s = _navigator->get_precland()->state();

		if (s == PrecLandState::Search && search_start == 0) { search_start = hrt_absolute_time(); }

		if (s == PrecLandState::Fallback && fallback_start == 0) { fallback_start = hrt_absolute_time(); }

		highest = fmaxf(highest, _vehicle.alt - kHomeAlt);
		return _vehicle.landed;
	}));
	ASSERT_NE(search_start, 0u);
	ASSERT_NE(fallback_start, 0u);
	EXPECT_NEAR(float(fallback_start - search_start) * 1e-6f, 10.f, 0.2f) << "the search time-out";
	EXPECT_NEAR(highest, 10.f, 0.3f) << "climbed to home + PLD_SRCH_ALT";
	EXPECT_LT(distanceFromHome(), 0.5f) << "in place";
}

TEST_F(PrecLandTest, AnOpportunisticMissionLandingWithoutTargetLandsAtOnce)
{
	mission_item_s land{};
	land.nav_cmd = NAV_CMD_LAND;
	land.lat = kHomeLat;
	land.lon = kHomeLon;
	land.altitude = kHomeAlt;
	land.land_precision = 1;
	land.autocontinue = true;
	land.acceptance_radius = 1.f;
	uploadMission({land});
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION;
	ASSERT_TRUE(flyWithTarget(40.f, 0.f, 0.f, [] { return false; }, [&] { return _vehicle.landed; }));
	EXPECT_TRUE(visited(PrecLandState::Fallback));
	EXPECT_FALSE(visited(PrecLandState::Search));
	EXPECT_LT(distanceFromHome(), 0.5f);
}

TEST_F(PrecLandTest, LostFourTimesEndsInTheFallback)
{
	param_test::set_int("PLD_MAX_SRCH", 3);
	param_test::set_float("PLD_SRCH_TOUT", 30.f);
	param_test::set_float("PLD_BTOUT", 1.f);
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND;
	int losses = 0;
	PrecLandState last = PrecLandState::Start;
	// seen for 1.5 s of every 6 s: each approach reaches the last sighting and loses it there
	ASSERT_TRUE(flyWithTarget(200.f, 2.f, 0.f, [&] { return hrt_absolute_time() % 6000000 < 1500000; }, [&] {
		const PrecLandState s = _navigator->get_precland()->state();
		losses += last == PrecLandState::HorizontalApproach && s != PrecLandState::HorizontalApproach
			  && s != PrecLandState::DescendAboveTarget;
		last = s;
		return s == PrecLandState::Fallback;
	}));
	EXPECT_EQ(losses, 4) << "started again after three losses, the fourth lands";
}

TEST_F(PrecLandTest, APoseOlderThanTheTimeoutIsLost)
{
	// three sightings, then none: at the last sighting's point the pose is older than PLD_BTOUT
	param_test::set_float("PLD_BTOUT", 1.f);
	param_test::set_float("PLD_SRCH_TOUT", 0.f);
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND;
	int sightings = 0;
	ASSERT_TRUE(flyWithTarget(60.f, 1.f, 0.f, [&] { return sightings++ < 3; },
				  [&] { return _navigator->get_precland()->state() == PrecLandState::Fallback; }));
	EXPECT_TRUE(visited(PrecLandState::HorizontalApproach));
	EXPECT_FALSE(visited(PrecLandState::DescendAboveTarget)) << "never descends on a stale pose";
}
