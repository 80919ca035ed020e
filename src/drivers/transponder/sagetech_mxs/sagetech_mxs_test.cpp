// The driver against the simulated transponder on a port: auto and external configuration, the
// messages at their rates, traffic of the world's scenario as transponder_report, failure texts,
// the shell verbs, and a line at the wrong rate or with noise.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_sagetech_mxs.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <kav_platform_common/events.h>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <world/scenario.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <cmath>
#include <memory>
#include <string>

// Declared here with C linkage to match the definition in the driver, so that the tests can call
// the shell entry point directly.
extern "C" int sagetech_mxs_main(int argc, char *argv[]);

namespace
{

using kav::devices::SimSagetechMxs;

// The verb tables further down spell this path out in their command lines, so a change here has to
// be made there too.
constexpr const char *kPort = "/dev/ttyS6";
constexpr double kLat = 47.397742, kLon = 8.545594;

// Gives each test a fresh parameter store, a started simulated transponder and one published GPS
// fix. The tests start the driver themselves, because most of them set parameters first that it
// should see from the beginning.
class SagetechMxsTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// The port is registered once for the whole suite, so settings made on it, such as noise,
		// outlast a single test.
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override
	{
		param_test::reset_store();
		// A new simulator per test, so that message counts and last frames do not carry over from
		// the test before.
		_sim.reset(new SimSagetechMxs(kPort));
		ASSERT_EQ(_sim->start(), 0);
		publish_fix();
	}

	void TearDown() override
	{
		// The driver is stopped while the simulator still exists, so it does not lose its peer in
		// the middle of an exchange. The result is ignored, because a test may end with no driver
		// running.
		command("stop");
		_sim.reset();
		kav::world::World::instance().stop_flight();
		driver_test::release_topics({ORB_ID(transponder_report), ORB_ID(sensor_gps), ORB_ID(vehicle_land_detected),
					     ORB_ID(event), ORB_ID(mavlink_log)});
	}

	static int command(const std::string &line, std::string *out = nullptr)
	{
		return driver_test::command(sagetech_mxs_main, "sagetech_mxs", line, out);
	}

	void publish_fix()
	{
		sensor_gps_s gps{};
		gps.timestamp = hrt_absolute_time();
		gps.latitude_deg = kLat;
		gps.longitude_deg = kLon;
		gps.altitude_msl_m = 488.0;
		gps.altitude_ellipsoid_m = 536.0;
		gps.fix_type = 3;
		gps.vel_ned_valid = true;
		gps.time_utc_usec = 1700000000000000ull;
		_gps_pub.publish(gps);
	}

	uint32_t received(uint8_t type)
	{
		// The simulator's records are read under the big lock, since the simulation goes on while
		// the test looks at them.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _sim->host_messages().messages[type];
	}

	std::vector<uint8_t> last(uint8_t type)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// The frame is returned by value, so the caller can examine it after the lock is released,
		// even if a newer frame of that type arrives meanwhile.
		return _sim->host_messages().last[type];
	}

	// n characters of the last frame of a type from byte at
	std::string text(uint8_t type, size_t at, size_t n)
	{
		const std::vector<uint8_t> f = last(type);
		// A frame that is missing or too short gives an empty string, so a comparison fails
		// cleanly instead of reading past the end.
		return f.size() >= at + n ? std::string(f.begin() + long(at), f.begin() + long(at + n)) : std::string();
	}

	// The world flying the quad at rest, with the scenario's traffic.
	static void fly(const std::string &traffic)
	{
		kav::world::Scenario s;
		std::string error;
		ASSERT_EQ(kav::world::scenario_parse(traffic, s, error), 0) << error;
		s.start.latitude = kLat;
		s.start.longitude = kLon;
		s.start.altitude = 488.0;
		ASSERT_EQ(kav::world::World::instance().start_flight(*kav::world::vehicle_model("quad_x"), s, nullptr), 0);
	}

	std::unique_ptr<SimSagetechMxs> _sim;
	vIDI::Publication<sensor_gps_s> _gps_pub{ORB_ID(sensor_gps)};
};

TEST_F(SagetechMxsTest, AutoConfigurationIsAcknowledgedAndMessagesRunAtTheirRates)
{
	param_test::set_int("ADSB_ICAO_ID", 0xABCDEF);
	param_test::set_int("ADSB_EMIT_TYPE", 14);
	param_test::set_int("ADSB_LEN_WIDTH", 3);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(1000000);

	// operating (off), installation, flight id, target request, each acknowledged
	const std::vector<uint8_t> install = last(0x01);
	ASSERT_EQ(install.size(), 41u);
	// The address is sent with its highest byte first: 0xAB, 0xCD and 0xEF in bytes 4 to 6.
	EXPECT_EQ(install[4] << 16 | install[5] << 8 | install[6], 0xABCDEF);
	EXPECT_EQ(std::string(install.begin() + 7, install.begin() + 14), "KAVTEST");
	// Emitter type 14 is expected as 0x16, spread over two bytes that hold 1 and 6.
	EXPECT_EQ(install[29] * 16 + install[30], 0x16);
	EXPECT_EQ(install[31], 3);
	EXPECT_EQ(text(0x02, 4, 8), "KAVTEST ");
	const std::vector<uint8_t> target = last(0x0B);
	ASSERT_EQ(target.size(), 12u);
	EXPECT_EQ(target[4], 0x40);
	EXPECT_EQ(target[5] << 8 | target[6], 25);
	EXPECT_EQ(target[10], 0x83);
	EXPECT_EQ(param_test::get_int("MXS_OP_MODE"), 2);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		EXPECT_EQ(_sim->op_mode(), 2);   // the 1 Hz operating message put it in standby
	}
	EXPECT_EQ(driver_test::counter("sagetech_mxs: com_err"), 0u);

	// ten seconds: operating at 1 Hz, GPS at 5 Hz while not landed, flight id every 8.2 s
	const uint32_t op = received(0x03), gps = received(0x04), fid = received(0x02);
	// The counters were read just before this wait, so the checks look at differences and the
	// messages of the start-up do not count.
	kav_usleep(10000000);
	EXPECT_NEAR(double(received(0x03) - op), 10.0, 1.0);
	EXPECT_NEAR(double(received(0x04) - gps), 50.0, 1.0);
	// The flight id went out at some time in the first second. With 8.2 s between messages the
	// next one falls between 8.2 s and 9.2 s, inside the window from 1 s to 11 s, and the one
	// after it comes at 16.4 s or later.
	EXPECT_EQ(received(0x02) - fid, 1u);
	// squawk 1200 as 0x0280, standby, squitter and power-up state on, the own altitude
	const std::vector<uint8_t> opm = last(0x03);
	// The digits of the squawk are read as octal: 01200 is 1 * 512 + 2 * 64 = 640, or 0x0280, sent
	// high byte first.
	EXPECT_EQ(opm[4], 0x02);
	EXPECT_EQ(opm[5], 0x80);
	EXPECT_EQ(opm[6], 0x02 | 0x04 | 0x08);
	EXPECT_EQ(opm[8], 0x80);
	// the fix in the GPS message
	const std::vector<uint8_t> g = last(0x04);
	// Degrees are followed by minutes with five decimals: 0.397742 * 60 = 23.86452 gives
	// 4723.86452, and 0.545594 * 60 = 32.73564 gives 00832.73564. The longitude comes first in the
	// frame, with three digits for its degrees.
	EXPECT_EQ(std::string(g.begin() + 15, g.begin() + 25), "4723.86452");
	EXPECT_EQ(std::string(g.begin() + 4, g.begin() + 15), "00832.73564");

	// landed: GPS at 1 Hz
	vehicle_land_detected_s landed{};
	landed.timestamp = hrt_absolute_time();
	landed.landed = true;
	vIDI::Publication<vehicle_land_detected_s> pub{ORB_ID(vehicle_land_detected)};
	pub.publish(landed);
	// One second for the driver to notice the landing, so that messages at the faster rate stay
	// out of the count.
	kav_usleep(1000000);
	const uint32_t gps_landed = received(0x04);
	kav_usleep(10000000);
	EXPECT_NEAR(double(received(0x04) - gps_landed), 10.0, 1.0);
}

TEST_F(SagetechMxsTest, ListMaxAboveFiftyIsSavedAsFifty)
{
	param_test::set_int("ADSB_LIST_MAX", 60);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(200000);
	// The limit is written back to the parameter as well as sent to the transponder, so both
	// places are checked.
	EXPECT_EQ(param_test::get_int("ADSB_LIST_MAX"), 50);
	const std::vector<uint8_t> target = last(0x0B);
	ASSERT_EQ(target.size(), 12u);
	EXPECT_EQ(target[5] << 8 | target[6], 50);
}

TEST_F(SagetechMxsTest, ScenarioTrafficIsPublished)
{
	// two aircraft, each reported with its callsign
	fly("at 0 traffic 0x3C4D5E TRF1 1000 -2000 300 0 50 -2\n"
	    "at 0 traffic 0x3C4D5F TRF2 3000 0 100 -10 0 0\n");
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	vIDI::Subscription sub{ORB_ID(transponder_report)};
	transponder_report_s r{};
	bool named = false;
	int first = 0, second = 0;
	const hrt_abstime start = hrt_absolute_time();

	while (hrt_elapsed_time(&start) < 7000000) {
		kav_usleep(100000);

		while (sub.update(&r)) {
			// The truth is taken at the report's own timestamp and not at the time of reading,
			// which can be up to 100 ms later.
			const std::vector<kav::world::TrafficTruth> truth = kav::world::World::instance().traffic(r.timestamp);
			ASSERT_EQ(truth.size(), 2u);
			// Entries of the truth follow the order of the scenario's lines. The size check above
			// has to come first, as this indexes the vector.
			const kav::world::TrafficTruth &t = truth[r.icao_address == 0x3C4D5E ? 0 : 1];
			ASSERT_TRUE(r.icao_address == 0x3C4D5E || r.icao_address == 0x3C4D5F) << r.icao_address;
			(r.icao_address == 0x3C4D5E ? first : second)++;
			// the report's instant and the truth's differ by less than the 100 ms the reader sleeps
			EXPECT_NEAR(r.lat, t.latitude_deg, 4e-5);
			EXPECT_NEAR(r.lon, t.longitude_deg, 4e-5);
			EXPECT_NEAR(r.altitude, t.altitude_m, 0.3);
			EXPECT_EQ(r.altitude_type, 1);
			EXPECT_NEAR(r.hor_velocity, t.velocity_ned.head<2>().norm(), 0.8);
			// The report counts climbing as positive, while the third NED component points down,
			// hence the minus sign.
			EXPECT_NEAR(r.ver_velocity, -t.velocity_ned(2), 0.01);
			const double heading = std::atan2(t.velocity_ned(1), t.velocity_ned(0));
			// remainder() takes out whole turns: headings of 3.14 and -3.14 differ by 6.28, which
			// comes out as almost 0.
			EXPECT_NEAR(std::remainder(r.heading - heading, 2 * M_PI), 0.0, 0.02);
			EXPECT_EQ(r.flags & 0x10F, 0x10F);

			// Reports without a callsign are accepted, so the name is compared only when its flag
			// is set. The variable named makes sure that this happened at least once.
			if (r.flags & transponder_report_s::KAV_ADSB_FLAGS_VALID_CALLSIGN) {
				EXPECT_STREQ(r.callsign, r.icao_address == 0x3C4D5E ? "TRF1    " : "TRF2    ");
				named = true;
			}
		}
	}

	EXPECT_GE(first, 6);
	EXPECT_GE(second, 6);
	EXPECT_TRUE(named);
}

TEST_F(SagetechMxsTest, ExternalConfigurationReadsTheInstallation)
{
	param_test::set_int("MXS_EXT_CFG", 1);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(1500000);
	// With external configuration the driver must not send an installation message of its own, but
	// ask for the one the transponder holds.
	EXPECT_EQ(received(0x01), 0u);
	EXPECT_GE(received(0x05), 1u);
	// the factory settings: address 0xC0FFEE, emitter 0x14, size 1
	EXPECT_EQ(param_test::get_int("ADSB_ICAO_ID"), 0xC0FFEE);
	EXPECT_EQ(param_test::get_int("ADSB_EMIT_TYPE"), 12);
	EXPECT_EQ(param_test::get_int("ADSB_LEN_WIDTH"), 1);
	// The count is taken after the answer has been stored, and three more seconds must leave it
	// unchanged.
	const uint32_t requests = received(0x05);
	kav_usleep(3000000);
	EXPECT_EQ(received(0x05), requests);   // initialised: no more requests
}

TEST_F(SagetechMxsTest, ATransponderThatNeverAnswersTimesOutOnce)
{
	param_test::set_int("MXS_EXT_CFG", 1);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// Silenced before the driver starts, so that not even the first request gets an answer.
		_sim->set_silent(true);
	}
	driver_test::LogLines log;
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(25000000);
	const std::string text = log.text();
	const size_t at = text.find("Timeout: Failed to Initialize.");
	ASSERT_NE(at, std::string::npos) << text;
	// The search goes on one character after the first hit, so a repeated timeout text would be
	// found. The driver reports the timeout once, yet keeps asking about once a second, which
	// gives at least 24 requests in 25 s.
	EXPECT_EQ(text.find("Timeout: Failed to Initialize.", at + 1), std::string::npos);
	EXPECT_GE(received(0x05), 24u);   // still asking
}

TEST_F(SagetechMxsTest, FailureFlagsAreReportedWhenTheyTurnOn)
{
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	// Lets the start-up finish before the log and the subscriptions are set up, so they cover what
	// the failures cause.
	kav_usleep(500000);
	driver_test::LogLines log;
	vIDI::Subscription events{ORB_ID(event)};
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		_sim->set_failures(0x01);
	}
	kav_usleep(3000000);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// The first flag stays set while the second is added. The first text must therefore not
		// appear again, which shows that a change from off to on is reported and not the state
		// itself.
		_sim->set_failures(0x03);
	}
	kav_usleep(3000000);
	const std::string text = log.text();
	const size_t first = text.find("Transponder Failure");
	ASSERT_NE(first, std::string::npos) << text;
	EXPECT_EQ(text.find("Transponder Failure", first + 1), std::string::npos) << text;
	EXPECT_NE(text.find("Transponder System Failure"), std::string::npos) << text;

	// each once as a critical event and as an operator text
	std::vector<uint32_t> ids;
	event_s e{};

	while (events.update(&e)) {
		ids.push_back(e.id);
	}

	// Compares the whole list, so an extra event, a missing one or a swapped order fails the test.
	EXPECT_EQ(ids, (std::vector<uint32_t> {events::ID("mxs_xpdr_fail"), events::ID("mxs_system_fail")}));
	std::vector<std::string> operator_texts;
	mavlink_log_s m{};

	while (texts.update(&m)) {
		operator_texts.emplace_back(m.text);
	}

	EXPECT_EQ(operator_texts, (std::vector<std::string> {"Transponder Failure\t", "Transponder System Failure\t"}));
}

TEST_F(SagetechMxsTest, Verbs)
{
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(200000);

	// The rows run in order against one driver and build on each other: "opmode 7" is refused, and
	// the mode must still be the 3 of the row before. Likewise 1200 is the squawk in force until
	// 7700 is accepted.
	const struct {
		const char *line;
		int status;
		const char *text;
		const char *param;
		int32_t value;
	} cases[] {
		{"squawk 1280", -1, "Invalid Squawk", "ADSB_SQUAWK", 1200},
		{"squawk 12a0", -1, "Invalid Squawk", "ADSB_SQUAWK", 1200},
		{"squawk", -1, "Missing Squawk Code", "ADSB_SQUAWK", 1200},
		{"squawk 7700", 0, "", "ADSB_SQUAWK", 7700},
		{"flightid ABCDEFGHI", -1, "Failed to write Flight ID", nullptr, 0},
		{"flightid", -1, "Missing Flight ID", nullptr, 0},
		{"flightid KAV42", 0, "Changed Flight ID to KAV42", nullptr, 0},
		{"opmode stby", 0, "", "MXS_OP_MODE", 2},
		{"opmode 3", 0, "", "MXS_OP_MODE", 3},
		{"opmode 7", -1, "Invalid Op Mode", "MXS_OP_MODE", 3},
		{"opmode", -1, "Missing Op Mode", "MXS_OP_MODE", 3},
		{"ident", 0, "", "ADSB_IDENT", 1},
		{"bogus", -1, "Unknown Command", nullptr, 0},
		{"start -d /dev/ttyS6", -1, "already running", nullptr, 0},
	};

	for (const auto &c : cases) {
		driver_test::LogLines log;
		std::string out;
		EXPECT_EQ(command(c.line, &out), c.status) << c.line;
		// A message may come out as command output or as a log line, so both are searched
		// together.
		EXPECT_TRUE(driver_test::contains(out + log.text(), c.text)) << c.line << ": " << out << log.text();

		if (c.param != nullptr) {
			EXPECT_EQ(param_test::get_int(c.param), c.value) << c.line;
		}
	}

	// IDENT goes out once, with the next operating message; the refused 9 characters left the id alone
	kav_usleep(9000000);
	EXPECT_EQ(param_test::get_int("ADSB_IDENT"), 0);
	EXPECT_EQ(text(0x02, 4, 8), "KAV42   ");
	// The parameter holds decimal 7700, and the frame must carry octal 07700, which is 0x0FC0.
	EXPECT_EQ(last(0x03)[4] << 8 | last(0x03)[5], 07700);
}

TEST_F(SagetechMxsTest, VerbsWithoutARunningDriver)
{
	// The order matters here too: the first three rows must leave the driver stopped, and the last
	// one starts it.
	const struct {
		const char *line;
		int status;
		const char *text;
		bool running;
	} cases[] {
		{"squawk 1200", -1, "not running", false},
		{"start", -1, "Serial device", false},
		{"start -x -d /dev/ttyS6", -1, "unrecognized flag", false},
		{"opmode on -d /dev/ttyS6", 0, "", true},   // starts it on the port it names
	};

	for (const auto &c : cases) {
		driver_test::LogLines log;
		std::string out;
		EXPECT_EQ(command(c.line, &out), c.status) << c.line;
		EXPECT_TRUE(driver_test::contains(out + log.text(), c.text)) << c.line << ": " << out << log.text();
		std::string status;
		command("status", &status);
		// The run_loop counter shows up in the status text only while the driver runs, which makes
		// it the sign of a running instance.
		EXPECT_EQ(driver_test::contains(status, "sagetech_mxs: run_loop"), c.running) << c.line << ": " << status;
	}

	EXPECT_EQ(param_test::get_int("MXS_OP_MODE"), 1);
}

TEST_F(SagetechMxsTest, AWrongRateOrNoiseGivesNothingFalse)
{
	fly("at 0 traffic 0x3C4D5E TRF1 1000 -2000 300 0 50 -2\n");
	param_test::set_int("SER_MXS_BAUD", 6);   // 115200: the transponder hears nothing
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	kav_usleep(3000000);
	vIDI::Subscription sub{ORB_ID(transponder_report)};
	transponder_report_s r{};
	EXPECT_FALSE(sub.copy(&r) && r.timestamp > 0);
	EXPECT_EQ(received(0x03), 0u);
	// Stopped here so that the second half begins with a new driver that starts with the other
	// rate.
	command("stop");

	// at its rate, with a bit flipped in one byte in two hundred from the transponder
	param_test::set_int("SER_MXS_BAUD", 5);
	kav::chip::serial_set_noise(kPort, 0.005);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	int reports = 0;
	const hrt_abstime start = hrt_absolute_time();

	while (hrt_elapsed_time(&start) < 20000000) {
		kav_usleep(200000);

		while (sub.update(&r)) {
			reports++;
			// Noise may cost reports, but one that does arrive must carry the right address and
			// position. The scenario has a single aircraft, so entry 0 of the truth is the one to
			// compare with.
			EXPECT_EQ(r.icao_address, 0x3C4D5Eu);
			const kav::world::TrafficTruth t = kav::world::World::instance().traffic(r.timestamp)[0];
			EXPECT_NEAR(r.lat, t.latitude_deg, 4e-5);
			EXPECT_NEAR(r.lon, t.longitude_deg, 4e-5);
		}
	}

	// The port outlives this test, so the noise has to be switched off or the tests after it would
	// run on a disturbed line.
	kav::chip::serial_set_noise(kPort, 0.0);
	EXPECT_GT(reports, 5);
	// Shows that the noise really damaged frames and the driver noticed it; on the undisturbed
	// line of the first test the same counter stays at 0.
	EXPECT_GT(driver_test::counter("sagetech_mxs: com_err"), 0u);
}

} // namespace
