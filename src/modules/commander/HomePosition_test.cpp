// Home position: first set from the local part, completed by the global part, re-set after a move on the
// ground (each accuracy bound on both sides), kept when set by command, rotated by heading resets, set
// from a GNSS position that passes each of its gates, and corrected for altitude drift after take-off.

#include <gtest/gtest.h>

#include "HomePosition.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <matrix/math.hpp>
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
		vehicle_attitude_s attitude{};
		attitude.q[0] = 1.f;
		attitude.timestamp = hrt_absolute_time();
		vIDI::Publication<vehicle_attitude_s> {ORB_ID(vehicle_attitude)}.publish(attitude);
		vehicle_air_data_s air{};
		air.baro_alt_meter = NAN;
		air.timestamp = hrt_absolute_time();
		vIDI::Publication<vehicle_air_data_s> {ORB_ID(vehicle_air_data)}.publish(air);
		_home = new HomePosition(nullptr, _flags);
	}

	void TearDown() override
	{
		delete _home;
		param_test::reset_store();
	}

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

	// A GNSS sample good for home.
	static sensor_gps_s goodGps(double lat, double lon, double alt)
	{
		sensor_gps_s gps{};
		gps.latitude_deg = lat;
		gps.longitude_deg = lon;
		gps.altitude_msl_m = alt;
		gps.fix_type = 3;
		gps.eph = 0.5f;
		gps.epv = 0.5f;
		gps.timestamp = hrt_absolute_time();
		return gps;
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

namespace
{

struct GpsCase {
	const char *name;
	void (*change)(sensor_gps_s &);
	int32_t gps_ctrl;
	bool good;
};

} // namespace

// A GNSS position is good for home when it is younger than 1 s, at least 2D, eph < 5 m, epv < 10 m, the
// speed variance < 1 m/s and GNSS fusion is on (EKF2_GPS_CTRL bit 0); home then takes its position.
TEST_F(HomePositionTest, GnssPositionGoodForHomeOnEachSideOfItsGates)
{
	const GpsCase cases[] = {
		{"good", [](sensor_gps_s &) {}, 1, true},
		{"2D fix", [](sensor_gps_s & g) { g.fix_type = 2; }, 1, true},
		{"no fix", [](sensor_gps_s & g) { g.fix_type = 1; }, 1, false},
		{"eph 4.9", [](sensor_gps_s & g) { g.eph = 4.9f; }, 1, true},
		{"eph 5.1", [](sensor_gps_s & g) { g.eph = 5.1f; }, 1, false},
		{"epv 9.9", [](sensor_gps_s & g) { g.epv = 9.9f; }, 1, true},
		{"epv 10.1", [](sensor_gps_s & g) { g.epv = 10.1f; }, 1, false},
		{"speed variance 0.9", [](sensor_gps_s & g) { g.s_variance_m_s = 0.9f; }, 1, true},
		{"speed variance 1.1", [](sensor_gps_s & g) { g.s_variance_m_s = 1.1f; }, 1, false},
		{"0.9 s old", [](sensor_gps_s & g) { g.timestamp -= 900000; }, 1, true},
		{"1.1 s old", [](sensor_gps_s & g) { g.timestamp -= 1100000; }, 1, false},
		{"GNSS fusion off", [](sensor_gps_s &) {}, 2, false},
		{"GNSS fusion with more bits", [](sensor_gps_s &) {}, 7, true},
	};

	for (const GpsCase &c : cases) {
		delete _home;
		_home = new HomePosition(nullptr, _flags);
		param_test::set_int("EKF2_GPS_CTRL", c.gps_ctrl);
		kav_usleep(2000000);   // older than any of the cases' samples
		sensor_gps_s gps = goodGps(47.25, 8.5, 512.5);
		gps.s_variance_m_s = 0.3f;
		c.change(gps);
		_gps_pub.publish(gps);
		const uint32_t count = home().update_count;
		_home->update(true, true);
		const home_position_s h = home();
		EXPECT_EQ(h.update_count, c.good ? count + 1 : count) << c.name;
		EXPECT_EQ(_home->valid(), c.good) << c.name;

		if (c.good) {
			EXPECT_TRUE(h.valid_hpos && h.valid_alt) << c.name;
			EXPECT_FALSE(h.valid_lpos) << c.name;
			EXPECT_DOUBLE_EQ(h.lat, 47.25) << c.name;
			EXPECT_DOUBLE_EQ(h.lon, 8.5) << c.name;
			EXPECT_FLOAT_EQ(h.alt, 512.5f) << c.name;
		}
	}
}

// Moved from home: horizontally more than max(2 eph, 1 m), vertically more than max(2 epv, 1.5 m).
TEST_F(HomePositionTest, MovedFromHomeOnEachSideOfTheAccuracyBounds)
{
	struct Case {
		const char *name;
		float x, z, eph, epv;
		bool moved;
	};
	const Case cases[] = {
		{"0.9 m, eph 0.3", 0.9f, 0.f, 0.3f, 0.3f, false},
		{"1.1 m, eph 0.3", 1.1f, 0.f, 0.3f, 0.3f, true},
		{"1.9 m, eph 1", 1.9f, 0.f, 1.f, 0.3f, false},
		{"2.1 m, eph 1", 2.1f, 0.f, 1.f, 0.3f, true},
		{"1.4 m down, epv 0.3", 0.f, 1.4f, 0.3f, 0.3f, false},
		{"1.6 m up, epv 0.3", 0.f, -1.6f, 0.3f, 0.3f, true},
		{"2.9 m up, epv 1.5", 0.f, -2.9f, 0.3f, 1.5f, false},
		{"3.1 m up, epv 1.5", 0.f, -3.1f, 0.3f, 1.5f, true},
	};

	for (const Case &c : cases) {
		delete _home;
		_home = new HomePosition(nullptr, _flags);
		publishLocal(5.f, 5.f, -1.f, true, c.eph);
		publishGlobal(47.0, 8.0, 400.f);
		_home->update(true, true);
		ASSERT_TRUE(home().valid_lpos && home().valid_hpos) << c.name;
		const uint32_t count = home().update_count;
		publishLocal(5.f + c.x, 5.f, -1.f + c.z, true, c.eph);
		_local.epv = c.epv;
		_local_pub.publish(_local);
		_home->update(true, true);
		EXPECT_EQ(home().update_count, c.moved ? count + 1 : count) << c.name;
	}
}

// Without a valid local position, the move is measured against the global position, or the GNSS
// position while the global position is invalid.
TEST_F(HomePositionTest, MovedFromAGlobalHome)
{
	struct Case {
		const char *name;
		bool global_invalid;
		double north;
		bool moved;
	};
	const Case cases[] = {
		{"global position 0.5 m away", false, 0.5, false},
		{"global position 3 m away", false, 3.0, true},
		{"GNSS 0.5 m away", true, 0.5, false},
		{"GNSS 3 m away", true, 3.0, true},
	};
	const double m = 1.0 / 111195.0;

	for (const Case &c : cases) {
		delete _home;
		_home = new HomePosition(nullptr, _flags);
		publishLocal(0.f, 0.f, 0.f, true);
		publishGlobal(47.0, 8.0, 400.f);
		sensor_gps_s gps = goodGps(47.0, 8.0, 400.0);
		_gps_pub.publish(gps);
		_home->update(true, true);
		ASSERT_TRUE(home().valid_hpos && home().valid_lpos) << c.name;
		const uint32_t count = home().update_count;
		publishLocal(0.f, 0.f, 0.f, false);

		if (c.global_invalid) {
			gps.latitude_deg = 47.0 + c.north * m;
			gps.timestamp = hrt_absolute_time();
			_gps_pub.publish(gps);
			_flags.global_position_invalid = true;

		} else {
			publishGlobal(47.0 + c.north * m, 8.0, 400.f);
		}

		_home->update(true, true);
		EXPECT_EQ(home().update_count, c.moved ? count + 1 : count) << c.name;
	}
}

// Home takes the local position, the attitude's Euler angles and the global position; without any
// global position only the local frame's reference altitude.
TEST_F(HomePositionTest, TheFieldsOfANewHome)
{
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vehicle_attitude_s attitude{};
	const matrix::Quatf q{matrix::Eulerf{0.1f, -0.2f, 1.f}};

	for (int i = 0; i < 4; ++i) { attitude.q[i] = q(i); }

	attitude.timestamp = hrt_absolute_time();
	attitude_pub.publish(attitude);
	publishLocal(1.f, -2.f, -3.f, true);
	publishGlobal(47.1, 8.2, 431.f);
	_home->update(true, false);   // takes the inputs
	const uint32_t count = home().update_count;
	ASSERT_TRUE(_home->setHomePosition());
	home_position_s h = home();
	EXPECT_FLOAT_EQ(h.x, 1.f);
	EXPECT_FLOAT_EQ(h.y, -2.f);
	EXPECT_FLOAT_EQ(h.z, -3.f);
	EXPECT_NEAR(h.roll, 0.1f, 1e-5f);
	EXPECT_NEAR(h.pitch, -0.2f, 1e-5f);
	EXPECT_NEAR(h.yaw, 1.f, 1e-5f);
	EXPECT_DOUBLE_EQ(h.lat, 47.1);
	EXPECT_DOUBLE_EQ(h.lon, 8.2);
	EXPECT_FLOAT_EQ(h.alt, 431.f);
	EXPECT_TRUE(h.valid_lpos && h.valid_hpos && h.valid_alt);
	EXPECT_FALSE(h.manual_home);
	EXPECT_EQ(h.update_count, count + 1);

	// a local frame with a global altitude reference only
	delete _home;
	_home = new HomePosition(nullptr, _flags);
	vehicle_global_position_s none{};
	none.timestamp = hrt_absolute_time();
	_global_pub.publish(none);
	publishLocal(0.f, 0.f, -3.f, false);
	_local.z_global = true;
	_local_pub.publish(_local);
	_home->update(true, true);
	h = home();
	EXPECT_TRUE(h.valid_alt);
	EXPECT_FALSE(h.valid_hpos || h.valid_lpos);
	EXPECT_FLOAT_EQ(h.alt, 400.f);   // the reference altitude
	EXPECT_FALSE(_home->valid());
}

// In the first 120 s after take-off, a GNSS altitude that leaves the barometer and the integrated
// GNSS vertical speed (which agree) by more than 1 m shifts home's altitude by the difference, once.
TEST_F(HomePositionTest, AltitudeDriftCorrectionAfterTakeoff)
{
	vIDI::Publication<vehicle_air_data_s> baro_pub{ORB_ID(vehicle_air_data)};
	publishLocal(0.f, 0.f, -10.f, true);
	publishGlobal(47.0, 8.0, 400.f);
	_home->update(true, true);
	ASSERT_TRUE(_home->valid());
	const float home_alt = home().alt;
	const float home_z = home().z;
	_home->setTakeoffTime(hrt_absolute_time());

	// hovering: the barometer steady, the receiver's altitude drifting up in steps
	const auto hover = [&](double gnss_alt, int seconds) {
		for (int i = 0; i < seconds * 5; ++i) {
			vehicle_air_data_s baro{};
			baro.baro_alt_meter = 395.f;
			baro.timestamp = hrt_absolute_time();
			baro_pub.publish(baro);
			_gps_pub.publish(goodGps(47.0, 8.0, gnss_alt));
			_home->update(true, false);
			kav_usleep(200000);
		}
	};

	hover(410.0, 5);
	EXPECT_FLOAT_EQ(home().alt, home_alt);
	hover(410.9, 5);   // 0.9 m: not yet
	EXPECT_FLOAT_EQ(home().alt, home_alt);
	hover(413.0, 5);   // 3 m: shifted once
	EXPECT_NEAR(home().alt, home_alt + 3.f, 0.01f);
	EXPECT_NEAR(home().z, home_z - 3.f, 0.01f);
	hover(413.8, 5);   // 0.8 m more: kept
	EXPECT_NEAR(home().alt, home_alt + 3.f, 0.01f);
	hover(414.2, 5);   // 1.2 m more: shifted again
	EXPECT_NEAR(home().alt, home_alt + 4.2f, 0.01f);

	// after 120 s the correction ends
	hover(414.2, 110);
	const float settled = home().alt;
	hover(418.0, 5);
	EXPECT_FLOAT_EQ(home().alt, settled);
}

// In the air, a home with only its global part gets its local part projected around the local frame's
// reference (z from the reference altitude), without attitude.
TEST_F(HomePositionTest, InAirHomeCompletesTheLocalPart)
{
	_gps_pub.publish(goodGps(47.0 + 100.0 / 111195.0, 8.0 + 50.0 / (111195.0 * cos(47.0 * M_PI / 180.0)), 420.0));
	_home->update(true, true);
	ASSERT_TRUE(home().valid_hpos);
	ASSERT_FALSE(home().valid_lpos);
	const uint32_t count = home().update_count;

	publishLocal(3.f, 4.f, -5.f, true);   // reference 47.0, 8.0, 400 m
	_home->update(true, false);
	_home->setInAirHomePosition();
	const home_position_s h = home();
	EXPECT_TRUE(h.valid_lpos);
	EXPECT_NEAR(h.x, 100.f, 0.5f);
	EXPECT_NEAR(h.y, 50.f, 0.5f);
	EXPECT_FLOAT_EQ(h.z, -20.f);
	EXPECT_TRUE(std::isnan(h.roll) && std::isnan(h.pitch) && std::isnan(h.yaw));
	EXPECT_EQ(h.update_count, count + 1);
}
