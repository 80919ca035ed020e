// The battery bridge: BatteryInfo through the node into battery_status (raw and filtered), slots per
// node with a fourth node ignored, battery_info, and bad transfers.
#include <gtest/gtest.h>

#include "battery.hpp"

#include "bridge_test_fixture.h"

#include <vidi/Subscription.hpp>

#include <math.h>
#include <string.h>

using namespace uavcan;

namespace
{

// Helpers to set integer parameters and to feed BatteryInfo reports through the bus path. Some
// tests bypass the bus and call the handlers directly to control the time or see the return value.
class BatteryBridgeTest : public BridgeTest
{
protected:
	// A failed ASSERT ends only this helper, not the test that called it.
	static void set(const char *name, int32_t v) { ASSERT_EQ(param_set(param_find(name), &v), 0); }

	// A nonzero cut sends just that many leading bytes of the encoded message; 0 sends it whole.
	// This overload hides the fixture's send(), hence the BridgeTest:: qualifier below.
	void send(uint8_t source, const BatteryInfo &m, size_t cut = 0)
	{
		uint8_t buf[64];
		const int n = encode(m, buf, sizeof(buf));
		ASSERT_GT(n, 0);
		BridgeTest::send(dt::BatteryInfo, source, buf, cut != 0 ? cut : size_t(n));
	}

	// A fixed report apart from voltage and current: 75 % charge, 60 of 80 Wh, 300 K and a nonzero
	// instance id, which makes battery_info go out as well.
	static BatteryInfo info(float voltage, float current)
	{
		BatteryInfo m;
		m.temperature = 300.f;
		m.voltage = voltage;
		m.current = current;
		m.full_charge_capacity_wh = 80.f;
		m.remaining_capacity_wh = 60.f;
		m.state_of_charge_pct = 75;
		m.status_flags = BatteryInfo::StatusFlagInUse;
		m.battery_id = 2;
		m.model_instance_id = 123456;
		snprintf(m.model_name, sizeof(m.model_name), "sim pack");
		return m;
	}

};

TEST_F(BatteryBridgeTest, RawReportsPublishWithAGrowingDischarge)
{
	UavcanBatteryBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	// Calling the handler with chosen times makes the steps exactly 0.5 s, which the discharge
	// sums below depend on.
	const hrt_abstime t0 = hrt_absolute_time();
	ASSERT_TRUE(bridge.handle_battery(30, info(16.f, 2.f), t0));
	ASSERT_TRUE(bridge.handle_battery(30, info(16.f, 2.f), t0 + 500000));
	// Taken after two reports but worth one step: the first report has no earlier one to measure
	// time from.
	const float first = bridge.status(0).discharged_mah;
	ASSERT_TRUE(bridge.handle_battery(30, info(16.f, 2.f), t0 + 1000000));
	vIDI::Subscription sub{ORB_ID(battery_status), 0};
	battery_status_s s{};
	ASSERT_TRUE(sub.copy(&s));
	EXPECT_FLOAT_EQ(s.voltage_v, 16.f);
	EXPECT_FLOAT_EQ(s.current_a, 2.f);
	EXPECT_EQ(s.cell_count, 1);
	EXPECT_FLOAT_EQ(s.voltage_cell_v[0], 16.f);
	EXPECT_FLOAT_EQ(s.remaining, 0.75f);
	EXPECT_FLOAT_EQ(s.scale, -1.f);
	EXPECT_NEAR(s.temperature, 26.85f, 0.15f);
	EXPECT_TRUE(s.connected);
	EXPECT_EQ(s.source, 1);
	EXPECT_EQ(s.id, 2);
	EXPECT_FLOAT_EQ(s.full_charge_capacity_wh, 80.f);
	EXPECT_TRUE(isnan(s.time_remaining_s));
	// 2 A for 0.5 s: 0.278 mAh a step
	EXPECT_NEAR(first, 0.2778f, 0.01f);
	// The third report adds a second equal step, about 0.556 mAh in total.
	EXPECT_NEAR(s.discharged_mah, 2.f * first, 0.01f);
	vIDI::Subscription info_sub{ORB_ID(battery_info), 0};
	battery_info_s bi{};
	ASSERT_TRUE(info_sub.copy(&bi));
	EXPECT_STREQ(bi.serial_number, "123456");
	EXPECT_EQ(bi.id, 2);
}

TEST_F(BatteryBridgeTest, ThreeSlotsAFourthNodeIgnoredFromTheBus)
{
	UavcanBatteryBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);

	// Nodes 30 to 33 report 12 to 15 V, so each voltage tells which node filled a slot.
	for (uint8_t n = 30; n < 34; n++) {
		send(n, info(12.f + n - 30, 1.f));
	}

	// The fourth node finds no slot and is turned away before publishing, so it opens no channel.
	EXPECT_EQ(bridge.get_num_redundant_channels(), 3u);

	for (int i = 0; i < 3; i++) {
		vIDI::Subscription sub{ORB_ID(battery_status), uint8_t(i)};
		battery_status_s s{};
		ASSERT_TRUE(sub.copy(&s));
		EXPECT_FLOAT_EQ(s.voltage_v, 12.f + i);
	}

	// a node's later reports stay on its own slot
	send(31, info(15.5f, 1.f));
	EXPECT_FLOAT_EQ(bridge.status(1).voltage_v, 15.5f);
	EXPECT_FLOAT_EQ(bridge.status(0).voltage_v, 12.f);
}

TEST_F(BatteryBridgeTest, AuxReportsTakeOverThePublication)
{
	UavcanBatteryBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	// This report has to come first: it claims the slot that the companion report looks up.
	send(30, info(16.f, 2.f));
	vIDI::Subscription sub{ORB_ID(battery_status), 0};
	battery_status_s s{};
	ASSERT_TRUE(sub.update(&s));
	BatteryInfoAux aux;
	aux.cell_count = 20;   // 14 kept

	for (unsigned i = 0; i < BatteryInfoAux::MaxCells; i++) {
		aux.voltage_cell[i] = 3.5f + 0.01f * float(i);
	}

	aux.cycle_count = 42;
	aux.nominal_voltage = 16.f;
	uint8_t buf[80];
	const int n = encode(aux, buf, sizeof(buf));
	ASSERT_GT(n, 0);
	BridgeTest::send(dt::BatteryInfoAux, 30, buf, size_t(n));
	ASSERT_TRUE(sub.update(&s));
	EXPECT_EQ(s.cell_count, 14);
	// Cell 13 was sent as 3.5 + 0.13 V; the tolerance allows for rounding in the encoding.
	EXPECT_NEAR(s.voltage_cell_v[13], 3.63f, 0.01f);
	EXPECT_EQ(s.cycle_count, 42);
	EXPECT_FLOAT_EQ(s.nominal_voltage, 16.f);
	EXPECT_EQ(s.capacity, 5000);   // 80 Wh at 16 V
	EXPECT_FLOAT_EQ(s.voltage_v, 16.f);
	// BatteryInfo no longer publishes by itself; the next companion report does, with the new voltage
	send(30, info(15.f, 2.f));
	// The report was still stored, which the 15 V check after the next companion report proves.
	EXPECT_FALSE(sub.updated());
	BridgeTest::send(dt::BatteryInfoAux, 30, buf, size_t(n));
	ASSERT_TRUE(sub.update(&s));
	EXPECT_FLOAT_EQ(s.voltage_v, 15.f);
	EXPECT_EQ(s.cell_count, 14);
	// from a node without a slot: nothing
	EXPECT_FALSE(bridge.handle_battery_aux(31, aux, hrt_absolute_time()));
}

TEST_F(BatteryBridgeTest, FilterModeTakesTheModelsStatus)
{
	set("UAVCAN_SUB_BAT", 2);
	// init() reads the mode, so the parameter has to be set before that call.
	UavcanBatteryBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	ASSERT_TRUE(bridge.handle_battery(30, info(16.f, 2.f), hrt_absolute_time()));
	// Refers to the bridge's own record, not to a published copy.
	const battery_status_s &s = bridge.status(0);
	EXPECT_FLOAT_EQ(s.voltage_v, 16.f);
	EXPECT_FLOAT_EQ(s.current_a, 2.f);
	EXPECT_NE(s.scale, -1.f);   // the model's thrust scale, not the raw report's marker
	EXPECT_EQ(s.id, 2);
	EXPECT_NEAR(s.temperature, 26.85f, 0.15f);
}

TEST_F(BatteryBridgeTest, BadTransfersAreCountedAndDropped)
{
	UavcanBatteryBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	send(30, info(16.f, 2.f), 10);   // cut inside the fixed fields
	BatteryInfo m = info(16.f, 2.f);
	uint8_t buf[64];
	const int n = encode(m, buf, sizeof(buf));
	uint8_t longer[64] {};
	memcpy(longer, buf, size_t(n));
	// The longer payload goes straight to decode() and not through the bridge, so the counter
	// below still shows only the cut transfer.
	BatteryInfo out;
	// a model name of 32 bytes is over its bound
	EXPECT_EQ(decode(longer, size_t(n) + 32 - strlen(m.model_name), out), -EBADMSG);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
	// The cut report was dropped before a slot or channel was taken.
	EXPECT_EQ(bridge.get_num_redundant_channels(), 0u);
}

} // namespace
