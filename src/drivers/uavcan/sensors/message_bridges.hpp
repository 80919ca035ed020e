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

	struct Spec {
		const char *name;        // short
		const char *long_name;   // "uavcan_" and the short name
		const orb_metadata *topic;
		uint16_t data_type;
		uint8_t device_type;     // of the device id
		Capability capability;   // registered per message; NONE: no registration
		// Decodes the payload into the topic's record; 0 or -EBADMSG.
		int (*convert)(const uavcan::ReassembledTransfer &t, hrt_abstime now, uint32_t device_id, void *report);
	};

	static const Spec FuelTankStatus;
	static const Spec Hygrometer;
	static const Spec GnssRelative;
	static const Spec Flow;

	UavcanMessageBridge(uavcan::Node &node, const Spec &spec, NodeInfoPublisher *node_info_publisher);

	const char *get_name() const override { return _spec.name; }
	int init() override;
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_message(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	const Spec &_spec;
	uint32_t _bad_transfers{0};
};

// The named bridges of the subscription table.
#define UAVCAN_MESSAGE_BRIDGE(Class, spec) \
	class Class : public UavcanMessageBridge \
	{ \
	public: \
		Class(uavcan::Node &node, NodeInfoPublisher *p) : UavcanMessageBridge(node, spec, p) {} \
	}

UAVCAN_MESSAGE_BRIDGE(UavcanFuelTankStatusBridge, UavcanMessageBridge::FuelTankStatus);
UAVCAN_MESSAGE_BRIDGE(UavcanHygrometerBridge, UavcanMessageBridge::Hygrometer);
UAVCAN_MESSAGE_BRIDGE(UavcanGnssRelativeBridge, UavcanMessageBridge::GnssRelative);
UAVCAN_MESSAGE_BRIDGE(UavcanFlowBridge, UavcanMessageBridge::Flow);
