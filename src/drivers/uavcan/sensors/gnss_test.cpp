// The GNSS bridge: Fix2 through the node into sensor_gps (a channel per receiver, a fifth dropped),
// the conversions, the Auxiliary's age, the clock, bad transfers, corrections out as RTCMStream and
// MovingBaselineData, the hand-over from Fix to Fix2, the relative heading, moving-baseline data in.
#include <gtest/gtest.h>

#include "gnss.hpp"

#include "bridge_test_fixture.h"

#include <kav_os/time.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>

#include <math.h>
#include <string.h>
#include <vector>

using namespace uavcan;

namespace
{

// Drives the bridge end to end: messages are encoded, sent through the in-memory driver and
// dispatched, and the tests read the resulting topics or reassemble the frames the node sent.
// Where just the arithmetic matters, convert() is called directly. Parameters are set before
// init(), which reads them once, and the fixture resets the store and the bus after each test.
class GnssBridgeTest : public BridgeTest
{
protected:
	// A failed ASSERT in here leaves just this helper; the calling test goes on and fails at its
	// own checks.
	void send_fix(uint8_t source, const GnssFix2 &m)
	{
		uint8_t buf[240];
		const int n = encode(m, buf, sizeof(buf));
		ASSERT_GT(n, 0);
		send(dt::GnssFix2, source, buf, size_t(n));
	}

	// The numbers are chosen for easy results: velocity 3, 4, -1 gives a horizontal speed of 5,
	// and position variances 1, 4, 9 give eph 2 and epv 3. Tests change single fields of the copy
	// they get.
	static GnssFix2 fix()
	{
		GnssFix2 m;
		m.gnss_timestamp_usec = 1780315200000000ull;
		m.gnss_time_standard = 2;   // UTC
		m.latitude_deg_1e8 = 4736412345ll;
		m.longitude_deg_1e8 = 854212345ll;
		m.height_msl_mm = 488123;
		m.height_ellipsoid_mm = 535523;
		m.ned_velocity[0] = 3.f;
		m.ned_velocity[1] = 4.f;
		m.ned_velocity[2] = -1.f;
		m.sats_used = 12;
		m.status = 3;
		m.covariance_len = 6;
		const float c[6] = {1.f, 4.f, 9.f, 0.25f, 0.5f, 0.75f};

		for (int i = 0; i < 6; i++) {
			m.covariance[i] = c[i];
		}

		m.pdop = 1.5f;
		return m;
	}

	// The pieces of a type (RTCMStream by default) sent so far on interface 0 (reassembled from our own frames).
	std::vector<std::vector<uint8_t>> rtcm_sent(uint16_t type = dt::GnssRtcmStream)
	{
		std::vector<std::vector<uint8_t>> out;
		// The lambda has no captures, so the wanted type has to be reachable as a static. It is
		// assigned on its own line because an initialiser would run in the first call only, and
		// later calls would go on filtering for the first type.
		static uint16_t wanted;
		wanted = type;
		TransferReassembler r([](TransferKind, uint16_t id, uint64_t &sig, void *) {
			const DataTypeInfo *t = findDataType(TransferKind::Message, id);
			// The reassembler needs the type's signature to check a transfer; unknown types get 0
			// and are turned down by the comparison below.
			sig = t != nullptr ? t->signature : 0;
			return id == wanted;
		}, nullptr);

		for (const CanFrame &f : driver.ifaces[0].sent) {
			ReassembledTransfer t;

			// A result of 1 marks the frame that completes a transfer; earlier frames of the same
			// transfer add nothing. Frames stay in sent, so a test that looks at one cycle alone
			// clears it first.
			if (r.feed(f, 1, t) == 1) {
				out.emplace_back(t.payload, t.payload + t.len);
			}
		}

		return out;
	}

};

TEST_F(GnssBridgeTest, Fix2BecomesSensorGpsOnAChannelPerNode)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	send_fix(42, fix());
	vIDI::Subscription sub{ORB_ID(sensor_gps), 0};
	sensor_gps_s r{};
	ASSERT_TRUE(sub.copy(&r));
	EXPECT_DOUBLE_EQ(r.latitude_deg, 47.36412345);
	EXPECT_DOUBLE_EQ(r.longitude_deg, 8.54212345);
	EXPECT_DOUBLE_EQ(r.altitude_msl_m, 488.123);
	EXPECT_DOUBLE_EQ(r.altitude_ellipsoid_m, 535.523);
	EXPECT_EQ(r.fix_type, 3);
	EXPECT_EQ(r.satellites_used, 12);
	// The larger horizontal variance is 4, so eph is its root, 2; epv is the root of 9.
	EXPECT_FLOAT_EQ(r.eph, 2.f);
	EXPECT_FLOAT_EQ(r.epv, 3.f);
	EXPECT_FLOAT_EQ(r.s_variance_m_s, 0.75f);
	// (var_e vn^2 + var_n ve^2) / (vn^2 + ve^2)^2
	EXPECT_FLOAT_EQ(r.c_variance_rad, (0.5f * 9.f + 0.25f * 16.f) / 625.f);
	EXPECT_FLOAT_EQ(r.vel_m_s, sqrtf(26.f));
	EXPECT_FLOAT_EQ(r.cog_rad, atan2f(4.f, 3.f));
	EXPECT_TRUE(r.vel_ned_valid);
	EXPECT_EQ(r.time_utc_usec, 1780315200000000ull);
	// No Auxiliary was sent, so pdop stands in.
	EXPECT_FLOAT_EQ(r.hdop, 1.5f);
	EXPECT_TRUE(isnan(r.heading));
	EXPECT_EQ(r.noise_per_ms, -1);
	// bus type 3, interface 0, node 42, device type 133
	EXPECT_EQ(r.device_id, 3u | (42u << 8) | (133u << 16));

	// four more receivers: three get instances 1-3, the fifth is dropped
	for (uint8_t n = 43; n <= 46; n++) {
		send_fix(n, fix());
	}

	EXPECT_EQ(bridge.get_num_redundant_channels(), 4u);
	vIDI::Subscription sub3{ORB_ID(sensor_gps), 3};
	ASSERT_TRUE(sub3.copy(&r));
	// Channels go to nodes in order of arrival: 42 has instance 0, so instance 3 belongs to 45.
	// Node 46 finds no channel left and instance 4 is never advertised.
	EXPECT_EQ((r.device_id >> 8) & 0xff, 45u);
	vIDI::Subscription sub4{ORB_ID(sensor_gps), 4};
	EXPECT_FALSE(sub4.advertised());
}

TEST_F(GnssBridgeTest, Conversions)
{
	// No init() here: convert() needs no subscriptions, and without received messages neither
	// Auxiliary nor relative heading alters the results.
	UavcanGnssBridge bridge(node, nullptr);
	const struct {
		// cov0 fills the whole covariance array, and cov_len decides how much of it counts. With
		// cov0 4 and velocity (1, 0), eph and epv are 2 and the course variance is 4 * 1 / 1 = 4.
		// In the zero variance case eph and epv become -1, while the course variance is a plain 0.
		const char *what;
		uint8_t status, mode, sub_mode, cov_len, time_std, leap;
		float cov0, vn, ve;
		uint8_t fix_type;
		float eph, epv, c_variance;
		int64_t utc_offset_s;   // time_utc_usec - gnss_timestamp; INT64_MIN: 0
	} cases[] = {
		{"single 3D", 3, 0, 0, 1, 2, 0, 4.f, 1.f, 0.f, 3, 2.f, 2.f, 4.f, 0},
		{"DGPS", 3, 1, 0, 1, 2, 0, 4.f, 1.f, 0.f, 4, 2.f, 2.f, 4.f, 0},
		{"RTK float", 3, 2, 0, 1, 2, 0, 4.f, 1.f, 0.f, 5, 2.f, 2.f, 4.f, 0},
		{"RTK fixed", 3, 2, 1, 1, 2, 0, 4.f, 1.f, 0.f, 6, 2.f, 2.f, 4.f, 0},
		{"36 entries: no covariance", 3, 0, 0, 36, 2, 0, 4.f, 1.f, 0.f, 3, -1.f, -1.f, -1.f, 0},
		{"no entries", 2, 0, 0, 0, 2, 0, 4.f, 1.f, 0.f, 2, -1.f, -1.f, -1.f, 0},
		{"zero variance", 3, 0, 0, 1, 2, 0, 0.f, 1.f, 0.f, 3, -1.f, -1.f, 0.f, 0},
		{"standing still: no course", 3, 0, 0, 1, 2, 0, 4.f, 0.f, 0.f, 3, 2.f, 2.f, -1.f, 0},
		{"GPS time, 27 leap seconds", 3, 0, 0, 1, 3, 27, 4.f, 1.f, 0.f, 3, 2.f, 2.f, 4.f, -18},
		{"TAI time, 27 leap seconds", 3, 0, 0, 1, 1, 27, 4.f, 1.f, 0.f, 3, 2.f, 2.f, 4.f, -37},
		{"GPS time, leap seconds unknown", 3, 0, 0, 1, 3, 0, 4.f, 1.f, 0.f, 3, 2.f, 2.f, 4.f, INT64_MIN},
		{"no time standard", 3, 0, 0, 1, 0, 18, 4.f, 1.f, 0.f, 3, 2.f, 2.f, 4.f, INT64_MIN},
	};

	for (const auto &c : cases) {
		GnssFix2 m = fix();
		m.status = c.status;
		m.mode = c.mode;
		m.sub_mode = c.sub_mode;
		m.covariance_len = c.cov_len;

		for (float &v : m.covariance) {
			v = c.cov0;
		}

		m.ned_velocity[0] = c.vn;
		m.ned_velocity[1] = c.ve;
		m.gnss_time_standard = c.time_std;
		m.num_leap_seconds = c.leap;
		const sensor_gps_s r = bridge.convert(m, 7, 1000);
		EXPECT_EQ(r.fix_type, c.fix_type) << c.what;
		EXPECT_FLOAT_EQ(r.eph, c.eph) << c.what;
		EXPECT_FLOAT_EQ(r.epv, c.epv) << c.what;
		EXPECT_FLOAT_EQ(r.c_variance_rad, c.c_variance) << c.what;
		// Standing still would divide 0 by 0 without the speed threshold in convert().
		EXPECT_FALSE(isnan(r.c_variance_rad) || isinf(r.c_variance_rad)) << c.what;
		// A negative offset wraps when added to the unsigned timestamp and so comes out as a
		// subtraction: -18 gives 18 s less.
		const uint64_t expected = c.utc_offset_s == INT64_MIN ? 0 : m.gnss_timestamp_usec + c.utc_offset_s * 1000000;
		EXPECT_EQ(r.time_utc_usec, expected) << c.what;
	}
}

TEST_F(GnssBridgeTest, ExtendedDataAndAuxiliaryDilutionsWhileFresh)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	GnssAuxiliary aux;
	aux.hdop = 0.75f;
	aux.vdop = 1.25f;
	uint8_t buf[16];
	const int n = encode(aux, buf, sizeof(buf));
	// Sent over the bus because the dilutions can enter the bridge only through its handler; the
	// Fix2 below goes straight to convert().
	send(dt::GnssAuxiliary, 42, buf, size_t(n));
	GnssFix2 m = fix();
	m.has_ecef = true;
	m.ecef_velocity_xyz[0] = 1.5f;
	// One NAN among the extended values shows that an unknown offset survives encoding and is not
	// turned into a number.
	m.ecef_velocity_xyz[1] = NAN;
	m.ecef_velocity_xyz[2] = 0.1f;
	m.ecef_position_xyz_mm[0] = 88;
	m.ecef_position_xyz_mm[1] = 41;
	// Jamming state 3 in the second byte, spoofing state 2 in the lowest.
	m.ecef_position_xyz_mm[2] = (3 << 8) | 2;
	uint8_t fb[240];
	GnssFix2 back;
	// The round trip through the encoder makes the test cover the message as it travels, not just
	// the struct.
	ASSERT_EQ(decode(fb, size_t(encode(m, fb, sizeof(fb))), back), 0);
	const hrt_abstime now = hrt_absolute_time();
	sensor_gps_s r = bridge.convert(back, 7, now);
	EXPECT_FLOAT_EQ(r.hdop, 0.75f);
	EXPECT_FLOAT_EQ(r.vdop, 1.25f);
	EXPECT_FLOAT_EQ(r.heading, 1.5f);
	EXPECT_TRUE(isnan(r.heading_offset));
	EXPECT_FLOAT_EQ(r.heading_accuracy, 0.1f);
	EXPECT_EQ(r.noise_per_ms, 88);
	EXPECT_EQ(r.jamming_indicator, 41);
	EXPECT_EQ(r.jamming_state, 3);
	EXPECT_EQ(r.spoofing_state, 2);
	// older than 2 s: pdop for both
	r = bridge.convert(back, 7, now + 2100000);
	// The same message gives other dilutions now, since only the time passed as now has moved, 2.1
	// s on against a limit of 2 s.
	EXPECT_FLOAT_EQ(r.hdop, 1.5f);
	EXPECT_FLOAT_EQ(r.vdop, 1.5f);
}

TEST_F(GnssBridgeTest, ClockSetOnceFromA3dFixWhileDisarmed)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	timespec before{};
	// Kept for two purposes: the fix times are set relative to it, and the clock is put back to it
	// at the end.
	kav_clock_gettime(KAV_CLOCK_REALTIME, &before);
	// armed: no clock step
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	actuator_armed_s armed{};
	armed.armed = true;
	// Published before the fix is sent, because the bridge reads the arming state while it handles
	// the fix.
	armed_pub.publish(armed);
	GnssFix2 m = fix();
	// About 28 hours ahead, so a clock step can't be mistaken for the time the test takes; staying
	// within 1000 s means no step happened.
	m.gnss_timestamp_usec = uint64_t(before.tv_sec + 100000) * 1000000;
	send_fix(42, m);
	timespec t{};
	kav_clock_gettime(KAV_CLOCK_REALTIME, &t);
	EXPECT_LT(t.tv_sec, before.tv_sec + 1000);
	// disarmed, a 2D fix: still none
	armed.armed = false;
	armed_pub.publish(armed);
	m.status = 2;
	send_fix(42, m);
	kav_clock_gettime(KAV_CLOCK_REALTIME, &t);
	EXPECT_LT(t.tv_sec, before.tv_sec + 1000);
	// disarmed, 3D: set, and only once
	m.status = 3;
	send_fix(42, m);
	kav_clock_gettime(KAV_CLOCK_REALTIME, &t);
	EXPECT_NEAR(double(t.tv_sec), double(before.tv_sec + 100000), 2.0);
	// A second valid fix, another 50000 s ahead, must leave the clock where the first one put it.
	m.gnss_timestamp_usec += 50000ull * 1000000;
	send_fix(42, m);
	kav_clock_gettime(KAV_CLOCK_REALTIME, &t);
	EXPECT_NEAR(double(t.tv_sec), double(before.tv_sec + 100000), 2.0);
	// The real-time clock is shared by the whole process, so later tests would otherwise run with
	// the shifted time.
	kav_clock_settime(KAV_CLOCK_REALTIME, &before);
}

TEST_F(GnssBridgeTest, BadTransfersAreCountedAndDropped)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	uint8_t buf[240] {};
	const int n = encode(fix(), buf, sizeof(buf));
	// cut short; a covariance length over 36 (the 6-bit count right after the sub-mode)
	send(dt::GnssFix2, 42, buf, 20);
	uint8_t bad[240];
	memcpy(bad, buf, size_t(n));
	// the count sits at bit 378 (byte 47, bits 2..7 of the byte's high end first)
	bad[47] = uint8_t((bad[47] & 0xc0) | 0x3f);
	send(dt::GnssFix2, 42, bad, size_t(n));
	send(dt::GnssAuxiliary, 42, buf, 3);
	EXPECT_EQ(bridge.bad_transfers(), 3u);
	// Decoding fails before handle_fix() is reached, so a node that sends only bad transfers takes
	// up no channel.
	EXPECT_EQ(bridge.get_num_redundant_channels(), 0u);
	vIDI::Subscription sub{ORB_ID(sensor_gps), 0};
	EXPECT_FALSE(sub.advertised());
}

TEST_F(GnssBridgeTest, CorrectionsGoOutAsRtcmPiecesEightPerCycle)
{
	const int32_t one = 1;
	// Has to come before init(), which decides there whether corrections are sent as RTCMStream.
	ASSERT_EQ(param_set(param_find("UAVCAN_PUB_RTCM"), &one), 0);
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	vIDI::PublicationMulti<gps_inject_data_s> inject{ORB_ID(gps_inject_data)};
	gps_inject_data_s d{};
	d.len = 300;

	for (int i = 0; i < 300; i++) {
		d.data[i] = uint8_t(i);
	}

	// Without a current timestamp the search for a source would discard the message as older than
	// 5 s.
	d.timestamp = hrt_absolute_time();
	inject.publish(d);
	bridge.update();
	std::vector<std::vector<uint8_t>> pieces = rtcm_sent();
	// 300 bytes split into 128, 128 and 44, each with the protocol byte in front: 129, 129 and 45.
	ASSERT_EQ(pieces.size(), 3u);
	EXPECT_EQ(pieces[0].size(), 129u);
	EXPECT_EQ(pieces[1].size(), 129u);
	EXPECT_EQ(pieces[2].size(), 45u);
	EXPECT_EQ(pieces[0][0], GnssRtcmStream::ProtocolRtcm3);
	// Index 0 is the protocol byte, so index 1 of the second piece is data byte 128. In the third,
	// index 44 is byte 256 + 43 = 299, stored as 43.
	EXPECT_EQ(pieces[1][1], 128);
	EXPECT_EQ(pieces[2][44], uint8_t(299));

	// a full queue of eight goes out in one cycle, nothing is left for the next
	driver.ifaces[0].sent.clear();
	// Short enough for one piece per message, so the pieces counted below equal the messages sent.
	d.len = 10;

	for (int i = 0; i < 8; i++) {
		d.data[0] = uint8_t(i);
		d.timestamp = hrt_absolute_time();
		inject.publish(d);
	}

	bridge.update();
	EXPECT_EQ(rtcm_sent().size(), 8u);
	driver.ifaces[0].sent.clear();
	bridge.update();
	EXPECT_EQ(rtcm_sent().size(), 0u);
}

TEST_F(GnssBridgeTest, FixUntilTheNodeSendsFix2)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	GnssFix m;
	m.gnss_timestamp_usec = 1780315200000000ull;
	m.gnss_time_standard = 3;   // GPS
	// UTC is GPS time plus 9 - 18 s here, hence the 9 s subtracted in the expectation below.
	m.num_leap_seconds = 18;
	m.latitude_deg_1e8 = 4700000000ll;
	m.ned_velocity[0] = 3.f;
	m.ned_velocity[1] = 4.f;
	m.status = 3;
	m.position_covariance_len = 3;
	m.position_covariance[0] = 1.f;
	m.position_covariance[1] = 4.f;
	m.position_covariance[2] = 9.f;
	// the full velocity matrix: var_n 0.25, var_e 0.5, cov_ne 0.1
	m.velocity_covariance_len = 9;
	// Row-major and symmetric; the 0.1 at index 1 is the north-east covariance.
	const float v[9] = {0.25f, 0.1f, 0.f, 0.1f, 0.5f, 0.f, 0.f, 0.f, 0.75f};
	memcpy(m.velocity_covariance, v, sizeof(v));
	uint8_t buf[80];
	send(dt::GnssFix, 42, buf, size_t(encode(m, buf, sizeof(buf))));
	vIDI::Subscription sub{ORB_ID(sensor_gps), 0};
	sensor_gps_s r{};
	// update() succeeds only for a record not yet read, so each call in this test also shows that
	// the message before it was published.
	ASSERT_TRUE(sub.update(&r));
	EXPECT_DOUBLE_EQ(r.latitude_deg, 47.0);
	EXPECT_EQ(r.fix_type, 3);
	EXPECT_FLOAT_EQ(r.eph, 2.f);
	EXPECT_FLOAT_EQ(r.epv, 3.f);
	EXPECT_FLOAT_EQ(r.s_variance_m_s, 0.75f);
	// The covariance term lowers the result: (4.5 + 4 - 2.4) / 625 = 0.00976.
	EXPECT_NEAR(r.c_variance_rad, (0.5f * 9.f + 0.25f * 16.f - 2.f * 12.f * 0.1f) / 625.f, 1e-6f);   // 0.1 as float16
	EXPECT_EQ(r.time_utc_usec, 1780315200000000ull - 9000000ull);
	EXPECT_TRUE(isnan(r.heading));
	EXPECT_EQ(r.jamming_indicator, -1);
	// an empty covariance is no covariance
	m.position_covariance_len = 0;
	send(dt::GnssFix, 42, buf, size_t(encode(m, buf, sizeof(buf))));
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.eph, -1.f);
	EXPECT_FLOAT_EQ(r.epv, -1.f);

	// from the first Fix2 on, that node's Fix is ignored; another node's Fix still counts
	send_fix(42, fix());
	ASSERT_TRUE(sub.update(&r));
	EXPECT_DOUBLE_EQ(r.latitude_deg, 47.36412345);
	send(dt::GnssFix, 42, buf, size_t(encode(m, buf, sizeof(buf))));
	EXPECT_FALSE(sub.updated());
	send(dt::GnssFix, 43, buf, size_t(encode(m, buf, sizeof(buf))));
	// The mark belongs to a channel: node 43 has none yet, so its Fix is accepted and opens
	// instance 1.
	vIDI::Subscription sub1{ORB_ID(sensor_gps), 1};
	EXPECT_TRUE(sub1.advertised());
}

TEST_F(GnssBridgeTest, RelativeHeadingGoesIntoTheNextFixOnly)
{
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	GnssRelPosHeading h;
	h.reported_heading_acc_available = true;
	h.reported_heading_deg = 90.f;
	h.reported_heading_acc_deg = 2.f;
	uint8_t buf[24];
	send(dt::RelPosHeading, 42, buf, size_t(encodeMessage(h, buf, sizeof(buf))));
	GnssFix2 m = fix();
	// The fix carries extended data with a heading of its own, so the test can tell which of the
	// two headings was used.
	m.has_ecef = true;
	m.ecef_velocity_xyz[0] = 1.5f;
	m.ecef_position_xyz_mm[0] = 88;
	send_fix(42, m);
	vIDI::Subscription sub{ORB_ID(sensor_gps), 0};
	sensor_gps_s r{};
	ASSERT_TRUE(sub.update(&r));
	EXPECT_NEAR(r.heading, M_PI_2, 1e-6);
	EXPECT_TRUE(isnan(r.heading_offset));
	EXPECT_NEAR(r.heading_accuracy, 2.f * M_PI / 180.f, 1e-6);
	EXPECT_EQ(r.noise_per_ms, -1);   // the extended data give way to the pending heading
	// The identical fix again: the pending heading was taken by the first one, so the extended
	// data apply now.
	send_fix(42, m);
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.heading, 1.5f);
	EXPECT_EQ(r.noise_per_ms, 88);
	// without its accuracy the heading is not taken
	h.reported_heading_acc_available = false;
	// The heading value is stored all the same, but it is not marked valid, so the fix keeps its
	// own 1.5.
	send(dt::RelPosHeading, 42, buf, size_t(encodeMessage(h, buf, sizeof(buf))));
	send_fix(42, m);
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.heading, 1.5f);
}

TEST_F(GnssBridgeTest, MovingBaselineDataInAsGpsDumpAndCorrectionsOut)
{
	const int32_t one = 1;
	ASSERT_EQ(param_set(param_find("UAVCAN_SUB_MBD"), &one), 0);
	ASSERT_EQ(param_set(param_find("UAVCAN_PUB_MBD"), &one), 0);
	UavcanGnssBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	uint8_t data[200];

	for (int i = 0; i < 200; i++) {
		data[i] = uint8_t(i);
	}

	vIDI::Subscription dump_sub{ORB_ID(gps_dump)};
	send(dt::MovingBaselineData, 50, data, sizeof(data));
	// 200 bytes in slices of at most 79. They are all published during one send() and read back
	// one at a time, so the topic's queue has to hold at least three.
	const unsigned sizes[] = {79, 79, 42};
	unsigned off = 0;

	for (unsigned expected : sizes) {
		gps_dump_s d{};
		ASSERT_TRUE(dump_sub.update(&d));
		EXPECT_EQ(d.len, expected);
		// Each byte holds its own index, so the slices must start with 0, 79 and 158; a gap or an
		// overlap would show here.
		EXPECT_EQ(d.data[0], uint8_t(off));
		EXPECT_EQ(d.instance, 0);
		EXPECT_EQ(d.device_id, 3u | (50u << 8) | (133u << 16));
		off += expected;
	}

	EXPECT_FALSE(dump_sub.updated());

	// a 300-byte correction is one MovingBaselineData piece
	vIDI::PublicationMulti<gps_inject_data_s> inject{ORB_ID(gps_inject_data)};
	gps_inject_data_s d{};
	d.len = 300;
	// A marker in the last byte shows that the message went out to its very end.
	// MovingBaselineData has no protocol byte, so the marker keeps index 299 and the size stays
	// 300.
	d.data[299] = 0x5a;
	d.timestamp = hrt_absolute_time();
	inject.publish(d);
	bridge.update();
	const std::vector<std::vector<uint8_t>> pieces = rtcm_sent(dt::MovingBaselineData);
	ASSERT_EQ(pieces.size(), 1u);
	ASSERT_EQ(pieces[0].size(), 300u);
	EXPECT_EQ(pieces[0][299], 0x5a);
	EXPECT_TRUE(rtcm_sent().empty());   // UAVCAN_PUB_RTCM is off
}

} // namespace
