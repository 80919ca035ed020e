/*
 * Turns each RawImu transfer into one sample on a uORB-style topic, with a single template serving
 * both sensors and a kind struct supplying what differs. init subscribes on_imu with the bridge as
 * context. on_imu then decodes the payload, reports the device, looks up the sender's channel and
 * updates the publisher stored there, which init_driver allocated and the destructor deletes. An
 * accelerometer and a gyroscope bridge subscribe separately, so the same transfer is decoded once
 * by each.
 */
#pragma once
// Inertial units on the bus: RawIMU's latest accelerometer and gyroscope samples as sensor_accel and
// sensor_gyro, through a KAVAccelerometer or KAVGyroscope per node.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <lib/drivers/accelerometer/KAVAccelerometer.hpp>
#include <lib/drivers/gyroscope/KAVGyroscope.hpp>

#include <new>

// Traits for UavcanImuBridge. A further kind has to supply the same set of names, since the
// template uses them all.
struct ImuAccelKind {
	using Publisher = KAVAccelerometer;
	static constexpr const char *Name = "accel";
	static constexpr const char *LongName = "uavcan_accel";
	static constexpr const char *NoInstance = "UavcanAccel: Unable to get a class instance";
	static constexpr uint8_t DeviceType = 128;
	static constexpr NodeInfoPublisher::DeviceCapability Capability = NodeInfoPublisher::DeviceCapability::ACCELEROMETER;
	// Points into the message, so the result is valid only as long as m is; on_imu uses it while
	// its local msg is alive.
	static const float *sample(const uavcan::RawImu &m) { return m.accelerometer_latest; }
	static void prepare(Publisher &p) { p.set_error_count(0); }
	static const orb_metadata *topic() { return ORB_ID(sensor_accel); }
};

struct ImuGyroKind {
	using Publisher = KAVGyroscope;
	static constexpr const char *Name = "gyro";
	static constexpr const char *LongName = "uavcan_gyro";
	static constexpr const char *NoInstance = "UavcanGyro: Unable to get a class instance";
	static constexpr uint8_t DeviceType = 134;
	static constexpr NodeInfoPublisher::DeviceCapability Capability = NodeInfoPublisher::DeviceCapability::GYROSCOPE;
	static const float *sample(const uavcan::RawImu &m) { return m.rate_gyro_latest; }
	// Empty, but required because on_imu calls prepare for either kind.
	static void prepare(Publisher &) {}
	static const orb_metadata *topic() { return ORB_ID(sensor_gyro); }
};

template<typename Kind>
class UavcanImuBridge : public UavcanSensorBridgeBase
{
public:
	UavcanImuBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
		UavcanSensorBridgeBase(Kind::LongName, Kind::topic(), node_info_publisher), _node(node)
	{
		set_device_type(Kind::DeviceType);
	}

	~UavcanImuBridge() override
	{
		// The cast must name the type init_driver allocated; deleting a null h_driver does
		// nothing.
		for (Channel &c : _channels) {
			delete static_cast<typename Kind::Publisher *>(c.h_driver);
		}
	}

	const char *get_name() const override { return Kind::Name; }

	int init() override
	{
		const int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::RawImu, on_imu, this);

		if (ret < 0) {
			KAV_ERR("%s failed to start uavcan sub: %d", _long_name, ret);
		}

		return ret;
	}

	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	int init_driver(Channel *channel) override
	{
		// The type sits above the node id: node 47 on interface 0 gives 3 | 47 << 8 | 128 << 16 =
		// 8400643 for the accelerometer.
		const uint32_t device_id = device::Device::make_device_id(DeviceBusType_UAVCAN, channel->iface_index,
					   uint8_t(channel->node_id), Kind::DeviceType);
		typename Kind::Publisher *p = new (std::nothrow) typename Kind::Publisher(device_id, ROTATION_NONE);

		if (p == nullptr) {
			KAV_ERR("%s", Kind::NoInstance);
			// A null h_driver is what makes on_imu drop this node's samples.
			channel->h_driver = nullptr;
			channel->instance = -1;
			return -1;
		}

		channel->h_driver = p;
		channel->instance = 0;   // known once it publishes
		return 0;
	}

	static void on_imu(const uavcan::ReceivedTransfer &t, void *ctx)
	{
		UavcanImuBridge *self = static_cast<UavcanImuBridge *>(ctx);
		uavcan::RawImu msg;

		if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
			self->_bad_transfers++;
			return;
		}

		const uint8_t node_id = sender(t);

		// Done before the channel lookup, so a node that gets no channel is still reported.
		if (self->_node_info_publisher != nullptr) {
			self->_node_info_publisher->registerDeviceCapability(node_id, make_device_id(t, Kind::DeviceType), Kind::Capability);
		}

		Channel *channel = self->get_channel_for_node(node_id, t.iface);

		if (channel == nullptr || channel->h_driver == nullptr) {
			return;
		}

		typename Kind::Publisher *p = static_cast<typename Kind::Publisher *>(channel->h_driver);
		Kind::prepare(*p);
		const float *v = Kind::sample(msg);
		// A zero message time means none was given: 777000 is passed on as it is, 0 becomes the
		// current time.
		p->update(msg.timestamp_usec != 0 ? msg.timestamp_usec : hrt_absolute_time(), v[0], v[1], v[2]);
		channel->instance = p->get_instance();
	}

	uavcan::Node &_node;
	uint32_t _bad_transfers{0};
};

using UavcanAccelBridge = UavcanImuBridge<ImuAccelKind>;
using UavcanGyroBridge = UavcanImuBridge<ImuGyroKind>;
