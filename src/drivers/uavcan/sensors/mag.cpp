// Magnetometer bridge (see mag.hpp).

#include "mag.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>

#include <new>

namespace
{
// One constant for the base class, the publisher's id and the registered id, so that all three
// name the same device type.
constexpr uint8_t DeviceTypeMag = 136;
}

UavcanMagnetometerBridge::UavcanMagnetometerBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_mag", ORB_ID(sensor_mag), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeMag);
}

UavcanMagnetometerBridge::~UavcanMagnetometerBridge()
{
	// Each h_driver was stored by init_driver as a KAVMagnetometer, so it is deleted as one.
	for (Channel &c : _channels) {
		delete static_cast<KAVMagnetometer *>(c.h_driver);
	}
}

// Returns a negative value if either subscription fails; the second is not tried when the first
// fails.
int UavcanMagnetometerBridge::init()
{
	int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::MagneticFieldStrength, on_field, this);

	if (ret < 0) {
		KAV_ERR("failed to start uavcan sub: %d", ret);
		return ret;
	}

	ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::MagneticFieldStrength2, on_field2, this);

	if (ret < 0) {
		KAV_ERR("failed to start uavcan sub2: %d", ret);
	}

	return ret;
}

int UavcanMagnetometerBridge::init_driver(Channel *channel)
{
	const uint32_t device_id = device::Device::make_device_id(DeviceBusType_UAVCAN, channel->iface_index,
				   uint8_t(channel->node_id), DeviceTypeMag);
	// The nothrow form yields null when memory runs out, which the check below turns into a
	// channel without a publisher.
	KAVMagnetometer *mag = new (std::nothrow) KAVMagnetometer(device_id, ROTATION_NONE);

	if (mag == nullptr) {
		KAV_ERR("UavcanMag: Unable to get an instance");
		channel->h_driver = nullptr;
		channel->instance = -1;
		return -1;
	}

	channel->h_driver = mag;
	channel->instance = 0;   // known once it publishes
	return 0;
}

void UavcanMagnetometerBridge::on_field(const uavcan::ReceivedTransfer &t, void *ctx)
{
	static_cast<UavcanMagnetometerBridge *>(ctx)->handle(t, false);
}

void UavcanMagnetometerBridge::on_field2(const uavcan::ReceivedTransfer &t, void *ctx)
{
	static_cast<UavcanMagnetometerBridge *>(ctx)->handle(t, true);
}

// Common path of both messages. The channel depends only on node and interface, so a node sending
// both kinds feeds one publisher.
void UavcanMagnetometerBridge::handle(const uavcan::ReceivedTransfer &t, bool second_kind)
{
	uavcan::MagneticFieldStrength msg;

	// second_kind picks the layout to decode; either way the result lands in the same struct.
	if (uavcan::decode(t.transfer.payload, t.transfer.len, second_kind, msg) != 0) {
		_bad_transfers++;
		return;
	}

	const uint8_t node_id = sender(t);

	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, make_device_id(t, DeviceTypeMag),
				NodeInfoPublisher::DeviceCapability::MAGNETOMETER);
	}

	Channel *channel = get_channel_for_node(node_id, t.iface);

	if (channel == nullptr || channel->h_driver == nullptr) {
		return;
	}

	KAVMagnetometer *mag = static_cast<KAVMagnetometer *>(channel->h_driver);
	// The sample is stamped with the time it is handled here, not with a time from the message.
	mag->update(hrt_absolute_time(), msg.magnetic_field_ga[0], msg.magnetic_field_ga[1], msg.magnetic_field_ga[2]);
	// Replaces the provisional 0 from init_driver, and has to follow update because the instance
	// is known only after publishing.
	channel->instance = mag->get_instance();
}
