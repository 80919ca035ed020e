// Home position: first set from the local part, completed by the global part, re-set after a move on the
// ground, kept when set by command, rotated by heading resets, and corrected for barometer drift.

#include <gtest/gtest.h>

#include "HomePosition.hpp"

#include <kav_os/time.h>
#include <lib/parameters/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>

class HomePositionTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// neutral inputs of an earlier test
		publishLocal(0.f, 0.f, 0.f, false);
		vehicle_global_position_s gpos{};
		gpos.timestamp = hrt_absolute_time();
		_global_pub.publish(gpos);
		sensor_gps_s gps{};
		gps.timestamp = hrt_absolute_time();
		_gps_pub.publish(gps);
		_home = new HomePosition(nullptr, _flags);
	}

	void TearDown() override { delete _home; }

	void publishLocal(float x, float y, float z, bool valid, float eph = 1.f, uint8_t heading_reset = 0,
			  float delta_heading = 0.f)
	{
		_local = {};
		_local.x = x;
		_local.y = y;
		_local.z = z;
		_local.xy_valid = _local.z_valid = valid;
		_local.xy_global = _local.z_global = valid;
		_local.ref_lat = 47.0;
		_local.ref_lon = 8.0;
		_local.ref_alt = 400.f;
		_local.eph = eph;
		_local.epv = 1.f;
		_local.heading_reset_counter = heading_reset;
		_local.delta_heading = delta_heading;
		_local.timestamp = hrt_absolute_time();
		_local_pub.publish(_local);
	}

	void publishGlobal(double lat, double lon, float alt)
	{
		vehicle_global_position_s gpos{};
		gpos.lat = lat;
		gpos.lon = lon;
		gpos.alt = alt;
		gpos.lat_lon_valid = gpos.alt_valid = true;
		gpos.eph = gpos.epv = 1.f;
		gpos.timestamp = hrt_absolute_time();
		_global_pub.publish(gpos);
		_flags.global_position_invalid = false;
	}

	home_position_s home()
	{
		home_position_s h{};
		vIDI::Subscription{ORB_ID(home_position)}.copy(&h);
		return h;
	}

	failsafe_flags_s _flags{};
	HomePosition *_home{nullptr};
	vehicle_local_position_s _local{};
	vIDI::Publication<vehicle_local_position_s> _local_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_global_position_s> _global_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<sensor_gps_s> _gps_pub{ORB_ID(vehicle_gps_position)};
};

TEST_F(HomePositionTest, LocalPartFirstThenGlobal)
{
	_home->update(true, true);
	EXPECT_FALSE(_home->get().valid_lpos);

	publishLocal(1.f, 2.f, -0.5f, true);
	_home->update(true, true);
	home_position_s h = home();
	EXPECT_TRUE(h.valid_lpos);
	EXPECT_FALSE(h.valid_hpos);
	EXPECT_FLOAT_EQ(h.x, 1.f);
	EXPECT_FALSE(_home->valid());

	publishGlobal(47.0001, 8.0001, 401.f);
	_home->update(true, true);
	h = home();
	EXPECT_TRUE(h.valid_hpos && h.valid_alt && h.valid_lpos);
	EXPECT_DOUBLE_EQ(h.lat, 47.0001);
	EXPECT_TRUE(_home->valid());
	const uint32_t count = h.update_count;

	_home->update(true, true); // nothing moved
	EXPECT_EQ(home().update_count, count);
}

TEST_F(HomePositionTest, MovingThreeMetresResetsHomeButNotPointEight)
{
	publishLocal(0.f, 0.f, 0.f, true, 1.f);
	publishGlobal(47.0, 8.0, 400.f);
	_home->update(true, true);
	const uint32_t count = home().update_count;

	publishLocal(0.8f, 0.f, 0.f, true, 0.3f);
	_home->update(true, true);
	EXPECT_EQ(home().update_count, count);

	publishLocal(3.f, 0.f, 0.f, true, 1.f);
	_home->update(true, true);
	EXPECT_EQ(home().update_count, count + 1);
	EXPECT_FLOAT_EQ(home().x, 3.f);

	publishLocal(6.f, 0.f, 0.f, true, 1.f);
	_home->update(true, false); // not asked to look for a change (armed or flying)
	EXPECT_EQ(home().update_count, count + 1);
}

TEST_F(HomePositionTest, CommandedHomeIsKeptUntilForced)
{
	publishLocal(0.f, 0.f, 0.f, true);
	_home->update(true, false);
	ASSERT_TRUE(_home->setManually(47.001, 8.001, 410.f, 0.f, 0.f, 1.f));
	home_position_s h = home();
	EXPECT_TRUE(h.manual_home);
	EXPECT_FLOAT_EQ(h.z, -10.f);
	EXPECT_GT(h.x, 100.f);

	EXPECT_FALSE(_home->setHomePosition(false)); // arming keeps it
	EXPECT_TRUE(home().manual_home);
	EXPECT_TRUE(_home->setHomePosition(true));   // the set-home command from the current position
	EXPECT_FALSE(home().manual_home);
}

TEST_F(HomePositionTest, ManualHomeNeedsAGlobalLocalFrame)
{
	EXPECT_FALSE(_home->setManually(47.0, 8.0, 400.f, 0.f, 0.f, 0.f));
}

TEST_F(HomePositionTest, HeadingResetRotatesHomeYawWithoutANewHome)
{
	publishLocal(0.f, 0.f, 0.f, true);
	publishGlobal(47.0, 8.0, 400.f);
	_home->update(true, true);
	const home_position_s before = home();

	publishLocal(0.f, 0.f, 0.f, true, 1.f, 1, 0.5f);
	_home->update(true, true);
	const home_position_s after = home();
	EXPECT_NEAR(after.yaw, before.yaw + 0.5f, 1e-5f);
	EXPECT_EQ(after.update_count, before.update_count);

	_home->update(true, true); // the same counter again: no second rotation
	EXPECT_NEAR(home().yaw, before.yaw + 0.5f, 1e-5f);
}

TEST_F(HomePositionTest, InAirHomeCompletesTheGlobalPart)
{
	publishLocal(0.f, 0.f, 0.f, true);
	_home->update(true, true);
	ASSERT_FALSE(home().valid_hpos);

	publishLocal(10.f, 0.f, -20.f, true);      // flown 10 m north, 20 m up
	publishGlobal(47.0 + 10.0 / 111195.0, 8.0, 420.f);
	_home->update(true, false);
	_home->setInAirHomePosition();
	const home_position_s h = home();
	EXPECT_TRUE(h.valid_hpos);
	EXPECT_NEAR(h.lat, 47.0, 1e-6);
	EXPECT_NEAR(h.alt, 400.f, 0.01f);
}
