// The barometer and magnetometer bridges: temperatures in kelvin or Celsius, pressure records per node,
// the magnetic field through a publisher per node, and bad transfers.
#include <gtest/gtest.h>

#include "baro.hpp"
#include "mag.hpp"

#include "bridge_test_fixture.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_mag.h>

#include <math.h>

using namespace uavcan;

namespace
{

class BaroMagTest : public BridgeTest
{
protected:
	void send_on_1(uint16_t type, uint8_t source, const uint8_t *buf, size_t len) { send(type, source, buf, len, 1); }

	void pressure(uint8_t source, float pa)
	{
		StaticPressure m;
		m.static_pressure = pa;
		uint8_t buf[8];
		send_on_1(dt::StaticPressure, source, buf, size_t(encode(m, buf, sizeof(buf))));
	}

	void temperature(uint8_t source, float value)
	{
		StaticTemperature m;
		m.static_temperature = value;
		uint8_t buf[8];
		send_on_1(dt::StaticTemperature, source, buf, size_t(encode(m, buf, sizeof(buf))));
	}
};

TEST_F(BaroMagTest, BarometerTemperatureAndPressure)
{
	UavcanBarometerBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	// before any temperature: NaN
	pressure(50, 101325.f);
	vIDI::Subscription sub{ORB_ID(sensor_baro), 0};
	sensor_baro_s r{};
	ASSERT_TRUE(sub.copy(&r));
	EXPECT_FLOAT_EQ(r.pressure, 101325.f);
	EXPECT_TRUE(isnan(r.temperature));
	// bus type 3, interface 1, node 50, type 129
	EXPECT_EQ(r.device_id, 3u | (1u << 3) | (50u << 8) | (129u << 16));

	const struct {
		float sent, published_c;   // NaN: nothing stored yet
	} cases[] = {
		{300.f, 26.85f},   // kelvin
		{-5.f, -5.f},      // Celsius: 268.15 K
		{-50.f, -5.f},     // out of range: ignored, the last value stays
		{0.f, -273.15f},
	};

	for (const auto &c : cases) {
		temperature(50, c.sent);
		pressure(50, 90000.f);
		ASSERT_TRUE(sub.copy(&r));
		EXPECT_NEAR(r.temperature, c.published_c, 0.1f) << c.sent;
	}

	EXPECT_EQ(bridge.get_num_redundant_channels(), 1u);
	pressure(51, 95000.f);
	vIDI::Subscription sub1{ORB_ID(sensor_baro), 1};
	ASSERT_TRUE(sub1.copy(&r));
	EXPECT_FLOAT_EQ(r.pressure, 95000.f);
	// RawAirData: its own temperature; no positive static pressure, no record
	RawAirData raw;
	raw.static_pressure = 97000.f;
	raw.static_air_temperature = 283.15f;
	uint8_t rb[24];
	send_on_1(dt::RawAirData, 50, rb, size_t(encode(raw, rb, sizeof(rb))));
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.pressure, 97000.f);
	EXPECT_NEAR(r.temperature, 10.f, 0.15f);   // float16 steps of 0.125 K
	raw.static_pressure = 0.f;
	send_on_1(dt::RawAirData, 50, rb, size_t(encode(raw, rb, sizeof(rb))));
	EXPECT_FALSE(sub.updated());
	const uint8_t bad[3] = {1, 2, 3};
	send_on_1(dt::StaticPressure, 50, bad, 3);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
}

TEST_F(BaroMagTest, MagnetometerBothKindsThroughItsPublisher)
{
	UavcanMagnetometerBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	MagneticFieldStrength m;
	m.magnetic_field_ga[0] = 0.21f;
	m.magnetic_field_ga[1] = -0.05f;
	m.magnetic_field_ga[2] = 0.43f;
	uint8_t buf[32];
	send_on_1(dt::MagneticFieldStrength, 55, buf, size_t(encode(m, false, buf, sizeof(buf))));
	vIDI::Subscription sub{ORB_ID(sensor_mag), 0};
	sensor_mag_s r{};
	ASSERT_TRUE(sub.copy(&r));
	EXPECT_NEAR(r.x, 0.21f, 1e-3f);
	EXPECT_NEAR(r.y, -0.05f, 1e-3f);
	EXPECT_NEAR(r.z, 0.43f, 1e-3f);
	EXPECT_EQ(r.device_id, 3u | (1u << 3) | (55u << 8) | (136u << 16));
	m.sensor_id = 9;
	m.magnetic_field_ga[0] = -0.3f;
	send_on_1(dt::MagneticFieldStrength2, 55, buf, size_t(encode(m, true, buf, sizeof(buf))));
	ASSERT_TRUE(sub.copy(&r));
	EXPECT_NEAR(r.x, -0.3f, 1e-3f);
	EXPECT_EQ(bridge.get_num_redundant_channels(), 1u);
	// a covariance over nine entries
	uint8_t longer[32] {};
	const int n = encode(m, false, longer, sizeof(longer));
	send_on_1(dt::MagneticFieldStrength, 55, longer, size_t(n) + 20);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
}

} // namespace
