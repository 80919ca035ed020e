#pragma once
// Rangefinders on the bus: range_sensor.Measurement as distance_sensor through a KAVRangefinder per
// node (downward facing).

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <lib/drivers/rangefinder/KAVRangefinder.hpp>

class UavcanRangefinderBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "rangefinder";

	UavcanRangefinderBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);
	~UavcanRangefinderBridge() override;

	const char *get_name() const override { return Name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	int init_driver(Channel *channel) override;
	static void on_measurement(const uavcan::ReceivedTransfer &t, void *ctx);
	void handle(const uavcan::ReceivedTransfer &t, const uavcan::RangeMeasurement &msg);

	uavcan::Node &_node;
	float _range_min_m{0.f};
	float _range_max_m{999.f};
	bool _inited{false};   // the first measurement set the type and limits
	uint32_t _bad_transfers{0};
};
