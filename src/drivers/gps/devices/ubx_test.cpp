// The UBX decoder and configuration against a fake receiver that acknowledges every message.

#include "ubx.h"
#include "ubx_fake_receiver.h"

#include <vidi/topics/sensor_gnss_relative.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace
{
std::vector<uint8_t> navPvt(size_t len, uint8_t fix_type, uint8_t flags, uint8_t valid, int32_t lat, int32_t lon)
{
	std::vector<uint8_t> p(92, 0);
	const uint16_t year = 2026;
	memcpy(&p[4], &year, 2);
	p[6] = 6;
	p[7] = 1;
	p[8] = 12;
	p[11] = valid;
	p[20] = fix_type;
	p[21] = flags;
	p[23] = 12;
	memcpy(&p[24], &lon, 4);
	memcpy(&p[28], &lat, 4);
	const int32_t hmsl = 488000;
	memcpy(&p[36], &hmsl, 4);
	const uint32_t hacc = 1500;
	memcpy(&p[40], &hacc, 4);
	const int32_t veln = 1234;
	memcpy(&p[48], &veln, 4);
	p.resize(len);
	return frame(0x01, 0x07, p);
}

class UbxTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		driver = new GPSDriverUBX(GPSHelper::Interface::UART, &FakeReceiver::callback, &fake, &gps, nullptr, {});
		unsigned baud = 115200;
		GPSHelper::GPSConfig config{};
		ASSERT_EQ(driver->configure(baud, config), 0);
		ASSERT_EQ(driver->board(), GPSDriverUBX::Board::u_blox9);
		fake.sent.clear();
	}

	void TearDown() override { delete driver; }

	int feed(const std::vector<uint8_t> &bytes)
	{
		int handled = 0;

		for (uint8_t b : bytes) {
			const int r = driver->parseChar(b);
			handled |= r > 0 ? r : 0;
		}

		return handled;
	}

	FakeReceiver fake;
	sensor_gps_s gps{};
	GPSDriverUBX *driver{nullptr};
};
} // namespace

TEST(UbxChecksum, KnownFrames)
{
	const struct {
		std::vector<uint8_t> body;   // class, id, length, payload
		uint8_t ck_a, ck_b;
	} cases[] = {
		{{0x0A, 0x04, 0x00, 0x00}, 0x0E, 0x34},               // MON-VER poll
		{{0x01, 0x07, 0x00, 0x00}, 0x08, 0x19},               // NAV-PVT poll
		{{0x05, 0x01, 0x02, 0x00, 0x06, 0x00}, 0x0E, 0x37},   // ACK-ACK of CFG-PRT
		{{0x06, 0x04, 0x04, 0x00, 0xFF, 0xFF, 0x01, 0x00}, 0x0D, 0x5F}, // CFG-RST cold
	};

	for (const auto &c : cases) {
		uint8_t a = 0, b = 0;
		ubx::checksum(c.body.data(), c.body.size(), a, b);
		EXPECT_EQ(a, c.ck_a);
		EXPECT_EQ(b, c.ck_b);
	}
}

TEST_F(UbxTest, ConfigurationSelectsNavPvtOnUart1AndUsb)
{
	// configure again and look at what went out
	unsigned baud = 115200;
	ASSERT_EQ(driver->configure(baud, {}), 0);
	bool pvt_uart1 = false;
	bool pvt_usb = false;

	for (const auto &f : fake.sent) {
		if (f[2] != 0x06 || f[3] != 0x8A) { continue; }

		for (size_t i = 10; i + 5 <= f.size() - 2;) {
			uint32_t key;
			memcpy(&key, &f[i], 4);
			const unsigned size_code = (key >> 28) & 7;
			const size_t vlen = size_code == 3 ? 2 : size_code == 4 ? 4 : 1;
			pvt_uart1 |= key == 0x20910007 && f[i + 4] == 1;
			pvt_usb |= key == 0x20910009 && f[i + 4] == 1;
			i += 4 + vlen;
		}
	}

	EXPECT_TRUE(pvt_uart1);
	EXPECT_TRUE(pvt_usb);
}

TEST_F(UbxTest, NavPvtLengths)
{
	const struct {
		size_t len;
		bool accepted;
	} cases[] = {{92, true}, {84, true}, {0, false}, {83, false}, {91, false}, {93, false}, {100, false}};

	for (const auto &c : cases) {
		gps = {};
		EXPECT_EQ(feed(navPvt(c.len, 3, 0x01, 0x07, 473977420, 85455940)) != 0, c.accepted) << c.len;

		if (c.accepted) {
			EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-7);
			EXPECT_NEAR(gps.longitude_deg, 8.545594, 1e-7);
			EXPECT_NEAR(gps.altitude_msl_m, 488.0, 1e-9);
			EXPECT_FLOAT_EQ(gps.eph, 1.5f);
			EXPECT_FLOAT_EQ(gps.vel_n_m_s, 1.234f);
			EXPECT_EQ(gps.fix_type, 3);

		} else {
			EXPECT_EQ(gps.latitude_deg, 0.0);
		}
	}
}

// Every field of NAV-PVT and NAV-DOP lands in its own sensor_gps field with its unit and sign: each
// field carries a value of its own, negative where the field is signed.
TEST_F(UbxTest, NavPvtAndNavDopFieldsWithTheirUnitsAndSigns)
{
	std::vector<uint8_t> p(92, 0);
	auto put = [&p](size_t at, auto v) { memcpy(&p[at], &v, sizeof(v)); };
	put(0, uint32_t(123456789));      // iTOW
	put(4, uint16_t(2026));
	p[6] = 6;                         // 2026-06-01 12:34:56
	p[7] = 1;
	p[8] = 12;
	p[9] = 34;
	p[10] = 56;
	p[11] = 0x07;
	put(12, uint32_t(40));            // tAcc
	put(16, int32_t(987654));         // nano
	p[20] = 3;
	p[21] = 0x01;
	p[23] = 17;                       // numSV
	put(24, int32_t(-1234567891));    // lon
	put(28, int32_t(-456789012));     // lat
	put(32, int32_t(-12345));         // height above the ellipsoid, mm
	put(36, int32_t(-34567));         // hMSL, mm
	put(40, uint32_t(2345));          // hAcc
	put(44, uint32_t(3456));          // vAcc
	put(48, int32_t(-1111));          // velN, mm/s
	put(52, int32_t(2222));           // velE
	put(56, int32_t(-3333));          // velD
	put(60, int32_t(2468));           // gSpeed
	put(64, int32_t(-4500000));       // headMot, 1e-5 deg
	put(68, uint32_t(456));           // sAcc
	put(72, uint32_t(1500000));       // headAcc, 1e-5 deg
	put(76, uint16_t(99));            // pDOP (not read)

	ASSERT_EQ(feed(frame(0x01, 0x07, p)), 1);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_TRUE(gps.vel_ned_valid);
	EXPECT_EQ(gps.satellites_used, 17);
	EXPECT_NEAR(gps.longitude_deg, -123.4567891, 1e-9);
	EXPECT_NEAR(gps.latitude_deg, -45.6789012, 1e-9);
	EXPECT_NEAR(gps.altitude_ellipsoid_m, -12.345, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, -34.567, 1e-9);
	EXPECT_FLOAT_EQ(gps.eph, 2.345f);
	EXPECT_FLOAT_EQ(gps.epv, 3.456f);
	EXPECT_FLOAT_EQ(gps.vel_n_m_s, -1.111f);
	EXPECT_FLOAT_EQ(gps.vel_e_m_s, 2.222f);
	EXPECT_FLOAT_EQ(gps.vel_d_m_s, -3.333f);
	EXPECT_FLOAT_EQ(gps.vel_m_s, 2.468f);
	EXPECT_NEAR(gps.cog_rad, -0.78539816, 1e-6);        // -45 deg
	EXPECT_FLOAT_EQ(gps.s_variance_m_s, 0.456f);
	EXPECT_NEAR(gps.c_variance_rad, 0.26179939, 1e-6);  // 15 deg
	ASSERT_EQ(fake.clocks.size(), 1u);
	EXPECT_EQ(fake.clocks[0].tv_sec, 1780317296);       // 2026-06-01 12:34:56 UTC
	EXPECT_EQ(gps.time_utc_usec, 1780317296000987ull);   // whole microseconds of nano

	// NAV-DOP: gDOP, pDOP, tDOP, vDOP, hDOP, nDOP, eDOP after iTOW, each in 0.01
	std::vector<uint8_t> dop(18, 0);
	const uint16_t dops[7] = {111, 222, 333, 456, 789, 999, 888};
	memcpy(&dop[4], dops, sizeof(dops));
	EXPECT_EQ(feed(frame(0x01, 0x04, dop)), 1);
	EXPECT_FLOAT_EQ(gps.vdop, 4.56f);
	EXPECT_FLOAT_EQ(gps.hdop, 7.89f);
	EXPECT_NEAR(gps.latitude_deg, -45.6789012, 1e-9);   // the position stays
}

// NAV-HPPOSLLH (only for an RTK fixed solution, and only with its flags byte 0), NAV-STATUS, MON-HW in
// both layouts, MON-RF and RXM-RTCM, field by field with their units and signs.
TEST_F(UbxTest, HighPrecisionPositionStatusAndMonitorFields)
{
	auto put = [](std::vector<uint8_t> &p, size_t at, auto v) { memcpy(&p[at], &v, sizeof(v)); };
	std::vector<uint8_t> hp(36, 0);
	put(hp, 8, int32_t(-1234567891));    // lon, 1e-7 deg
	put(hp, 12, int32_t(456789012));     // lat
	put(hp, 16, int32_t(-12345));        // height, mm
	put(hp, 20, int32_t(34567));         // hMSL, mm
	hp[24] = uint8_t(int8_t(-45));       // lonHp, 1e-9 deg
	hp[25] = uint8_t(int8_t(67));        // latHp
	hp[26] = uint8_t(int8_t(-8));        // heightHp, 0.1 mm
	hp[27] = uint8_t(int8_t(9));         // hMSLHp
	put(hp, 28, uint32_t(123));          // hAcc, 0.1 mm
	put(hp, 32, uint32_t(456));          // vAcc

	feed(navPvt(92, 3, 0x01, 0x07, 100, 200));   // a 3D fix: no high-precision position
	EXPECT_EQ(feed(frame(0x01, 0x14, hp)), 0);
	EXPECT_NEAR(gps.latitude_deg, 1e-5, 1e-12);
	feed(navPvt(92, 3, 0x83, 0x07, 100, 200));   // RTK fixed
	hp[3] = 1;                                    // invalid flags
	EXPECT_EQ(feed(frame(0x01, 0x14, hp)), 0);
	hp[3] = 0;
	EXPECT_EQ(feed(frame(0x01, 0x14, hp)), 1);
	EXPECT_NEAR(gps.longitude_deg, -123.4567891 - 45e-9, 1e-11);
	EXPECT_NEAR(gps.latitude_deg, 45.6789012 + 67e-9, 1e-11);
	EXPECT_NEAR(gps.altitude_ellipsoid_m, -12.345 - 0.0008, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, 34.567 + 0.0009, 1e-9);
	EXPECT_FLOAT_EQ(gps.eph, 0.0123f);
	EXPECT_FLOAT_EQ(gps.epv, 0.0456f);

	std::vector<uint8_t> status(16, 0);
	status[7] = 0xF7;                              // spoofDetState (bits 3-4) 2, every other bit set
	EXPECT_EQ(feed(frame(0x01, 0x03, status)), 1);
	EXPECT_EQ(gps.spoofing_state, 2);

	for (size_t len : {60u, 68u}) {
		std::vector<uint8_t> hw(len, 0xEE);
		put(hw, 16, uint16_t(321));                // noisePerMS
		put(hw, 18, uint16_t(4567));               // agcCnt
		hw[len == 60 ? 45 : 53] = 77;              // jamInd
		EXPECT_EQ(feed(frame(0x0A, 0x09, hw)), 1) << len;
		EXPECT_EQ(gps.noise_per_ms, 321) << len;
		EXPECT_EQ(gps.automatic_gain_control, 4567) << len;
		EXPECT_EQ(gps.jamming_indicator, 77) << len;
	}

	std::vector<uint8_t> rf(4 + 24, 0);
	rf[1] = 1;
	rf[4 + 1] = 3;                                 // flags: jammingState
	put(rf, 4 + 12, uint16_t(654));                // noisePerMS
	rf[4 + 16] = 88;                               // jamInd
	EXPECT_EQ(feed(frame(0x0A, 0x38, rf)), 1);
	EXPECT_EQ(gps.jamming_state, 3);
	EXPECT_EQ(gps.noise_per_ms, 654);
	EXPECT_EQ(gps.jamming_indicator, 88);

	std::vector<uint8_t> rtcm(8, 0);
	rtcm[1] = 0x05;                                // crcFailed 1, msgUsed 2
	EXPECT_EQ(feed(frame(0x02, 0x32, rtcm)), 1);
	EXPECT_TRUE(gps.rtcm_crc_failed);
	EXPECT_EQ(gps.rtcm_msg_used, 2);
}

TEST_F(UbxTest, FixTypeFromFlags)
{
	const struct {
		uint8_t fix_type, flags, expected;
	} cases[] = {
		{3, 0x00, 0},        // no gnssFixOK
		{3, 0x01, 3},
		{2, 0x01, 2},
		{3, 0x03, 4},        // diffSoln
		{3, 0x43, 5},        // carrier float
		{3, 0x83, 6},        // carrier fixed: position waits for the high-precision message
	};

	for (const auto &c : cases) {
		gps = {};
		feed(navPvt(92, c.fix_type, c.flags, 0x07, 100, 200));
		EXPECT_EQ(gps.fix_type, c.expected);
		EXPECT_EQ(gps.latitude_deg != 0.0, c.expected <= 5);
	}
}

TEST_F(UbxTest, ClockOnlyFromResolvedTimeOfAFix)
{
	feed(navPvt(92, 3, 0x00, 0x07, 1, 1));   // resolved time, no fix
	feed(navPvt(92, 3, 0x01, 0x03, 1, 1));   // fix, time not fully resolved
	EXPECT_TRUE(fake.clocks.empty());
	EXPECT_EQ(gps.time_utc_usec, 0u);
	feed(navPvt(92, 3, 0x01, 0x07, 1, 1));
	ASSERT_EQ(fake.clocks.size(), 1u);
	EXPECT_EQ(fake.clocks[0].tv_sec, 1780315200);   // 2026-06-01 12:00:00 UTC
	EXPECT_EQ(gps.time_utc_usec, 1780315200000000ull);
}

TEST_F(UbxTest, BadInputNeverDecodes)
{
	auto good = navPvt(92, 3, 0x01, 0x07, 473977420, 85455940);

	// a wrong checksum is dropped and counted
	auto bad = good;
	bad[bad.size() - 1] = uint8_t(bad[bad.size() - 1] ^ 0x01);
	EXPECT_EQ(feed(bad), 0);
	EXPECT_EQ(driver->checksumErrors(), 1u);

	// truncated frames followed by garbage
	for (size_t cut = 1; cut < good.size(); cut += 7) {
		EXPECT_EQ(feed(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), 0);
		driver->decodeInit();
	}

	std::mt19937 random(17);
	std::vector<uint8_t> junk(200000);

	for (auto &b : junk) { b = uint8_t(random()); }

	feed(junk);
	EXPECT_EQ(gps.latitude_deg, 0.0);
	EXPECT_EQ(gps.fix_type, 0);

	// and a good frame still decodes afterwards
	driver->decodeInit();
	EXPECT_EQ(feed(good), 1);
	EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-7);
}

TEST_F(UbxTest, UnwantedMessageIsSwitchedOffOncePerSecond)
{
	std::vector<uint8_t> velned(36, 0);
	feed(frame(0x01, 0x12, velned));
	feed(frame(0x01, 0x12, velned));
	// protocol 27 or later: NAV-VELNED is not one of the messages switched off by key
	EXPECT_TRUE(fake.sent.empty());
	std::vector<uint8_t> rawx(16, 0);
	feed(frame(0x02, 0x15, rawx));
	ASSERT_EQ(fake.sent.size(), 1u);
	EXPECT_EQ(fake.sent[0][3], 0x8A);
}

namespace
{
template<typename T>
void put(std::vector<uint8_t> &p, size_t off, T v) { memcpy(&p[off], &v, sizeof(T)); }

// NAV-RELPOSNED of a baseline (cm) north and east with the given heading and flags.
std::vector<uint8_t> relPosNed(int32_t n_cm, int32_t e_cm, int8_t n_hp, int32_t heading_1e5, uint32_t flags)
{
	std::vector<uint8_t> p(64, 0);
	put<uint16_t>(p, 2, 7);
	put<uint32_t>(p, 4, 123456);
	put<int32_t>(p, 8, n_cm);
	put<int32_t>(p, 12, e_cm);
	put<int32_t>(p, 16, -3);
	const double length = std::sqrt(double(n_cm) * n_cm + double(e_cm) * e_cm);
	put<int32_t>(p, 20, int32_t(length));
	put<int32_t>(p, 24, heading_1e5);
	p[32] = uint8_t(n_hp);
	put<uint32_t>(p, 36, 150);   // 15 mm
	put<uint32_t>(p, 52, 50000); // 0.5 deg
	put<uint32_t>(p, 60, flags);
	return frame(0x01, 0x3C, p);
}

std::vector<uint8_t> rtcmFrame(size_t payload, uint8_t seed)
{
	std::vector<uint8_t> f(payload + 6, 0);
	f[0] = 0xD3;
	f[1] = uint8_t(payload >> 8);
	f[2] = uint8_t(payload);

	for (size_t i = 0; i < payload; ++i) { f[3 + i] = uint8_t(seed + i * 31); }

	const uint32_t crc = gnss::rtcm3_crc24q(f.data(), payload + 3);
	f[payload + 3] = uint8_t(crc >> 16);
	f[payload + 4] = uint8_t(crc >> 8);
	f[payload + 5] = uint8_t(crc);
	return f;
}
} // namespace

TEST_F(UbxTest, RelPosNedHeadingAndRelativePosition)
{
	// flags: gnssFixOK, relPosValid, carrier fixed, heading valid
	const uint32_t good = 1u | 1u << 2 | 1u << 4 | 1u << 8;

	struct Case {
		const char *what;
		int32_t n_cm, e_cm;
		uint32_t flags;
		bool heading_valid;
		float heading;
	};

	const Case cases[] = {
		{"1 m baseline, fixed", 0, 100, good, true, float(M_PI / 2)},
		{"heading 270 deg wraps to -90", 0, -100, good, true, -float(M_PI / 2)},
		{"12 m baseline", 0, 1200, good, false, NAN},
		{"carrier float", 0, 100, (good & ~(1u << 4)) | 1u << 3, false, NAN},
		{"heading not valid", 0, 100, good & ~(1u << 8), false, NAN},
	};

	for (const Case &c : cases) {
		fake.relative.clear();
		const int32_t heading = c.e_cm >= 0 ? 9000000 : 27000000;
		EXPECT_EQ(feed(relPosNed(c.n_cm, c.e_cm, 40, heading, c.flags)), 1) << c.what;
		ASSERT_EQ(fake.relative.size(), 1u) << c.what;
		EXPECT_EQ(fake.relative_sizes.back(), 80) << c.what;
		const sensor_gnss_relative_s &r = fake.relative[0];
		EXPECT_EQ(r.heading_valid, c.heading_valid) << c.what;

		if (c.heading_valid) {
			EXPECT_NEAR(gps.heading, c.heading, 1e-5f) << c.what;
			EXPECT_NEAR(r.heading, c.heading, 1e-5f) << c.what;
			EXPECT_NEAR(gps.heading_accuracy, 0.5f * float(M_PI) / 180.f, 1e-6f) << c.what;

		} else {
			EXPECT_TRUE(std::isnan(gps.heading)) << c.what;
			EXPECT_TRUE(std::isnan(r.heading)) << c.what;
		}

		// the relative position is published either way
		EXPECT_NEAR(r.position[0], (c.n_cm + 0.4f) * 0.01f, 1e-5f) << c.what;
		EXPECT_NEAR(r.position[1], c.e_cm * 0.01f, 1e-5f) << c.what;
		EXPECT_NEAR(r.position[2], -0.03f, 1e-6f) << c.what;
		EXPECT_NEAR(r.position_accuracy[0], 0.015f, 1e-6f) << c.what;
		EXPECT_EQ(r.reference_station_id, 7) << c.what;
		EXPECT_EQ(r.time_utc_usec, 123456000u) << c.what;
		EXPECT_TRUE(r.gnss_fix_ok && r.relative_position_valid) << c.what;
		EXPECT_EQ(r.carrier_solution_fixed, (c.flags & (1u << 4)) != 0) << c.what;
	}
}

TEST_F(UbxTest, HeadingOffsetIsSubtracted)
{
	GPSDriverUBX::Settings settings{};
	settings.heading_offset = float(M_PI / 2);
	GPSDriverUBX offset_driver(GPSHelper::Interface::UART, &FakeReceiver::callback, &fake, &gps, nullptr, settings);
	unsigned baud = 115200;
	ASSERT_EQ(offset_driver.configure(baud, {}), 0);
	const auto f = relPosNed(100, 0, 0, 0, 1u | 1u << 2 | 1u << 4 | 1u << 8);   // heading 0 (north)

	for (uint8_t b : f) { offset_driver.parseChar(b); }

	EXPECT_NEAR(gps.heading, -float(M_PI / 2), 1e-5f);
}

TEST_F(UbxTest, ReceiverRtcmOutputIsForwardedBetweenUbxFrames)
{
	// without RTCM output configured, RTCM bytes are just noise to the UBX decoder
	EXPECT_FALSE(driver->forwardsRTCM());
	feed(rtcmFrame(20, 1));
	EXPECT_TRUE(fake.rtcm.empty());

	unsigned baud = 115200;
	GPSHelper::GPSConfig config{};
	config.output_mode = GPSHelper::OutputMode::GPSAndRTCM;
	ASSERT_EQ(driver->configure(baud, config), 0);
	ASSERT_TRUE(driver->forwardsRTCM());

	const auto small = rtcmFrame(19, 2), big = rtcmFrame(700, 3);
	auto corrupt = rtcmFrame(40, 4);
	corrupt[10] ^= 1;
	std::vector<uint8_t> stream = navPvt(92, 3, 0x01, 0x07, 473977420, 85455940);
	stream.insert(stream.end(), small.begin(), small.end());
	stream.insert(stream.end(), corrupt.begin(), corrupt.end());
	const auto dop = frame(0x01, 0x04, std::vector<uint8_t>(18, 0));
	stream.insert(stream.end(), dop.begin(), dop.end());
	stream.insert(stream.end(), big.begin(), big.end());
	const auto pvt = navPvt(92, 3, 0x01, 0x07, 473977430, 85455950);
	stream.insert(stream.end(), pvt.begin(), pvt.end());

	EXPECT_EQ(feed(stream), 1);
	ASSERT_EQ(fake.rtcm.size(), 2u);
	EXPECT_EQ(fake.rtcm[0], small);
	EXPECT_EQ(fake.rtcm[1], big);
	EXPECT_NEAR(gps.latitude_deg, 47.397743, 1e-7);
}

TEST_F(UbxTest, SurveyInStatusFromNavSvin)
{
	// a mean position on the equator at the prime meridian, 100 m up
	std::vector<uint8_t> p(40, 0);
	put<uint32_t>(p, 8, 65);
	put<int32_t>(p, 12, 637823700);   // cm
	p[24] = uint8_t(int8_t(50));      // + 0.5 mm
	put<uint32_t>(p, 28, 12345);      // 1234.5 mm
	p[36] = 0;
	p[37] = 1;
	EXPECT_EQ(feed(frame(0x01, 0x3B, p)), 1);
	ASSERT_EQ(fake.survey.size(), 1u);
	const SurveyInStatus &s = fake.survey[0];
	EXPECT_NEAR(s.latitude, 0.0, 1e-9);
	EXPECT_NEAR(s.longitude, 0.0, 1e-9);
	EXPECT_NEAR(s.altitude, 100.005f, 1e-3f);
	EXPECT_EQ(s.mean_accuracy, 1234u);
	EXPECT_EQ(s.duration, 65u);
	EXPECT_EQ(s.flags, 2);
}
