// Conflict geometry at the edges of the separations and the collision time, the conflict list,
// its reminders, resolution and expiry, and reports with missing or impossible fields.

#include "AdsbConflict.h"

#include <kav_os/time.h>
#include <output_capture_test.h>
#include <kav_platform_common/events.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

constexpr double kLat = 47.4;
constexpr double kLon = 8.5;
constexpr float kAlt = 500.f;

// An aircraft north of the vehicle, offset east, flying south (towards the vehicle's latitude).
transponder_report_s traffic(uint32_t icao, float north, float east, float dz, float speed, float heading = 3.14159265f)
{
	transponder_report_s r{};
	double lat = 0.0;
	double lon = 0.0;
	// Moves north first and then east from that point. Negative offsets go the opposite way along
	// the same bearing, so north = -100 puts the aircraft south of the vehicle.
	waypoint_from_heading_and_distance(kLat, kLon, 0.f, north, lat, lon);
	waypoint_from_heading_and_distance(lat, lon, 1.5707963f, east, r.lat, r.lon);
	r.icao_address = icao;
	r.altitude = kAlt + dz;
	r.heading = heading;
	r.hor_velocity = speed;
	// Contains all the flags set_report requires; tests clear single bits from it.
	r.flags = 31;
	strncpy(r.callsign, "TEST1", sizeof(r.callsign) - 1);
	return r;
}

class AdsbConflictTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Runs once for the whole suite, before a fixture subscribes to events.
		vidi_test::start_platform();
		// the first event advertises the topic, unseen by earlier subscriptions
		events::send(events::event_id(events::Component::Kav, 1), {events::LogLevel::Info, events::LogLevelInternal::Info},
			     "start");
	}

	// Draining after subscribing keeps events left by earlier tests out of this test's counts.
	void SetUp() override { _events.subscribe(); drain(); }

	void drain()
	{
		event_s e;

		while (_events.update(&e)) {}
	}

	// Reading consumes the events, so a second call returns only what was sent in between.
	std::vector<uint32_t> events()
	{
		std::vector<uint32_t> ids;
		event_s e;

		while (_events.update(&e)) { ids.push_back(e.id); }

		return ids;
	}

	// Ignores the result of set_report so that detection runs on whatever the report holds. The
	// vehicle sits at the fixed position and moves only north or south, at own_vn.
	bool detect(const transponder_report_s &r, float own_vn = 0.f)
	{
		_adsb.set_report(r);
		_adsb.detect_traffic_conflict(kLat, kLon, kAlt, own_vn, 0.f, 0.f);
		return _adsb.conflict_detected();
	}

	// Updates the conflict list directly and bypasses handle_traffic_conflict, so no warning or
	// resolution event is sent.
	TRAFFIC_STATE report(const transponder_report_s &r)
	{
		detect(r);
		return _adsb.get_traffic_state(hrt_absolute_time());
	}

	AdsbConflict _adsb;
	vIDI::Subscription _events{ORB_ID(event)};
};

TEST_F(AdsbConflictTest, GeometryEdges)
{
	struct Case {
		const char *name;
		float north, east, dz, speed, own_speed;
		bool conflict;
	};
	// defaults: 500 m across, 500 m vertically, 60 s
	const Case cases[] = {
		{"head-on", 2000.f, 0.f, 0.f, 50.f, 0.f, true},
		{"cross-track 490 m", 2000.f, 490.f, 0.f, 50.f, 0.f, true},
		{"cross-track 510 m", 2000.f, 510.f, 0.f, 50.f, 0.f, false},
		{"cross-track -490 m", 2000.f, -490.f, 0.f, 50.f, 0.f, true},
		{"cross-track -510 m", 2000.f, -510.f, 0.f, 50.f, 0.f, false},
		{"490 m above", 2000.f, 0.f, 490.f, 50.f, 0.f, true},
		{"510 m above", 2000.f, 0.f, 510.f, 50.f, 0.f, false},
		{"490 m below", 2000.f, 0.f, -490.f, 50.f, 0.f, true},
		{"510 m below", 2000.f, 0.f, -510.f, 50.f, 0.f, false},
		{"58.8 s to go", 2000.f, 0.f, 0.f, 34.f, 0.f, true},
		{"60.6 s to go", 2000.f, 0.f, 0.f, 33.f, 0.f, false},
		{"own speed closes the gap", 2000.f, 0.f, 0.f, 20.f, 20.f, true},
		{"both still", 2000.f, 0.f, 0.f, 0.f, 0.f, false},
		{"flying away, passed", -2000.f, 0.f, 0.f, 50.f, 0.f, false},
		{"flying away within the separation", -100.f, 0.f, 0.f, 50.f, 0.f, true},
	};

	// Each row pushes one limit while the others stay well inside. At 490 m across, the range is
	// about 2059 m and the time at 50 m/s about 41 s, so only the cross-track limit decides. The
	// own-speed row would take 100 s on the traffic's 20 m/s alone; the vehicle's 20 m/s halves
	// that to 50 s.
	for (const Case &c : cases) {
		EXPECT_EQ(detect(traffic(1, c.north, c.east, c.dz, c.speed), c.own_speed), c.conflict) << c.name;
	}
}

TEST_F(AdsbConflictTest, ParametersMoveTheEdges)
{
	_adsb.set_conflict_detection_params(200.f, 100.f, 30, 1);
	// Near both separation limits at once, yet about 1022 m away at 50 m/s, or 20 s, so the 30 s
	// limit plays no part.
	EXPECT_TRUE(detect(traffic(1, 1000.f, 190.f, 90.f, 50.f)));
	EXPECT_FALSE(detect(traffic(1, 1000.f, 210.f, 0.f, 50.f)));
	EXPECT_FALSE(detect(traffic(1, 1000.f, 0.f, 110.f, 50.f)));
	EXPECT_FALSE(detect(traffic(1, 1000.f, 0.f, 0.f, 32.f)));    // 31 s
	EXPECT_TRUE(detect(traffic(1, 1000.f, 0.f, 0.f, 34.f)));     // 29 s
}

TEST_F(AdsbConflictTest, RequiresAllFourValidFlags)
{
	// Drops one required bit at a time from an otherwise complete report, so that each one is
	// shown to matter by itself.
	for (uint16_t missing : {1, 2, 4, 8}) {
		transponder_report_s r = traffic(1, 2000.f, 0.f, 0.f, 50.f);
		r.flags &= uint16_t(~missing);
		EXPECT_FALSE(_adsb.set_report(r)) << missing;
	}

	EXPECT_TRUE(_adsb.set_report(traffic(1, 2000.f, 0.f, 0.f, 50.f)));
}

TEST_F(AdsbConflictTest, NanAndWildFieldsGiveNoDetection)
{
	const float nan = NAN;
	const float inf = INFINITY;
	std::vector<transponder_report_s> bad;

	// Nine good reports, each spoiled below in a single field, so the index printed on failure
	// identifies the field.
	for (int i = 0; i < 9; ++i) { bad.push_back(traffic(1, 2000.f, 0.f, 0.f, 50.f)); }

	bad[0].lat = nan;
	bad[1].lon = double(inf);
	bad[2].lat = 1000.0;
	bad[3].lon = -400.0;
	bad[4].altitude = nan;
	bad[5].heading = inf;
	bad[6].hor_velocity = nan;
	bad[7].ver_velocity = -inf;
	bad[8].altitude = inf;

	for (size_t i = 0; i < bad.size(); ++i) {
		EXPECT_FALSE(detect(bad[i])) << i;
		// The aircraft was never listed, so a rejected report must leave the list alone and give
		// no removal either.
		EXPECT_EQ(_adsb.get_traffic_state(hrt_absolute_time()), TRAFFIC_STATE::NO_CONFLICT) << i;
	}

	// Here the report is good and the vehicle's own state is bad, first in its velocity and then
	// in its latitude.
	_adsb.set_report(traffic(1, 2000.f, 0.f, 0.f, 50.f));
	_adsb.detect_traffic_conflict(kLat, kLon, kAlt, nan, 0.f, 0.f);
	EXPECT_FALSE(_adsb.conflict_detected());
	_adsb.detect_traffic_conflict(double(nan), kLon, kAlt, 0.f, 0.f, 0.f);
	EXPECT_FALSE(_adsb.conflict_detected());
}

TEST_F(AdsbConflictTest, AddRemindResolve)
{
	// Both share address 7, so they act on the same list entry; 900 m across lies beyond the
	// default 500 m.
	const transponder_report_s hit = traffic(7, 2000.f, 0.f, 0.f, 50.f);
	const transponder_report_s miss = traffic(7, 2000.f, 900.f, 0.f, 50.f);

	EXPECT_EQ(report(miss), TRAFFIC_STATE::NO_CONFLICT);
	EXPECT_EQ(report(hit), TRAFFIC_STATE::ADD_CONFLICT);
	EXPECT_EQ(_adsb.buffer_size(), 1);
	// The entry is 59 s old at the first check and 61 s at the second, either side of the 60 s
	// reminder interval. The reminder restarts the interval, which is why an immediate repeat
	// gives NO_CONFLICT.
	kav_usleep(59000000);
	EXPECT_EQ(report(hit), TRAFFIC_STATE::NO_CONFLICT);
	kav_usleep(2000000);
	EXPECT_EQ(report(hit), TRAFFIC_STATE::REMIND_CONFLICT);
	EXPECT_EQ(report(hit), TRAFFIC_STATE::NO_CONFLICT);
	drain();
	// Goes through handle_traffic_conflict this time, because that is where the resolved event is
	// sent.
	detect(miss);
	EXPECT_FALSE(_adsb.handle_traffic_conflict());
	EXPECT_EQ(_adsb.buffer_size(), 0);
	EXPECT_EQ(events(), std::vector<uint32_t> {events::ID("navigator_traffic_resolved")});
}

TEST_F(AdsbConflictTest, BufferOfTenThenBufferFull)
{
	for (uint32_t icao = 1; icao <= 10; ++icao) {
		detect(traffic(icao, 2000.f, 0.f, 0.f, 50.f));
		_adsb.handle_traffic_conflict();
	}

	EXPECT_EQ(_adsb.buffer_size(), 10);
	drain();

	detect(traffic(11, 2000.f, 0.f, 0.f, 50.f));
	EXPECT_FALSE(_adsb.handle_traffic_conflict());
	EXPECT_EQ(events(), std::vector<uint32_t> {events::ID("buffer_full")});
	EXPECT_EQ(_adsb.buffer_size(), 10);

	// not again while full, nor within 60 s after another state
	detect(traffic(12, 2000.f, 0.f, 0.f, 50.f));
	// The previous state was already full, so this stays silent. Aircraft 1 is listed and its
	// report changes the state, which leaves only the 60 s interval to hold back the next message,
	// 30 s later.
	_adsb.handle_traffic_conflict();
	detect(traffic(1, 2000.f, 0.f, 0.f, 50.f));
	_adsb.handle_traffic_conflict();
	kav_usleep(30000000);
	detect(traffic(12, 2000.f, 0.f, 0.f, 50.f));
	_adsb.handle_traffic_conflict();
	EXPECT_TRUE(events().empty());

	// Leaves the full state again; without this the message would be suppressed whatever the time.
	// The next 31 s bring the total to 61 s since the first message, so a second one is due.
	detect(traffic(1, 2000.f, 0.f, 0.f, 50.f));
	_adsb.handle_traffic_conflict();
	kav_usleep(31000000);
	detect(traffic(12, 2000.f, 0.f, 0.f, 50.f));
	_adsb.handle_traffic_conflict();
	EXPECT_EQ(events(), std::vector<uint32_t> {events::ID("buffer_full")});
}

TEST_F(AdsbConflictTest, ExpiryAfter120s)
{
	EXPECT_EQ(report(traffic(3, 2000.f, 0.f, 0.f, 50.f)), TRAFFIC_STATE::ADD_CONFLICT);
	kav_usleep(60000000);
	EXPECT_EQ(report(traffic(4, 2000.f, 0.f, 0.f, 50.f)), TRAFFIC_STATE::ADD_CONFLICT);
	drain();
	// Aircraft 3 is now 119 s old and aircraft 4 is 59 s, so both stay. Two seconds later only
	// aircraft 3 has passed 120 s.
	kav_usleep(59000000);
	_adsb.remove_expired_conflicts();
	EXPECT_EQ(_adsb.buffer_size(), 2);
	kav_usleep(2000000);
	_adsb.remove_expired_conflicts();
	EXPECT_EQ(_adsb.buffer_size(), 1);
	EXPECT_EQ(events(), std::vector<uint32_t> {events::ID("navigator_traffic_expired")});
	// aircraft 4 is still listed (61 s old: a reminder), aircraft 3 is new again
	EXPECT_EQ(report(traffic(4, 2000.f, 0.f, 0.f, 50.f)), TRAFFIC_STATE::REMIND_CONFLICT);
	EXPECT_EQ(report(traffic(3, 2000.f, 0.f, 0.f, 50.f)), TRAFFIC_STATE::ADD_CONFLICT);
}

} // namespace
