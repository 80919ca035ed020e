// The airspeed chips' pressure noise: none by default, about its standard deviation when set.

#include <gtest/gtest.h>

#include <kav_devices/sim_airspeed.h>

#include <cmath>
#include <set>

namespace
{

using kav::devices::PressureNoise;
using kav::devices::SimMs4525do;

TEST(PressureNoise, NoneByDefault)
{
	PressureNoise noise;

	for (int i = 0; i < 100; i++) {
		EXPECT_EQ(noise.sample(), 0.0);
	}
}

TEST(PressureNoise, ZeroMeanWithItsSigmaAndRepeatableForASeed)
{
	PressureNoise a;
	PressureNoise b;
	a.set(1.0, 7);
	b.set(1.0, 7);
	double sum = 0.0;
	double sum2 = 0.0;
	constexpr int kN = 20000;

	for (int i = 0; i < kN; i++) {
		const double x = a.sample();
		ASSERT_EQ(x, b.sample());
		sum += x;
		sum2 += x * x;
	}

	EXPECT_NEAR(sum / kN, 0.0, 0.03);
	EXPECT_NEAR(std::sqrt(sum2 / kN), 1.0, 0.03);
}

// A steady 138 Pa (15 m/s) with one pascal of noise: the MS4525DO's counts move within two seconds
// of 10 Hz samples, as a real pitot's do.
TEST(PressureNoise, SteadyPressureDoesNotGiveTheSameCountsForTwoSeconds)
{
	PressureNoise noise;
	noise.set(1.0, 4525);
	std::set<uint16_t> counts;

	for (int i = 0; i < 20; i++) {
		counts.insert(SimMs4525do::pressure_counts(138.0 + noise.sample()));
	}

	EXPECT_GT(counts.size(), 1u);
	EXPECT_EQ(SimMs4525do::pressure_counts(138.0), SimMs4525do::pressure_counts(138.0 + PressureNoise{}.sample()));
}

} // namespace
