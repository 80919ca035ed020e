// The period statistics and field packing of the high-latency message.

#include <gtest/gtest.h>

#include "mavlink_simple_analyzer.h"
#include "streams/high_latency_stream.h"

#include <cmath>
#include <limits>

namespace
{

using HL2 = MavlinkStreamHighLatency2;

TEST(SimpleAnalyzer, ResultsAndScaledFields)
{
	SimpleAnalyzer airspeed(SimpleAnalyzer::AVERAGE);
	EXPECT_FALSE(airspeed.valid());

	for (float v : {17.0f, 17.3f, 17.6f}) { airspeed.add_value(v, 10.f); }

	uint8_t u = 0;
	airspeed.get_scaled(u, 5.f);
	EXPECT_EQ(u, 87);   // 86.5 rounds away from zero

	SimpleAnalyzer climb(SimpleAnalyzer::MAX);
	EXPECT_EQ(climb.get(), std::numeric_limits<float>::min());

	for (float v : {3.f, 14.f, 2.f}) { climb.add_value(v, 10.f); }

	int8_t s = 0;
	climb.get_scaled(s, 10.f);
	EXPECT_EQ(s, 127);

	SimpleAnalyzer low(SimpleAnalyzer::MIN);
	EXPECT_EQ(low.get(), std::numeric_limits<float>::max());

	for (float v : {-1.26f, 4.f}) { low.add_value(v, 10.f); }

	low.get_scaled(s, 10.f);
	EXPECT_EQ(s, -13);   // -12.6 away from zero
	low.get_scaled(u, 10.f);
	EXPECT_EQ(u, 0);
	low.add_value(-1e30f, 10.f);
	low.get_scaled(s, 1e10f);   // far outside the field, no overflow
	EXPECT_EQ(s, -128);

	// a non-finite value resets the statistic
	airspeed.add_value(NAN, 10.f);
	EXPECT_FALSE(airspeed.valid());
	EXPECT_EQ(airspeed.get(), 0.f);
}

// The average weighs at most a window of samples (rate x 60 s), each later sample then 1/(n + 1);
// at a rate of 1 Hz or less no sample counts.
TEST(SimpleAnalyzer, AverageWindowOfSamples)
{
	SimpleAnalyzer avg(SimpleAnalyzer::AVERAGE);

	for (int i = 0; i < 1000; ++i) { avg.add_value(0.f, 10.f); }

	EXPECT_EQ(avg.count(), 600u);
	avg.add_value(601.f, 10.f);
	EXPECT_NEAR(avg.get(), 1.f, 1e-4f);

	SimpleAnalyzer slow(SimpleAnalyzer::AVERAGE);
	slow.add_value(5.f, 1.f);
	EXPECT_FALSE(slow.valid());
}

TEST(HighLatency2, LimitsHeadingsAndBattery)
{
	struct U16 { float v; uint16_t out; } u16[] = {{70000.f, 65535}, {-3.f, 0}, {12.9f, 12}, {65535.f, 65535}};

	for (const U16 &c : u16) {
		uint16_t out = 1;
		convert_limit_safe(c.v, out);
		EXPECT_EQ(out, c.out) << c.v;
	}

	struct I16 { float v; int16_t out; } i16[] = {{40000.f, 32767}, {-40000.f, -32768}, {-12.9f, -12}, {12.9f, 12}};

	for (const I16 &c : i16) {
		int16_t out = 1;
		convert_limit_safe(c.v, out);
		EXPECT_EQ(out, c.out) << c.v;
	}

	const float deg = matrix::pi<float> / 180.f;
	EXPECT_EQ(HL2::half_degrees(359.f * deg), 179);
	EXPECT_EQ(HL2::half_degrees(360.f * deg), 0);
	EXPECT_EQ(HL2::half_degrees(-90.f * deg), 135);

	SimpleAnalyzer b[3] {SimpleAnalyzer(SimpleAnalyzer::AVERAGE), SimpleAnalyzer(SimpleAnalyzer::AVERAGE),
			     SimpleAnalyzer(SimpleAnalyzer::AVERAGE)};
	const SimpleAnalyzer *avg[3] {&b[0], &b[1], &b[2]};
	b[0].add_value(0.40f, 10.f);
	b[1].add_value(0.35f, 10.f);
	bool connected[3] {true, true, false};
	EXPECT_EQ(HL2::battery_field(avg, connected, 3), 35);
	b[2].add_value(0.10f, 10.f);   // lowest, but not connected
	EXPECT_EQ(HL2::battery_field(avg, connected, 3), 35);
	connected[1] = false;
	EXPECT_EQ(HL2::battery_field(avg, connected, 3), 40);
	connected[0] = false;
	EXPECT_EQ(HL2::battery_field(avg, connected, 3), -1);
}

} // namespace
