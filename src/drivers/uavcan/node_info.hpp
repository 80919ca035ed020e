#pragma once
// device_information of the remote nodes: each node's GetNodeInfo joined with the devices (ESCs,
// sensors) found on it, one record per device, published once when both are known and then one
// record a second in rotation.

#include "kit/node_info_retriever.h"

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/device_information.h>

class NodeInfoPublisher : public uavcan::INodeInfoListener
{
public:
	enum class DeviceCapability : uint8_t {
		NONE = 255,
		GENERIC = 0,
		AIRSPEED = 1,
		ESC = 2,
		SERVO = 3,
		GPS = 4,
		MAGNETOMETER = 5,
		PARACHUTE = 6,
		RANGEFINDER = 7,
		WINCH = 8,
		BAROMETER = 9,
		OPTICAL_FLOW = 10,
		ACCELEROMETER = 11,
		GYROSCOPE = 12,
		DIFFERENTIAL_PRESSURE = 13,
		BATTERY = 14,
		HYGROMETER = 15,
	};

	struct NodeInfo {
		uint8_t node_id;
		char name[80];
		uint8_t unique_id[16];
		uint8_t sw_major, sw_minor;
		uint32_t vcs_commit;
		uint8_t hw_major, hw_minor;
	};

	struct DeviceInformation {
		uint8_t node_id{255};
		uint32_t device_id{UINT32_MAX};
		DeviceCapability capability{DeviceCapability::NONE};
		bool has_node_info{false};
		char name[80] {};
		char firmware_version[24] {};
		char hardware_version[24] {};
		char serial_number[33] {};
	};

	static constexpr hrt_abstime PublishIntervalUsec = 1000000;
	static constexpr unsigned MaxDevices = 64;

	explicit NodeInfoPublisher(uavcan::NodeInfoRetriever &retriever) : _node_info_retriever(retriever) {}
	~NodeInfoPublisher() override;

	// Registers as the retriever's listener. 0 or a negative errno.
	int init();
	void handleNodeInfoRetrieved(uint8_t node_id, const uavcan::GetNodeInfoResponse &info) override;
	void registerDeviceCapability(uint8_t node_id, uint32_t device_id, DeviceCapability capability);
	// The periodic rotation, from the node's cycle.
	void update(hrt_abstime now);

	unsigned size() const { return _device_informations_size; }
	const DeviceInformation &record(unsigned i) const { return _device_informations[i]; }

private:
	void registerDevice(uint8_t node_id, const NodeInfo *info, uint32_t device_id, DeviceCapability capability);
	static void setInfo(DeviceInformation &d, const NodeInfo &info);
	void publish(const DeviceInformation &d);

	uavcan::NodeInfoRetriever &_node_info_retriever;
	DeviceInformation *_device_informations{nullptr};
	unsigned _device_informations_size{0};
	vIDI::Publication<device_information_s> _device_info_pub{ORB_ID(device_information)};
	hrt_abstime _last_device_info_publish{0};
	bool _timer_running{false};
	unsigned _next_device_to_publish{0};
};
