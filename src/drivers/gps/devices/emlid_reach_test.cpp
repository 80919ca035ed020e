// The ERB decoder: an epoch from a position and a velocity of the same GPS time with a valid fix,
// the fix types, DOPs and units, and frames among noise, cut, overlong or with a bad checksum.

#include "emlid_reach.h"
#include "nmea_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
struct Payload {
	std::vector<uint8_t> bytes;

	template<typename T>
	Payload &add(T v)
	{
		const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
		bytes.insert(bytes.end(), p, p + sizeof(T));
		return *this;
	}
};

// 'E', 'R', id, length (LE), payload, then the Fletcher sum over id, length and payload.
std::vector<uint8_t> frame(uint8_t id, const Payload &payload)
{
	std::vector<uint8_t> f{'E', 'R', id, uint8_t(payload.bytes.size()), uint8_t(payload.bytes.size() >> 8)};
	f.insert(f.end(), payload.bytes.begin(), payload.bytes.end());
	uint8_t a, b;
	fletcher8(f, 2, a, b);
	f.push_back(a);
	f.push_back(b);
	return f;
}

std::vector<uint8_t> status(uint32_t tow, uint8_t fix_type, uint8_t fix_status, uint8_t satellites)
{
	return frame(3, Payload().add(tow).add(uint16_t(2420)).add(fix_type).add(fix_status).add(satellites));
}

std::vector<uint8_t> position(uint32_t tow)
{
	return frame(2, Payload().add(tow).add(8.545594).add(47.397742).add(535.4).add(488.0).add(uint32_t(1200)).add(uint32_t(1800)));
}

std::vector<uint8_t> velocity(uint32_t tow)
{
	return frame(5, Payload().add(tow).add(int32_t(100)).add(int32_t(-200)).add(int32_t(30)).add(uint32_t(224))
		     .add(int32_t(29656505)).add(uint32_t(15)));
}

std::vector<uint8_t> dop(uint32_t tow)
{
	return frame(4, Payload().add(tow).add(uint16_t(160)).add(uint16_t(150)).add(uint16_t(120)).add(uint16_t(90)));
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

using ErbTest = DriverTest<GPSDriverEmlidReach>;
} // namespace

TEST_F(ErbTest, PositionAndVelocityOfOneTimeMakeAnEpoch)
{
	EXPECT_EQ(feed(status(1000, 1, 1, 12) + dop(1000) + position(1000)), 0);
	EXPECT_EQ(feed(velocity(1000)), 1);
	EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-12);
	EXPECT_NEAR(gps.longitude_deg, 8.545594, 1e-12);
	EXPECT_NEAR(gps.altitude_msl_m, 488.0, 1e-12);
	EXPECT_NEAR(gps.altitude_ellipsoid_m, 535.4, 1e-12);
	EXPECT_NEAR(gps.eph, 1.2f, 1e-6f);
	EXPECT_NEAR(gps.epv, 1.8f, 1e-6f);
	EXPECT_NEAR(gps.hdop, 0.9f, 1e-6f);
	EXPECT_NEAR(gps.vdop, 1.2f, 1e-6f);
	EXPECT_EQ(gps.satellites_used, 12);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_NEAR(gps.vel_n_m_s, 1.f, 1e-6f);
	EXPECT_NEAR(gps.vel_e_m_s, -2.f, 1e-6f);
	EXPECT_NEAR(gps.vel_d_m_s, 0.3f, 1e-6f);
	EXPECT_NEAR(gps.vel_m_s, 2.24f, 1e-6f);
	EXPECT_NEAR(gps.cog_rad, float(296.56505 * M_PI / 180.0), 1e-5f);
	EXPECT_NEAR(gps.s_variance_m_s, 0.15f, 1e-6f);
	EXPECT_TRUE(gps.vel_ned_valid);

	// a position and a velocity of different times are no epoch; nor are they without a valid fix
	EXPECT_EQ(feed(position(1200) + velocity(1400)), 0);
	EXPECT_EQ(feed(status(1600, 1, 0, 12) + position(1600) + velocity(1600)), 0);
	EXPECT_EQ(feed(status(1800, 1, 1, 12) + position(1800) + velocity(1800)), 1);
}

TEST_F(ErbTest, FixTypes)
{
	const struct {
		uint8_t fix_type, satellites, expected;
	} cases[] = {{0, 12, 0}, {1, 4, 2}, {1, 5, 3}, {2, 12, 5}, {3, 12, 6}, {4, 12, 0}};

	uint32_t tow = 1000;

	for (const auto &c : cases) {
		tow += 200;
		feed(status(tow, c.fix_type, 1, c.satellites) + position(tow) + velocity(tow));
		EXPECT_EQ(gps.fix_type, c.expected) << int(c.fix_type) << " with " << int(c.satellites);
	}
}

TEST_F(ErbTest, NoiseCutOverlongAndBadFrames)
{
	const std::vector<uint8_t> epoch = status(1000, 1, 1, 12) + position(1000) + velocity(1000);
	std::vector<uint8_t> bad = position(1000);
	bad[20] ^= 0x01;
	const std::vector<uint8_t> full = position(900);
	const std::vector<uint8_t> cut(full.begin(), full.begin() + 30);
	Payload big;

	for (int i = 0; i < 60; ++i) { big.add(uint8_t(i)); }

	std::vector<uint8_t> noise;

	for (int i = 0; i < 200; ++i) { noise.push_back(uint8_t(i * 29 + 3)); }

	const std::vector<BadInput> cases = {
		{"noise", noise, 0}, {"a bad checksum", bad, 1}, {"an overlong frame", frame(2, big), 1},
		{"an unknown id", frame(9, Payload().add(uint32_t(1))), 1},
		// a cut frame takes the start of the next one as its own and fails its checksum there
		{"a cut frame", cut, 1},
	};

	expectResync(cases, epoch, 3);
}
