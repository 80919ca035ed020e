// The IMU board's thermal model: its own warming as the datasheet model's, the heater's power from the
// supply, continuity and the recent past across switchings, the mean of a PWM from the energy balance,
// and the inertial chips reading it through the world.

#include <gtest/gtest.h>

#include <world/board_thermal.h>
#include <world/world.h>

#include <cmath>

using kav::world::BoardThermal;
using kav::world::BoardThermalModel;

namespace
{

BoardThermalModel at_15()
{
	BoardThermalModel m;
	m.ambient_c = 15.0;
	return m;
}

double temperature(const BoardThermal &b, uint64_t t)
{
	double rate;
	return b.temperature(t, rate);
}

TEST(BoardThermal, UnheatedItWarmsByEightDegreesOverTwoMinutes)
{
	const BoardThermal b(at_15(), 15.0, 1000000);

	for (double s : {0.0, 30.0, 120.0, 600.0, 3600.0}) {
		EXPECT_NEAR(temperature(b, 1000000 + uint64_t(s * 1e6)), 15.0 + 8.0 * (1.0 - std::exp(-s / 120.0)), 1e-9) << s;
	}
}

TEST(BoardThermal, HeaterPowerFromTheSupplyContinuousAcrossSwitchings)
{
	BoardThermal b(at_15(), 15.0, 0);
	EXPECT_DOUBLE_EQ(b.heater_power(16.8), 16.8 * 16.8 / 70.0);
	const double before = temperature(b, 60000000);
	b.set_heater(true, 16.8, 60000000);
	EXPECT_TRUE(b.heater_on());
	EXPECT_DOUBLE_EQ(temperature(b, 60000000), before);

	// the heater's equilibrium: (0.4 W + 4.03 W) / 0.05 W/K above the air
	const double on_equilibrium = 15.0 + (0.4 + 16.8 * 16.8 / 70.0) / 0.05;
	const double at_70 = temperature(b, 70000000);
	EXPECT_NEAR(at_70, on_equilibrium + (before - on_equilibrium) * std::exp(-10.0 / 120.0), 1e-9);

	b.set_heater(false, 16.8, 70000000);
	EXPECT_DOUBLE_EQ(temperature(b, 70000000), at_70);
	EXPECT_LT(temperature(b, 71000000), at_70);
	// a time before the switching off is still on the heated course
	EXPECT_NEAR(temperature(b, 65000000), on_equilibrium + (before - on_equilibrium) * std::exp(-5.0 / 120.0), 1e-9);
	// far later: unheated equilibrium
	EXPECT_NEAR(temperature(b, 70000000 + 7200000000ull), 23.0, 1e-6);
}

TEST(BoardThermal, RateBoundHoldsUntilTheNextSwitching)
{
	BoardThermal b(at_15(), 15.0, 0);
	b.set_heater(true, 16.0, 1000000);
	double rate;
	const double t0 = b.temperature(2000000, rate);

	for (uint64_t dt : {1ull, 1000ull, 100000ull, 10000000ull}) {
		EXPECT_LE(std::fabs(temperature(b, 2000000 + dt) - t0), rate * double(dt) + 1e-12) << dt;   // rounding
	}

	EXPECT_GT(rate, 0.0);
	b.set_heater(false, 16.0, 3000000);
	b.temperature(2500000, rate);
	EXPECT_TRUE(std::isinf(rate)) << "a past course ends at a switching made";
}

TEST(BoardThermal, MeanOfAPwmFollowsTheEnergyBalance)
{
	// 30 % of 10 ms at 16 V for 20 time constants, then the mean over a minute
	BoardThermal b(at_15(), 15.0, 0);
	const double duty = 0.3;
	uint64_t t = 0;
	double sum = 0.0;
	int n = 0;

	for (; t < 2400000000ull + 60000000ull; t += 10000) {
		b.set_heater(true, 16.0, t);
		b.set_heater(false, 16.0, t + uint64_t(duty * 10000));

		if (t >= 2400000000ull) {
			for (uint64_t k = 0; k < 10000; k += 500) {
				sum += temperature(b, t + k);
				n++;
			}
		}
	}

	const double power = 0.4 + duty * 16.0 * 16.0 / 70.0;
	EXPECT_NEAR(sum / n, 15.0 + power / 0.05, 0.02);
}

TEST(BoardThermal, InertialChipsReadTheBoardThroughTheWorld)
{
	kav::world::World &w = kav::world::World::instance();
	kav::world::ImuErrorModel e;
	e.ambient_temperature = 25.0;
	e.self_heating = 3.0;
	const kav::world::ImuSensorModel imu(e, Eigen::Matrix3d::Identity());
	const uint64_t now = kav::host::now();
	const double own = imu.temperature(now);

	const uint32_t epoch = imu.temperature_epoch();
	const BoardThermalModel m = at_15();
	w.set_board_thermal(&m);
	EXPECT_NE(imu.temperature_epoch(), epoch);
	EXPECT_DOUBLE_EQ(imu.temperature(now), 15.0);

	const uint32_t unheated = imu.temperature_epoch();
	w.set_heater(true, now);
	EXPECT_NE(imu.temperature_epoch(), unheated);
	double board, rate;
	ASSERT_TRUE(w.board_temperature(now, board, rate));
	EXPECT_DOUBLE_EQ(board, 15.0);
	w.set_heater(false, now);

	w.set_board_thermal(nullptr);
	EXPECT_FALSE(w.board_temperature(now, board, rate));
	EXPECT_DOUBLE_EQ(imu.temperature(now), own);
}

} // namespace
