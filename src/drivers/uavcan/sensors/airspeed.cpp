// Airspeed and differential-pressure bridges (see airspeed.hpp).

#include "airspeed.hpp"

#include <drivers/drv_hrt.h>
#include <lib/parameters/param.h>

#include <stdio.h>

namespace
{
// Passed to the base in the constructor and again to make_device_id(), so both must use this
// constant. In the id it sits from bit 16 up: node 41 on interface 0 gives 3 | 41 << 8 | 131 << 16
// = 8595715.
constexpr uint8_t DeviceTypeDiffPress = 131;

// Subscribes the types in order; the first failure is printed and returned.
int subscribe_all(uavcan::Node &node, const char *long_name, const uint16_t *types, const uavcan::Node::Handler *handlers,
		  unsigned n, void *ctx)
{
	// types and handlers are parallel arrays: entry i of one belongs to entry i of the other, and
	// n must not exceed either length. Subscriptions made before a failure stay in place.
	for (unsigned i = 0; i < n; i++) {
		const int ret = node.subscribe(uavcan::TransferKind::Message, types[i], handlers[i], ctx);

		if (ret < 0) {
			printf("%s failed to start uavcan sub: %d\n", long_name, ret);
			return ret;
		}
	}

	return 0;
}
}

UavcanAirspeedBridge::UavcanAirspeedBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_airspeed", ORB_ID(airspeed), node_info_publisher),
	_node(node)
{
}

int UavcanAirspeedBridge::init()
{
	// The order here must match the handlers below; a swapped pair would decode one message kind
	// as another.
	const uint16_t types[] = {uavcan::dt::IndicatedAirspeed, uavcan::dt::TrueAirspeed, uavcan::dt::StaticTemperature};
	const uavcan::Node::Handler handlers[] = {on_indicated, on_true, on_temperature};
	return subscribe_all(_node, _long_name, types, handlers, 3, this);
}

void UavcanAirspeedBridge::on_true(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanAirspeedBridge *self = static_cast<UavcanAirspeedBridge *>(ctx);
	uavcan::Airspeed msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	// Only stored: the next IndicatedAirspeed carries it out. One value serves the whole bridge,
	// whichever node sent it.
	self->_last_tas_m_s = msg.airspeed;
}

void UavcanAirspeedBridge::on_temperature(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanAirspeedBridge *self = static_cast<UavcanAirspeedBridge *>(ctx);
	uavcan::StaticTemperature msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->_last_outside_air_temp_k = msg.static_temperature;
}

void UavcanAirspeedBridge::on_indicated(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanAirspeedBridge *self = static_cast<UavcanAirspeedBridge *>(ctx);
	uavcan::Airspeed msg;

	// A payload that fails to decode is counted and dropped before the sender is registered or
	// anything is published.
	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	const uint8_t node_id = sender(t);

	if (self->_node_info_publisher != nullptr) {
		// No device id is built for airspeed, so 0 is passed in its place.
		self->_node_info_publisher->registerDeviceCapability(node_id, 0, NodeInfoPublisher::DeviceCapability::AIRSPEED);
	}

	// Value-initialised, so fields not set below, such as timestamp_sample, go out as 0.
	airspeed_s report{};
	report.timestamp = hrt_absolute_time();
	report.indicated_airspeed_m_s = msg.airspeed;
	report.true_airspeed_m_s = self->_last_tas_m_s;
	self->publish(node_id, &report);
}

UavcanDifferentialPressureBridge::UavcanDifferentialPressureBridge(uavcan::Node &node,
		NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_differential_pressure", ORB_ID(differential_pressure), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeDiffPress);
}

int UavcanDifferentialPressureBridge::init()
{
	const uint16_t types[] = {uavcan::dt::RawAirData};
	const uavcan::Node::Handler handlers[] = {on_raw};
	return subscribe_all(_node, _long_name, types, handlers, 1, this);
}

// Registers the sender, applies the sign parameter and publishes one record per decoded message.
void UavcanDifferentialPressureBridge::on_raw(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanDifferentialPressureBridge *self = static_cast<UavcanDifferentialPressureBridge *>(ctx);
	uavcan::RawAirData msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	const uint8_t node_id = sender(t);
	const uint32_t device_id = make_device_id(t, DeviceTypeDiffPress);

	if (self->_node_info_publisher != nullptr) {
		self->_node_info_publisher->registerDeviceCapability(node_id, device_id,
				NodeInfoPublisher::DeviceCapability::DIFFERENTIAL_PRESSURE);
	}

	// Read again for each message, so a changed parameter acts on the next one without a restart.
	// A missing parameter leaves 0, which means not reversed.
	int32_t reversed = 0;
	const param_t h = param_find("SENS_DPRES_REV");

	if (h != PARAM_INVALID) {
		param_get(h, &reversed);
	}

	// One clock reading fills both timestamps, so they are equal.
	const hrt_abstime now = hrt_absolute_time();
	differential_pressure_s report{};
	report.timestamp_sample = now;
	report.device_id = device_id;
	// Exactly 1 flips the sign, 120 Pa becoming -120 Pa; other values leave it alone.
	report.differential_pressure_pa = reversed == 1 ? -msg.differential_pressure : msg.differential_pressure;
	// Kelvin to degrees Celsius: 300 K becomes 26.85.
	report.temperature = msg.static_air_temperature - 273.15f;
	report.timestamp = now;
	self->publish(node_id, &report);
}
