#pragma once
// Barometers on the bus: StaticPressure with the last StaticTemperature as sensor_baro, a
// publication of its own per node.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/sensor_baro.h>

#include <math.h>

class UavcanBarometerBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "baro";

	UavcanBarometerBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);
	~UavcanBarometerBridge() override;

	const char *get_name() const override { return Name; }
	int init() override;

	// Takes a StaticTemperature (kelvin, or degrees Celsius when negative).
	void handle_temperature(float value);
	// The record of a pressure from the node on the interface with a temperature in kelvin (NaN or
	// negative: none); false when it has no channel.
	bool handle_pressure(uint8_t node_id, uint8_t iface, uint32_t device_id, float pressure_pa, float temperature_k,
			     hrt_abstime now);
	float last_temperature_k() const { return _last_temperature_kelvin; }
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	int init_driver(Channel *channel) override;
	static void on_pressure(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_temperature(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_raw(const uavcan::ReceivedTransfer &t, void *ctx);
	void pressure_from(const uavcan::ReceivedTransfer &t, float pressure_pa, float temperature_k);

	uavcan::Node &_node;
	float _last_temperature_kelvin{NAN};
	uint32_t _bad_transfers{0};
};
