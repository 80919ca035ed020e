// The gps module on a simulated u-blox receiver: correction data from gps_inject_data reach the
// receiver (and only those of other sources), and the fault run: fix lost and regained, a position
// jump, garbage on the line and a receiver that reboots at another baud rate. Every fix published
// on the way is near the receiver's truth.

#include "gps_test_helpers.h"

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_ublox.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <rtcm.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/sensor_gnss_relative.h>
#include <vidi/topics/sensor_gps.h>
#include <world/matrix_test.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
// Runs the gps module against simulated u-blox receivers on a simulated serial port, and compares
// what it publishes with what the receiver model holds. GpsTest owns the receiver: a case starts
// the module on the port, reads sensor_gps through watch(), and looks into the model only through
// withReceiver(), which takes the big lock. Correction frames go in over gps_inject_data, and
// gps_dump gives back the raw traffic, which gpsdecode reads independently of the driver. The
// module must be stopped before its receiver is unbound and deleted, and parameters changed by a
// case are put back by that case.
constexpr const char *kPort = "/dev/ttyS2";
using kav::devices::SimUblox;
using gps_test::distanceM;
using gps_test::jsonNumber;
using gps_test::run;

// Builds a frame of 3 header bytes, the payload and 3 CRC bytes, so a payload of 19 gives 25
// bytes. The payload must be at least 2 bytes long, because the message type is written over its
// start, and must fit the 10-bit length field of RTCM 3.
std::vector<uint8_t> rtcmFrame(uint16_t type, size_t payload)
{
	std::vector<uint8_t> f(payload + 6, 0);
	f[0] = 0xD3;
	// The length is stored high byte first: a payload of 420 becomes 0x01, 0xA4.
	f[1] = uint8_t(payload >> 8);
	f[2] = uint8_t(payload);

	for (size_t i = 0; i < payload; ++i) { f[3 + i] = uint8_t(i * 11 + 5); }

	// The 12-bit type fills the first payload byte and the upper half of the second: 1005 is 0x3ED
	// and becomes 0x3E, 0xD0. This comes after the filler loop, which would otherwise overwrite
	// it, and before the CRC, which covers it.
	f[3] = uint8_t(type >> 4);
	f[4] = uint8_t((type & 0x0F) << 4);
	// The CRC runs over header and payload, hence payload + 3 bytes, and is appended high byte
	// first.
	const uint32_t crc = gnss::rtcm3_crc24q(f.data(), payload + 3);
	f[payload + 3] = uint8_t(crc >> 16);
	f[payload + 4] = uint8_t(crc >> 8);
	f[payload + 5] = uint8_t(crc);
	return f;
}

// Copies n bytes of the stream, starting at from, into one record. The caller keeps from + n
// within the stream and n within the record's data array. A frame may be cut anywhere, since the
// record says nothing about frame borders.
gps_inject_data_s injectRecord(uint32_t device_id, const std::vector<uint8_t> &bytes, size_t from, size_t n)
{
	gps_inject_data_s r{};
	r.timestamp = hrt_absolute_time();
	r.device_id = device_id;
	r.len = uint16_t(n);
	memcpy(r.data, bytes.data() + from, n);
	return r;
}

// "2026-06-01T12:00:03.001Z" to microseconds since the Unix epoch.
uint64_t jsonTimeUs(const std::string &line)
{
	// Returns 0 when the field is missing or does not parse. The 8 added below is the length of
	// the searched text, so parsing starts at the year.
	const size_t at = line.find("\"time\":\"");

	if (at == std::string::npos) { return 0; }

	int y, mo, d, h, mi;
	double s;

	if (sscanf(line.c_str() + at + 8, "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) != 6) { return 0; }

	// tm counts years from 1900 and months from 0, so June 2026 is 126 and 5. timegm reads the
	// fields as UTC, where mktime would shift them by the machine's time zone.
	tm t{};
	t.tm_year = y - 1900;
	t.tm_mon = mo - 1;
	t.tm_mday = d;
	t.tm_hour = h;
	t.tm_min = mi;
	// Rounding matters because 3.001 has no exact binary form: cutting off the product could give
	// 3000999 and so the previous millisecond, which would match no fix.
	return uint64_t(timegm(&t)) * 1000000ULL + uint64_t(std::llround(s * 1e6));
}

// Each case gets a fresh M9-or-default receiver from SetUp, already bound and powered, and may
// swap it with replaceReceiver() while the module is not running. The raw pointer is owned here
// and freed in TearDown.
class GpsTest : public testing::Test
{
protected:
	// googletest calls this once per suite, so it runs for GpsTest and again for the derived
	// GpsNmeaRateTest.
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override
	{
		{
			// The inner block ends the lock before the receiver is bound and powered on; only the
			// construction happens under it.
			kav::host::BigLockGuard lk(kav::host::big_lock());
			_receiver = new SimUblox(kPort);
		}
		kav::chip::serial_bind_peer(kPort, _receiver);
		_receiver->power_on();
	}

	void TearDown() override
	{
		// The order counts: the module stops using the port, the port lets go of the receiver, and
		// only then is the receiver deleted. Reversed, the port would still point at a freed
		// object.
		run({"gps", "stop"});
		kav_usleep(200000);
		kav::chip::serial_unbind(kPort);
		driver_test::release_topics({ORB_ID(gps_inject_data), ORB_ID(gps_dump)});   // the cases' queued records
		// This lock lasts to the end of the function and so covers the delete.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		delete _receiver;
	}

	// Unbinds the old receiver before deleting it, then binds and powers the new one as SetUp
	// does. The new model starts with empty logs, which the configuration cases rely on.
	void replaceReceiver(SimUblox::Generation generation)
	{
		kav::chip::serial_unbind(kPort);
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			delete _receiver;
			_receiver = new SimUblox(kPort, generation);
		}
		kav::chip::serial_bind_peer(kPort, _receiver);
		_receiver->power_on();
	}

	template<typename F>
	void withReceiver(F f)
	{
		// The lock is held for as long as f runs, so callers copy out what they need and do their
		// checks, waits and module commands outside.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		f(*_receiver);
	}

	// Reads sensor_gps for the given time; checks every fix against the truth (plus the reported
	// jump); returns the records. Stops early when until() holds for a record.
	std::vector<sensor_gps_s> watch(hrt_abstime duration_us, const std::function<bool(const sensor_gps_s &)> &until = {})
	{
		return gps_test::watch(_gps_sub, duration_us, [this](const sensor_gps_s & g) {
			// Records without a 3D fix pass unchecked, as do those read while a case has switched
			// the check off around a change of position.
			if (g.fix_type >= 3 && _checking) {
				SimUblox::Epoch truth{};
				withReceiver([&](SimUblox & r) { truth = r.last_epoch(); });
				const double d = distanceM(truth.latitude_deg, truth.longitude_deg, g.latitude_deg, g.longitude_deg);
				// The distance must lie within 5 m of the expected offset: with a 40 m jump, 35 to
				// 45 m passes, while an average of old and new place, 20 m, fails.
				EXPECT_NEAR(d, _jump_m, 5.0) << "fix far from the truth at " << g.timestamp;
				EXPECT_LT(g.eph, 5.f);
			}
		}, until);
	}

	// Counts 3 and above, so the differential fix (4), RTK float (5) and RTK fixed (6) used in the
	// cases below are fixes too.
	static bool hasFix(const sensor_gps_s &g) { return g.fix_type >= 3; }
	void collectWithDump(hrt_abstime duration_us, std::vector<uint8_t> &from_device, std::vector<sensor_gps_s> &fixes);
	unsigned compareWithGpsdecode(const std::vector<uint8_t> &bytes, const std::vector<sensor_gps_s> &fixes,
				      double position_tolerance_deg, bool full);

	SimUblox *_receiver{nullptr};
	// The distance in metres that published fixes are expected to have from the receiver's last
	// epoch; 0 unless a case has moved the reported position.
	double _jump_m{0};
	// Cleared for the short time in which old and new positions may both arrive, when neither
	// expected distance would hold for every record.
	bool _checking{true};
	vIDI::Subscription _gps_sub{ORB_ID(sensor_gps)};
};
} // namespace

TEST_F(GpsTest, InjectedCorrectionsReachTheReceiverExceptItsOwn)
{
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	const auto first = watch(20000000, hasFix);
	ASSERT_FALSE(first.empty());
	ASSERT_TRUE(hasFix(first.back()));
	// The module's own device id is needed later, to publish a record that looks like its own
	// output.
	const uint32_t own_id = first.back().device_id;
	EXPECT_EQ(own_id >> 16 & 0xFF, 0xA9u);

	const auto f1005 = rtcmFrame(1005, 19), f1077 = rtcmFrame(1077, 420), f1230 = rtcmFrame(1230, 8);
	// The false preamble announces a 2-byte payload, thus an 8-byte frame that reaches 4 bytes
	// into the real 1005 frame. A parser that dropped all 8 bytes on the failed CRC would lose
	// that frame; it has to search again just after the false preamble.
	std::vector<uint8_t> stream{0x00, 0x55, 0xD3, 0x00, 0x02, 0x17};   // garbage and a false preamble first
	stream.insert(stream.end(), f1005.begin(), f1005.end());
	stream.insert(stream.end(), f1077.begin(), f1077.end());
	vIDI::PublicationMulti<gps_inject_data_s> inject{ORB_ID(gps_inject_data)};
	// Bits 16 to 23 are 0x12 here against the 0xA9 expected above, so this id cannot equal the
	// module's own.
	const uint32_t other_id = 0x00123456;

	// the 1077 frame is split over two records
	const size_t cut = 6 + f1005.size() + 200;
	// The cut is at 6 + 25 + 200 = 231 of 457 bytes: the first record ends 200 bytes into the
	// 426-byte frame, and the second carries the remaining 226.
	inject.publish(injectRecord(other_id, stream, 0, cut));
	inject.publish(injectRecord(other_id, stream, cut, stream.size() - cut));
	// our own output is never sent back
	inject.publish(injectRecord(own_id, f1230, 0, f1230.size()));

	const auto after = watch(1500000, [](const sensor_gps_s & g) { return g.rtcm_msg_used == 2; });
	ASSERT_FALSE(after.empty());
	EXPECT_EQ(after.back().rtcm_msg_used, 2) << "the receiver acknowledged the corrections";
	EXPECT_EQ(after.back().selected_rtcm_instance, inject.get_instance());
	const auto dgnss = watch(1000000, [](const sensor_gps_s & g) { return g.fix_type == 4; });
	ASSERT_FALSE(dgnss.empty());
	EXPECT_EQ(dgnss.back().fix_type, 4) << "a differential fix with corrections";
	// Leaves time for a wrongly forwarded 1230 frame to reach the receiver before its log is read.
	watch(500000);
	std::vector<uint16_t> got;
	withReceiver([&](SimUblox & r) { got = r.rtcm_log(); });
	// Comparing the whole list proves three things at once: both frames arrived whole, in order,
	// and the 1230 frame did not arrive.
	EXPECT_EQ(got, (std::vector<uint16_t> {1005, 1077}));
}

TEST_F(GpsTest, FaultRun)
{
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));

	// fix lost: the epochs go on without a fix, then the fix comes back
	withReceiver([](SimUblox & r) { r.set_fault(SimUblox::Fault::NoFix); });
	// Records must keep coming without a fix; silence would fail the count, and a held old fix
	// would fail the check of the last record.
	auto records = watch(3000000);
	ASSERT_GT(records.size(), 10u);
	EXPECT_EQ(records.back().fix_type, 0);
	withReceiver([](SimUblox & r) { r.set_fault(SimUblox::Fault::None); });
	records = watch(5000000, hasFix);
	ASSERT_TRUE(hasFix(records.back())) << "fix regained";

	// a 40 m jump north: reported as the receiver says, never an average of both
	SimUblox::Epoch before{};
	withReceiver([&](SimUblox & r) { before = r.last_epoch(); r.set_position_offset(40.0, 0.0); });
	_checking = false;
	watch(300000);   // an epoch in flight may still carry the old place
	_checking = true;
	_jump_m = 40.0;
	records = watch(2000000);
	ASSERT_GT(records.size(), 10u);
	withReceiver([](SimUblox & r) { r.set_position_offset(0.0, 0.0); });
	_checking = false;
	watch(300000);
	_checking = true;
	_jump_m = 0.0;

	// garbage on the line: nothing is published from it, and the receiver is found again after it
	withReceiver([](SimUblox & r) { r.set_fault(SimUblox::Fault::Garbage); });
	// Discards what was received before the garbage began and is still on its way; only the
	// following 4 s must be silent.
	watch(300000);
	records = watch(4000000);
	EXPECT_TRUE(records.empty()) << records.size() << " records published from garbage";
	withReceiver([](SimUblox & r) { r.set_fault(SimUblox::Fault::None); });
	// Only records stamped after this moment count as recovery, so one left over from before
	// cannot end the wait.
	const hrt_abstime cleared = hrt_absolute_time();
	records = watch(30000000, [&](const sensor_gps_s & g) { return hasFix(g) && g.timestamp > cleared; });
	ASSERT_FALSE(records.empty());
	EXPECT_TRUE(hasFix(records.back())) << "recovered after the garbage";

	// the receiver reboots at 9600 baud with its configuration gone: found and configured again
	withReceiver([](SimUblox & r) { r.reboot(9600); });
	const hrt_abstime rebooted = hrt_absolute_time();
	// The extra second keeps out fixes decoded from bytes the receiver had sent before it
	// rebooted.
	records = watch(40000000, [&](const sensor_gps_s & g) { return hasFix(g) && g.timestamp > rebooted + 1000000; });
	ASSERT_FALSE(records.empty());
	EXPECT_TRUE(hasFix(records.back())) << "recovered after the reboot";
	uint32_t baud = 0;
	withReceiver([&](SimUblox & r) { baud = r.baudrate(); });
	// The model came back at 9600, so 115200 here shows that the driver found it there and moved
	// it again.
	EXPECT_EQ(baud, 115200u);
}

TEST_F(GpsTest, DumpRecordsCarryTheTrafficBothWays)
{
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 1), 0);
	// Subscribed before the module starts, so that the configuration exchange at start-up is among
	// the records read.
	vIDI::Subscription dump_sub{ORB_ID(gps_dump)};
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	std::vector<uint8_t> to_device, from_device;
	const hrt_abstime end = hrt_absolute_time() + 8000000;

	while (hrt_absolute_time() < end) {
		gps_dump_s d{};

		while (dump_sub.update(&d)) {
			// The low 7 bits of len are the byte count and the top bit the direction: a full
			// record reads 0x4F from the receiver and 0xCF towards it. Each record is expected to
			// be full.
			EXPECT_EQ(d.len & 0x7F, 79);
			EXPECT_EQ(d.instance, gps_dump_s::INSTANCE_MAIN);
			auto &bytes = (d.len & 0x80) ? to_device : from_device;
			bytes.insert(bytes.end(), d.data, d.data + (d.len & 0x7F));
		}

		kav_usleep(10000);
	}

	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 0), 0);
	// Searches the joined bytes and not single records, since a message may begin in one record
	// and end in the next.
	auto contains = [](const std::vector<uint8_t> &bytes, std::vector<uint8_t> pattern) {
		return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
	};
	EXPECT_TRUE(contains(to_device, {0xB5, 0x62, 0x06, 0x8A})) << "CFG-VALSET sent";
	EXPECT_TRUE(contains(to_device, {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00})) << "MON-VER poll sent";
	EXPECT_TRUE(contains(from_device, {0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x8A})) << "ACK of CFG-VALSET received";
	EXPECT_TRUE(contains(from_device, {0xB5, 0x62, 0x01, 0x07, 0x5C, 0x00})) << "NAV-PVT received";
}


// Runs the started module with GPS_DUMP_COMM 1: the receiver's bytes and the fixes published.
void GpsTest::collectWithDump(hrt_abstime duration_us, std::vector<uint8_t> &from_device, std::vector<sensor_gps_s> &fixes)
{
	// Reads both topics side by side every 10 ms. Unlike watch(), it does not compare the fixes
	// with the truth; they are kept for the caller's own comparison.
	vIDI::Subscription dump_sub{ORB_ID(gps_dump)};
	const hrt_abstime end = hrt_absolute_time() + duration_us;

	while (hrt_absolute_time() < end) {
		gps_dump_s d{};

		while (dump_sub.update(&d)) {
			if (!(d.len & 0x80)) { from_device.insert(from_device.end(), d.data, d.data + (d.len & 0x7F)); }
		}

		sensor_gps_s g{};

		while (_gps_sub.update(&g)) {
			if (g.fix_type >= 3) { fixes.push_back(g); }
		}

		kav_usleep(10000);
	}
}

// gpsdecode's TPV records of the bytes that match a fix by time; the count of matches.
unsigned GpsTest::compareWithGpsdecode(const std::vector<uint8_t> &bytes, const std::vector<sensor_gps_s> &fixes,
				       double position_tolerance_deg, bool full)
{
	// a file of its own: the test cases run side by side in one folder
	char name[] = "/tmp/gps_test_stream_XXXXXX";
	const int fd = mkstemp(name);
	// ASSERT macros work only in functions returning void, so the failures here are reported with
	// EXPECT and followed by a return of 0.
	EXPECT_GE(fd, 0);

	if (fd < 0) { return 0; }

	const std::string path = name;
	// On success the stream owns the descriptor and fclose closes it; only when fdopen fails must
	// it be closed by hand.
	FILE *f = fdopen(fd, "wb");
	EXPECT_NE(f, nullptr);

	if (f == nullptr) {
		close(fd);
		std::remove(path.c_str());
		return 0;
	}

	fwrite(bytes.data(), 1, bytes.size(), f);
	fclose(f);
	FILE *p = popen(("gpsdecode -j < " + path).c_str(), "r");
	EXPECT_NE(p, nullptr);

	if (p == nullptr) { return 0; }

	char line[4096];
	unsigned matched = 0;

	while (fgets(line, sizeof(line), p) != nullptr) {
		const std::string l(line);

		// Keeps position reports with a 3D fix. A NaN latitude is passed over, as it would fail
		// any comparison of closeness.
		if (l.find("\"class\":\"TPV\"") == std::string::npos || jsonNumber(l, "mode") < 3 ||
		    std::isnan(jsonNumber(l, "lat"))) {
			continue;
		}

		const uint64_t t = jsonTimeUs(l);

		for (const sensor_gps_s &g : fixes) {
			// gpsd prints the time to the millisecond
			if (g.time_utc_usec / 1000 != t / 1000) { continue; }

			// Counts decoder reports whose time matches a fix, even when a value checked below is
			// off, because EXPECT does not leave the loop. Only the first fix of the same
			// millisecond is compared.
			++matched;
			EXPECT_NEAR(jsonNumber(l, "lat"), g.latitude_deg, position_tolerance_deg);
			EXPECT_NEAR(jsonNumber(l, "lon"), g.longitude_deg, position_tolerance_deg);

			if (!std::isnan(jsonNumber(l, "altMSL"))) { EXPECT_NEAR(jsonNumber(l, "altMSL"), g.altitude_msl_m, 1e-3); }

			// The height above the ellipsoid is compared only for UBX streams, where the caller
			// sets full.
			if (full) { EXPECT_NEAR(jsonNumber(l, "altHAE"), g.altitude_ellipsoid_m, 1e-3); }

			if (full) {
				// gpsd's NMEA cycles mix sentences of neighbouring epochs into a TPV: only UBX's
				// one-message epochs are compared beyond position and height
				EXPECT_NEAR(jsonNumber(l, "speed"), g.vel_m_s, 1e-3);
				EXPECT_NEAR(jsonNumber(l, "eph"), g.eph, 1e-3);
			}

			break;
		}
	}

	pclose(p);
	std::remove(path.c_str());
	return matched;
}

TEST_F(GpsTest, OutsideDecoderReadsTheSamePositionsAndTimes)
{
	if (std::system("command -v gpsdecode >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "gpsdecode missing (tools/setup.sh installs gpsd-clients)";
	}

	// the receiver's own stream (from the dump) goes to gpsdecode; the driver's records are compared
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 1), 0);
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	std::vector<uint8_t> from_device;
	std::vector<sensor_gps_s> fixes;
	collectWithDump(12000000, from_device, fixes);
	// Put back before the next ASSERT, which would leave the case and keep dumping switched on for
	// the following ones.
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 0), 0);
	ASSERT_GT(fixes.size(), 40u);
	// One tenth may go unmatched: with 41 fixes, 41 * 9 / 10 is 36 in whole numbers, so at least
	// 37 matches are needed.
	EXPECT_GT(compareWithGpsdecode(from_device, fixes, 1e-7, true), fixes.size() * 9 / 10)
			<< "epochs gpsd and the driver both decoded";
}

// A receiver never configured by the driver: its NMEA output at 38400 baud, 5 times a second, or once
// a second as it leaves the factory. Every epoch after the first fix is published: the receive
// time-out outlasts the epoch.
class GpsNmeaRateTest : public GpsTest, public testing::WithParamInterface<uint16_t>
{
};

TEST_P(GpsNmeaRateTest, NmeaReceiverDecodedAsGpsdDoes)
{
	const uint16_t period_ms = GetParam();
	// Set before the module starts, so that every epoch it reads already has the tested period.
	withReceiver([&](SimUblox & r) { r.set_meas_period_ms(period_ms); });
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 1), 0);
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "nmea", "-b", "38400"}), 0);
	std::vector<uint8_t> from_device;
	std::vector<sensor_gps_s> fixes;
	collectWithDump(15000000, from_device, fixes);
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 0), 0);

	// Asks for 8 s worth of fixes out of the 15 s run: 40 at 200 ms, 8 at 1000 ms. The rest is
	// room for start-up and the first fix.
	ASSERT_GE(fixes.size(), 8000u / period_ms);

	// A single lost epoch fails this: at 200 ms the gap would be 400000 us, outside 200000 +-
	// 10000. Time running backwards fails too, as the unsigned difference wraps to a huge number.
	for (size_t i = 1; i < fixes.size(); ++i) {
		// NMEA gives the time to the centisecond
		ASSERT_NEAR(double(fixes[i].time_utc_usec - fixes[i - 1].time_utc_usec), period_ms * 1000.0, 10000.0)
				<< "epoch " << i << " of " << fixes.size();
	}

	const sensor_gps_s &last = fixes.back();
	EXPECT_EQ(last.device_id >> 16 & 0xFF, 0xABu);
	EXPECT_EQ(last.satellites_used, 14);
	EXPECT_GT(last.eph, 0.f);
	EXPECT_LT(last.eph, 5.f);
	EXPECT_GT(last.time_utc_usec, uint64_t(SimUblox::kUtcStart) * 1000000ULL);
	SimUblox::Epoch truth{};
	withReceiver([&](SimUblox & r) { truth = r.last_epoch(); });
	EXPECT_LT(distanceM(truth.latitude_deg, truth.longitude_deg, last.latitude_deg, last.longitude_deg), 5.0);
	EXPECT_NEAR(last.altitude_msl_m, truth.altitude_msl_m, 5.0);
	EXPECT_NEAR(last.altitude_ellipsoid_m - last.altitude_msl_m, SimUblox::kGeoidSeparationM, 1e-6);

	// The decoder is an extra check here: without it the case still runs on the truth comparisons
	// above and is not skipped.
	if (std::system("command -v gpsdecode >/dev/null 2>&1") == 0) {
		EXPECT_GE(compareWithGpsdecode(from_device, fixes, 2e-9, false), fixes.size() * 9 / 10);
	}
}

INSTANTIATE_TEST_SUITE_P(Rates, GpsNmeaRateTest, testing::Values(200, 1000));

namespace
{
// A key the receiver accepted and the value it got last (-1: never written).
int64_t lastValue(const std::vector<std::pair<uint32_t, uint32_t>> &log, uint32_t key)
{
	// The result is wider than the logged 32-bit values, so -1 cannot be mistaken for a written
	// 0xFFFFFFFF. Later entries replace earlier ones: a key written 0 and then 1 gives 1.
	int64_t v = -1;

	for (const auto &kv : log) {
		if (kv.first == key) { v = kv.second; }
	}

	return v;
}
} // namespace

TEST_F(GpsTest, ConfigurationKeySetsPerBoardAndMode)
{
	using G = SimUblox::Generation;

	struct Case {
		const char *what;
		G generation;
		int32_t ubx_mode, gnss, rate;
		std::vector<std::pair<uint32_t, int64_t>> keys;   // -1: must not be written
	};

	// An expected 0 differs from -1: the key must have been written, with the value 0. The last
	// case combines the constellation bits 1 and 4 into 5, and asks for 30 Hz but expects 40 ms,
	// that is 25 Hz.
	const Case cases[] = {
		{"M9 normal", G::M9, 0, 0, 0, {
				{0x10730004, 1}, {0x20910007, 1}, {0x20910009, 1}, {0x20910034, -1}, {0x2091008E, -1},
				{0x20910269, 1}, {0x30210001, 125}, {0x40530001, -1}, {0x1031001F, -1}, {0x10320001, -1},
			}
		},
		{"M10: no port protocols, UART1 only, no RXM-RTCM", G::M10, 0, 0, 0, {
				{0x10730004, -1}, {0x10770001, -1}, {0x20910007, 1}, {0x20910009, -1}, {0x20910269, -1},
				{0x30210001, 100},
			}
		},
		{"F9P rover of a moving base", G::F9P, 1, 0, 0, {
				{0x20910034, 1}, {0x2091008E, 1}, {0x20910269, 1}, {0x30210001, 200}, {0x10750004, 1},
				{0x10750001, 0}, {0x10760004, 0}, {0x40530001, 230400}, {0x10740004, 0},
			}
		},
		{"F9P moving base", G::F9P, 2, 0, 0, {
				{0x2091008E, 0}, {0x10760004, 1}, {0x20910305, 1}, {0x20910360, 1}, {0x209102CE, 0},
				{0x20910300, 1}, {0x40530001, 230400},
			}
		},
		{"M9 GPS and Galileo, 30 Hz asked", G::M9, 0, 1 | 4, 30, {
				{0x1031001F, 1}, {0x10310024, 1}, {0x10310012, 1}, {0x10310021, 1}, {0x10310022, 0},
				{0x10310025, 0}, {0x10310020, 0}, {0x10310026, -1}, {0x30210001, 40},
			}
		},
	};

	for (const Case &c : cases) {
		// A new receiver for each row, so the log read below holds only this row's writes. The
		// module is not running here: the previous row stopped it at its end.
		replaceReceiver(c.generation);
		ASSERT_EQ(param_test::set_int("GPS_UBX_MODE", c.ubx_mode), 0);
		ASSERT_EQ(param_test::set_int("GPS_1_GNSS", c.gnss), 0);
		ASSERT_EQ(param_test::set_int("GPS_UBX_RATE", c.rate), 0);
		ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
		// The first record of any kind ends the wait; a fix is not needed to look at the
		// configuration.
		const auto records = watch(12000000, [](const sensor_gps_s &) { return true; });
		EXPECT_FALSE(records.empty()) << c.what;
		std::vector<std::pair<uint32_t, uint32_t>> log;
		withReceiver([&](SimUblox & r) { log = r.valset_log(); });

		for (const auto &k : c.keys) {
			EXPECT_EQ(lastValue(log, k.first), k.second) << c.what << ": key 0x" << std::hex << k.first;
		}

		run({"gps", "stop"});
		kav_usleep(300000);
	}

	ASSERT_EQ(param_test::set_int("GPS_UBX_MODE", 0), 0);
	ASSERT_EQ(param_test::set_int("GPS_1_GNSS", 0), 0);
	ASSERT_EQ(param_test::set_int("GPS_UBX_RATE", 0), 0);
}

TEST_F(GpsTest, MovingBaselineHeadingFromTheRover)
{
	// a ZED-F9P rover whose antenna is 0.5 m ahead of the moving base, the vehicle facing 30 deg
	kav::world::World::instance().set_at_rest(kav::world::to_eigen(matrix::Quaterniond(matrix::Eulerd(0.0, 0.0, M_PI / 6))));
	replaceReceiver(SimUblox::Generation::F9P);
	ASSERT_EQ(param_test::set_int("GPS_UBX_MODE", 1), 0);
	vIDI::Subscription relative_sub{ORB_ID(sensor_gnss_relative)};
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	// Waits for a finite heading as well, since a position fix may be published before the
	// relative solution is there.
	const auto records = watch(15000000, [](const sensor_gps_s & g) { return hasFix(g) && std::isfinite(g.heading); });
	ASSERT_EQ(param_test::set_int("GPS_UBX_MODE", 0), 0);
	// The world is shared by the whole process, so its attitude is reset before any ASSERT can
	// leave the case.
	kav::world::World::instance().set_at_rest();
	ASSERT_FALSE(records.empty());
	const sensor_gps_s &g = records.back();
	EXPECT_EQ(g.device_id >> 16 & 0xFF, 0xAAu) << "F9P";
	EXPECT_NEAR(g.heading, float(M_PI / 6), 1e-4f);
	// 0.3 degrees is about 0.00524 rad.
	EXPECT_NEAR(g.heading_accuracy, 0.3f * float(M_PI) / 180.f, 1e-5f);

	sensor_gnss_relative_s rel{};
	ASSERT_TRUE(relative_sub.copy(&rel));
	EXPECT_EQ(rel.device_id, g.device_id);
	// At 30 degrees the 0.5 m baseline splits into 0.433 m along the first axis and 0.25 m along
	// the second.
	EXPECT_NEAR(rel.position[0], 0.5f * cosf(float(M_PI / 6)), 2e-4f);
	EXPECT_NEAR(rel.position[1], 0.5f * sinf(float(M_PI / 6)), 2e-4f);
	EXPECT_NEAR(rel.position[2], 0.f, 2e-4f);
	EXPECT_NEAR(rel.position_length, 0.5f, 1e-4f);
	EXPECT_TRUE(rel.heading_valid && rel.carrier_solution_fixed && rel.moving_base_mode && rel.relative_position_valid);
	EXPECT_NEAR(rel.heading, float(M_PI / 6), 1e-4f);
}

TEST_F(GpsTest, SecondaryReceiverPublishesAfterTheMainOne)
{
	// the secondary receiver is on first; the main one comes 4 s later and still gets instance 0
	constexpr const char *kSecondaryPort = "/dev/ttyS5";
	kav::chip::serial_register(kSecondaryPort, kav::chip::SerialKind::Uart);
	SimUblox *secondary = nullptr;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		secondary = new SimUblox(kSecondaryPort);
	}
	kav::chip::serial_bind_peer(kSecondaryPort, secondary);
	secondary->power_on();
	replaceReceiver(SimUblox::Generation::M9);
	// Only the binding is undone; the receiver object stays alive and is bound and powered again
	// after the 4 s wait.
	kav::chip::serial_unbind(kPort);   // the main receiver is not on the line yet
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-e", kSecondaryPort}), 0);
	kav_usleep(4000000);
	kav::chip::serial_bind_peer(kPort, _receiver);
	_receiver->power_on();

	// Subscribes to fixed instances, so the check is which receiver got which number, regardless
	// of who published first.
	vIDI::Subscription instance0{ORB_ID(sensor_gps), 0}, instance1{ORB_ID(sensor_gps), 1};
	sensor_gps_s g0{}, g1{};
	bool fix0 = false, fix1 = false;
	const hrt_abstime end = hrt_absolute_time() + 20000000;

	while (hrt_absolute_time() < end && !(fix0 && fix1)) {
		// Empties the queue each round and remembers that a fix was seen, while g0 keeps the
		// latest record for the port check below.
		while (instance0.update(&g0)) { fix0 = fix0 || hasFix(g0); }

		while (instance1.update(&g1)) { fix1 = fix1 || hasFix(g1); }

		kav_usleep(20000);
	}

	EXPECT_TRUE(fix0 && fix1);
	// Bits 3 to 7 of the device id carry the port number: 2 for ttyS2, 5 for ttyS5.
	EXPECT_EQ(g0.device_id >> 3 & 0x1F, 2u) << "instance 0 is the main receiver on ttyS2";
	EXPECT_EQ(g1.device_id >> 3 & 0x1F, 5u) << "instance 1 is the secondary on ttyS5";

	// stopping the module stops both
	run({"gps", "stop"});
	kav_usleep(2500000);
	// Empties what was queued before and during the stop, so that anything arriving in the next
	// second was published after it.
	while (instance1.update(&g1)) {}
	kav_usleep(1000000);
	EXPECT_FALSE(instance1.update(&g1)) << "the secondary still publishes after stop";
	// Unbound before it is deleted, as in TearDown. The lock below ends with the case, before
	// TearDown takes it for the main receiver.
	kav::chip::serial_unbind(kSecondaryPort);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	delete secondary;
}

TEST_F(GpsTest, RtkFloatThenFixedWithCorrections)
{
	replaceReceiver(SimUblox::Generation::F9P);
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));

	vIDI::PublicationMulti<gps_inject_data_s> inject{ORB_ID(gps_inject_data)};
	const auto frame = rtcmFrame(1077, 120);
	hrt_abstime last_sent = 0;
	bool saw_float = false;
	// Runs for each record watch() reads, so corrections go out at most every 0.5 s and only while
	// the module publishes. Float is remembered on the way, because the wait ends at the first
	// fixed record.
	auto correctUntilFixed = [&](const sensor_gps_s & g) {
		if (hrt_absolute_time() - last_sent > 500000) {
			inject.publish(injectRecord(0x00123456, frame, 0, frame.size()));
			last_sent = hrt_absolute_time();
		}

		saw_float = saw_float || g.fix_type == 5;
		return g.fix_type == 6;
	};
	const auto records = watch(30000000, correctUntilFixed);
	ASSERT_FALSE(records.empty());
	EXPECT_TRUE(saw_float) << "float before fixed";
	const sensor_gps_s &g = records.back();
	ASSERT_EQ(g.fix_type, 6);
	EXPECT_LT(g.eph, 0.05f);
	SimUblox::Epoch truth{};
	withReceiver([&](SimUblox & r) { truth = r.last_epoch(); });
	// the RTK position comes from NAV-HPPOSLLH: centimetres from the truth
	EXPECT_LT(distanceM(truth.latitude_deg, truth.longitude_deg, g.latitude_deg, g.longitude_deg), 0.05);
	EXPECT_NEAR(g.altitude_msl_m, truth.altitude_msl_m, 0.05);
	EXPECT_NEAR(g.altitude_ellipsoid_m, truth.altitude_msl_m + SimUblox::kGeoidSeparationM, 0.05);
}

TEST_F(GpsTest, UBlox8ConfiguredByTheOlderMessages)
{
	// no CFG-VALSET: CFG-PRT at 38400, the per-message configuration, then the move to 115200
	replaceReceiver(SimUblox::Generation::M8);
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	const auto records = watch(20000000, hasFix);
	ASSERT_FALSE(records.empty());
	EXPECT_TRUE(hasFix(records.back()));
	EXPECT_EQ(records.back().device_id >> 16 & 0xFF, 0xA8u);
	uint32_t baud = 0;
	bool pvt = false;
	// Starts at 1 so that the expected 0 can only come from the receiver's log.
	size_t valset = 1;
	uint16_t period = 0;
	withReceiver([&](SimUblox & r) { baud = r.baudrate(); pvt = r.nav_pvt_enabled(); valset = r.valset_log().size(); period = r.meas_period_ms(); });
	EXPECT_EQ(baud, 115200u);
	EXPECT_TRUE(pvt);
	EXPECT_EQ(valset, 0u);
	EXPECT_EQ(period, 200) << "CFG-RATE of the older path";
}
