#pragma once
// Bridges of one DroneCAN message to one topic, a channel per node, each described by a table entry
// (its message, topic, device type, capability and conversion): fuel tank, hygrometer, GNSS relative
// heading and optical flow.

#include "sensor_bridge.hpp"

#include <drivers/drv_hrt.h>

class UavcanMessageBridge : public UavcanSensorBridgeBase
{
public:
	using Capability = NodeInfoPublisher::DeviceCapability;

	struct Row {
		const char *name;        // short
		const char *long_name;   // "uavcan_" and the short name
		const orb_metadata *topic;
		uint16_t data_type;
		uint8_t device_type;     // of the device id
		Capability capability;   // registered per message; NONE: no registration
		// Decodes the payload into the topic's record; 0 or -EBADMSG.
		int (*convert)(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t device_id, void *report);
	};

	static const Row FuelTankStatus;
	static const Row Hygrometer;
	static const Row GnssRelative;
	static const Row Flow;

	UavcanMessageBridge(uavcan::Node &node, const Row &row, NodeInfoPublisher *node_info_publisher);

	const char *get_name() const override { return _row.name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_message(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	const Row &_row;
	uint32_t _bad_transfers{0};
};

// The named bridges of the subscription table.
#define UAVCAN_MESSAGE_BRIDGE(Class, row) \
	class Class : public UavcanMessageBridge \
	{ \
	public: \
		Class(uavcan::Node &node, NodeInfoPublisher *p) : UavcanMessageBridge(node, row, p) {} \
	}

UAVCAN_MESSAGE_BRIDGE(UavcanFuelTankStatusBridge, UavcanMessageBridge::FuelTankStatus);
UAVCAN_MESSAGE_BRIDGE(UavcanHygrometerBridge, UavcanMessageBridge::Hygrometer);
UAVCAN_MESSAGE_BRIDGE(UavcanGnssRelativeBridge, UavcanMessageBridge::GnssRelative);
UAVCAN_MESSAGE_BRIDGE(UavcanFlowBridge, UavcanMessageBridge::Flow);
