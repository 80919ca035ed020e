// The field-table layouts: the wire bytes of known values, round trips, saturation, and the Fix's two
// covariances.
#include "equipment_types.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

using namespace uavcan;

// Checks the encoders and decoders of the equipment messages from three sides. The first test
// compares encoded lengths and chosen bytes with values worked out by hand. The second sends
// structs through encodeMessage and decodeMessage and checks clamping and a truncated payload. The
// third does the same for GnssFix through encode and decode, whose length varies with its two
// covariances. Within a test one buffer is reused, so each decode must come before the next encode
// overwrites it.
TEST(EquipmentTypes, WireBytesOfKnownValues)
{
	uint8_t buf[32];
	Button b;
	b.button = Button::ButtonSafety;
	b.press_time = 12;
	ASSERT_EQ(encodeMessage(b, buf, sizeof(buf)), 2);
	EXPECT_EQ(buf[0], 0x01);
	EXPECT_EQ(buf[1], 0x0c);

	// nine void bits, then the 7-bit percentage in the low bits of the second byte
	FuelTankStatus f;
	f.available_fuel_volume_percent = 50;
	f.fuel_temperature = 300.f;   // float16 0x5cb0
	f.fuel_tank_id = 7;
	// 9 void bits and 7 percentage bits fill bytes 0 and 1, so 50 shows up as 0x32 in byte 1. The
	// temperature follows in bytes 10 and 11, low byte first: 0x5cb0 is sent as b0 5c.
	ASSERT_EQ(encodeMessage(f, buf, sizeof(buf)), 13);
	EXPECT_EQ(buf[0], 0x00);
	EXPECT_EQ(buf[1], 0x32);
	EXPECT_EQ(buf[10], 0xb0);
	EXPECT_EQ(buf[11], 0x5c);
	EXPECT_EQ(buf[12], 7);

	Hygrometer h;
	h.temperature = 300.f;
	h.humidity = 1.f;   // 0x3c00
	h.id = 3;
	ASSERT_EQ(encodeMessage(h, buf, sizeof(buf)), 5);
	const uint8_t hygro[] = {0xb0, 0x5c, 0x00, 0x3c, 0x03};
	EXPECT_EQ(memcmp(buf, hygro, 5), 0);

	GnssRelPosHeading r;
	// Default-constructed messages are enough here, because a fixed layout has the same length
	// whatever the values are.
	EXPECT_EQ(encodeMessage(r, buf, sizeof(buf)), 20);
	FlowMeasurement m;
	EXPECT_EQ(encodeMessage(m, buf, sizeof(buf)), 21);
	EscStatusExtended e;
	EXPECT_EQ(encodeMessage(e, buf, sizeof(buf)), 7);
}

TEST(EquipmentTypes, RoundTripsSaturatesAndRejectsShortPayloads)
{
	uint8_t buf[32];
	EscStatusExtended e;
	// Clamping, not truncation, is expected: 200 becomes 2^7 - 1 = 127, whereas keeping the low 7
	// bits would give 72.
	e.input_pct = 200;                 // over uint7
	e.output_pct = 40;
	e.motor_temperature_degC = -40;
	e.motor_angle = 359;
	e.status_flags = 0xfffff;          // over uint19
	e.esc_index = 11;
	const int n = encodeMessage(e, buf, sizeof(buf));
	ASSERT_EQ(n, 7);
	EscStatusExtended out;
	ASSERT_EQ(decodeMessage(buf, size_t(n), out), 0);
	EXPECT_EQ(out.input_pct, 127);
	EXPECT_EQ(out.output_pct, 40);
	EXPECT_EQ(out.motor_temperature_degC, -40);
	EXPECT_EQ(out.motor_angle, 359);
	EXPECT_EQ(out.status_flags, 0x7ffffu);
	EXPECT_EQ(out.esc_index, 11);
	// One byte less than the layout needs must fail rather than leave the last field half read.
	EXPECT_EQ(decodeMessage(buf, size_t(n) - 1, out), -EBADMSG);

	GnssRelPosHeading r;
	r.timestamp_usec = 123456789;
	r.reported_heading_acc_available = true;
	// These fractions are exact in float16 as well as float32, so the comparisons hold for either
	// width.
	r.reported_heading_deg = 271.25f;
	r.reported_heading_acc_deg = 0.5f;
	r.relative_distance_m = 1.5f;
	r.relative_down_pos_m = -0.25f;
	GnssRelPosHeading rb;
	// The inner encodeMessage is an argument, so it has filled buf before decodeMessage starts to
	// read it.
	ASSERT_EQ(decodeMessage(buf, size_t(encodeMessage(r, buf, sizeof(buf))), rb), 0);
	EXPECT_EQ(rb.timestamp_usec, 123456789u);
	EXPECT_TRUE(rb.reported_heading_acc_available);
	EXPECT_FLOAT_EQ(rb.reported_heading_deg, 271.25f);
	EXPECT_FLOAT_EQ(rb.reported_heading_acc_deg, 0.5f);
	EXPECT_FLOAT_EQ(rb.relative_distance_m, 1.5f);
	EXPECT_FLOAT_EQ(rb.relative_down_pos_m, -0.25f);

	FlowMeasurement m;
	// 0.1 has no exact binary form, and rounding it to float16 would miss the tolerance of
	// EXPECT_FLOAT_EQ, so this passes only at float32 precision.
	m.integration_interval = 0.1f;
	m.rate_gyro_integral[1] = -0.02f;
	m.flow_integral[0] = 0.03f;
	m.quality = 200;
	FlowMeasurement mb;
	ASSERT_EQ(decodeMessage(buf, size_t(encodeMessage(m, buf, sizeof(buf))), mb), 0);
	EXPECT_FLOAT_EQ(mb.integration_interval, 0.1f);
	EXPECT_FLOAT_EQ(mb.rate_gyro_integral[1], -0.02f);
	EXPECT_FLOAT_EQ(mb.flow_integral[0], 0.03f);
	EXPECT_EQ(mb.quality, 200);
}

TEST(EquipmentTypes, FixCarriesTwoCovariancesTheLastToThePayloadsEnd)
{
	GnssFix m;
	m.timestamp_usec = 5;
	m.gnss_timestamp_usec = 1700000000000000ull;
	m.gnss_time_standard = 2;
	m.num_leap_seconds = 18;
	// Too large for 32 bits and negative, so it exercises both the wide field and its sign
	// extension.
	m.longitude_deg_1e8 = -12345678901ll;
	m.latitude_deg_1e8 = 4712345678ll;
	m.height_ellipsoid_mm = 500123;
	m.height_msl_mm = -1000;
	m.ned_velocity[0] = 1.5f;
	m.ned_velocity[2] = -0.5f;
	m.sats_used = 14;
	m.status = 3;
	m.pdop = 1.25f;
	m.position_covariance_len = 9;
	m.position_covariance[4] = 4.f;
	m.velocity_covariance_len = 3;
	m.velocity_covariance[2] = 0.25f;
	uint8_t buf[80];
	const int n = encode(m, buf, sizeof(buf));
	// 332 fixed bits, a 4-bit length, nine and three float16 entries make 528 bits, or 66 bytes;
	// the + 7 rounds up. The second covariance has no length of its own: the decoder takes its
	// count from the bytes left.
	ASSERT_EQ(n, (332 + 4 + 9 * 16 + 3 * 16 + 7) / 8);
	GnssFix out;
	ASSERT_EQ(decode(buf, size_t(n), out), 0);
	EXPECT_EQ(out.gnss_timestamp_usec, m.gnss_timestamp_usec);
	EXPECT_EQ(out.gnss_time_standard, 2);
	EXPECT_EQ(out.num_leap_seconds, 18);
	EXPECT_EQ(out.longitude_deg_1e8, m.longitude_deg_1e8);
	EXPECT_EQ(out.latitude_deg_1e8, m.latitude_deg_1e8);
	EXPECT_EQ(out.height_ellipsoid_mm, 500123);
	EXPECT_EQ(out.height_msl_mm, -1000);
	EXPECT_FLOAT_EQ(out.ned_velocity[0], 1.5f);
	EXPECT_FLOAT_EQ(out.ned_velocity[2], -0.5f);
	EXPECT_EQ(out.sats_used, 14);
	EXPECT_EQ(out.status, 3);
	EXPECT_FLOAT_EQ(out.pdop, 1.25f);
	ASSERT_EQ(out.position_covariance_len, 9);
	EXPECT_FLOAT_EQ(out.position_covariance[4], 4.f);
	ASSERT_EQ(out.velocity_covariance_len, 3);
	EXPECT_FLOAT_EQ(out.velocity_covariance[2], 0.25f);

	// a position covariance longer than the payload, ten velocity entries
	EXPECT_EQ(decode(buf, 45, out), -EBADMSG);
	m.velocity_covariance_len = 9;
	uint8_t longer[90] {};
	const int full = encode(m, longer, sizeof(longer));
	// Two extra bytes read as a tenth velocity entry, one more than the nine that fit, while the
	// exact length below still decodes.
	EXPECT_EQ(decode(longer, size_t(full) + 2, out), -EBADMSG);
	EXPECT_EQ(decode(longer, size_t(full), out), 0);
	// 30 bytes are 240 bits, so the payload ends inside the 332 fixed bits.
	EXPECT_EQ(decode(buf, 30, out), -EBADMSG);
}
