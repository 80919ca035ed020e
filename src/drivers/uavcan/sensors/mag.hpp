/*
 * Declares a bridge that takes two message types through one path: init subscribes a static
 * callback for each, both call handle with a flag telling the layouts apart, and handle feeds the
 * publisher that init_driver created for the sending node.
 */
#pragma once
// Magnetometers on the bus: MagneticFieldStrength and MagneticFieldStrength2 as sensor_mag through a
// KAVMagnetometer per node.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>

class UavcanMagnetometerBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "mag";

	UavcanMagnetometerBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);
	~UavcanMagnetometerBridge() override;

	const char *get_name() const override { return Name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	int init_driver(Channel *channel) override;
	static void on_field(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_field2(const uavcan::ReceivedTransfer &t, void *ctx);
	void handle(const uavcan::ReceivedTransfer &t, bool second_kind);

	uavcan::Node &_node;
	uint32_t _bad_transfers{0};
};
