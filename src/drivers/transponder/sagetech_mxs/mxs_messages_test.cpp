// The MXS message layouts byte by byte, and the frame parser on clean, noisy, cut and corrupted streams.

#include <gtest/gtest.h>

#include "mxs_messages.h"
#include "mxs_parser.h"

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Builds a complete frame without the encoder: start byte, type, id, payload length, payload, then
// the sum of all bytes before it, modulo 256. An empty payload of type 0x33 gives AA 33 07 00 E4.
// The length is a single byte, so a payload must stay within 255 bytes.
Bytes frame(uint8_t type, const Bytes &payload, uint8_t id = 7)
{
	Bytes f{0xAA, type, id, uint8_t(payload.size())};
	f.insert(f.end(), payload.begin(), payload.end());
	uint8_t sum = 0;

	for (uint8_t b : f) { sum = uint8_t(sum + b); }

	f.push_back(sum);
	return f;
}

uint16_t be16(const uint8_t *b) { return uint16_t((b[0] << 8) | b[1]); }

// The 5 is four header bytes plus the trailing sum. The sum is compared with mxs::checksum itself,
// so this proves agreement with that function; the separate addition in frame() is what checks the
// function, by way of the parser tests.
void expect_checksum(const uint8_t *f, size_t len)
{
	EXPECT_EQ(f[0], 0xAA);
	EXPECT_EQ(size_t(f[3]) + 5, len);
	EXPECT_EQ(mxs::checksum(f, len - 1), f[len - 1]);
}

TEST(MxsMessages, OperatingLayout)
{
	// Climb is sent in steps of 64 ft/min, so 640 gives 10 and 63 gives 0. Heading is sent in
	// steps of 360/32768 degrees under a validity bit of 0x8000, so 90 degrees gives 8192 plus
	// that bit.
	struct Case {
		bool climb_valid;
		int32_t climb;
		uint16_t climb_code;
		double heading;
		uint16_t heading_code;
	} cases[] {
		{true, 640, 10, 90.0, 0x8000 | 8192},
		{true, -65, 0xFFFF, 359.99, 0x8000 | 32767},   // truncated toward zero: -1
		{true, 63, 0, 0.0, 0x8000},
		{false, 1000, 0x8000, 180.0, 16384},           // not valid: 0x8000
	};

	for (const Case &c : cases) {
		mxs::Operating op{};
		op.squawk = 0x0280;
		op.op_mode = mxs::kModeStandby;
		op.save_power_up = true;
		op.enable_sqt = true;
		op.emergency = 5;
		op.ident = true;
		op.climb_valid = c.climb_valid;
		op.climb_rate = c.climb;
		// One flag of the case drives both validities, and they show differently on the wire: an
		// invalid climb rate is replaced by 0x8000, while an invalid heading keeps its value (180
		// degrees, 16384) and loses the top bit.
		op.heading_valid = c.climb_valid;
		op.heading = c.heading;
		op.airspeed_valid = true;
		op.airspeed = 40000;   // saturates
		uint8_t f[mxs::kOperatingLen + 1] {};
		ASSERT_EQ(mxs::encode_operating(f, op, 9), mxs::kOperatingLen);
		expect_checksum(f, mxs::kOperatingLen);
		EXPECT_EQ(f[1], 0x03);
		EXPECT_EQ(f[2], 9);
		EXPECT_EQ(be16(f + 4), 0x0280);
		EXPECT_EQ(f[6], 0x02 | 0x04 | 0x08);
		EXPECT_EQ(f[7], 5 | 0x08);
		EXPECT_EQ(be16(f + 8), 0x8000);
		EXPECT_EQ(be16(f + 10), c.climb_code) << c.climb;
		EXPECT_EQ(be16(f + 12), c.heading_code) << c.heading;
		// The airspeed has 15 bits below its validity bit, so 40000 must stop at 32767; without
		// the limit it would run into that bit.
		EXPECT_EQ(be16(f + 14), 0x8000 | 0x7FFF);
	}
}

TEST(MxsMessages, InstallationAndItsResponse)
{
	mxs::Installation in{};
	in.icao = 0x123456;
	strcpy(in.reg, "kavtest");
	in.com0 = 7;
	in.com1 = 5;
	in.sil = 2;
	in.sda = 3;
	in.emitter = 0x16;
	in.size = 4;
	in.max_speed = 2;
	in.alt_offset = -3;
	in.antenna = 1;
	in.alt_res_100 = true;
	in.heater = true;
	in.wow_connected = true;
	uint8_t f[mxs::kInstallationLen] {};
	ASSERT_EQ(mxs::encode_installation(f, in, 1), mxs::kInstallationLen);
	expect_checksum(f, sizeof(f));
	// The address goes out high byte first, and the registration is upper-cased and followed by
	// two zero bytes before com0 and com1. The length 36 counts the payload alone.
	const Bytes want_head{0xAA, 0x01, 1, 36, 0x12, 0x34, 0x56, 'K', 'A', 'V', 'T', 'E', 'S', 'T', 0, 0, 7, 5};
	EXPECT_EQ(Bytes(f, f + want_head.size()), want_head);
	// Two values share a byte: sil 2 in the high half, sda 3 in the low half.
	EXPECT_EQ(f[28], 0x23);
	EXPECT_EQ(f[29], 1);   // set 1, code 6
	EXPECT_EQ(f[30], 6);
	EXPECT_EQ(f[31], 4);
	EXPECT_EQ(f[32], 2);
	EXPECT_EQ(be16(f + 33), 0xFFFD);
	EXPECT_EQ(f[37], 0x01 | 0x08 | 0x40 | 0x80);

	// read back as the transponder's installation response
	Bytes resp(f + 4, f + 40);
	mxs::Installation out{};
	// The 36 payload bytes are wrapped again because the new type 0x81 also changes the sum.
	// Decoding what the encoder wrote ties the two layouts together, but an offset wrong in both
	// would pass here, which is why the bytes are also checked one by one above.
	const Bytes r = frame(0x81, resp);
	ASSERT_TRUE(mxs::decode_installation(r.data(), r.size(), out));
	EXPECT_EQ(out.icao, 0x123456u);
	EXPECT_STREQ(out.reg, "KAVTEST");
	EXPECT_EQ(out.emitter, 0x16);
	EXPECT_EQ(out.size, 4);
	EXPECT_EQ(out.alt_offset, -3);
	EXPECT_TRUE(out.alt_res_100 && out.heater && out.wow_connected && !out.hdg_true_north);

	// an emitter code past the last set is sent as set 3
	in.emitter = 0x45;
	mxs::encode_installation(f, in, 1);
	EXPECT_EQ(f[29], 3);
	// The set number stops at 3 but the code is still counted from the start of that set: 0x45 is
	// 69, and 69 - 48 = 21.
	EXPECT_EQ(f[30], 0x45 - 48);

	// a response of another length is not taken
	resp.push_back(0);
	const Bytes longer = frame(0x81, resp);
	EXPECT_FALSE(mxs::decode_installation(longer.data(), longer.size(), out));
}

TEST(MxsMessages, GpsDataAndTargetRequests)
{
	mxs::Gps g{};
	strcpy(g.lon, "00832.73564");
	strcpy(g.lat, "4723.86452");
	strcpy(g.speed, "012.34");
	strcpy(g.track, "090.5000");
	strcpy(g.time_of_fix, "123456.789");
	g.lat_north = true;
	g.gps_invalid = true;
	g.height = 1.5f;
	g.hpl = 38000.f;
	g.nacv = 3;
	uint8_t f[mxs::kGpsLen] {};
	ASSERT_EQ(mxs::encode_gps(f, g, 2), mxs::kGpsLen);
	expect_checksum(f, sizeof(f));
	// The texts have fixed widths and follow each other without terminators: 11 characters from 4,
	// 10 from 15, 6 from 25 and 8 from 31, which puts the flag byte at 39. A text one character
	// short or long would shift what follows.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 4), 11), "00832.73564");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 15), 10), "4723.86452");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 25), 6), "012.34");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 31), 8), "090.5000");
	EXPECT_EQ(f[39], 0x81);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 40), 10), "123456.789");
	// Floats go out low byte first, unlike the integers in these messages, which go high byte
	// first.
	const Bytes height{0x00, 0x00, 0xC0, 0x3F};   // 1.5f little-endian
	EXPECT_EQ(Bytes(f + 50, f + 54), height);
	const Bytes hpl{0x00, 0x70, 0x14, 0x47};      // 38000.f
	EXPECT_EQ(Bytes(f + 54, f + 58), hpl);
	EXPECT_EQ(f[66], 0x30);

	uint8_t d[mxs::kDataRequestLen] {};
	ASSERT_EQ(mxs::encode_data_request(d, mxs::kDataInstall, 3), mxs::kDataRequestLen);
	expect_checksum(d, sizeof(d));
	// The requested type 129 is 0x81, the installation response decoded in the test before. The
	// comparison stops at eight bytes because the ninth is the sum.
	EXPECT_EQ(Bytes(d, d + 8), (Bytes{0xAA, 0x05, 3, 4, 129, 0, 0, 0}));

	mxs::TargetRequest t{};
	t.transmit_port = 1;
	t.max_targets = 25;
	t.icao = 0xABCDEF;
	t.state_vector = t.mode_status = t.ownship = true;
	uint8_t tr[mxs::kTargetRequestLen] {};
	ASSERT_EQ(mxs::encode_target_request(tr, t, 4), mxs::kTargetRequestLen);
	expect_checksum(tr, sizeof(tr));
	// The target count takes two bytes, high byte first (0, 25), then come the three address
	// bytes, and the three requested reports share the last byte, 0x83.
	EXPECT_EQ(Bytes(tr, tr + 11), (Bytes{0xAA, 0x0B, 4, 7, 0x40, 0, 25, 0xAB, 0xCD, 0xEF, 0x83}));

	mxs::FlightId id{};
	strcpy(id.id, "ab12");
	uint8_t fi[mxs::kFlightIdLen] {};
	ASSERT_EQ(mxs::encode_flight_id(fi, id, 5), mxs::kFlightIdLen);
	expect_checksum(fi, sizeof(fi));
	// The flight id is upper-cased and filled to eight characters with spaces, not zeros.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(fi + 4), 8), "AB12    ");
}

TEST(MxsMessages, Acknowledgement)
{
	mxs::Ack a{};
	// The status byte holds flags in its low bits and the mode in its top two, so 0x80 reads as
	// mode 2. The altitude is a signed 24-bit number: 0xFFFF9C is -100, and would be 16777116
	// without sign extension.
	Bytes f = frame(0x80, {0x03, 0x11, 0x01 | 0x02 | 0x08 | 0x80, 0xFF, 0xFF, 0x9C});
	ASSERT_TRUE(mxs::decode_ack(f.data(), f.size(), a));
	EXPECT_EQ(a.ack_type, 0x03);
	EXPECT_EQ(a.ack_id, 0x11);
	EXPECT_TRUE(a.fail_xpdr && a.fail_system && a.wow && !a.fail_crypto);
	EXPECT_EQ(a.op_mode, 2);
	EXPECT_TRUE(a.alt_valid);
	EXPECT_EQ(a.altitude, -100);

	// The altitude 0x800000 stands for no altitude. The record is reused with alt_valid still true
	// from the first decode, so the decoder has to write false and not just leave the field alone.
	f = frame(0x80, {0x03, 0x11, 0x00, 0x80, 0x00, 0x00});
	ASSERT_TRUE(mxs::decode_ack(f.data(), f.size(), a));
	EXPECT_FALSE(a.alt_valid);

	// short, long, or another message
	for (const Bytes &bad : {frame(0x80, {1, 2, 3}), frame(0x80, Bytes(7, 0)), frame(0x81, Bytes(6, 0))}) {
		EXPECT_FALSE(mxs::decode_ack(bad.data(), bad.size(), a));
	}
}

// A state vector report: presence bytes, validity, the address and its type, then the fields.
Bytes svr(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t validity, const Bytes &fields, uint8_t adr_type = 2)
{
	// Presence bytes and fields are given separately, so a test can make them disagree while
	// length and sum stay right.
	Bytes payload{p0, p1, p2, validity, 0, 0xA1, 0xB2, 0xC3, adr_type};
	payload.insert(payload.end(), fields.begin(), fields.end());
	return frame(0x91, payload);
}

TEST(MxsMessages, StateVectorAirborne)
{
	// time of applicability, position 45 N 90 W, geometric altitude 1000 ft, velocity north -10.9 kt and
	// east 10.9 kt, barometric altitude 500 ft, vertical rate -256 ft/min, NIC
	const Bytes fields{0x12, 0x34, 0x12, 0x35, 0x12, 0x36,
			   0x20, 0x00, 0x00, 0xC0, 0x00, 0x00,
			   0x00, 0xFA, 0x00,
			   0xFF, 0xA9, 0x00, 0x57,
			   0x00, 0x7D, 0x00,
			   0xFF, 0x00,
			   0x07};
	// Angles are signed 24-bit in steps of 180/2^23 degrees: 0x200000 is 45 and 0xC00000 is -90.
	// Altitudes are in 1/64 ft, so 0x00FA00 (64000) is 1000 ft. Velocities are in 1/8 kt: 0xFFA9
	// is -87, or -10.875 kt.
	const Bytes f = svr(0x1F, 0x80 | 0x40 | 0x08 | 0x04 | 0x02, 0x00, 0xFF, fields);
	mxs::StateVector s{};
	ASSERT_TRUE(mxs::decode_state_vector(f.data(), f.size(), s));
	EXPECT_EQ(s.type, mxs::StateVector::kAirborne);
	EXPECT_EQ(s.address, 0xA1B2C3u);
	EXPECT_EQ(s.address_type, 2);
	EXPECT_DOUBLE_EQ(s.lat, 45.0);
	EXPECT_DOUBLE_EQ(s.lon, -90.0);
	EXPECT_DOUBLE_EQ(s.geo_alt, 1000.0);
	EXPECT_DOUBLE_EQ(s.baro_alt, 500.0);
	EXPECT_EQ(s.vrate, -256);
	// each component cut to whole knots: -10 and 10
	EXPECT_NEAR(s.speed, 14.142, 1e-3);
	// South and east in equal parts: the angle is taken clockwise from north, so -10 north and 10
	// east give 135.
	EXPECT_DOUBLE_EQ(s.heading, 135.0);

	// without valid position the coordinates stay 0
	const Bytes g = svr(0x1F, 0x80 | 0x40 | 0x08 | 0x04 | 0x02, 0x00, 0x7F, fields);
	// Validity 0x7F clears the position bit alone. The record still holds 45 and -90 from the
	// decode above, so the zeros show that the decoder resets it.
	ASSERT_TRUE(mxs::decode_state_vector(g.data(), g.size(), s));
	EXPECT_EQ(s.lat, 0.0);
	EXPECT_EQ(s.lon, 0.0);

	// a field the presence bits promise but the payload lacks spoils the report
	const Bytes cut = svr(0x1F, 0x80 | 0x40 | 0x08 | 0x04 | 0x02, 0x00, 0xFF, Bytes(fields.begin(), fields.end() - 3));
	// The three bytes removed are the vertical rate and the NIC. The frame around them has a
	// matching length and sum, so the presence bits are what gives the cut away.
	EXPECT_FALSE(mxs::decode_state_vector(cut.data(), cut.size(), s));
}

TEST(MxsMessages, StateVectorHeadingRounding)
{
	// north and east velocity in 1/8 kt: the heading to the nearest whole degree in 0..360
	const struct {
		// In the last case 100 kt north and 2 kt west make -1.146 degrees, which wraps to 358.854
		// and rounds to 359.
		int16_t north, east;
		double heading;
	} cases[] {{80, 0, 0.0}, {0, 80, 90.0}, {-80, 0, 180.0}, {0, -80, 270.0}, {80, -80, 315.0}, {800, -16, 360.0 - 1.0}};

	for (const auto &c : cases) {
		// times of applicability and a position (not valid) come first in an airborne report
		const Bytes f = svr(0x1F, 0x40, 0, 0x20, {0, 1, 0, 2, 0, 3, 1, 2, 3, 4, 5, 6, uint8_t(c.north >> 8), uint8_t(c.north),
						    uint8_t(c.east >> 8), uint8_t(c.east)});
		mxs::StateVector s{};
		// The position bytes are present though not valid, so the decoder must step over them to
		// find the velocity.
		ASSERT_TRUE(mxs::decode_state_vector(f.data(), f.size(), s));
		EXPECT_DOUBLE_EQ(s.heading, c.heading) << c.north << " " << c.east;
	}
}

TEST(MxsMessages, StateVectorSurface)
{
	// surface: ground speed code 40 (16 kt) and heading 64 * 1.40625 = 90 degrees
	const Bytes f = svr(0x01, 0x20 | 0x10, 0x00, 0x80 | 0x10 | 0x08, {0x10, 0, 0, 0x10, 0, 0, 40, 64}, 4);
	mxs::StateVector s{};
	ASSERT_TRUE(mxs::decode_state_vector(f.data(), f.size(), s));
	EXPECT_EQ(s.type, mxs::StateVector::kSurface);
	EXPECT_DOUBLE_EQ(s.surface_speed, 16.0);
	EXPECT_DOUBLE_EQ(s.surface_heading, 90.0);
	// Presence byte 0x01 brings no times of applicability, so the position opens the fields;
	// 0x100000 is an eighth of the range, 22.5 degrees.
	EXPECT_NEAR(s.lat, 0x100000 * 180.0 / 8388608.0, 1e-12);
}

TEST(MxsMessages, SurfaceSpeedCodes)
{
	// The codes sit on both sides of each change of step: one knot per code from 39 (15 kt) to 93
	// (69), two from 94 (70) to 108 (98), five from 109 (100) to 123 (170), then 176 for the rest.
	// Fractions are cut, so 13 and 14 both give 2.
	const struct {
		uint8_t code;
		double kt;
	} cases[] {{0, 0}, {1, 0}, {2, 1}, {8, 1}, {9, 1}, {12, 1}, {13, 2}, {14, 2}, {15, 3}, {38, 14}, {39, 15}, {93, 69},
		{94, 70}, {108, 98}, {109, 100}, {123, 170}, {124, 176}, {255, 176}};

	for (const auto &c : cases) {
		EXPECT_DOUBLE_EQ(mxs::surface_speed_knots(c.code), c.kt) << int(c.code);
	}
}

TEST(MxsMessages, ModeStatusCallsign)
{
	// time of applicability, version, callsign, emitter; size; NIC baro
	const Bytes payload{0x0F, 0x80, 0x80, 0x00, 0x0A, 0x0B, 0x0C, 0x02, 1, 2, 2, 'A', 'B', 'C', '1', '2', ' ', ' ', ' ',
			    3, 4, 5};
	const Bytes f = frame(0x92, payload);
	mxs::ModeStatus m{};
	ASSERT_TRUE(mxs::decode_mode_status(f.data(), f.size(), m));
	// The address starts at payload byte 4 here, one earlier than in a state vector report.
	EXPECT_EQ(m.address, 0x0A0B0Cu);
	EXPECT_EQ(m.address_type, 2);
	EXPECT_TRUE(m.has_callsign);
	// The filling spaces are stripped on decoding.
	EXPECT_STREQ(m.callsign, "ABC12");

	const Bytes cut = frame(0x92, Bytes(payload.begin(), payload.end() - 1));
	// Losing just the last byte refuses the whole report, although the callsign before it is
	// complete.
	EXPECT_FALSE(mxs::decode_mode_status(cut.data(), cut.size(), m));
}

struct Parsed {
	std::vector<Bytes> frames;
	uint32_t checksum_errors;
};

// Runs a stream through a fresh parser and never calls expire(), so a frame still unfinished at
// the end gives neither a frame nor an error.
Parsed parse(const Bytes &stream)
{
	mxs::FrameParser p;
	Parsed out;

	for (uint8_t b : stream) {
		// The frame must be copied inside the callback: the pointer leads into the parser's own
		// buffer, which is shifted as soon as the callback returns.
		p.feed(b, [&](const uint8_t *f, size_t n) { out.frames.emplace_back(f, f + n); });
	}

	out.checksum_errors = p.checksum_errors();
	return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
	Bytes out;

	for (const Bytes &p : parts) { out.insert(out.end(), p.begin(), p.end()); }

	return out;
}

TEST(MxsFrameParser, Streams)
{
	const Bytes a = frame(0x80, {1, 2, 3, 4, 5, 6});
	const Bytes b = frame(0x91, Bytes(20, 0xAA));   // start bytes inside the payload
	const Bytes empty = frame(0x33, {});
	Bytes bad = a;
	bad.back() ^= 0x01;
	// Six bytes of an 11-byte frame: the parser fills the gap with the first five bytes of the
	// next frame, fails the sum once, then finds that next frame's start byte among what it kept.
	const Bytes cut(a.begin(), a.begin() + 6);
	const Bytes overlong{0xAA, 0x91, 1, 250, 1, 2, 3};   // promises more than the stream has
	// The overlong header asks for 255 bytes. Twelve frames of 25 bytes carry the stream past
	// that, so the sum is tested, fails once, and the frames held back come out.
	const Bytes bs = join({b, b, b, b, b, b, b, b, b, b, b, b});

	const struct {
		const char *what;
		Bytes stream;
		std::vector<Bytes> frames;
		uint32_t errors;
	} cases[] {
		{"clean", join({a, b}), {a, b}, 0},
		{"zero length", join({empty, a}), {empty, a}, 0},
		{"noise first", join({{0x00, 0x13, 0x55}, a}), {a}, 0},
		{"bad checksum", join({bad, a}), {a}, 1},
		{"cut frame then a whole one", join({cut, a, b}), {a, b}, 1},
		{"overlong frame ends the stream", join({a, overlong}), {a}, 0},
		{"overlong frame then whole ones", join({overlong, a, bs}), {a, b, b, b, b, b, b, b, b, b, b, b, b}, 1},
	};

	for (const auto &c : cases) {
		const Parsed p = parse(c.stream);
		EXPECT_EQ(p.frames, c.frames) << c.what;
		EXPECT_EQ(p.checksum_errors, c.errors) << c.what;
	}
}

TEST(MxsFrameParser, AQuietLineGivesUpAnUnfinishedFrame)
{
	// a length byte hit by noise holds back the whole frames behind it until the line falls quiet
	const Bytes a = frame(0x80, {1, 2, 3, 4, 5, 6});
	// The false header asks for 205 bytes and the stream has 28, so feeding alone passes nothing
	// on.
	const Bytes stream = join({{0xAA, 0x91, 1, 200, 1, 2}, a, a});
	mxs::FrameParser p;
	std::vector<Bytes> frames;
	auto on = [&](const uint8_t *f, size_t n) { frames.emplace_back(f, f + n); };

	for (uint8_t b : stream) { p.feed(b, on); }

	EXPECT_TRUE(frames.empty());
	p.expire(on);
	EXPECT_EQ(frames, (std::vector<Bytes> {a, a}));
	EXPECT_EQ(p.cut_frames(), 1u);

	// a cut frame alone is dropped; quiet with nothing pending counts nothing
	for (size_t i = 0; i < 5; i++) { p.feed(a[i], on); }

	p.expire(on);
	// The first call empties the buffer, as no start byte follows the dropped one; this second
	// call finds it empty, so the count ends at 2 and not 3.
	p.expire(on);
	EXPECT_EQ(frames.size(), 2u);
	EXPECT_EQ(p.cut_frames(), 2u);
}

TEST(MxsFrameParser, NoiseNeverMakesAFrameOfItsOwnUnchecked)
{
	// a pseudo-random stream: every frame the parser passes on has its sum right and its length
	uint32_t x = 12345;
	Bytes noise;

	for (int i = 0; i < 20000; i++) {
		// Unsigned arithmetic wraps, so the stream is the same on every run. Bits 16 to 23 are
		// used because the low bits of such a generator repeat after short periods.
		x = x * 1103515245u + 12345u;
		noise.push_back(uint8_t(x >> 16));
	}

	const Bytes a = frame(0x80, {1, 2, 3, 4, 5, 6});
	// The fixed seed matters to the last checks: a false start near the end of other noise could
	// ask for up to 260 bytes and hold both whole frames back.
	const Parsed p = parse(join({noise, a, a}));

	for (const Bytes &f : p.frames) {
		ASSERT_GE(f.size(), 5u);
		EXPECT_EQ(f.size(), size_t(f[3]) + 5);
		EXPECT_EQ(mxs::checksum(f.data(), f.size() - 1), f.back());
	}

	// The number of frames is left open, since noise matches an 8-bit sum by chance about once in
	// 256 tries.
	ASSERT_GE(p.frames.size(), 1u);
	EXPECT_EQ(p.frames.back(), a);
	EXPECT_GT(p.checksum_errors, 0u);
}

} // namespace
