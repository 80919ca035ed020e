// SBF framing and block decoding: CRC, resync after noise, cut and overlong blocks, and the fields
// of the blocks the driver reads.

#include <gtest/gtest.h>

#include "blocks.h"
#include "decoder.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace septentrio::sbf;

// A block with the given body (after TOW and WNc), padded to a multiple of 4, with its CRC.
std::vector<uint8_t> block(uint16_t id, const std::vector<uint8_t> &body, uint32_t tow = 1000, uint16_t wnc = 2300)
{
	std::vector<uint8_t> b{0x24, 0x40, 0, 0, uint8_t(id), uint8_t(id >> 8), 0, 0};
	b.insert(b.end(), {uint8_t(tow), uint8_t(tow >> 8), uint8_t(tow >> 16), uint8_t(tow >> 24), uint8_t(wnc), uint8_t(wnc >> 8)});
	b.insert(b.end(), body.begin(), body.end());

	while (b.size() % 4 != 0) { b.push_back(0); }

	// The length counts the padding too. It must be in place before the CRC, which covers
	// everything from the ID on.
	b[6] = uint8_t(b.size());
	b[7] = uint8_t(b.size() >> 8);
	const uint16_t crc = crc16(b.data() + 4, b.size() - 4);
	b[2] = uint8_t(crc);
	b[3] = uint8_t(crc >> 8);
	return b;
}

// Offsets are those of the whole block, as in the apply functions; the 14 bytes of header, TOW and
// WNc are subtracted because b holds the body only. The body must already be large enough for the
// value.
template<typename T>
void put(std::vector<uint8_t> &b, size_t block_off, T v)
{
	std::memcpy(b.data() + block_off - 14, &v, sizeof(T));
}

struct Fed {
	std::vector<BlockID> complete;
	int rejected{0};
};

// Reads id() as soon as a block completes, because the following bytes overwrite the decoder's
// buffer and ID.
Fed feed(Decoder &d, const std::vector<uint8_t> &bytes)
{
	Fed f;

	for (uint8_t c : bytes) {
		const Decoder::Result r = d.addByte(c);

		if (r == Decoder::Result::Complete) { f.complete.push_back(d.id()); }

		if (r == Decoder::Result::Rejected) { ++f.rejected; }
	}

	return f;
}

TEST(Sbf, CrcIsXmodem)
{
	// binascii.crc_hqx(b"123456789", 0) in Python
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(crc16(check, sizeof(check)), 0x31C3);
}

// Each case puts damaged input in front of two good blocks and checks that the decoder finds its
// way back, with the right counter raised.
TEST(Sbf, ResyncsAfterBadInput)
{
	const std::vector<uint8_t> dop = block(4001, std::vector<uint8_t>(18, 0));
	// The block is 32 bytes long and its header still says so after the cut to 20. The decoder
	// therefore takes 12 bytes of the next block to fill it, fails the CRC and skips the remaining
	// 20 bytes.
	std::vector<uint8_t> cut(dop.begin(), dop.begin() + 20);
	std::vector<uint8_t> bad_crc = dop;
	bad_crc[20] ^= 0x55;
	std::vector<uint8_t> overlong = dop;
	overlong[6] = 0x00;
	overlong[7] = 0x08;   // 2048 bytes
	// All seven bytes end up discarded: 00, then 24 with the 13 after it, FF and 40, then the two
	// 24s. The last 24 is dropped only when the good block's own 24 follows it.
	const std::vector<uint8_t> noise{0x00, 0x24, 0x13, 0xFF, 0x40, 0x24, 0x24};

	struct Case {
		const char *name;
		std::vector<uint8_t> before;
		int rejected;
		uint32_t crc_errors, bad_lengths;
		int discarded;   // -1: not checked
	} cases[] = {
		{"noise", noise, 0, 0, 0, 7},
		// the next block's start ends a cut one, which then fails its CRC
		{"cut", cut, 1, 1, 0, -1},
		{"bad crc", bad_crc, 1, 1, 0, 0},
		{"overlong", overlong, 1, 0, 1, -1},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Decoder d;
		std::vector<uint8_t> stream = c.before;
		stream.insert(stream.end(), dop.begin(), dop.end());
		stream.insert(stream.end(), dop.begin(), dop.end());
		const Fed f = feed(d, stream);
		EXPECT_EQ(f.rejected, c.rejected);
		EXPECT_EQ(d.stats().crc_errors, c.crc_errors);
		EXPECT_EQ(d.stats().bad_lengths, c.bad_lengths);

		if (c.discarded >= 0) {
			EXPECT_EQ(d.stats().discarded, uint32_t(c.discarded));
		}

		// a cut block swallows the start of the next one; the one after always comes through
		ASSERT_GE(f.complete.size(), 1u);
		EXPECT_LE(f.complete.size(), 2u);
		EXPECT_EQ(f.complete.back(), BlockID::DOP);
	}
}

TEST(Sbf, HeaderFields)
{
	Decoder d;
	// The revision sits in the top three bits of the ID field, above the 13 bits of the block
	// number. The 82 body bytes make a 96-byte block, so no padding is added.
	std::vector<uint8_t> b = block(4007 | (2 << 13), std::vector<uint8_t>(82, 0), 345600123, 2417);
	const Fed f = feed(d, b);
	ASSERT_EQ(f.complete.size(), 1u);
	EXPECT_EQ(d.id(), BlockID::PVTGeodetic);
	EXPECT_EQ(d.revision(), 2);
	EXPECT_EQ(d.tow(), 345600123u);
	EXPECT_EQ(d.wnc(), 2417);
	EXPECT_EQ(d.length(), b.size());
}

// Builds a PVTGeodetic block with known values; angles are given in degrees and stored in radians.
// The body's first byte is byte 14 of the block, the mode.
std::vector<uint8_t> pvt(uint8_t mode, double lat_deg = 47.4, double lon_deg = 8.5)
{
	std::vector<uint8_t> body(82, 0);
	body[0] = mode;
	put(body, 16, lat_deg * M_PI / 180.0);
	put(body, 24, lon_deg * M_PI / 180.0);
	put(body, 32, 500.0);
	put(body, 40, 47.5f);
	put(body, 44, 1.0f);
	put(body, 48, -2.0f);
	put(body, 52, 0.5f);
	put(body, 56, 90.0f);
	body[74 - 14] = 12;
	put(body, 90, uint16_t(240));
	put(body, 92, uint16_t(400));
	return block(4007, body);
}

TEST(Sbf, PvtGeodeticModes)
{
	const struct {
		uint8_t mode;
		uint8_t fix;
	} cases[] = {{0, 1}, {1, 3}, {2, 3}, {4, 6}, {5, 5}, {6, 4}, {7, 6}, {8, 5}, {0x82, 3}};

	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.mode));
		sensor_gps_s gps{};
		const std::vector<uint8_t> b = pvt(c.mode);
		ASSERT_EQ(applyPvtGeodetic(b.data(), b.size(), gps), 0);
		EXPECT_EQ(gps.fix_type, c.fix);
	}

	sensor_gps_s gps{};
	std::vector<uint8_t> b = pvt(1);
	ASSERT_EQ(applyPvtGeodetic(b.data(), b.size(), gps), 0);
	EXPECT_NEAR(gps.latitude_deg, 47.4, 1e-9);
	EXPECT_NEAR(gps.longitude_deg, 8.5, 1e-9);
	// 500 m ellipsoid height less 47.5 m undulation.
	EXPECT_DOUBLE_EQ(gps.altitude_msl_m, 452.5);
	EXPECT_FLOAT_EQ(gps.vel_d_m_s, -0.5f);
	// Speed over ground from 1 and -2 m/s; the vertical 0.5 m/s is not part of it.
	EXPECT_NEAR(gps.vel_m_s, std::sqrt(5.f), 1e-6);
	EXPECT_NEAR(gps.cog_rad, M_PI / 2, 1e-6);
	EXPECT_FLOAT_EQ(gps.eph, 1.2f);
	EXPECT_FLOAT_EQ(gps.epv, 2.0f);
	EXPECT_EQ(gps.satellites_used, 12);
	EXPECT_TRUE(gps.vel_ned_valid);

	// no position: no fix, and the old position is not reported as new
	b = pvt(1, -2e10 * 180.0 / M_PI);
	ASSERT_EQ(applyPvtGeodetic(b.data(), b.size(), gps), 0);
	EXPECT_EQ(gps.fix_type, 1);
	EXPECT_FALSE(gps.vel_ned_valid);
	// 60 bytes are fewer than the 94 the function needs.
	EXPECT_EQ(applyPvtGeodetic(b.data(), 60, gps), -EINVAL);
}

TEST(Sbf, QualityIndUsesNineIndicators)
{
	// 12 indicators: receiver (type 0) = 7, signals (1) = 9, ... and a post-processing one past the ninth
	std::vector<uint8_t> body{12, 0};
	const uint16_t ind[12] = {0x0700, 0x0901, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x051E,
				  0x041F, 0x0300, 0x0301};

	// Low byte first, so the type precedes the value: 0x051E is type 30 with value 5.
	for (uint16_t v : ind) { body.push_back(uint8_t(v)); body.push_back(uint8_t(v >> 8)); }

	const std::vector<uint8_t> b = block(4082, body);
	sensor_gnss_status_s s{};
	ASSERT_EQ(applyQualityInd(b.data(), b.size(), s), 0);
	EXPECT_TRUE(s.quality_available);
	// The eleventh and twelfth indicators carry 3 for types 0 and 1. Reading them would replace
	// the 7 and the 9 expected here.
	EXPECT_EQ(s.quality_receiver, 7);
	EXPECT_EQ(s.quality_gnss_signals, 9);
	EXPECT_EQ(s.quality_corrections, 5);
	// The tenth indicator, 0x041F, is the post-processing one. It lies past the limit, so the
	// reset value remains.
	EXPECT_EQ(s.quality_post_processing, 255);
}

TEST(Sbf, ReceiverStatusAndRf)
{
	std::vector<uint8_t> body(16, 0);
	// 0x0A sets bits 1 and 3.
	body[15 - 14] = 0x0A;                                   // ExtError: corrections, configuration
	put(body, 20, uint32_t((1u << 17) | (1u << 4) | (1u << 5)));
	put(body, 24, uint32_t((1u << 9) | (1u << 5)));          // CPU overload, antenna
	std::vector<uint8_t> b = block(4014, body);
	sensor_gps_s gps{};
	bool synced = false;
	ASSERT_EQ(applyReceiverStatus(b.data(), b.size(), gps, synced), 0);
	EXPECT_TRUE(synced);
	EXPECT_EQ(gps.rtcm_msg_used, 2);
	EXPECT_EQ(gps.system_error, 32u + 8u + 1u + 2u);

	// two bands: the second one jammed
	std::vector<uint8_t> rf{2, 8, 0, 0, 0, 0};
	// Each band is 8 bytes and its mode is in byte 6. This one, in mode 1, first makes the state
	// mitigated; the second, in mode 8, raises it to detected.
	rf.insert(rf.end(), {0, 0, 0, 0, 0, 0, 1, 0});
	rf.insert(rf.end(), {0, 0, 0, 0, 0, 0, 8, 0});
	b = block(4092, rf);
	ASSERT_EQ(applyRfStatus(b.data(), b.size(), gps), 0);
	EXPECT_EQ(gps.jamming_state, 3);
	EXPECT_EQ(gps.spoofing_state, 1);
}

TEST(Sbf, AttitudeHeading)
{
	std::vector<uint8_t> body(30, 0);
	put(body, 20, 270.0f);
	std::vector<uint8_t> b = block(5938, body);
	sensor_gps_s gps{};
	gps.heading = NAN;
	ASSERT_EQ(applyAttEuler(b.data(), b.size(), gps), 0);
	// 270 degrees lies above pi and is wrapped to -90 degrees.
	EXPECT_NEAR(gps.heading, -M_PI / 2, 1e-6);

	// an error bit: the heading stays as it was
	gps.heading = NAN;
	body[15 - 14] = 0x01;
	b = block(5938, body);
	ASSERT_EQ(applyAttEuler(b.data(), b.size(), gps), 0);
	EXPECT_TRUE(std::isnan(gps.heading));
}

TEST(Sbf, UtcFromWeekAndTow)
{
	// GPS week 2417, second 345600 of the week: 2026-05-07 00:00:00 GPS, 18 s earlier in UTC
	EXPECT_EQ(utcSeconds(2417, 345600000), 1778112000 - kGpsLeapSeconds);
	// Either do-not-use marker alone is enough for -1.
	EXPECT_EQ(utcSeconds(65535, 1000), -1);
	EXPECT_EQ(utcSeconds(2417, 4294967295u), -1);
}

} // namespace
