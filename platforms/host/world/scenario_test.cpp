// Scenario files: what a good file sets, and bad input refused with its line and reason.

#include <gtest/gtest.h>

#include <cstring>

#include <world/scenario.h>

#include <cmath>

using namespace kav::world;

namespace
{

// One file with most kinds of line, including a comment of its own, a trailing comment and a blank
// line, none of which may disturb the values around them.
TEST(Scenario, AFileSetsPlaceWindAndTimedEvents)
{
	const char *text =
		"# a gusty afternoon\n"
		"vehicle hexa_x\n"
		"start 46.5 7.25 1200 90   # facing east\n"
		"\n"
		"wind 0 5\n"
		"gust 1.5 3\n"
		"seed 42\n"
		"battery 0.25\n"
		"at 2 stick 0 0 0 0.5\n"
		"at 2.5 fault motor 3\n"
		"at 10 fault gnss\n"
		"at 12 recover gnss\n"
		"at 12 fault sensor ms5611_spi1\n"
		"at 13 fault esc 3\n";
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse(text, s, error), 0) << error;
	EXPECT_EQ(s.vehicle, "hexa_x");
	EXPECT_EQ(s.start.latitude, 46.5);
	EXPECT_EQ(s.start.longitude, 7.25);
	EXPECT_EQ(s.start.altitude, 1200.0);
	// Compared with a tolerance because the heading goes through a conversion from degrees to
	// radians; the other values are stored as read and must match exactly.
	EXPECT_NEAR(s.start.heading, M_PI / 2, 1e-12);
	// The file gives two wind values, so the third must stay 0.
	EXPECT_EQ(s.wind.mean, Eigen::Vector3d(0, 5, 0));
	EXPECT_EQ(s.wind.gust_sigma, 1.5);
	EXPECT_EQ(s.wind.gust_time_constant, 3.0);
	EXPECT_EQ(s.wind.seed, 42u);
	EXPECT_EQ(s.battery_charge, 0.25);
	EXPECT_EQ(Scenario().battery_charge, 1.0);   // full unless the file says otherwise
	// One event for each 'at' line. Two of them share the time 12 s, which the parser must accept.
	ASSERT_EQ(s.events.size(), 6u);
	// The parser does not set this type, so the check also guards the default of ScenarioEvent.
	EXPECT_EQ(s.events[0].type, ScenarioEvent::Type::Stick);
	EXPECT_EQ(s.events[0].time_us, 2000000u);
	EXPECT_EQ(s.events[0].sticks[3], 0.5);
	EXPECT_EQ(s.events[1].fault, FaultKind::Motor);
	// Motor 3 in the file is index 2 in the event; the esc fault below counts the same way.
	EXPECT_EQ(s.events[1].motor, 2);
	EXPECT_EQ(s.events[1].time_us, 2500000u);
	// The recovery comes before the sensor fault of the same second, as in the file.
	EXPECT_EQ(s.events[3].type, ScenarioEvent::Type::Recover);
	EXPECT_EQ(s.events[3].fault, FaultKind::Gnss);
	EXPECT_EQ(s.events[4].sensor, "ms5611_spi1");
	EXPECT_EQ(s.events[5].fault, FaultKind::Esc);
	EXPECT_EQ(s.events[5].motor, 2);
}

// The 'air' line has to stand before the release, which is refused while nothing is carried.
TEST(Scenario, APlaneCarriedAloftIsReleasedAtItsTime)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("vehicle plane\nair 100 15\nat 20 release\n", s, error), 0) << error;
	EXPECT_EQ(s.vehicle, "plane");
	EXPECT_TRUE(s.carried);
	EXPECT_EQ(s.carry_height, 100.0);
	EXPECT_EQ(s.carry_speed, 15.0);
	ASSERT_EQ(s.events.size(), 1u);
	EXPECT_EQ(s.events[0].type, ScenarioEvent::Type::Release);
	EXPECT_EQ(s.events[0].time_us, 20000000u);
	// Without an 'air' or 'launch' line the vehicle is not carried.
	EXPECT_FALSE(Scenario().carried);
}

// The launch line alone must set the carried state, with no 'air' line in the file: the fixed
// launch height and no speed.
TEST(Scenario, AHandLaunchHoldsThePlaneUntilItsPush)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("vehicle plane\nat 25 launch 40 0.3\n", s, error), 0) << error;
	EXPECT_TRUE(s.carried);
	EXPECT_TRUE(s.hand_launch);
	EXPECT_EQ(s.carry_height, kLaunchHeight);
	EXPECT_EQ(s.carry_speed, 0.0);
	ASSERT_EQ(s.events.size(), 1u);
	EXPECT_EQ(s.events[0].type, ScenarioEvent::Type::Launch);
	EXPECT_EQ(s.events[0].time_us, 25000000u);
	EXPECT_EQ(s.events[0].launch_accel, 40.0);
	EXPECT_EQ(s.events[0].launch_time, 0.3);
}

// Two overlapping steps, the second lying wholly within the first: -20 to -8 at height 1 and -12
// to -10 at height 2.5.
TEST(Scenario, GroundStepsRaiseTheGroundAcrossTheTrack)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("ground_step -20 -8 1\nground_step -12 -10 2.5\n", s, error), 0) << error;
	ASSERT_EQ(s.terrain.steps.size(), 2u);
	// Where the steps overlap the height is 2.5, not the sum 3.5. The points -12.0 and -20.0 show
	// that the southern edge belongs to its step, while -20.01 is already flat ground.
	const struct {
		double north;
		double height;
	} cases[] = {{0.0, 0.0}, {-7.99, 0.0}, {-8.01, 1.0}, {-11.0, 2.5}, {-12.0, 2.5}, {-19.9, 1.0}, {-20.0, 1.0},
		{-20.01, 0.0}};

	for (const auto &c : cases) {
		// Exact comparison works because the expected heights are the very numbers of the file, or
		// zero.
		EXPECT_EQ(s.terrain.height(c.north), c.height) << c.north;
	}

	EXPECT_EQ(Scenario().terrain.height(-10.0), 0.0);   // flat unless the file says otherwise
}

// Covers the beacon's optional signature, a pulse train switched on and off, and a beacon fault
// with its recovery.
TEST(Scenario, BeaconsThePwmSourceAndTheBeaconFault)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("beacon 3 -1.5\nbeacon 0 4 5\nat 1 pwm 2000 20000\nat 2 fault beacon\n"
				 "at 3 recover beacon\nat 4 pwm 0 0\n", s, error), 0) << error;
	ASSERT_EQ(s.beacons.size(), 2u);
	EXPECT_EQ(s.beacons[0].north, 3.0);
	EXPECT_EQ(s.beacons[0].east, -1.5);
	// The first beacon line has no signature, so it gets 1; the second names 5.
	EXPECT_EQ(s.beacons[0].signature, 1);
	EXPECT_EQ(s.beacons[1].signature, 5);
	ASSERT_EQ(s.events.size(), 4u);
	EXPECT_EQ(s.events[0].type, ScenarioEvent::Type::Pwm);
	EXPECT_EQ(s.events[0].pwm_width_us, 2000u);
	EXPECT_EQ(s.events[0].pwm_period_us, 20000u);
	EXPECT_EQ(s.events[1].fault, FaultKind::Beacon);
	EXPECT_EQ(s.events[2].type, ScenarioEvent::Type::Recover);
	// 'pwm 0 0' is kept as an event of its own with a zero period, not dropped as empty.
	EXPECT_EQ(s.events[3].pwm_period_us, 0u);
}

// Traffic shares the 'at' syntax and its time order with the events but ends in a list of its own.
TEST(Scenario, TrafficFliesFromItsPlaceAtItsVelocity)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("at 2 traffic 0x3C4D5E TRF1 1000 -2000 300 0 50 -2\nat 2.5 traffic 77 B 0 0 0 1 2 3\n", s,
				 error), 0) << error;
	ASSERT_EQ(s.traffic.size(), 2u);
	EXPECT_EQ(s.traffic[0].time_us, 2000000u);
	// The first address is hexadecimal and the second decimal; both forms must be read.
	EXPECT_EQ(s.traffic[0].icao, 0x3C4D5Eu);
	EXPECT_EQ(s.traffic[0].callsign, "TRF1");
	// Index 1 is east and, on the next line, index 2 is up, which the signs in the file make
	// distinct from their neighbours.
	EXPECT_EQ(s.traffic[0].position[1], -2000.0);
	EXPECT_EQ(s.traffic[0].velocity[2], -2.0);
	EXPECT_EQ(s.traffic[1].icao, 77u);
	// A traffic line must not leave an event behind as well.
	EXPECT_TRUE(s.events.empty());
}

// Every entry must fail with -EINVAL and the exact message, so a change of wording in the parser
// needs the same change here. Some messages depend on the order of the checks: 'release now' after
// an 'air' line is refused for its extra word.
TEST(Scenario, BadInputIsRefusedWithLineAndReason)
{
	const struct {
		const char *text;
		const char *error;
	} cases[] = {
		{"wind 1 2\nspeed 3\n", "line 2: unknown key 'speed'"},
		{"start 47.1 8.x 400\n", "line 1: bad number '8.x'"},
		{"start 47.1 8 400 0 1\n", "line 1: 'start' takes 3 to 4 values"},
		{"start 95 8 400\n", "line 1: latitude out of range"},
		{"wind nan 0\n", "line 1: bad number 'nan'"},
		{"at 5 fault gnss\n# later\nat 4 recover gnss\n", "line 3: time out of order"},
		{"at -1 fault gnss\n", "line 1: time out of range"},
		{"at 1 fault motor 9\n", "line 1: motor out of range"},
		{"at 1 fault motor 1.5\n", "line 1: motor out of range"},
		{"at 1 fault rotor 1\n", "line 1: unknown fault 'rotor' (motor N, esc N, gnss, link, sensor NAME, beacon)"},
		{"beacon 3\n", "line 1: 'beacon' takes 2 to 3 values"},
		{"beacon 3 0 8\n", "line 1: signature out of range (1..7)"},
		{"beacon 3 0 1.5\n", "line 1: signature out of range (1..7)"},
		{"at 1 pwm 2000\n", "line 1: 'pwm' takes the pulse width and the period in us"},
		{"at 1 pwm 2000 1500\n", "line 1: pwm out of range (whole us, 0 < width < period <= 1000000, or 0 0)"},
		{"at 1 pwm 0 20000\n", "line 1: pwm out of range (whole us, 0 < width < period <= 1000000, or 0 0)"},
		{"at 1 pwm 1500.5 20000\n", "line 1: pwm out of range (whole us, 0 < width < period <= 1000000, or 0 0)"},
		{"at 1 fault esc 0\n", "line 1: esc out of range"},
		{"at 1 jump\n", "line 1: unknown event 'jump'"},
		{"at 1 fault sensor nosuch\n", "line 1: unknown sensor 'nosuch' (icm20602_spi4, icm20649_spi1, icm20649_spi4, "
		 "ms5611_spi4, ms5611_spi1, rm3100_spi4)"},
		{"at 1 stick 0 0 0\n", "line 1: 'stick' takes roll, pitch, yaw and throttle"},
		{"at 1 stick 0 1.5 0 0.5\n", "line 1: stick out of range"},
		{"at 1 stick 0 0 0 -0.2\n", "line 1: throttle out of range"},
		{"vehicle blimp\n", "line 1: unknown vehicle 'blimp'"},
		{"seed -3\n", "line 1: seed must be a whole number"},
		{"gust 1 0\n", "line 1: gust time constant out of range"},
		{"battery 1.2\n", "line 1: battery charge out of range"},
		{"battery -0.1\n", "line 1: battery charge out of range"},
		{"battery\n", "line 1: 'battery' takes 1 values"},
		{"at 5 release\n", "line 1: 'release' needs an 'air' line before it"},
		{"air 100 15\nat 5 release now\n", "line 2: 'release' takes no values"},
		{"air 0 15\n", "line 1: height out of range"},
		{"air 50 -3\n", "line 1: speed out of range"},
		{"air 50\n", "line 1: 'air' takes 2 values"},
		{"at 5 launch 40\n", "line 1: 'launch' takes an acceleration and a time"},
		{"at 5 launch 0.5 0.3\n", "line 1: acceleration out of range"},
		{"at 5 launch 40 0\n", "line 1: push time out of range"},
		{"air 100 15\nat 5 launch 40 0.3\n", "line 2: 'launch' and 'air' exclude each other"},
		{"at 5 launch 40 0.3\nair 100 15\n", "line 2: 'launch' and 'air' exclude each other"},
		{"at 5 launch 40 0.3\nat 6 launch 40 0.3\n", "line 2: one 'launch' only"},
		{"ground_step -20 -8\n", "line 1: 'ground_step' takes 3 values"},
		{"ground_step -8 -20 1\n", "line 1: the step must end north of where it starts"},
		{"ground_step -20 -8 -1\n", "line 1: ground height out of range"},
		{"at 1 traffic 0x1000000 A 0 0 0 0 0 0\n", "line 1: address out of range"},
		{"at 1 traffic 0 A 0 0 0 0 0 0\n", "line 1: address out of range"},
		{"at 1 traffic 12 ABCDEFGHI 0 0 0 0 0 0\n", "line 1: callsign longer than 8 characters"},
		{"at 1 traffic 12 A 0 0 0 0 0\n", "line 1: 'traffic' takes an address, a callsign, a place and a velocity"},
		{"at 1 traffic 12 A 0 0 0 0 600 0\n", "line 1: traffic velocity out of range"},
		{"at 2 traffic 12 A 0 0 0 0 0 0\nat 1 fault gnss\n", "line 2: time out of order"},
		{"at 1 hold 0 95 0\n", "line 1: 'hold' takes roll (-180..180), pitch (-90..90) and yaw (-180..180) in degrees"},
		{"at 1 hold 0 0\n", "line 1: 'hold' takes roll (-180..180), pitch (-90..90) and yaw (-180..180) in degrees"},
		{"at 1 turn\n", "line 1: 'turn' takes a rate in deg/s (-720..720)"},
		{"at 1 turn 1000\n", "line 1: 'turn' takes a rate in deg/s (-720..720)"},
		{"at 1 ground 2\n", "line 1: 'ground' takes no values"},
	};

	for (const auto &c : cases) {
		// A new string for each case, since a text that was wrongly accepted would leave the
		// previous message in place.
		Scenario s;
		std::string error;
		EXPECT_EQ(scenario_parse(c.text, s, error), -EINVAL) << c.text;
		EXPECT_EQ(error, c.error) << c.text;
	}
}

// The same hand commands arrive in two ways: in a scenario after 'at' and a time, and as a
// datagram holding the command alone.
TEST(Scenario, HandLinesAndDatagrams)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("at 1 hold 2 -90 45\nat 2.5 turn -30\nat 4 ground\n", s, error), 0) << error;
	ASSERT_EQ(s.events.size(), 3u);
	EXPECT_EQ(s.events[0].type, ScenarioEvent::Type::Hand);
	EXPECT_EQ(s.events[0].hand.kind, HandCommand::Kind::Hold);
	EXPECT_EQ(s.events[0].hand.angles_deg[0], 2.0);
	// A pitch of -90 is the limit and still allowed; the table of bad input has 95 refused.
	EXPECT_EQ(s.events[0].hand.angles_deg[1], -90.0);
	EXPECT_EQ(s.events[0].hand.angles_deg[2], 45.0);
	EXPECT_EQ(s.events[1].time_us, 2500000u);
	EXPECT_EQ(s.events[1].hand.kind, HandCommand::Kind::Turn);
	EXPECT_EQ(s.events[1].hand.rate_deg_s, -30.0);
	EXPECT_EQ(s.events[2].hand.kind, HandCommand::Kind::Ground);

	// White space around a command, including a line end with carriage return, is accepted. An
	// empty text, an extra word or a leading 'at 1' is not.
	const struct {
		const char *text;
		bool ok;
		// Entries that leave this at Ground are checked for acceptance only, even when they are
		// 'hold' or 'turn'.
		HandCommand::Kind kind{HandCommand::Kind::Ground};   // of the battery and pitot lines
		bool battery_on{true};
		double pitot_pa{0.0};
	} datagrams[] = {
		{"hold 0 0 90\n", true}, {"turn 45", true}, {" ground\r\n", true}, {"", false}, {"hold 0 0", false},
		{"at 1 ground", false}, {"ground now", false}, {"turn nan", false},
		{"battery off", true, HandCommand::Kind::Battery, false}, {"battery on\n", true, HandCommand::Kind::Battery, true},
		{"battery", false}, {"battery 1", false}, {"battery on off", false},
		{"pitot 120", true, HandCommand::Kind::Pitot, true, 120.0}, {"pitot -80.5", true, HandCommand::Kind::Pitot, true, -80.5},
		{"pitot", false}, {"pitot 9000", false}, {"pitot inf", false}, {"pitot 1 2", false},
	};

	for (const auto &d : datagrams) {
		HandCommand c;
		// The length excludes the terminating NUL, which the parser would otherwise see as part of
		// the text.
		EXPECT_EQ(parse_hand_datagram(d.text, std::strlen(d.text), c), d.ok) << d.text;

		if (d.ok && d.kind != HandCommand::Kind::Ground) {
			EXPECT_EQ(c.kind, d.kind) << d.text;
			// For a pitot line this checks the default, true; in the same way a battery line must
			// leave the pitot pressure at 0.
			EXPECT_EQ(c.battery_on, d.battery_on) << d.text;
			EXPECT_EQ(c.pitot_pa, d.pitot_pa) << d.text;
			// Battery and pitot commands must not count as holding the vehicle.
			EXPECT_FALSE(c.holds()) << d.text;
		}
	}

	// s still holds three events from the first parse, so a count of two shows that the result is
	// replaced and not appended to.
	ASSERT_EQ(scenario_parse("at 1 battery off\nat 2 pitot 50\n", s, error), 0) << error;
	ASSERT_EQ(s.events.size(), 2u);
	EXPECT_EQ(s.events[0].hand.kind, HandCommand::Kind::Battery);
	EXPECT_FALSE(s.events[0].hand.battery_on);
	EXPECT_EQ(s.events[1].hand.pitot_pa, 50.0);
	EXPECT_NE(scenario_parse("at 1 battery maybe\n", s, error), 0);
	// Only part of the message is compared, as the line number stands before it.
	EXPECT_NE(error.find("'battery' takes on or off"), std::string::npos) << error;

	HandCommand c;
	// Length 8 covers the six letters, the NUL and the 'x'. Code that treated the data as a C
	// string would stop at the NUL and accept 'ground'.
	EXPECT_FALSE(parse_hand_datagram("ground\0x", 8, c));   // no NUL inside
}

// Checks both ways a load can fail before any parsing: at the open and at the read.
TEST(Scenario, AMissingFileSaysSo)
{
	Scenario s;
	std::string error;
	EXPECT_EQ(scenario_load("/nonexistent/flight.scn", s, error), -ENOENT);
	EXPECT_EQ(error, "/nonexistent/flight.scn: No such file or directory");
	// A folder can be opened for reading, so this error comes from the read and exercises the
	// check after the loop in scenario_load.
	EXPECT_EQ(scenario_load("/tmp", s, error), -EISDIR);
	EXPECT_EQ(error, "/tmp: Is a directory");
}

} // namespace
