// The one-message bridges (fuel tank, hygrometer, GNSS relative, flow) as a table of frames from a
// node on CAN2 and the records they give; the safety button's long press and pairing series; every
// bridge of the subscription table at once.
#include "message_bridges.hpp"
#include "safety_button.hpp"

#include "bridge_test_fixture.h"

#include "../kit/equipment_types.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/fuel_tank_status.h>
#include <vidi/topics/sensor_gnss_relative.h>
#include <vidi/topics/sensor_hygrometer.h>
#include <vidi/topics/sensor_optical_flow.h>
#include <vidi/topics/vehicle_command.h>

#include <math.h>

using namespace uavcan;

namespace
{

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MessageBridgeTest : public BridgeTest {};

constexpr uint8_t Node = 42;
// Not 0, so that a device id built without the interface index would fail the comparisons below.
constexpr uint8_t Iface = 1;

// Computes the expected id independently of the bridges: the interface from bit 3, the node from
// bit 8 and the type from bit 16. Type 138 gives 3 + 8 + 10752 + 9043968 = 9054731.
uint32_t device_id(uint32_t type)
{
	return 3u | (Iface << 3) | (Node << 8) | (type << 16);
}

TEST_F(MessageBridgeTest, EachMessageBecomesItsTopicOnTheSendersChannel)
{
	// Both values differ from the converter's fallbacks of 15 and 1, so the checks below show that
	// the parameters are really read.
	const float maxf = 20.f;
	const int32_t gas = 2;
	ASSERT_EQ(param_set(param_find("UAVCAN_ECU_MAXF"), &maxf), 0);
	ASSERT_EQ(param_set(param_find("UAVCAN_ECU_FUELT"), &gas), 0);
	// Shared by all the blocks; each encodes its message afresh before sending it.
	uint8_t buf[32];

	{
		// Each block has its own bridge, which goes away at the closing brace. The null publisher
		// makes on_message skip the capability registration.
		UavcanFuelTankStatusBridge bridge(node, nullptr);
		ASSERT_EQ(bridge.init(), 0);
		EXPECT_STREQ(bridge.get_name(), "fuel_tank_status");
		FuelTankStatus m;
		m.available_fuel_volume_percent = 60;
		m.available_fuel_volume_cm3 = 9000.f;
		m.fuel_consumption_rate_cm3pm = 120.f;
		// Stands for a tank without a temperature reading; the record must carry NAN as well.
		m.fuel_temperature = NAN;
		m.fuel_tank_id = 2;
		send(dt::FuelTankStatus, Node, buf, size_t(encodeMessage(m, buf, sizeof(buf))), Iface);
		vIDI::Subscription sub{ORB_ID(fuel_tank_status), 0};
		fuel_tank_status_s r{};
		ASSERT_TRUE(sub.copy(&r));
		// The parameter's 20 times 1000.
		EXPECT_FLOAT_EQ(r.maximum_fuel_capacity, 20000.f);
		EXPECT_TRUE(isnan(r.consumed_fuel));
		// 120 per minute divided by 60.
		EXPECT_FLOAT_EQ(r.fuel_consumption_rate, 2.f);
		EXPECT_FLOAT_EQ(r.remaining_fuel, 9000.f);
		EXPECT_EQ(r.fuel_type, 2u);
		EXPECT_TRUE(isnan(r.temperature));
		EXPECT_EQ(r.percent_remaining, 60);
		EXPECT_EQ(r.fuel_tank_id, 2);
	}

	{
		UavcanHygrometerBridge bridge(node, nullptr);
		ASSERT_EQ(bridge.init(), 0);
		Hygrometer m;
		m.temperature = 300.f;
		m.humidity = 45.5f;
		send(dt::Hygrometer, Node, buf, size_t(encodeMessage(m, buf, sizeof(buf))), Iface);
		vIDI::Subscription sub{ORB_ID(sensor_hygrometer), 0};
		sensor_hygrometer_s r{};
		ASSERT_TRUE(sub.copy(&r));
		// 300 K less 273.15.
		EXPECT_NEAR(r.temperature, 26.85f, 0.1f);
		EXPECT_FLOAT_EQ(r.humidity, 45.5f);
		EXPECT_EQ(r.device_id, device_id(138));
		EXPECT_NE(r.timestamp, 0u);
	}

	{
		UavcanGnssRelativeBridge bridge(node, nullptr);
		ASSERT_EQ(bridge.init(), 0);
		GnssRelPosHeading m;
		m.timestamp_usec = 777;
		m.reported_heading_acc_available = true;
		m.reported_heading_deg = 180.f;
		m.reported_heading_acc_deg = 1.f;
		m.relative_distance_m = 1.25f;
		m.relative_down_pos_m = -0.5f;
		send(dt::RelPosHeading, Node, buf, size_t(encodeMessage(m, buf, sizeof(buf))), Iface);
		vIDI::Subscription sub{ORB_ID(sensor_gnss_relative), 0};
		sensor_gnss_relative_s r{};
		ASSERT_TRUE(sub.copy(&r));
		// The message's own time must arrive unchanged, not the time of receipt.
		EXPECT_EQ(r.timestamp_sample, 777u);
		EXPECT_NEAR(r.heading, M_PI, 1e-6);
		EXPECT_NEAR(r.heading_accuracy, M_PI / 180.0, 1e-7);
		EXPECT_TRUE(r.heading_valid);
		EXPECT_FLOAT_EQ(r.position_length, 1.25f);
		EXPECT_FLOAT_EQ(r.position[2], -0.5f);
		// The converter does not write this component, so the zero comes from the cleared report.
		EXPECT_FLOAT_EQ(r.position[0], 0.f);
		EXPECT_EQ(r.device_id, device_id(133));
	}

	{
		UavcanFlowBridge bridge(node, nullptr);
		ASSERT_EQ(bridge.init(), 0);
		FlowMeasurement m;
		m.integration_interval = 0.05f;
		m.rate_gyro_integral[0] = 0.01f;
		m.rate_gyro_integral[1] = -0.02f;
		m.flow_integral[0] = 0.1f;
		m.flow_integral[1] = 0.2f;
		m.quality = 180;
		send(dt::FlowMeasurement, Node, buf, size_t(encodeMessage(m, buf, sizeof(buf))), Iface);
		vIDI::Subscription sub{ORB_ID(sensor_optical_flow), 0};
		sensor_optical_flow_s r{};
		// update, not copy as in the blocks above: it takes the record as read, so the later calls
		// on sub tell whether something new was published.
		ASSERT_TRUE(sub.update(&r));
		EXPECT_FLOAT_EQ(r.pixel_flow[1], 0.2f);
		EXPECT_EQ(r.integration_timespan_us, 50000u);
		EXPECT_EQ(r.quality, 180);
		EXPECT_TRUE(r.delta_angle_available);
		EXPECT_FLOAT_EQ(r.delta_angle[1], -0.02f);
		EXPECT_TRUE(isnan(r.delta_angle[2]));
		EXPECT_TRUE(isnan(r.max_flow_rate));
		// Left alone by the converter, so it is false through the cleared report.
		EXPECT_FALSE(r.distance_available);
		EXPECT_EQ(r.device_id, device_id(132));
		// no gyro integral: no delta angle
		m.rate_gyro_integral[1] = NAN;
		// Only axis 1 has lost its integral, yet delta_angle[0] is expected to be NAN too, because
		// the converter accepts the pair or neither. The buffer keeps this encoding, so the next
		// send is a valid message cut to 12 bytes.
		send(dt::FlowMeasurement, Node, buf, size_t(encodeMessage(m, buf, sizeof(buf))), Iface);
		ASSERT_TRUE(sub.update(&r));
		EXPECT_FALSE(r.delta_angle_available);
		EXPECT_TRUE(isnan(r.delta_angle[0]));
		// a short payload is counted and dropped
		send(dt::FlowMeasurement, Node, buf, 12, Iface);
		EXPECT_EQ(bridge.bad_transfers(), 1u);
		// The last good record was consumed by update, so an update pending here would mean the
		// short payload had been published.
		EXPECT_FALSE(sub.updated());
	}
}

// Calls handle directly with a button, a press length and a time, so the test covers seconds of
// button use without waiting. The length counts tenths of a second, as the 10 for a 1 s press
// shows, and times are in microseconds.
TEST_F(MessageBridgeTest, SafetyButtonLongPressAndPairingSeries)
{
	UavcanSafetyButtonBridge bridge(node);
	ASSERT_EQ(bridge.init(), 0);
	vIDI::Subscription safety{ORB_ID(safety_button)};
	vIDI::Subscription command{ORB_ID(vehicle_command)};
	// A start of 10 s; the steps below are offsets from it.
	const hrt_abstime t0 = 10000000;

	// a press held 1 s: the safety event
	bridge.handle(Button::ButtonSafety, 10, t0);
	button_event_s e{};
	ASSERT_TRUE(safety.update(&e));
	EXPECT_TRUE(e.triggered);
	// another button, or a short press: none
	bridge.handle(2, 20, t0 + 5000000);
	// Too short for a safety event, but it is also the first press of the pairing series that
	// follows.
	bridge.handle(Button::ButtonSafety, 1, t0 + 5000000);
	EXPECT_FALSE(safety.updated());
	EXPECT_FALSE(command.updated());

	// the repeats of one press count once; three presses within 2 s ask for pairing once
	bridge.handle(Button::ButtonSafety, 1, t0 + 5050000);   // the same press, 50 ms later
	bridge.handle(Button::ButtonSafety, 1, t0 + 5500000);
	EXPECT_FALSE(command.updated());
	// Third press of the series, after those at 5.0 s and 5.5 s: all three fall within 1 s, so the
	// command is due now. Had the repeat at 5.05 s counted, it would have come at 5.5 s and failed
	// the check before this line.
	bridge.handle(Button::ButtonSafety, 1, t0 + 6000000);
	vehicle_command_s c{};
	ASSERT_TRUE(command.update(&c));
	EXPECT_EQ(c.command, ButtonPublisher::kStartRxPairCommand);
	// Half a second after the command, a further press must not send a second one.
	bridge.handle(Button::ButtonSafety, 1, t0 + 6500000);
	EXPECT_FALSE(command.updated());

	// presses spread over more than 2 s: none
	bridge.handle(Button::ButtonSafety, 1, t0 + 20000000);
	bridge.handle(Button::ButtonSafety, 1, t0 + 21500000);
	// The three presses span 20.0 s to 22.5 s, which is 2.5 s and so over the limit, although each
	// follows the previous one by less than 2 s.
	bridge.handle(Button::ButtonSafety, 1, t0 + 22500000);
	EXPECT_FALSE(command.updated());
}

TEST_F(MessageBridgeTest, EveryBridgeOfTheTableStartsAtOnce)
{
	// These are switched on before make_all builds the list. The 11 parameters do not map one to
	// one to the 14 bridges expected below.
	const char *const subs[] = {"UAVCAN_SUB_ASPD", "UAVCAN_SUB_BARO", "UAVCAN_SUB_BAT", "UAVCAN_SUB_DPRES",
				    "UAVCAN_SUB_FLOW", "UAVCAN_SUB_FUEL", "UAVCAN_SUB_HYGRO", "UAVCAN_SUB_IMU", "UAVCAN_SUB_RNG",
				    "UAVCAN_SUB_BTN", "UAVCAN_SUB_MBD"
				   };
	const int32_t one = 1;

	for (const char *name : subs) {
		ASSERT_EQ(param_set(param_find(name), &one), 0) << name;
	}

	SensorBridgeList list;
	IUavcanSensorBridge::make_all(node, list, nullptr);
	const char *const names[] = {"airspeed", "baro", "battery", "differential_pressure", "flow", "fuel_tank_status",
				     "gnss", "gnss_relative", "hygrometer_sensor", "accel", "gyro", "mag", "rangefinder", "safety_button"
				    };
	// An ASSERT, so that a longer list ends the test before the loop reads past the end of names.
	ASSERT_EQ(list.count, sizeof(names) / sizeof(names[0]));

	for (unsigned i = 0; i < list.count; i++) {
		// The position is checked along with the name, so reordering the table or adding a bridge
		// means changing names as well.
		EXPECT_STREQ(list.items[i]->get_name(), names[i]);
		// The bridges started earlier stay subscribed, so this also shows that one node has room
		// for all their subscriptions together.
		EXPECT_EQ(list.items[i]->init(), 0) << names[i];
	}

	list.clear();
}

} // namespace
