#pragma once
// Sensor bridges: DroneCAN messages of remote nodes turned into topics, one topic instance (channel)
// per remote node, at most four nodes per bridge.

#include "../kit/node.h"
#include "../node_info.hpp"

#include <lib/drivers/device/Device.hpp>
#include <vidi/vIDI.h>

#include <stdint.h>

class IUavcanSensorBridge;

// The node's bridges in creation order (it owns them).
struct SensorBridgeList {
	static constexpr unsigned Capacity = 16;
	IUavcanSensorBridge *items[Capacity] {};
	unsigned count{0};

	bool add(IUavcanSensorBridge *b)
	{
		if (count >= Capacity) {
			return false;
		}

		items[count++] = b;
		return true;
	}
	void clear();
};

class IUavcanSensorBridge
{
public:
	static constexpr unsigned MaxNameLen = 20;

	virtual ~IUavcanSensorBridge() = default;

	// Short name ("gnss", "battery").
	virtual const char *get_name() const = 0;
	// Subscribes the bridge's inputs; 0 or a negative errno.
	virtual int init() = 0;
	virtual unsigned get_num_redundant_channels() const = 0;
	virtual void print_status() const = 0;
	// Once a node cycle.
	virtual void update() {}

	// Creates the bridges the UAVCAN_SUB_* parameters select, in table order, and appends them.
	static void make_all(uavcan::Node &node, SensorBridgeList &list, NodeInfoPublisher *node_info_publisher);
};

class UavcanSensorBridgeBase : public IUavcanSensorBridge, public device::Device
{
public:
	static constexpr unsigned MaxChannels = 4;

	~UavcanSensorBridgeBase() override;

	unsigned get_num_redundant_channels() const override;
	void print_status() const override;

	// The sender of a transfer: its node id, 255 when it names none.
	static uint8_t sender(const uavcan::ReceivedTransfer &t);
	// The device id of a sensor of this type on the transfer's interface and sender.
	static uint32_t make_device_id(const uavcan::ReceivedTransfer &t, uint8_t devtype);

protected:
	struct Channel {
		int node_id{-1};
		orb_advert_t orb_advert{nullptr};
		int instance{-1};
		void *h_driver{nullptr};
		uint8_t iface_index{0};
	};

	// name: the long name ("uavcan_gnss").
	UavcanSensorBridgeBase(const char *name, const orb_metadata *orb_topic_sensor,
			       NodeInfoPublisher *node_info_publisher = nullptr);

	// The bridge's own publisher for a new channel; 0 or a negative errno.
	virtual int init_driver(Channel *channel) { (void)channel; return 0; }

	// Publishes a report on the node's channel (a new channel for a new node); 0, or -1 when dropped.
	int publish(int node_id, const void *report);
	Channel *get_channel_for_node(int node_id, uint8_t iface_index);
	int get_channel_index_for_node(int node_id) const;

	const char *_long_name;
	const orb_metadata *_orb_topic;
	Channel _channels[MaxChannels];
	bool _out_of_channels{false};
	NodeInfoPublisher *_node_info_publisher;
};
