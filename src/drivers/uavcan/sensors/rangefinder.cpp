// Rangefinder bridge (see rangefinder.hpp).

#include "rangefinder.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <new>

namespace
{
// Turns range measurements from bus nodes into distance_sensor samples through one KAVRangefinder
// per node. init() reads the limits and subscribes; each transfer then goes to on_measurement(),
// which decodes it, and on to handle(), which looks up the node's channel and updates its driver.
// For a new node, get_channel_for_node() in the base class claims a channel and calls back
// init_driver() to create that driver.
constexpr uint8_t DeviceTypeRangefinder = 137;
constexpr uint8_t OrientationDownward = 25;
}

UavcanRangefinderBridge::UavcanRangefinderBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_rangefinder", ORB_ID(distance_sensor), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeRangefinder);
}

UavcanRangefinderBridge::~UavcanRangefinderBridge()
{
	// The base class sees the drivers only as void pointers, so they must be deleted here with
	// their real type. Unclaimed channels hold null, which delete ignores.
	for (Channel &c : _channels) {
		delete static_cast<KAVRangefinder *>(c.h_driver);
	}
}

int UavcanRangefinderBridge::init()
{
	// The limits are read only here, so a later parameter change does not reach the drivers.
	param_get(param_find("UAVCAN_RNG_MIN"), &_range_min_m);
	param_get(param_find("UAVCAN_RNG_MAX"), &_range_max_m);
	const int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::RangeMeasurement, on_measurement, this);

	if (ret < 0) {
		KAV_ERR("%s failed to start uavcan sub: %d", _long_name, ret);
	}

	return ret;
}

int UavcanRangefinderBridge::init_driver(Channel *channel)
{
	const uint32_t device_id = device::Device::make_device_id(DeviceBusType_UAVCAN, channel->iface_index,
				   uint8_t(channel->node_id), DeviceTypeRangefinder);
	KAVRangefinder *rng = new (std::nothrow) KAVRangefinder(device_id, OrientationDownward);

	if (rng == nullptr) {
		KAV_ERR("UavcanRangefinder: Unable to get an instance");
		// The nonzero return makes get_channel_for_node() reset this channel and refuse further
		// new nodes.
		channel->h_driver = nullptr;
		channel->instance = -1;
		return -1;
	}

	channel->h_driver = rng;
	channel->instance = 0;   // known once it publishes
	return 0;
}

void UavcanRangefinderBridge::on_measurement(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanRangefinderBridge *self = static_cast<UavcanRangefinderBridge *>(ctx);
	uavcan::RangeMeasurement msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->handle(t, msg);
}

void UavcanRangefinderBridge::handle(const uavcan::ReceivedTransfer &t, const uavcan::RangeMeasurement &msg)
{
	const uint8_t node_id = sender(t);

	// Comes before the channel lookup, so a node that gets no channel is still registered.
	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, make_device_id(t, DeviceTypeRangefinder),
				NodeInfoPublisher::DeviceCapability::RANGEFINDER);
	}

	Channel *channel = get_channel_for_node(node_id, t.iface);

	if (channel == nullptr || channel->h_driver == nullptr) {
		return;
	}

	KAVRangefinder *rng = static_cast<KAVRangefinder *>(channel->h_driver);

	if (!_inited) {
		// Any type other than sonar or radar is passed on as 0.
		const uint8_t type = msg.sensor_type;
		rng->set_rangefinder_type(type == uavcan::RangeMeasurement::TypeSonar || type == uavcan::RangeMeasurement::TypeRadar ?
					  type : 0);
		rng->set_fov(msg.field_of_view);
		rng->set_min_distance(_range_min_m);
		rng->set_max_distance(_range_max_m);
		_inited = true;
	}

	// A zero timestamp stands for none given; the time of handling is used then.
	const hrt_abstime sample = msg.timestamp_usec != 0 ? msg.timestamp_usec : hrt_absolute_time();
	// A reading not marked valid is still published with its range; only the quality of -1 tells
	// it apart.
	const int8_t quality = msg.reading_type == uavcan::RangeMeasurement::ReadingValidRange ? 100 : -1;
	rng->update(sample, msg.range, quality);
	// Replaces the 0 that init_driver() put in, which print_status() would otherwise show.
	channel->instance = rng->get_instance();
}
