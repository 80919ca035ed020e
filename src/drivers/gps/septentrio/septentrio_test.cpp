// The septentrio driver on a simulated Septentrio receiver: baud detection and configuration by the
// receiver's own dialogue, fixes near the receiver's truth with UTC from its GPS time, the
// reconfiguration of a receiver that stops a tracked block, and the start command's bad input.
// With SBF_CAPTURE set, the first case writes the receiver's bytes there (sbf_crc_test.py checks
// their CRCs on its own).

#include <gtest/gtest.h>

#include <bus_reset_test.h>
#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_septentrio.h>
#include <kav_devices/sim_ublox.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <kav_os/time.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_inject_data.h>
#include <rtcm.h>
#include <vidi/topics/sensor_gnss_status.h>
#include <vidi/topics/sensor_gps.h>
#include <world/world.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

// Drives the driver's shell command against a simulated receiver on a simulated UART and judges it
// by what it publishes, logs and tells the receiver. The fixture gives each test a reset parameter
// store, a reset bus and a new receiver that is not yet started. Tests that bring the driver up
// set their parameters first, then start the receiver, then the driver, and wait for "health: OK"
// before they look at results. The receiver's command list is read under the big lock, in scopes
// that hold no sleep.
extern "C" int septentrio_main(int argc, char *argv[]);

namespace
{
constexpr const char *kPort = "/dev/ttyS3";
constexpr const char *kPort2 = "/dev/ttyS4";
using kav::devices::SimSeptentrio;
using kav::devices::SimUblox;

// Builds one RTCM 3 frame of 25 bytes: 3 of header, 19 (0x13, the length field) of payload and 3
// of CRC. Another fill byte gives another frame with a valid CRC of its own.
std::vector<uint8_t> rtcmFrame(uint8_t fill)
{
	std::vector<uint8_t> frame{0xD3, 0x00, 0x13, 0x3E, 0xD0};
	// The new size counts from the start of the frame: 22 bytes, of which 5 are there already, so
	// 17 fill bytes are added.
	frame.resize(3 + 0x13, fill);
	// The CRC runs over header and payload, so it is taken before its own bytes are appended, most
	// significant byte first.
	const uint32_t crc = gnss::rtcm3_crc24q(frame.data(), frame.size());
	frame.insert(frame.end(), {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
	return frame;
}

// Counts the places where needle starts in haystack. The search resumes one byte after each match,
// so overlapping matches count too; when nothing more is found, the assignment in the condition
// leaves the iterator at the end and the loop stops before the increment.
size_t occurrences(const std::vector<uint8_t> &haystack, const std::vector<uint8_t> &needle)
{
	size_t n = 0;

	for (auto it = haystack.begin(); (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it) {
		++n;
	}

	return n;
}

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(septentrio_main, "septentrio", line, out);
}

class Septentrio : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Runs once for the whole suite: both ports must be known as UARTs before a receiver or
		// the driver uses them.
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
		kav::chip::serial_register(kPort2, kav::chip::SerialKind::Uart);
	}

	// Checks each fix published for a while: near the truth and of its own epoch.
	unsigned checkFixes(uint64_t us)
	{
		vIDI::Subscription gps_sub{ORB_ID(sensor_gps)};
		sensor_gps_s gps{};
		unsigned fixes = 0;
		const hrt_abstime start = hrt_absolute_time();

		while (hrt_absolute_time() - start < us) {
			// Polls at 20 ms, five times per 100 ms epoch, so each fix is seen before the next one
			// replaces it and the count returned can be held against the rate.
			kav_usleep(20000);

			if (gps_sub.update(&gps)) {
				++fixes;
				// The truth is taken at the fix's own timestamp, not at the time of reading, so
				// the polling delay does not count as position error.
				const kav::world::Truth t = kav::world::World::instance().truth(gps.timestamp);
				// Degrees to metres on a sphere of 6371 km; the east part shrinks with the cosine
				// of the latitude. The horizontal error must stay below three times the accuracy
				// the fix itself claims.
				const double dn = (gps.latitude_deg - t.latitude_deg) * M_PI / 180.0 * 6371000.0;
				const double de = (gps.longitude_deg - t.longitude_deg) * M_PI / 180.0 * 6371000.0 *
						  std::cos(t.latitude_deg * M_PI / 180.0);
				EXPECT_EQ(gps.fix_type, 3);
				EXPECT_LT(std::hypot(dn, de), 3.0 * gps.eph);
				EXPECT_LT(std::fabs(gps.altitude_msl_m - t.altitude_m), 3.0 * gps.epv);
				// UTC (GPS time less the leap seconds) of the epoch, not of an older one
				EXPECT_NEAR(double(gps.time_utc_usec), double(SimUblox::kUtcStart) * 1e6 + double(gps.timestamp), 150000.0);
				EXPECT_EQ(gps.device_id, 0xA4u << 16);   // device type only
			}
		}

		return fixes;
	}

	// The receiver is only constructed here; each test calls its start() when its parameters are
	// in place.
	void SetUp() override
	{
		param_test::reset_store();
		vidi_test::reset_bus();
		_receiver.reset(new SimSeptentrio(kPort));
	}

	void TearDown() override
	{
		// The driver is told to stop and gets 200 ms to leave the port before the receiver behind
		// it is destroyed. The noise is cleared because it belongs to the port, which outlives the
		// test.
		command("stop");
		kav_usleep(200000);
		kav::chip::serial_set_noise(kPort, 0.0);
		_receiver.reset();
		driver_test::release_topics({ORB_ID(sensor_gps), ORB_ID(sensor_gnss_status)});
	}

	// Status output once it says "health: OK", or after the time-out.
	std::string waitHealthy(uint64_t timeout_us)
	{
		std::string out;

		// Counts only its own sleeps: a time-out of 20 s is 100 polls of 200 ms. The caller must
		// check the text returned, since a time-out gives the last status and no error.
		for (uint64_t t = 0; t < timeout_us; t += 200000) {
			kav_usleep(200000);
			command("status", &out);

			if (driver_test::contains(out, "health: OK")) {
				break;
			}
		}

		return out;
	}

	uint32_t receiverBaud()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _receiver->baudrate();
	}

	std::unique_ptr<SimSeptentrio> _receiver;
};

TEST_F(Septentrio, DetectsConfiguresAndPublishes)
{
	// Each case is a full start and stop. The last one asks for a rate the driver refuses and must
	// end at 230400 with the warning logged.
	const struct {
		const char *args;
		uint32_t baud;       // the receiver's and the port's at the end
		const char *log;     // a line the start gives, or null
	} cases[] = {
		{"", SimSeptentrio::kDefaultBaud, nullptr},
		{" -b 921600", 921600, nullptr},
		{" -b 4800", 230400, "Baud rate 4800 is unsupported, falling back to default 230400"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		ASSERT_EQ(_receiver->start(), 0);
		// Made before the start command, so that the warning about the baud rate falls within what
		// it collects.
		driver_test::LogLines lines;
		ASSERT_EQ(command(std::string("start -d ") + kPort + c.args), 0);
		const std::string out = waitHealthy(20000000);
		ASSERT_TRUE(driver_test::contains(out, "health: OK, port: /dev/ttyS3, baud rate: " + std::to_string(c.baud))) << out
				<< lines.text();
		// The status line gives the driver's side of the baud rate; this checks that the receiver
		// was switched to the same one.
		EXPECT_EQ(receiverBaud(), c.baud);

		if (c.log != nullptr) {
			EXPECT_TRUE(driver_test::contains(lines.text(), c.log)) << lines.text();
		}

		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			const auto &cmds = _receiver->commands();
			// Looks for a whole command, character for character, anywhere in the list, so the
			// order of the commands is not checked.
			auto has = [&](const std::string & s) { return std::find(cmds.begin(), cmds.end(), s) != cmds.end(); };
			EXPECT_TRUE(has("sso,Stream1,COM1,none,off"));
			EXPECT_TRUE(has("sdio,COM1,Auto,SBF"));
			EXPECT_TRUE(has("srd,high,UAV"));
			EXPECT_TRUE(has("sso,Stream1,COM1,PVTGeodetic+VelCovGeodetic+DOP+AttEuler+AttCovEuler+EndOfPVT+ReceiverStatus+"
					"GALAuthStatus+RFStatus+QualityInd,msec100"));
		}

		// past the time to fix: fixes near the truth, at 10 Hz, in UTC
		kav_usleep(3000000);
		vIDI::Subscription status_sub{ORB_ID(sensor_gnss_status)};
		const unsigned fixes = checkFixes(2000000);
		// msec100 is 10 Hz, so 2 s should give 20 fixes; two more or fewer are allowed for where
		// the window starts and ends.
		EXPECT_NEAR(fixes, 20u, 2u);
		sensor_gnss_status_s quality{};
		ASSERT_TRUE(status_sub.copy(&quality));
		EXPECT_TRUE(quality.quality_available);
		EXPECT_EQ(quality.quality_gnss_signals, 9);

		const char *capture = getenv("SBF_CAPTURE");

		// Limited to the case with no extra arguments, because "wb" empties the file and a later
		// case would replace the bytes of the first.
		if (capture != nullptr && c.args[0] == '\0') {
			kav::host::BigLockGuard lk(kav::host::big_lock());
			FILE *f = fopen(capture, "wb");
			ASSERT_NE(f, nullptr);
			fwrite(_receiver->sent().data(), 1, _receiver->sent().size(), f);
			fclose(f);
		}

		// The next case needs a receiver with an empty command list and its initial baud rate, so
		// the driver is stopped first, then the receiver is replaced and the topics released.
		command("stop");
		kav_usleep(200000);
		_receiver.reset(new SimSeptentrio(kPort));
		driver_test::release_topics({ORB_ID(sensor_gps), ORB_ID(sensor_gnss_status)});
	}
}

TEST_F(Septentrio, ReconfiguresWhenAttitudeStops)
{
	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
	// Collected from here on, after the start, as only a reconfiguration of a receiver that was
	// healthy is of interest.
	driver_test::LogLines lines;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		// One block stops while the others go on. The driver must stay quiet for the first 5 s and
		// have logged the reconfiguration by 7 s, which brackets its time-out from both sides.
		_receiver->drop_block(5938);
	}
	kav_usleep(5000000);
	EXPECT_FALSE(driver_test::contains(lines.text(), "Receiver unhealthy"));
	kav_usleep(2000000);
	EXPECT_TRUE(driver_test::contains(lines.text(), "Receiver unhealthy, reconfiguring the receiver.")) << lines.text();
}

// Receiver logging: its "sso" on the logging stream, or, with the logging stream equal to the main one,
// the warnings and a configuration that goes on without it.
TEST_F(Septentrio, ReceiverLoggingConfiguration)
{
	const struct {
		int32_t stream_log;
		bool logging;
	} cases[] = {{2, true}, {1, false}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.stream_log);
		ASSERT_EQ(param_test::set_int("SEP_LOG_HZ", 4), 0);   // 1 Hz
		ASSERT_EQ(param_test::set_int("SEP_STREAM_LOG", c.stream_log), 0);
		ASSERT_EQ(_receiver->start(), 0);
		driver_test::LogLines lines;
		ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
		ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
		const std::string log = lines.text();
		// Comparing with !c.logging tests both directions at once: the warning must be there when
		// the streams are equal and must be missing when they differ.
		EXPECT_EQ(driver_test::contains(log, "Septentrio: Logging stream should be different from main stream"), !c.logging) << log;
		EXPECT_EQ(driver_test::contains(log, "Septentrio: Failed to configure receiver internal logging"), !c.logging) << log;
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			const auto &cmds = _receiver->commands();
			const bool sent = std::find(cmds.begin(), cmds.end(),
						    "sso,Stream2,DSK1,+Comment+ReceiverStatus+PostProcess+Event+Support,sec1") != cmds.end();
			EXPECT_EQ(sent, c.logging);
		}
		command("stop");
		kav_usleep(200000);
		_receiver.reset(new SimSeptentrio(kPort));
	}
}

// The system clock follows the receiver's UTC only while disarmed, and only when more than 4 s off.
TEST_F(Septentrio, ClockSetOnlyWhileDisarmed)
{
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	actuator_armed_s armed{};
	armed.armed = true;
	armed.timestamp = hrt_absolute_time();
	// Published before the driver starts, so that it finds the vehicle armed when the first UTC
	// time comes in.
	armed_pub.publish(armed);
	const timespec far{946684800, 0};   // 2000-01-01
	kav_clock_settime(KAV_CLOCK_REALTIME, &far);

	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
	kav_usleep(4000000);   // past the time to fix
	// System clock less the simulation's UTC, in seconds: 0 when right, positive when the clock is
	// ahead.
	auto clockOffset = [] {
		timespec now{};
		kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
		return double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - (double(SimUblox::kUtcStart) + double(hrt_absolute_time()) * 1e-6);
	};
	// The clock was put back to the year 2000, so while untouched it lags by far more than 1e8 s,
	// about three years. A driver that had set it would bring this near 0.
	EXPECT_LT(clockOffset(), -1e8) << "set while armed";

	armed.armed = false;
	armed.timestamp = hrt_absolute_time();
	armed_pub.publish(armed);
	kav_usleep(1000000);
	EXPECT_NEAR(clockOffset(), 0.0, 0.2);

	// 3 s off: left alone
	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	now.tv_sec += 3;
	kav_clock_settime(KAV_CLOCK_REALTIME, &now);
	kav_usleep(1000000);
	// 3 s is below the 4 s limit, so the offset must still be there; a correction would show as 0.
	EXPECT_NEAR(clockOffset(), 3.0, 0.2);
}

// In the moving-base set-up the secondary receiver's RTCM output goes on gps_inject_data, only the
// frames whose CRC-24Q is right, and SBF around it is still read.
TEST_F(Septentrio, MovingBaseRtcmOnlyWithItsCrc)
{
	ASSERT_EQ(param_test::set_int("SEP_HARDW_SETUP", 1), 0);
	SimSeptentrio base(kPort2);
	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(base.start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort + " -e " + kPort2), 0);
	std::string out;

	for (int i = 0; i < 100; ++i) {
		kav_usleep(200000);
		command("status", &out);

		// The first and the last match differ only when the text is there at least twice, once for
		// each receiver. With one match they are the same position, and with none both are npos.
		if (out.find("health: OK") != out.rfind("health: OK")) {
			break;   // both
		}
	}

	ASSERT_NE(out.find("health: OK"), out.rfind("health: OK")) << out;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		const auto &cmds = base.commands();
		EXPECT_NE(std::find(cmds.begin(), cmds.end(), "sdio,COM1,Auto,+RTCMv3"), cmds.end());
	}

	const std::vector<uint8_t> frame = rtcmFrame(0x5A);
	std::vector<uint8_t> bad = frame;
	// Byte 10 lies in the fill, past the header, so the length field still holds and the CRC alone
	// gives the frame away.
	bad[10] ^= 0x01;

	vIDI::Subscription inject{ORB_ID(gps_inject_data)};
	gps_inject_data_s record{};

	// Empties the queue first, so that the count below covers just the frames sent here.
	while (inject.update(&record)) {}

	{
		// The lock is held over all three sends, as send_raw_locked expects. The good frame after
		// the bad one shows that the parser finds its place again.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		base.send_raw_locked(frame);
		base.send_raw_locked(bad);
		base.send_raw_locked(frame);
	}
	kav_usleep(1000000);
	unsigned good = 0;

	while (inject.update(&record)) {
		EXPECT_EQ(record.device_id, 0xA4u << 16);
		// The length is asserted before the bytes are compared, so a record of the wrong size ends
		// the test here.
		ASSERT_EQ(record.len, frame.size());
		EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.len), frame);
		++good;
	}

	EXPECT_EQ(good, 2u);
	command("status", &out);
	EXPECT_NE(out.find("health: OK"), out.rfind("health: OK")) << out;
	// Base is local and is gone before TearDown runs, so the driver has to let go of the second
	// port here.
	command("stop");
	kav_usleep(200000);
	base.stop();
	driver_test::release_topics({ORB_ID(gps_inject_data)});
}

// A noisy line: blocks hit by it are dropped and counted, and no epoch is published without its own
// position.
TEST_F(Septentrio, NoisyLineNoStaleFix)
{
	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
	kav_usleep(3000000);
	kav::chip::serial_set_noise(kPort, 0.002);
	const unsigned fixes = checkFixes(5000000);
	kav::chip::serial_set_noise(kPort, 0.0);
	// A clean line would give 50 fixes in 5 s. Fewer than 50 shows that the noise did cost epochs,
	// more than 25 that the driver keeps going, and checkFixes has held each published one against
	// the truth.
	EXPECT_GT(fixes, 25u);
	EXPECT_LT(fixes, 50u);
	std::string out;
	command("status", &out);
	const size_t at = out.find("CRC errors: ");
	ASSERT_NE(at, std::string::npos) << out;
	// 12 is the length of "CRC errors: ", so the number is read from just behind it.
	EXPECT_GT(std::strtoul(out.c_str() + at + 12, nullptr, 10), 5u) << out;
}

// Corrections from another source reach the receiver as they are, and their rate is published.
TEST_F(Septentrio, InjectsCorrectionsFromOtherSources)
{
	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
	// A multi-instance publisher, standing for a source beside the driver, with a device id unlike
	// the 0xA40000 the driver puts on its own records.
	vIDI::PublicationMulti<gps_inject_data_s> pub{ORB_ID(gps_inject_data)};
	const std::vector<uint8_t> frame = rtcmFrame(0x33);
	gps_inject_data_s record{};
	record.device_id = 0x123456;
	record.len = uint16_t(frame.size());
	std::copy(frame.begin(), frame.end(), record.data);

	// The driver's intervals may start at any phase against this loop, but a whole one always ends
	// within 10 s, so 11 s is enough.
	for (int i = 0; i < 55; ++i) {   // 5 Hz for 11 s: a whole monitoring interval of 5 s
		record.timestamp = hrt_absolute_time();
		pub.publish(record);
		kav_usleep(200000);
	}

	// One frame of tolerance, as the last may still be on its way.
	EXPECT_NEAR(double(occurrences(_receiver->received(), frame)), 55.0, 1.0);
	vIDI::Subscription gps_sub{ORB_ID(sensor_gps)};
	sensor_gps_s gps{};
	ASSERT_TRUE(gps_sub.copy(&gps));
	EXPECT_NEAR(gps.rtcm_injection_rate, 5.f, 0.3f);
	driver_test::release_topics({ORB_ID(gps_inject_data)});
}

TEST_F(Septentrio, BadStartAndResetArguments)
{
	const struct {
		const char *line;
		const char *log;
	} cases[] = {
		{"start", "Invalid device (-d)"},
		{"start -d /dev/ttyS3 -e /dev/ttyS3", "Septentrio: Device paths must be different"},
		{"start -d /dev/ttyS3 -b fast", "Baud rate parsing failed"},
		{"start -d /dev/ttyS3 -x 1", "unrecognized flag"},
	};

	for (const auto &c : cases) {
		driver_test::LogLines lines;
		std::string out;
		command(c.line, &out);
		kav_usleep(100000);
		// The message may come on the shell's output or in the log, so both are searched together.
		EXPECT_TRUE(driver_test::contains(out + lines.text(), c.log)) << c.line << ": " << out << lines.text();
		command("status", &out);
		// A refused start must leave nothing running, or the next case would meet an old instance.
		EXPECT_TRUE(driver_test::contains(out, "not running")) << c.line << ": " << out;
	}

	ASSERT_EQ(_receiver->start(), 0);
	ASSERT_EQ(command(std::string("start -d ") + kPort), 0);
	const struct {
		const char *line;
		const char *log;
	} resets[] = {{"reset", "incorrect usage of reset command"}, {"reset lukewarm", "unknown reset type"}};

	for (const auto &c : resets) {
		driver_test::LogLines lines;
		std::string out;
		command(c.line, &out);
		EXPECT_TRUE(driver_test::contains(out + lines.text(), c.log)) << c.line << ": " << out << lines.text();
	}

	// The configuration must be over before the reset, or a later command could take its place at
	// the end of the list.
	ASSERT_TRUE(driver_test::contains(waitHealthy(20000000), "health: OK"));
	EXPECT_EQ(command("reset cold"), 0);
	kav_usleep(1000000);
	// Held to the end of the test body and released before TearDown, which needs the driver to run
	// on to its stop.
	kav::host::BigLockGuard lk(kav::host::big_lock());
	EXPECT_EQ(_receiver->commands().back(), "erst,hard,SatData");
}

} // namespace
