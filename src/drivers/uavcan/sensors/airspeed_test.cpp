// The airspeed and differential-pressure bridges: indicated with the last true airspeed, the
// pressure reversed by SENS_DPRES_REV, kelvin to Celsius, bad transfers.
#include "airspeed.hpp"

#include "bridge_test_fixture.h"

#include <vidi/Subscription.hpp>

#include <string.h>

using namespace uavcan;

namespace
{

class AirDataTest : public BridgeTest
{
protected:
	// Sends one airspeed value from node 40; IndicatedAirspeed and TrueAirspeed share the message
	// struct, so the type alone selects the handler.
	void speed(uint16_t type, float value)
	{
		Airspeed m;
		m.airspeed = value;
		uint8_t buf[4];
		send(type, 40, buf, size_t(encode(m, buf, sizeof(buf))));
	}
};

TEST_F(AirDataTest, IndicatedAirspeedCarriesTheLastTrueAirspeed)
{
	UavcanAirspeedBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	vIDI::Subscription sub{ORB_ID(airspeed), 0};
	airspeed_s r{};
	speed(dt::IndicatedAirspeed, 12.5f);
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.indicated_airspeed_m_s, 12.5f);
	EXPECT_FLOAT_EQ(r.true_airspeed_m_s, 0.f);   // none yet
	EXPECT_EQ(r.timestamp_sample, 0u);
	speed(dt::TrueAirspeed, 14.f);
	EXPECT_FALSE(sub.updated());   // stored only
	speed(dt::IndicatedAirspeed, 13.f);
	ASSERT_TRUE(sub.update(&r));
	EXPECT_FLOAT_EQ(r.true_airspeed_m_s, 14.f);
	// One byte is too short for the airspeed value, so decoding fails and the counter rises.
	const uint8_t bad[1] = {1};
	send(dt::IndicatedAirspeed, 40, bad, 1);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
}

TEST_F(AirDataTest, DifferentialPressureAndItsReversal)
{
	UavcanDifferentialPressureBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	RawAirData m;
	m.differential_pressure = 120.f;
	m.static_air_temperature = 300.f;
	uint8_t buf[24];
	const int n = encode(m, buf, sizeof(buf));
	vIDI::Subscription sub{ORB_ID(differential_pressure), 0};
	differential_pressure_s r{};

	// The same bridge and payload serve both passes: the handler reads the parameter per message,
	// so no second init() is needed.
	for (int32_t rev : {0, 1}) {
		ASSERT_EQ(param_set(param_find("SENS_DPRES_REV"), &rev), 0);
		send(dt::RawAirData, 41, buf, size_t(n));
		ASSERT_TRUE(sub.update(&r));
		EXPECT_FLOAT_EQ(r.differential_pressure_pa, rev ? -120.f : 120.f);
		EXPECT_NEAR(r.temperature, 26.85f, 0.15f);
		// Bus type 3 in the low bits, node 41 from bit 8, device type 131 from bit 16; interface 0
		// adds nothing.
		EXPECT_EQ(r.device_id, 3u | (41u << 8) | (131u << 16));
	}

	// a covariance of 17 entries is over its bound
	uint8_t longer[64] {};
	memcpy(longer, buf, size_t(n));
	// The 34 extra bytes are 17 entries of two bytes each. The zeroed buffer holds them, as the
	// encoded message takes at most 24 of its 64 bytes.
	send(dt::RawAirData, 41, longer, size_t(n) + 34);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
}

} // namespace
