// Traffic reports through the navigator's topics: the event and the command of each avoidance mode,
// traffic that has passed, reports with impossible fields and the fake traffic burst.

#include "navigator_test.h"

#include <vidi/topics/transponder_report.h>

#include <algorithm>

namespace navigator_test
{
namespace
{

class TrafficTest : public NavigatorTest
{
protected:
	void SetUp() override
	{
		NavigatorTest::SetUp();
		// hover 100 m north of home, 100 m up
		_armed = true;
		_vehicle.landed = false;
		_vehicle.alt = kHomeAlt + 100.f;
		add_vector_to_global_position(kHomeLat, kHomeLon, 100.f, 0.f, _vehicle.lat, _vehicle.lon);
		publishInputs();
		// earlier tests' reports in the queue are taken (and ignored) now
		transponder_report_s ignored{};

		for (int i = 0; i < transponder_report_s::ORB_QUEUE_LENGTH; ++i) { _traffic_pub.publish(ignored); }

		events::send(events::event_id(events::Component::Kav, 1), {events::LogLevel::Info, events::LogLevelInternal::Info}, "start");
		_navigator->cycle();
		drain();
	}

	void setMode(float mode)
	{
		set_param("NAV_TRAFF_AVOID", mode);
		kav_usleep(1100000);   // the navigator reads parameters at most once a second
		publishInputs();
		_navigator->cycle();
		drain();
	}

	void drain()
	{
		event_s e;

		while (_events.update(&e)) {}

		vehicle_command_s c;

		while (_commands.update(&c)) {}
	}

	// An aircraft at distance along bearing from the vehicle, flying at heading with 50 m/s.
	transponder_report_s aircraft(uint32_t icao, float distance, float bearing, float heading)
	{
		transponder_report_s r{};
		waypoint_from_heading_and_distance(_vehicle.lat, _vehicle.lon, bearing, distance, r.lat, r.lon);
		r.icao_address = icao;
		r.altitude = _vehicle.alt;
		r.heading = heading;
		r.hor_velocity = 50.f;
		r.flags = 31;
		strncpy(r.callsign, "ABC123", sizeof(r.callsign) - 1);
		r.timestamp = hrt_absolute_time();
		return r;
	}

	void report(const transponder_report_s &r)
	{
		_traffic_pub.publish(r);
		publishInputs();
		_navigator->cycle();
	}

	std::vector<uint32_t> events()
	{
		std::vector<uint32_t> ids;
		event_s e;

		while (_events.update(&e)) { ids.push_back(e.id); }

		return ids;
	}

	std::vector<uint32_t> commands()
	{
		std::vector<uint32_t> ids;
		vehicle_command_s c;

		while (_commands.update(&c)) {
			if (c.source_component != kTestComponent) { ids.push_back(c.command); }
		}

		return ids;
	}

	static int count(const std::vector<uint32_t> &ids, uint32_t id)
	{
		return int(std::count(ids.begin(), ids.end(), id));
	}

	vIDI::Publication<transponder_report_s> _traffic_pub{ORB_ID(transponder_report)};
	vIDI::Subscription _events{ORB_ID(event)};
};

constexpr float kPi = matrix::pi<float>;

TEST_F(TrafficTest, ActionPerAvoidanceMode)
{
	struct Case {
		int mode;
		const char *event;
		uint32_t command;
	};
	const Case cases[] = {
		{0, nullptr, 0},
		{1, "navigator_traffic", 0},
		{2, "navigator_traffic_rtl", vehicle_command_s::VEHICLE_CMD_NAV_RETURN_TO_LAUNCH},
		{3, "navigator_traffic_land", 21},
		{4, "navigator_traffic_hold", vehicle_command_s::VEHICLE_CMD_DO_SET_MODE},   // to auto loiter
		{5, nullptr, 0},
	};
	uint32_t icao = 100;

	for (const Case &c : cases) {
		setMode(float(c.mode));
		// 2 km north, flying south at the vehicle
		report(aircraft(++icao, 2000.f, 0.f, kPi));
		const std::vector<uint32_t> ev = events();
		const std::vector<uint32_t> cmd = commands();
		EXPECT_EQ(ev.size(), c.event ? 1u : 0u) << c.mode;

		if (c.event) { EXPECT_EQ(count(ev, events::ID(c.event)), 1) << c.mode; }

		EXPECT_EQ(cmd, c.command ? std::vector<uint32_t> {c.command} : std::vector<uint32_t> {}) << c.mode;
	}
}

TEST_F(TrafficTest, HoldIsAChangeToAutoLoiter)
{
	setMode(4.f);
	report(aircraft(7, 2000.f, 0.f, kPi));
	vehicle_command_s c{};
	bool found = false;

	while (_commands.update(&c)) {
		if (c.source_component != kTestComponent && c.command == vehicle_command_s::VEHICLE_CMD_DO_SET_MODE) {
			found = true;
			EXPECT_EQ(c.param1, 1.f);   // custom mode: main auto, sub loiter
			EXPECT_EQ(c.param2, 4.f);
			EXPECT_EQ(c.param3, 3.f);
		}
	}

	EXPECT_TRUE(found);
}

TEST_F(TrafficTest, PassedOrOutsideOrBrokenTrafficIsIgnored)
{
	setMode(2.f);

	transponder_report_s nan_lat = aircraft(3, 2000.f, 0.f, kPi);
	nan_lat.lat = NAN;
	transponder_report_s wild_heading = aircraft(4, 2000.f, 0.f, kPi);
	wild_heading.heading = INFINITY;
	transponder_report_s no_velocity = aircraft(5, 2000.f, 0.f, kPi);
	no_velocity.flags = 7;
	const transponder_report_s reports[] = {
		aircraft(1, 2000.f, kPi, kPi),          // 2 km south, flying away
		aircraft(2, 2000.f, 0.f, kPi / 2.f),    // crossing far ahead
		nan_lat, wild_heading, no_velocity,
	};

	for (const transponder_report_s &r : reports) {
		report(r);
		EXPECT_TRUE(events().empty()) << r.icao_address;
		EXPECT_TRUE(commands().empty()) << r.icao_address;
	}
}

TEST_F(TrafficTest, EleventhAircraftFillsTheBufferWithoutAction)
{
	setMode(2.f);

	for (uint32_t icao = 1; icao <= 10; ++icao) { report(aircraft(icao, 2000.f, 0.f, kPi)); }

	EXPECT_EQ(count(events(), events::ID("navigator_traffic_rtl")), 10);
	drain();
	report(aircraft(11, 2000.f, 0.f, kPi));
	EXPECT_EQ(events(), std::vector<uint32_t> {events::ID("buffer_full")});
	EXPECT_TRUE(commands().empty());

	// the list empties after 120 s without reports
	kav_usleep(121000000);
	publishInputs();
	_navigator->cycle();
	EXPECT_EQ(count(events(), events::ID("navigator_traffic_expired")), 10);
	report(aircraft(11, 2000.f, 0.f, kPi));
	EXPECT_EQ(count(events(), events::ID("navigator_traffic_rtl")), 1);
}

TEST_F(TrafficTest, FakeTrafficIsEvaluatedByTheTask)
{
	setMode(1.f);
	_navigator->requestFakeTraffic();
	EXPECT_TRUE(events().empty());   // only the task publishes and evaluates
	kav_log_test::ConsoleCapture console;
	_navigator->cycle();
	const std::string text = console.text();
	const std::vector<uint32_t> ev = events();
	// 1..10 added, 11..13 find the list full, 1..4 far away resolve, 13..15 added
	int warnings = 0;

	for (size_t at = text.find("Traffic alert - UTM callsign LX0"); at != std::string::npos;
	     at = text.find("Traffic alert - UTM callsign LX0", at + 1)) {
		++warnings;
	}

	EXPECT_EQ(warnings, 13) << text;
	EXPECT_NE(text.find("5 6 7 8 9 10 13 14 15 \n"), std::string::npos) << text;
	// the last 16 of the 18 events stay in the queue
	EXPECT_EQ(count(ev, events::ID("buffer_full")), 1);
	EXPECT_EQ(count(ev, events::ID("navigator_traffic_resolved")), 4);
	EXPECT_TRUE(commands().empty());
}

} // namespace
} // namespace navigator_test
