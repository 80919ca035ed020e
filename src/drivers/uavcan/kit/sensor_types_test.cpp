// Sensor message layouts: Fix2 with and without its ECEF element, the dynamic arrays' bounds.
#include "sensor_types.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>

using namespace uavcan;

// Covers the narrow signed fields, saturation at both kinds of limit, and the unannounced ECEF
// element in its absent, whole and cut-off forms.
TEST(SensorTypes, Fix2RoundTripsSignedFieldsAndItsOptionalTail)
{
	GnssFix2 m;
	m.timestamp_usec = 0x00abcdef012345ull;
	m.gnss_timestamp_usec = 1780315200123456ull;
	m.gnss_time_standard = 3;
	m.num_leap_seconds = 18;
	m.latitude_deg_1e8 = -3386512345ll;
	// Needs more than 32 bits, so a narrowing anywhere on the way would show.
	m.longitude_deg_1e8 = 15121012345ll;
	m.height_ellipsoid_mm = -12345;
	m.height_msl_mm = 70000000;   // beyond int27: saturated
	m.ned_velocity[2] = -0.5f;
	m.sats_used = 70;             // beyond uint6: saturated
	m.status = 3;
	m.mode = 2;
	m.sub_mode = 1;
	m.covariance_len = 2;
	// Only the second element is set, so swapped elements would be noticed.
	m.covariance[1] = 0.25f;
	m.pdop = 1.25f;
	uint8_t buf[240];
	const int n = encode(m, buf, sizeof(buf));
	// 378 bits of fixed fields, a 6-bit count, two halves, pdop
	ASSERT_EQ(n, (378 + 6 + 32 + 16 + 7) / 8);
	GnssFix2 out;
	ASSERT_EQ(decode(buf, size_t(n), out), 0);
	EXPECT_EQ(out.timestamp_usec, m.timestamp_usec);
	EXPECT_EQ(out.gnss_timestamp_usec, m.gnss_timestamp_usec);
	EXPECT_EQ(out.gnss_time_standard, 3);
	EXPECT_EQ(out.num_leap_seconds, 18);
	EXPECT_EQ(out.latitude_deg_1e8, m.latitude_deg_1e8);
	EXPECT_EQ(out.longitude_deg_1e8, m.longitude_deg_1e8);
	EXPECT_EQ(out.height_ellipsoid_mm, -12345);
	// The largest int27 value, 67108863, in place of the 70000000 given.
	EXPECT_EQ(out.height_msl_mm, (1 << 26) - 1);
	EXPECT_FLOAT_EQ(out.ned_velocity[2], -0.5f);
	EXPECT_EQ(out.sats_used, 63);
	EXPECT_EQ(out.mode, 2);
	EXPECT_EQ(out.sub_mode, 1);
	ASSERT_EQ(out.covariance_len, 2);
	EXPECT_FLOAT_EQ(out.covariance[1], 0.25f);
	EXPECT_FLOAT_EQ(out.pdop, 1.25f);
	EXPECT_FALSE(out.has_ecef);

	// The same message with an element whose covariance is empty, which adds 216 bits or 27 bytes.
	m.has_ecef = true;
	m.ecef_position_xyz_mm[0] = -4000000000ll;
	m.ecef_velocity_xyz[1] = 2.5f;
	const int with = encode(m, buf, sizeof(buf));
	ASSERT_EQ(decode(buf, size_t(with), out), 0);
	EXPECT_TRUE(out.has_ecef);
	EXPECT_EQ(out.ecef_position_xyz_mm[0], -4000000000ll);
	EXPECT_FLOAT_EQ(out.ecef_velocity_xyz[1], 2.5f);
	// a partial element, a short payload
	EXPECT_EQ(decode(buf, size_t(n) + 5, out), -EBADMSG);
	// 40 bytes are 320 bits, which run out inside the second velocity component.
	EXPECT_EQ(decode(buf, 40, out), -EBADMSG);
	// One over the bound. The 6-bit count could carry 37 and buf has room, so it is the explicit
	// check that refuses it.
	m.covariance_len = 37;
	EXPECT_EQ(encode(m, buf, sizeof(buf)), -EMSGSIZE);
}

// Tests each length limit at its edge and just beyond it.
TEST(SensorTypes, RtcmStreamAndBatteryInfoBounds)
{
	GnssRtcmStream r;
	r.len = 128;
	// The last data byte must land at buf[128], behind the protocol byte.
	r.data[127] = 0x5a;
	uint8_t buf[200];
	ASSERT_EQ(encode(r, buf, sizeof(buf)), 129);
	EXPECT_EQ(buf[0], 3);
	EXPECT_EQ(buf[128], 0x5a);
	GnssRtcmStream back;
	ASSERT_EQ(decode(buf, 129, back), 0);
	EXPECT_EQ(back.len, 128);
	EXPECT_EQ(decode(buf, 130, back), -EBADMSG);
	// The message needs 129 bytes, one more than the capacity given.
	EXPECT_EQ(encode(r, buf, 128), -EMSGSIZE);

	BatteryInfo b;
	b.voltage = 16.5f;
	b.current = -1.f;
	// Sets the lowest and the highest of the 11 flag bits, so a field cut short would lose one.
	b.status_flags = 0x401;
	b.state_of_charge_pct = 99;
	b.battery_id = 7;
	b.model_instance_id = 0xdeadbeef;
	snprintf(b.model_name, sizeof(b.model_name), "pack");
	const int n = encode(b, buf, sizeof(buf));
	// 23 bytes of fixed fields and the four letters, without a terminator.
	ASSERT_EQ(n, (7 * 16 + 11 + 21 + 8 + 32) / 8 + 4);
	BatteryInfo out;
	ASSERT_EQ(decode(buf, size_t(n), out), 0);
	EXPECT_FLOAT_EQ(out.voltage, 16.5f);
	EXPECT_FLOAT_EQ(out.current, -1.f);
	EXPECT_EQ(out.status_flags, 0x401);
	EXPECT_EQ(out.state_of_charge_pct, 99);
	EXPECT_EQ(out.battery_id, 7);
	EXPECT_EQ(out.model_instance_id, 0xdeadbeefu);
	EXPECT_STREQ(out.model_name, "pack");
	// 160 bits end inside model_instance_id, which spans bits 152 to 184.
	EXPECT_EQ(decode(buf, 20, out), -EBADMSG);
}
