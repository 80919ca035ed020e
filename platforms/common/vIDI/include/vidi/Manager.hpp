#pragma once
// The vIDI manager: the singleton behind the function interface and the typed access classes.

#include <kav_platform_common/atomic.h>
#include <vidi/vIDI.h>

#include <stdint.h>

namespace vIDI
{

class DeviceMaster;
class DeviceNode;
class SubscriptionCallback;

class Manager
{
public:
	// Creates the singleton if absent; true when it exists afterwards.
	static bool initialize();
	// The singleton, null before initialize().
	static Manager *get_instance() { return _instance.load(); }

	// Nodes created so far in the process (from 1; never 0): changes whenever a topic instance gains a node,
	// after its existence bit is set.
	static uint32_t nodes_created() { return _nodes_created.load(); }
	static void node_created() { _nodes_created.fetch_add(1); }
	// Counts every change of a node's advertised state: with nodes_created() unchanged too, every
	// subscription's advertised() answers as before.
	static uint32_t advertisement_changes() { return _advertisement_changes.load(); }
	static void advertisement_changed() { _advertisement_changes.fetch_add(1); }

	// The registry, created on first use; null (errno ENOMEM) when it cannot be allocated.
	DeviceMaster *get_device_master();

	orb_advert_t orb_advertise_multi(const orb_metadata *meta, const void *data, int *instance);
	int orb_unadvertise(orb_advert_t handle);
	int orb_publish(const orb_metadata *meta, orb_advert_t handle, const void *data);

	int orb_subscribe(const orb_metadata *meta);
	int orb_subscribe_multi(const orb_metadata *meta, unsigned instance);
	int orb_unsubscribe(int handle);
	int orb_copy(const orb_metadata *meta, int handle, void *buffer);
	int orb_check(int handle, bool *updated);
	int orb_exists(const orb_metadata *meta, int instance);
	int orb_set_interval(int handle, unsigned interval_ms);
	int orb_get_interval(int handle, unsigned *interval_ms);

	// Whether the node of a topic instance exists (a bit test, no lock).
	bool orb_device_node_exists(ORB_ID id, uint8_t instance);

	// Counts a subscriber of an existing node and gives its starting generation; null when the
	// node does not exist.
	DeviceNode *orb_add_internal_subscriber(ORB_ID id, uint8_t instance, uint32_t *initial_generation);
	static void orb_remove_internal_subscriber(DeviceNode *node);

	static bool orb_data_copy(DeviceNode *node, void *dst, uint32_t &generation, bool only_if_updated);
	static uint8_t orb_get_queue_size(const DeviceNode *node);
	static uint8_t orb_get_instance(const DeviceNode *node);
	static bool register_callback(DeviceNode *node, SubscriptionCallback *callback);
	static void unregister_callback(DeviceNode *node, SubscriptionCallback *callback);

	virtual ~Manager();

private:
	Manager() = default;
	Manager(const Manager &) = delete;
	Manager &operator=(const Manager &) = delete;

	// Opens (creating or adopting) the node of a topic instance; a descriptor, or -1 with errno.
	int node_open(const orb_metadata *meta, bool advertiser, int *instance);

	kav::atomic<DeviceMaster *> _device_master{nullptr};

	static kav::atomic<Manager *> _instance;
	static kav::atomic<uint32_t> _nodes_created;
	static kav::atomic<uint32_t> _advertisement_changes;
};

} // namespace vIDI
