#pragma once
// A subscription to one topic instance: finds the node lazily, remembers the last generation read
// and copies new records.

#include <vidi/DeviceNode.hpp>
#include <vidi/Manager.hpp>
#include <vidi/vIDI.h>

#include <stdint.h>

namespace vIDI
{

class Subscription
{
public:
	Subscription() = default;
	Subscription(ORB_ID id, uint8_t instance = 0) : _orb_id(id), _instance(instance) { subscribe(); }
	Subscription(const orb_metadata *meta, uint8_t instance = 0) :
		_orb_id(meta ? static_cast<ORB_ID>(meta->o_id) : ORB_ID::INVALID), _instance(instance)
	{
		subscribe();
	}

	Subscription(const Subscription &other) : _orb_id(other._orb_id), _instance(other._instance) { subscribe(); }
	Subscription &operator=(const Subscription &other);

	~Subscription() { unsubscribe(); }

	bool subscribe() { return _node != nullptr || (_nodes_seen != Manager::nodes_created() && subscribe_node()); }
	void unsubscribe();

	bool valid() const { return _node != nullptr; }
	// No node, and the registry gained none since the last look for it: subscribe() would find none.
	bool known_absent(uint32_t nodes_created) const { return _node == nullptr && _nodes_seen == nodes_created; }

	[[gnu::always_inline]] bool advertised()
	{
		return subscribe() && _node->is_advertised();
	}

	// True when the topic has a record this subscription has not read.
	[[gnu::always_inline]] bool updated()
	{
		return subscribe() && _node->is_advertised() && _node->updates_available(_last_generation);
	}

	// Copies the next unread record; false when there is none.
	[[gnu::always_inline]] bool update(void *dst)
	{
		// nothing new: no call into the node
		return subscribe() && _node->updates_available(_last_generation) && _node->copy(dst, _last_generation, true);
	}

	// Copies the next unread record, or the newest one again when nothing is new.
	bool copy(void *dst)
	{
		return subscribe() && _node->copy(dst, _last_generation, false);
	}
	// copy() for an interval subscription, which notes the time of the copy with interrupts masked.
	bool copy(void *dst, SubscriptionInterval *stamped)
	{
		return subscribe() && _node->copy(dst, _last_generation, false, stamped);
	}

	// Moves to another instance of the topic; false (nothing changes) when its node does not exist.
	bool ChangeInstance(uint8_t instance);

	uint8_t get_instance() const { return _instance; }
	ORB_ID get_topic() const { return _orb_id; }
	const orb_metadata *get_meta() const { return get_orb_meta(_orb_id); }
	// Generation after the last record read: consecutive reads that differ by more than 1 lost records.
	uint32_t get_last_generation() const { return _last_generation; }

protected:
	friend class SubscriptionCallback;

	// Looks for the node (a topic nobody advertised costs one comparison until the registry gains a node).
	bool subscribe_node();

	friend class SubscriptionCallbackWorkItem;

	DeviceNode *get_node() const { return _node; }

	DeviceNode *_node{nullptr};
	uint32_t _last_generation{0};
	uint32_t _nodes_seen{0};   // node count of the registry when the node was last looked for in vain (0: none)
	bool _waited{false};   // created before its node existed: every record the node holds is new to it
	ORB_ID _orb_id{ORB_ID::INVALID};
	uint8_t _instance{0};
};

// A subscription that keeps the last record it read.
template<typename T>
class SubscriptionData : public Subscription
{
public:
	SubscriptionData(ORB_ID id, uint8_t instance = 0) : Subscription(id, instance) { init(); }
	SubscriptionData(const orb_metadata *meta, uint8_t instance = 0) : Subscription(meta, instance) { init(); }

	bool update() { return Subscription::update(&_data); }
	const T &get() const { return _data; }

private:
	void init()
	{
		memset(&_data, 0, sizeof(_data));

		if (advertised()) {
			Subscription::copy(&_data);
		}
	}

	T _data;
};

} // namespace vIDI
