// Sensor bridge channels and creation (see sensor_bridge.hpp).

#include "sensor_bridge.hpp"

#include "airspeed.hpp"
#include "baro.hpp"
#include "battery.hpp"
#include "gnss.hpp"
#include "imu.hpp"
#include "mag.hpp"
#include "message_bridges.hpp"
#include "rangefinder.hpp"
#include "safety_button.hpp"

#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <new>
#include <stdio.h>

namespace
{

// Creates the sensor bridges that the parameters enable and gives each a small table of channels,
// one per remote node. A bridge claims a channel in one of two ways: publish() advertises the
// topic itself, while get_channel_for_node() has the bridge's init_driver() set up a driver that
// publishes. Both treat node id -1 as the mark of a free channel and share the _out_of_channels
// latch: once it is set, nodes that already have a channel carry on and new ones are turned away.
int32_t param_or(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);
	// The fallback covers both an unknown parameter and a failed read, so a bridge with fallback 1
	// is created even when its parameter does not exist.
	return h != PARAM_INVALID && param_get(h, &v) == 0 ? v : fallback;
}

void add(SensorBridgeList &list, IUavcanSensorBridge *b)
{
	// The list takes ownership only when add() succeeds, so a refused bridge is deleted here;
	// deleting null does nothing.
	if (b == nullptr || !list.add(b)) {
		delete b;
		KAV_ERR("out of memory for a sensor bridge");
	}
}

} // namespace

void SensorBridgeList::clear()
{
	// The list has no destructor, so its holder must call this to free the bridges.
	for (unsigned i = 0; i < count; i++) {
		delete items[i];
		items[i] = nullptr;
	}

	count = 0;
}

// Only constructs the bridges; init() on each is left to the caller. With everything enabled it
// appends 14 bridges, which fits the capacity of 16 if the list starts empty.
void IUavcanSensorBridge::make_all(uavcan::Node &node, SensorBridgeList &list, NodeInfoPublisher *node_info_publisher)
{
	// in table order
	if (param_or("UAVCAN_SUB_ASPD", 0) != 0) {
		add(list, new (std::nothrow) UavcanAirspeedBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_BARO", 0) != 0) {
		add(list, new (std::nothrow) UavcanBarometerBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_BAT", 0) != 0) {
		add(list, new (std::nothrow) UavcanBatteryBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_DPRES", 0) != 0) {
		add(list, new (std::nothrow) UavcanDifferentialPressureBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_FLOW", 0) != 0) {
		add(list, new (std::nothrow) UavcanFlowBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_FUEL", 0) != 0) {
		add(list, new (std::nothrow) UavcanFuelTankStatusBridge(node, nullptr));
	}

	if (param_or("UAVCAN_SUB_GPS", 1) != 0) {
		add(list, new (std::nothrow) UavcanGnssBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_GPS_R", 1) != 0) {
		add(list, new (std::nothrow) UavcanGnssRelativeBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_HYGRO", 0) != 0) {
		add(list, new (std::nothrow) UavcanHygrometerBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_IMU", 0) != 0) {
		// One parameter selects two bridges, each with its own channels.
		add(list, new (std::nothrow) UavcanAccelBridge(node, node_info_publisher));
		add(list, new (std::nothrow) UavcanGyroBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_MAG", 1) != 0) {
		add(list, new (std::nothrow) UavcanMagnetometerBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_RNG", 0) != 0) {
		add(list, new (std::nothrow) UavcanRangefinderBridge(node, node_info_publisher));
	}

	if (param_or("UAVCAN_SUB_BTN", 0) != 0) {
		add(list, new (std::nothrow) UavcanSafetyButtonBridge(node));
	}
}

UavcanSensorBridgeBase::UavcanSensorBridgeBase(const char *name, const orb_metadata *orb_topic_sensor,
		NodeInfoPublisher *node_info_publisher) :
	device::Device(name),
	_long_name(name),
	_orb_topic(orb_topic_sensor),
	_node_info_publisher(node_info_publisher)
{
	set_device_bus_type(DeviceBusType_UAVCAN);
}

UavcanSensorBridgeBase::~UavcanSensorBridgeBase()
{
	// Covers only the handles made by publish(). Whatever init_driver() stored in h_driver belongs
	// to the derived class, whose destructor runs before this one.
	for (Channel &c : _channels) {
		if (c.orb_advert != nullptr) {
			orb_unadvertise(c.orb_advert);
		}
	}
}

uint8_t UavcanSensorBridgeBase::sender(const uavcan::ReceivedTransfer &t)
{
	const uint8_t src = t.transfer.header.source;
	// Source 0 marks an anonymous transfer, so all anonymous senders share the id 255, and with it
	// one channel.
	return src != 0 ? src : 255;
}

uint32_t UavcanSensorBridgeBase::make_device_id(const uavcan::ReceivedTransfer &t, uint8_t devtype)
{
	const bool named = t.transfer.header.source != 0;
	// The qualified name is needed because the two-argument function here hides the one in Device.
	// Anonymous senders get interface 0, so their id does not depend on where the transfer came
	// in.
	return device::Device::make_device_id(DeviceBusType_UAVCAN, named ? t.iface : 0, sender(t), devtype);
}

int UavcanSensorBridgeBase::get_channel_index_for_node(int node_id) const
{
	for (unsigned i = 0; i < MaxChannels; i++) {
		if (_channels[i].node_id == node_id) {
			return int(i);
		}
	}

	return -1;
}

int UavcanSensorBridgeBase::publish(int node_id, const void *report)
{
	const int index = get_channel_index_for_node(node_id);

	if (index >= 0) {
		return orb_publish(_orb_topic, _channels[index].orb_advert, report);
	}

	// Checked after the lookup, so known nodes still publish. It also keeps the messages below
	// from being printed again for every report of a refused node.
	if (_out_of_channels) {
		return -1;
	}

	const char *name = _long_name;
	printf("%s adding channel for topic %s node %d...\n", name, _orb_topic->o_name, node_id);
	// Free channels hold node id -1, so the same search finds the first free one.
	const int free_index = get_channel_index_for_node(-1);

	if (free_index < 0) {
		printf("%s out of channels\n", name);
		_out_of_channels = true;
		return -1;
	}

	Channel &c = _channels[free_index];
	set_device_address(node_id);
	c.orb_advert = orb_advertise_multi(_orb_topic, report, &c.instance);

	if (c.orb_advert == nullptr) {
		printf("%s vIDI advertise failed. Out of instances?\n", name);
		// The channel goes back to its defaults, as the advertise call was given its instance
		// field to write.
		c = Channel{};
		_out_of_channels = true;
		return -1;
	}

	// Set only once the advertisement exists, so a failed attempt never leaves the channel looking
	// claimed.
	c.node_id = node_id;
	printf("%s node %d instance %d ok\n", name, node_id, c.instance);
	printf("%s node %d topic %s instance %d ok\n", name, node_id, _orb_topic->o_name, c.instance);
	return 0;   // the advertisement carried the report
}

UavcanSensorBridgeBase::Channel *UavcanSensorBridgeBase::get_channel_for_node(int node_id, uint8_t iface_index)
{
	const int index = get_channel_index_for_node(node_id);

	if (index >= 0) {
		return &_channels[index];
	}

	if (_out_of_channels) {
		return nullptr;
	}

	const int free_index = get_channel_index_for_node(-1);

	if (free_index < 0) {
		printf("%s out of channels\n", _long_name);
		_out_of_channels = true;
		return nullptr;
	}

	Channel *c = &_channels[free_index];
	// Node id and interface must be in place before init_driver(), which may build the device id
	// from them, as the rangefinder bridge does.
	c->node_id = node_id;
	c->iface_index = iface_index;
	const int ret = init_driver(c);

	if (ret != 0) {
		printf("%s INIT ERROR node %d errno %d\n", _long_name, node_id, ret);
		*c = Channel{};
		// A failed driver sets the latch just as a full table does: no further new node is tried,
		// even if channels are free.
		_out_of_channels = true;
		return nullptr;
	}

	printf("%s channel %d instance %d ok\n", _long_name, node_id, c->instance);
	return c;
}

unsigned UavcanSensorBridgeBase::get_num_redundant_channels() const
{
	unsigned n = 0;

	for (const Channel &c : _channels) {
		n += c.node_id >= 0 ? 1 : 0;
	}

	return n;
}

void UavcanSensorBridgeBase::print_status() const
{
	printf("name: %s\n", _long_name);

	for (unsigned i = 0; i < MaxChannels; i++) {
		if (_channels[i].node_id >= 0) {
			printf("channel %d: node id %d --> instance %d\n", int(i), _channels[i].node_id, _channels[i].instance);
		}
	}
}
