// Barometer bridge (see baro.hpp).

#include "baro.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>

#include <new>
#include <stdio.h>

namespace
{
// Used for the base's device type and for each record's device id, which must agree.
constexpr uint8_t DeviceTypeBaro = 129;
using BaroPublication = vIDI::PublicationMulti<sensor_baro_s>;
}

UavcanBarometerBridge::UavcanBarometerBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_baro", ORB_ID(sensor_baro), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeBaro);
}

UavcanBarometerBridge::~UavcanBarometerBridge()
{
	// h_driver is untyped, so it is cast back to the type init_driver() allocated before the
	// delete. A channel whose setup failed holds null, which delete ignores.
	for (Channel &c : _channels) {
		delete static_cast<BaroPublication *>(c.h_driver);
	}
}

int UavcanBarometerBridge::init()
{
	// Each later subscription is tried only if the one before succeeded, so ret ends as the first
	// failure or the last result.
	int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::StaticPressure, on_pressure, this);

	if (ret >= 0) {
		ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::StaticTemperature, on_temperature, this);
	}

	if (ret >= 0) {
		ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::RawAirData, on_raw, this);
	}

	if (ret < 0) {
		printf("%s failed to start uavcan sub: %d\n", _long_name, ret);
	}

	return ret;
}

// Gives the channel a publication of its own, and so its own sensor_baro instance. The channel
// then owns the object until the bridge's destructor frees it.
int UavcanBarometerBridge::init_driver(Channel *channel)
{
	BaroPublication *pub = new (std::nothrow) BaroPublication(ORB_ID(sensor_baro));

	// Covers both a failed allocation and a failed advertise; deleting null is harmless. The
	// channel is left with a null driver, which handle_pressure() checks for.
	if (pub == nullptr || !pub->advertise()) {
		delete pub;
		KAV_ERR("UavcanBaro: Unable to get an instance");
		channel->h_driver = nullptr;
		channel->instance = -1;
		return -1;
	}

	channel->h_driver = pub;
	// Read after advertise() has succeeded.
	channel->instance = pub->get_instance();
	return 0;
}

void UavcanBarometerBridge::on_temperature(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanBarometerBridge *self = static_cast<UavcanBarometerBridge *>(ctx);
	uavcan::StaticTemperature msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->handle_temperature(msg.static_temperature);
}

void UavcanBarometerBridge::handle_temperature(float value)
{
	// Zero and above counts as kelvin, so only negative readings are taken as Celsius: -5 is
	// stored as 268.15, while -50 is out of range and leaves the last value. NaN fails each
	// comparison and is ignored too.
	if (value >= 0.f) {
		_last_temperature_kelvin = value;

	} else if (value > -40.f && value < 120.f) {
		_last_temperature_kelvin = value + 273.15f;   // sent in degrees Celsius
	}
}

void UavcanBarometerBridge::on_pressure(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanBarometerBridge *self = static_cast<UavcanBarometerBridge *>(ctx);
	uavcan::StaticPressure msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->pressure_from(t, msg.static_pressure, self->_last_temperature_kelvin);
}

void UavcanBarometerBridge::on_raw(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanBarometerBridge *self = static_cast<UavcanBarometerBridge *>(ctx);
	uavcan::RawAirData msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	// A message without a usable static pressure gives no barometer record. Its own temperature is
	// passed on, and the stored StaticTemperature is neither used nor changed.
	if (isfinite(msg.static_pressure) && msg.static_pressure > 0.f) {
		self->pressure_from(t, msg.static_pressure, msg.static_air_temperature);
	}
}

// Common path of both pressure messages: identifies and registers the sender, then stamps the
// record with the time of handling.
void UavcanBarometerBridge::pressure_from(const uavcan::ReceivedTransfer &t, float pressure_pa, float temperature_k)
{
	const uint8_t node_id = sender(t);
	const uint32_t device_id = make_device_id(t, DeviceTypeBaro);

	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, device_id, NodeInfoPublisher::DeviceCapability::BAROMETER);
	}

	handle_pressure(node_id, t.iface, device_id, pressure_pa, temperature_k, hrt_absolute_time());
}

bool UavcanBarometerBridge::handle_pressure(uint8_t node_id, uint8_t iface, uint32_t device_id, float pressure_pa,
		float temperature_k, hrt_abstime now)
{
	Channel *channel = get_channel_for_node(node_id, iface);

	// Without a channel, or with one whose publication could not be set up, the reading is
	// dropped.
	if (channel == nullptr || channel->h_driver == nullptr) {
		return false;
	}

	sensor_baro_s report{};
	report.timestamp_sample = now;
	report.device_id = device_id;
	report.pressure = pressure_pa;
	// NaN, infinite or negative kelvin means no temperature and is published as NaN, while 0 K is
	// accepted and gives -273.15.
	report.temperature = isfinite(temperature_k) && temperature_k >= 0.f ? temperature_k - 273.15f : NAN;
	report.timestamp = now;
	return static_cast<BaroPublication *>(channel->h_driver)->publish(report);
}
