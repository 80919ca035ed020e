// The gps module on the simulated receivers of the other protocols, placed on GPS 1 in place of the
// u-blox: each is found by detection (GPS_1_PROTOCOL 0), named by its device type and publishes fixes
// within the simulator's stated accuracy of the truth; the Ashtech dialogue (baud change, port
// letter), gpsd's reading of the same sentences, a garbled line that leaves no stale fix, and the
// receiver's clock taken only while disarmed.

#include "gps_test_helpers.h"

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_gnss_receiver.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char *kPort = "/dev/ttyS2";
using kav::devices::SimGnssReceiver;
using gps_test::distanceM;
using gps_test::hasFix;
using gps_test::jsonNumber;
using gps_test::run;

class GpsProtocolsTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void TearDown() override
	{
		run({"gps", "stop"});
		kav_usleep(200000);
		delete _receiver;
		_receiver = nullptr;
		driver_test::release_topics({ORB_ID(gps_dump), ORB_ID(actuator_armed)});
		param_test::reset_store();
	}

	void place(const char *name)
	{
		const SimGnssReceiver::Part *part = SimGnssReceiver::find(name);
		ASSERT_NE(part, nullptr) << name;
		_receiver = new SimGnssReceiver(kPort, *part);
		ASSERT_EQ(_receiver->start(), 0);
	}

	template<typename F>
	void withReceiver(F f)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		f(*_receiver);
	}

	// Reads sensor_gps for the given time; checks every fix against the truth; stops early when
	// until() holds for a record.
	std::vector<sensor_gps_s> watch(hrt_abstime duration_us, const std::function<bool(const sensor_gps_s &)> &until = {})
	{
		return gps_test::watch(_gps_sub, duration_us, [this](const sensor_gps_s & g) {
			if (hasFix(g)) {
				SimGnssReceiver::Epoch truth{};
				withReceiver([&](SimGnssReceiver & r) { truth = r.last_epoch(); });
				// three times the receiver's stated 1.2 m
				EXPECT_LT(distanceM(truth.latitude_deg, truth.longitude_deg, g.latitude_deg, g.longitude_deg), 3.6)
						<< "fix far from the truth at " << g.timestamp;
				EXPECT_NEAR(g.altitude_msl_m, truth.altitude_msl_m, 5.4);
			}
		}, until);
	}

	SimGnssReceiver *_receiver{nullptr};
	vIDI::Subscription _gps_sub{ORB_ID(sensor_gps)};
};

struct Detected {
	const char *part;
	uint8_t device_type;
	uint32_t baudrate;   // the receiver's after configuration
};

class GpsDetectionTest : public GpsProtocolsTest, public testing::WithParamInterface<Detected>
{
};
} // namespace

TEST_P(GpsDetectionTest, FoundByDetectionAndNearTheTruth)
{
	const Detected &d = GetParam();
	place(d.part);
	ASSERT_EQ(param_test::set_int("GPS_1_PROTOCOL", 0), 0);
	ASSERT_EQ(run({"gps", "start", "-d", kPort}), 0);
	const auto first = watch(60000000, hasFix);
	ASSERT_FALSE(first.empty()) << d.part << " not found";
	ASSERT_TRUE(hasFix(first.back()));
	EXPECT_EQ(first.back().device_id >> 16 & 0xFF, d.device_type);
	EXPECT_EQ(first.back().device_id >> 3 & 0x1F, 2u) << "bus 2";

	const auto records = watch(5000000);
	ASSERT_GT(records.size(), 10u);
	EXPECT_TRUE(std::all_of(records.begin(), records.end(), hasFix));
	SimGnssReceiver::Epoch truth{};
	uint32_t baud = 0;
	withReceiver([&](SimGnssReceiver & r) { truth = r.last_epoch(); baud = r.baudrate(); });
	EXPECT_EQ(baud, d.baudrate);
	const sensor_gps_s &g = records.back();
	EXPECT_NEAR(g.vel_n_m_s, truth.vel_n, 0.3);
	EXPECT_NEAR(g.vel_e_m_s, truth.vel_e, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Parts, GpsDetectionTest, testing::Values(Detected{"ashtech", 0xA0, 115200},
			 Detected{"mtk", 0xA3, 38400}, Detected{"mtk16", 0xA3, 38400}, Detected{"emlid", 0xA1, 115200},
			 Detected{"femto", 0xA2, 115200}),
			 [](const testing::TestParamInfo<Detected> &info) { return std::string(info.param.part); });

TEST_F(GpsProtocolsTest, AshtechDialogueAtItsPortAndSpeed)
{
	// the receiver answers at 38400 on its port B: switched to 115200 with the letter of its reply
	place("ashtech");
	ASSERT_EQ(param_test::set_int("GPS_SAT_INFO", 1), 0);
	vIDI::Subscription sat_sub{ORB_ID(satellite_info)};
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ash"}), 0);
	const auto records = watch(20000000, [](const sensor_gps_s & g) { return hasFix(g) && std::isfinite(g.heading); });
	ASSERT_FALSE(records.empty());
	const sensor_gps_s &g = records.back();
	ASSERT_TRUE(hasFix(g));

	std::vector<std::string> commands;
	uint32_t baud = 0;
	SimGnssReceiver::Epoch truth{};
	withReceiver([&](SimGnssReceiver & r) { commands = r.commands(); baud = r.baudrate(); truth = r.last_epoch(); });
	EXPECT_EQ(baud, 115200u);
	auto sent = [&](const char *c) { return std::find(commands.begin(), commands.end(), c) != commands.end(); };

	for (const char *c : {"$PASHQ,PRT", "$PASHS,SPD,B,9", "$PASHQ,RID", "$PASHS,SNS,DUO,2", "$PASHS,NME,ALL,B,OFF",
			      "$PASHS,NME,POS,B,ON,0.05", "$PASHS,NME,ZDA,B,ON,3", "$PASHS,NME,GST,B,ON,3", "$PASHS,NME,GSV,B,ON,1",
			      "$PASHS,NME,HDT,B,ON,0.05"
			     }) {
		EXPECT_TRUE(sent(c)) << c;
	}

	EXPECT_FALSE(sent("$PASHS,SPD,A,9")) << "the port letter before the receiver named it";

	// the MB-Two's heading (from HDT) and the accuracy from GST
	float heading = float(truth.heading_deg * M_PI / 180.0);

	if (heading > float(M_PI)) { heading -= 2.f * float(M_PI); }

	EXPECT_NEAR(g.heading, heading, 1e-3f);
	const auto later = watch(4000000, [](const sensor_gps_s & r) { return r.eph > 0.f && r.satellites_used > 0; });
	ASSERT_FALSE(later.empty());
	EXPECT_NEAR(later.back().eph, 1.2f, 0.05f);
	EXPECT_NEAR(later.back().epv, 1.8f, 0.05f);

	satellite_info_s sat{};
	ASSERT_TRUE(sat_sub.copy(&sat));
	EXPECT_GT(sat.timestamp, records.front().timestamp) << "satellites of this receiver";
	EXPECT_EQ(sat.count, 14);
	EXPECT_EQ(later.back().satellites_used, 14);
}

TEST_F(GpsProtocolsTest, AshtechMbTwoAskedForRtcmWhenDumpingIt)
{
	// GPS_DUMP_COMM 2 asks the main receiver for its RTCM output: the MB-Two's messages in turn
	place("ashtech");
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 2), 0);
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ash"}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));
	std::vector<std::string> commands;
	withReceiver([&](SimGnssReceiver & r) { commands = r.commands(); });
	std::vector<std::string> rtcm;
	std::copy_if(commands.begin(), commands.end(), std::back_inserter(rtcm),
		     [](const std::string & c) { return c.rfind("$PASHS,RT3,", 0) == 0; });
	const std::vector<std::string> expected{
		"$PASHS,RT3,1074,B,ON,1", "$PASHS,RT3,1084,B,ON,1", "$PASHS,RT3,1094,B,ON,1", "$PASHS,RT3,1114,B,ON,1",
		"$PASHS,RT3,1124,B,ON,1", "$PASHS,RT3,1006,B,ON,1", "$PASHS,RT3,1033,B,ON,31", "$PASHS,RT3,1013,B,ON,1",
		"$PASHS,RT3,1029,B,ON,1", "$PASHS,RT3,1230,B,ON", "$PASHS,RT3,1005,B,ON,1", "$PASHS,RT3,1077,B,ON,1",
		"$PASHS,RT3,1087,B,ON,1"};
	EXPECT_EQ(rtcm, expected);
}

TEST_F(GpsProtocolsTest, MtkSetUpSentencesAndItsRate)
{
	place("mtk");
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "mtk"}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));
	const auto records = watch(4000000);
	EXPECT_NEAR(double(records.size()), 20.0, 2.0) << "5 Hz";
	std::vector<std::string> commands;
	withReceiver([&](SimGnssReceiver & r) { commands = r.commands(); });
	const std::vector<std::string> expected{"$PMTK220,200*2C", "$PGCMD,16,0,0,0,0,0*6A", "$PMTK313,1*2E", "$PMTK301,2*2E",
						"$PMTK397,0*23"};
	ASSERT_GE(commands.size(), expected.size());
	EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + long(expected.size())), expected);
	// the course in 0.01 degrees, the time to the millisecond
	EXPECT_GT(records.back().time_utc_usec, uint64_t(kav::devices::kGnssUtcStart) * 1000000ULL);
	EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const sensor_gps_s & r) { return r.time_utc_usec % 1000000ULL == 200000u; }));
}

namespace
{
// Python's zlib checks every Femtomes log in the bytes: "<good> <bad>" logs. The logs' CRC starts from
// 0 and is not inverted at the end: zlib's with an initial value of all ones, inverted.
const char *kFemtoCrcCheck = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
good = bad = 0
i = data.find(b"\xaa\x44\x12")
while 0 <= i and i + 28 <= len(data):
    n = data[i + 3] + struct.unpack_from("<H", data, i + 8)[0]
    if i + n + 4 > len(data):
        break
    crc = struct.unpack_from("<I", data, i + n)[0]
    if zlib.crc32(data[i:i + n], 0xFFFFFFFF) ^ 0xFFFFFFFF == crc:
        good += 1
        i = data.find(b"\xaa\x44\x12", i + n + 4)
    else:
        bad += 1
        i = data.find(b"\xaa\x44\x12", i + 1)
print(good, bad)
)";
} // namespace

TEST_F(GpsProtocolsTest, FemtomesLogsCheckedByZlibAndThirtySatellites)
{
	place("femto");
	withReceiver([](SimGnssReceiver & r) { r.set_satellites(30); });
	ASSERT_EQ(param_test::set_int("GPS_SAT_INFO", 1), 0);
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 1), 0);
	vIDI::Subscription sat_sub{ORB_ID(satellite_info)};
	vIDI::Subscription dump_sub{ORB_ID(gps_dump)};
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "fem"}), 0);
	std::vector<uint8_t> from_device;
	const auto records = watch(10000000, [&](const sensor_gps_s &) {
		gps_dump_s d{};

		while (dump_sub.update(&d)) {
			if (!(d.len & 0x80)) { from_device.insert(from_device.end(), d.data, d.data + (d.len & 0x7F)); }
		}

		return false;
	});
	ASSERT_GT(records.size(), 100u);
	const sensor_gps_s &g = records.back();
	ASSERT_TRUE(hasFix(g));
	EXPECT_EQ(g.satellites_used, 14);
	SimGnssReceiver::Epoch truth{};
	std::vector<std::string> commands;
	withReceiver([&](SimGnssReceiver & r) { truth = r.last_epoch(); commands = r.commands(); });
	EXPECT_NEAR(g.vel_n_m_s, truth.vel_n, 0.3);
	EXPECT_NEAR(g.heading, float(truth.heading_deg * M_PI / 180.0) - (truth.heading_deg > 180.0 ? 2.f * float(M_PI) : 0.f), 1e-4f);
	EXPECT_GT(g.time_utc_usec, uint64_t(kav::devices::kGnssUtcStart) * 1000000ULL);
	const std::vector<std::string> expected{"UNLOGALL THISPORT", "VERSION", "LOG UAVGPSB 0.1", "LOG UAVGPSB 0.05", "LOG UAVSTATUSB 1"};
	ASSERT_GE(commands.size(), expected.size());
	EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + long(expected.size())), expected);

	// UAVSTATUSB of 30 satellites: 288 bytes, past the 256 a log was once allowed
	satellite_info_s sat{};
	ASSERT_TRUE(sat_sub.copy(&sat));
	EXPECT_EQ(sat.count, 30);
	EXPECT_EQ(sat.svid[29], kav::devices::kGnssSky[29 - 28].sv_id + 80);

	char name[] = "/tmp/gps_femto_stream_XXXXXX";
	const int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	const std::string path = name;
	ASSERT_EQ(write(fd, from_device.data(), from_device.size()), ssize_t(from_device.size()));
	close(fd);
	const std::string script = path + ".py";
	FILE *f = fopen(script.c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs(kFemtoCrcCheck, f);
	fclose(f);
	FILE *p = popen(("python3 " + script + " " + path).c_str(), "r");
	ASSERT_NE(p, nullptr);
	unsigned good = 0, bad = 1;
	EXPECT_EQ(fscanf(p, "%u %u", &good, &bad), 2);
	pclose(p);
	std::remove(path.c_str());
	std::remove(script.c_str());
	EXPECT_GT(good, 150u) << "logs whose CRC zlib confirms";
	EXPECT_EQ(bad, 0u);
}

TEST_F(GpsProtocolsTest, AWrongBaudRateFindsNothing)
{
	// each receiver answers only at its own rate; MTK and Femtomes refuse other rates outright
	const struct {
		const char *part, *protocol, *baud;
	} cases[] = {{"ashtech", "ash", "57600"}, {"mtk", "mtk", "115200"}, {"emlid", "eml", "57600"}, {"femto", "fem", "9600"}};

	for (const auto &c : cases) {
		place(c.part);
		ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", c.protocol, "-b", c.baud}), 0);
		EXPECT_TRUE(watch(6000000).empty()) << c.part << " at " << c.baud;
		uint32_t baud = 0;
		withReceiver([&](SimGnssReceiver & r) { baud = r.baudrate(); });
		EXPECT_EQ(baud, SimGnssReceiver::find(c.part)->baudrate) << c.part;
		run({"gps", "stop"});
		kav_usleep(200000);
		delete _receiver;
		_receiver = nullptr;
	}
}

TEST_F(GpsProtocolsTest, GarbledLineLeavesNoStaleFix)
{
	place("ashtech");
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ash"}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));
	withReceiver([](SimGnssReceiver & r) { r.set_fault(SimGnssReceiver::Fault::Garbage); });
	watch(300000);
	EXPECT_TRUE(watch(4000000).empty()) << "records published from garbage";
	withReceiver([](SimGnssReceiver & r) { r.set_fault(SimGnssReceiver::Fault::NoFix); });
	auto records = watch(20000000, [](const sensor_gps_s &) { return true; });
	ASSERT_FALSE(records.empty()) << "found again after the garbage";
	records = watch(2000000);
	ASSERT_FALSE(records.empty());
	EXPECT_EQ(records.back().fix_type, 0) << "a lost fix reported as one";
	withReceiver([](SimGnssReceiver & r) { r.set_fault(SimGnssReceiver::Fault::None); });
	EXPECT_TRUE(hasFix(watch(5000000, hasFix).back()));
}

TEST_F(GpsProtocolsTest, OutsideDecoderReadsTheAshtechSentencesAlike)
{
	if (std::system("command -v gpsdecode >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "gpsdecode missing (tools/setup.sh installs gpsd-clients)";
	}

	place("ashtech");
	ASSERT_EQ(param_test::set_int("GPS_DUMP_COMM", 1), 0);
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ash"}), 0);
	vIDI::Subscription dump_sub{ORB_ID(gps_dump)};
	std::vector<uint8_t> from_device;
	std::vector<sensor_gps_s> fixes;
	const hrt_abstime end = hrt_absolute_time() + 12000000;

	while (hrt_absolute_time() < end) {
		gps_dump_s d{};

		while (dump_sub.update(&d)) {
			if (!(d.len & 0x80)) { from_device.insert(from_device.end(), d.data, d.data + (d.len & 0x7F)); }
		}

		sensor_gps_s g{};

		while (_gps_sub.update(&g)) {
			if (hasFix(g)) { fixes.push_back(g); }
		}

		kav_usleep(10000);
	}

	ASSERT_GT(fixes.size(), 40u);
	char name[] = "/tmp/gps_protocols_stream_XXXXXX";
	const int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	const std::string path = name;
	ASSERT_EQ(write(fd, from_device.data(), from_device.size()), ssize_t(from_device.size()));
	close(fd);
	FILE *p = popen(("gpsdecode -j < " + path).c_str(), "r");
	ASSERT_NE(p, nullptr);
	char line[4096];
	unsigned matched = 0;

	while (fgets(line, sizeof(line), p) != nullptr) {
		const std::string l(line);

		if (l.find("\"class\":\"TPV\"") == std::string::npos || jsonNumber(l, "mode") < 3) { continue; }

		// every epoch has its own noise: a fix with the same place, height (gpsd takes the POS height
		// as above the ellipsoid, the driver as above mean sea level) and course is the same epoch
		// (gpsd reads the POS speed in km/h, not knots: not compared)
		const double track = jsonNumber(l, "track") * M_PI / 180.0;

		for (const sensor_gps_s &g : fixes) {
			const double cog = g.cog_rad < 0 ? g.cog_rad + 2 * M_PI : g.cog_rad;

			if (std::fabs(jsonNumber(l, "lat") - g.latitude_deg) <= 1e-8 && std::fabs(jsonNumber(l, "lon") - g.longitude_deg) <= 1e-8
			    && std::fabs(jsonNumber(l, "altHAE") - g.altitude_msl_m) <= 1e-4 && std::fabs(track - cog) <= 1e-5) {
				++matched;
				EXPECT_NEAR(jsonNumber(l, "climb"), -g.vel_d_m_s, 1e-6);
				break;
			}
		}
	}

	pclose(p);
	std::remove(path.c_str());
	EXPECT_GT(matched, fixes.size() * 9 / 10) << "epochs gpsd and the driver both decoded";
}

TEST_F(GpsProtocolsTest, ClockSetOnlyWhileDisarmed)
{
	// the system clock a year off; armed, the receiver's time is not taken
	timespec off{};
	off.tv_sec = 1700000000;
	ASSERT_EQ(kav_clock_settime(KAV_CLOCK_REALTIME, &off), 0);
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	actuator_armed_s armed{};
	armed.timestamp = hrt_absolute_time();
	armed.armed = true;
	armed_pub.publish(armed);

	place("ashtech");
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ash"}), 0);
	ASSERT_TRUE(hasFix(watch(20000000, hasFix).back()));
	watch(7000000);   // two ZDA periods with a fix
	timespec now{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	EXPECT_LT(now.tv_sec, 1700000000 + 60) << "the clock stepped while armed";

	armed.timestamp = hrt_absolute_time();
	armed.armed = false;
	armed_pub.publish(armed);
	watch(7000000);
	kav_clock_gettime(KAV_CLOCK_REALTIME, &now);
	const int64_t receiver = kav::devices::kGnssUtcStart + int64_t(hrt_absolute_time() / 1000000);
	EXPECT_NEAR(double(now.tv_sec), double(receiver), 2.0) << "the receiver's time taken once disarmed";
}

TEST_F(GpsProtocolsTest, StopEndsTheProbingOfAnotherProtocol)
{
	// the u-blox driver searching its baud rates on an Ashtech line: the stop is not left to time out
	// (a forced stop ends the task in the middle of a read)
	place("ashtech");
	ASSERT_EQ(run({"gps", "start", "-d", kPort, "-p", "ubx"}), 0);
	kav_usleep(3000000);
	const hrt_abstime asked = hrt_absolute_time();
	EXPECT_EQ(run({"gps", "stop"}), 0);
	EXPECT_LT(hrt_absolute_time() - asked, 1000000u);
}
