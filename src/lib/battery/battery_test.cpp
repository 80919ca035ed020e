// Battery: a scripted discharge of a 4-cell pack (capacity, open-circuit voltage, internal resistance)
// against its closed forms, the warnings on the thresholds, and bad configurations.

#include <gtest/gtest.h>

#include "battery.h"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>

namespace
{

constexpr int kCells = 4;
constexpr double kCapacityMah = 5000.0;
constexpr double kResistance = 0.005;   // ohm per cell

double open_circuit_cell(double soc) { return 3.6 + 0.45 * soc; }

class BatteryTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		param_reset_all();
		ASSERT_EQ(param_test::set_int("BAT1_N_CELLS", kCells), 0);
		ASSERT_EQ(param_test::set_float("BAT1_CAPACITY", float(kCapacityMah)), 0);
		vehicle_status_s status{};
		status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
	}

	void TearDown() override { param_reset_all(); }

	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
};

TEST_F(BatteryTest, ScriptedDischargeMeetsItsClosedForms)
{
	Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
	battery.setConnected(true);
	double soc = 0.98;
	double charge_mah = 0.0;
	uint8_t warning_seen[4] {};
	hrt_abstime t = 1000000;
	battery_status_s s{};
	int checked = 0;

	for (int step = 0; soc > 0.02; step++) {
		t += 10000;
		const double current = 20.0 + 10.0 * std::sin(step * 0.01);   // A, varied so that R is observable
		const double voltage = kCells * (open_circuit_cell(soc) - kResistance * current);
		battery.updateVoltage(float(voltage));
		battery.updateCurrent(float(current));
		battery.updateBatteryStatus(t);
		s = battery.getBatteryStatus();
		charge_mah += current * 1000.0 * 0.01 / 3600.0;
		soc -= current * 1000.0 * 0.01 / 3600.0 / kCapacityMah;

		ASSERT_NEAR(s.discharged_mah, charge_mah, 0.5 + 1e-4 * charge_mah) << step;

		if (step > 6000) {   // after a minute: blended, converged
			ASSERT_NEAR(s.remaining, soc, 0.03) << step;
			ASSERT_NEAR(s.internal_resistance_estimate, kResistance, 0.1 * kResistance) << step;
			warning_seen[s.warning] = 1;
			checked++;

			// the warning of the true charge, away from the thresholds by more than the estimate's error
			const double edges[] = {0.05, 0.07, 0.15};
			bool near_edge = false;

			for (double e : edges) { near_edge |= std::fabs(soc - e) < 0.03; }

			if (!near_edge) {
				ASSERT_EQ(s.warning, soc < 0.05 ? 3 : (soc < 0.07 ? 2 : (soc < 0.15 ? 1 : 0))) << soc;
			}
		}

		if (step > 30000) {
			// the 50 s average has settled on the script's mean of 20 A: 5000 mAh / 20 A = 900 s when full
			ASSERT_NEAR(s.current_average_a, 20.0, 0.3) << step;
			ASSERT_NEAR(s.time_remaining_s, 900.0 * soc, 0.02 * 900.0 * soc + 0.03 * 900.0) << step;
		}
	}

	EXPECT_GT(checked, 50000);

	for (int w = 0; w < 4; w++) { EXPECT_EQ(warning_seen[w], 1) << w; }

	EXPECT_EQ(s.capacity, 5000);
	EXPECT_EQ(s.cell_count, kCells);
	EXPECT_TRUE(s.connected);
	EXPECT_EQ(s.id, 1);
}

TEST_F(BatteryTest, VoltageMappingLimitsAndWarnings)
{
	ASSERT_EQ(param_test::set_float("BAT1_CAPACITY", -1.f), 0);
	ASSERT_EQ(param_test::set_float("BAT1_R_INTERNAL", 0.f), 0);

	// 3.6 V empty, 4.05 V charged; the warnings on each side of BAT_LOW_THR, BAT_CRIT_THR, BAT_EMERGEN_THR
	const struct {
		float cell_voltage;
		float soc;
		uint8_t warning;
	} cases[] {
		{3.6f, 0.f, battery_status_s::WARNING_EMERGENCY}, {4.1f, 1.f, battery_status_s::WARNING_NONE},
		{3.825f, 0.5f, battery_status_s::WARNING_NONE}, {3.5f, 0.f, battery_status_s::WARNING_EMERGENCY},
		{3.667725f, 0.1505f, battery_status_s::WARNING_NONE}, {3.667275f, 0.1495f, battery_status_s::WARNING_LOW},
		{3.631725f, 0.0705f, battery_status_s::WARNING_LOW}, {3.631275f, 0.0695f, battery_status_s::WARNING_CRITICAL},
		{3.622725f, 0.0505f, battery_status_s::WARNING_CRITICAL}, {3.622275f, 0.0495f, battery_status_s::WARNING_EMERGENCY},
	};

	for (const auto &c : cases) {
		Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
		battery.setConnected(true);
		hrt_abstime t = 1000000;

		for (int i = 0; i < 1000; i++) {   // 10 s, the 1 s voltage filter settles
			battery.updateVoltage(kCells * c.cell_voltage);
			battery.updateCurrent(0.f);
			battery.updateBatteryStatus(t += 10000);
		}

		EXPECT_NEAR(battery.getBatteryStatus().remaining, c.soc, 1e-4) << c.cell_voltage;
		EXPECT_EQ(battery.getBatteryStatus().warning, c.warning) << c.cell_voltage;
	}
}

TEST_F(BatteryTest, BadConfigurationsAndInputs)
{
	// charged not above empty: the state of charge is unknown and raises no warning
	ASSERT_EQ(param_test::set_float("BAT1_V_CHARGED", 3.5f), 0);
	{
		Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
		battery.setConnected(true);
		hrt_abstime t = 1000000;

		for (int i = 0; i < 400; i++) {
			battery.updateVoltage(15.f);
			battery.updateCurrent(5.f);
			battery.updateBatteryStatus(t += 10000);
		}

		const battery_status_s s = battery.getBatteryStatus();
		EXPECT_FLOAT_EQ(s.remaining, -1.f);
		EXPECT_EQ(s.warning, battery_status_s::WARNING_NONE);
		EXPECT_TRUE(std::isnan(s.time_remaining_s)) << s.time_remaining_s;   // not a negative time
	}
	ASSERT_EQ(param_test::set_float("BAT1_V_CHARGED", 4.05f), 0);

	// a real -1 A (charging) is counted; no current at all is not
	{
		Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
		battery.setConnected(true);
		hrt_abstime t = 1000000;
		battery.updateVoltage(15.f);
		battery.updateBatteryStatus(t += 1000000);
		battery.updateBatteryStatus(t += 1000000);
		EXPECT_FLOAT_EQ(battery.getBatteryStatus().discharged_mah, 0.f);
		EXPECT_FLOAT_EQ(battery.getBatteryStatus().current_a, -1.f);   // reported as not measured

		battery.updateCurrent(-1.f);
		battery.updateBatteryStatus(t += 1800000);   // limited to 2 s
		battery.updateBatteryStatus(t += 3600000);
		EXPECT_NEAR(battery.getBatteryStatus().discharged_mah, -(1.8f + 2.f) * 1000.f / 3600.f, 1e-4);
	}

	// spikes above V_CHARGED x 1.05 per cell; a capacity beyond 65535 mAh saturates
	ASSERT_EQ(param_test::set_float("BAT1_CAPACITY", 100000.f), 0);
	{
		Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
		battery.setConnected(true);
		battery.updateVoltage(17.5f);
		battery.updateBatteryStatus(1000000);
		const battery_status_s s = battery.getBatteryStatus();
		EXPECT_TRUE(s.faults & (1u << battery_status_s::FAULT_SPIKES));
		EXPECT_EQ(s.capacity, 65535);
	}

	// below 2.1 V it is not connected
	{
		Battery battery(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
		battery.setConnected(true);
		battery.updateVoltage(2.f);
		battery.updateBatteryStatus(1000000);
		EXPECT_FALSE(battery.getBatteryStatus().connected);
	}
}

TEST_F(BatteryTest, PublishesOnlyForItsConfiguredSource)
{
	vIDI::Subscription sub{ORB_ID(battery_status)};
	Battery battery(2, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);   // BAT2_SOURCE -1
	battery.setConnected(true);
	battery.updateVoltage(15.f);
	battery.updateAndPublishBatteryStatus(1000000);
	EXPECT_FALSE(sub.advertised());

	Battery first(1, nullptr, 10000, battery_status_s::SOURCE_POWER_MODULE);
	first.setConnected(true);
	first.updateVoltage(15.f);
	first.updateAndPublishBatteryStatus(1000000);
	battery_status_s s{};
	ASSERT_TRUE(sub.copy(&s));
	EXPECT_EQ(s.id, 1);
}

} // namespace
