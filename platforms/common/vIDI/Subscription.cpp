#include <vidi/Subscription.hpp>

namespace vIDI
{

Subscription &Subscription::operator=(const Subscription &other)
{
	if (this != &other) {
		unsubscribe();
		_orb_id = other._orb_id;
		_instance = other._instance;
		subscribe();
	}

	return *this;
}

bool Subscription::subscribe_node()
{
	const uint32_t nodes = Manager::nodes_created();
	Manager *manager = Manager::get_instance();

	if (_orb_id == ORB_ID::INVALID || manager == nullptr) {
		return false;
	}

	uint32_t initial_generation = 0;
	DeviceNode *node = manager->orb_add_internal_subscriber(_orb_id, _instance, &initial_generation);

	if (node == nullptr) {
		_waited = true;
		_nodes_seen = nodes;
		return false;
	}

	// A subscription that waited for its node has seen none of the records published since: it
	// starts at the oldest one the queue still holds, so a queued topic loses nothing to it.
	_last_generation = _waited ? 0 : initial_generation;
	_waited = false;
	_node = node;
	return true;
}

void Subscription::unsubscribe()
{
	if (_node != nullptr) {
		Manager::orb_remove_internal_subscriber(_node);
	}

	_node = nullptr;
	_last_generation = 0;
	_nodes_seen = 0;   // the topic or instance may change
}

bool Subscription::ChangeInstance(uint8_t instance)
{
	if (instance == _instance) {
		return true;
	}

	Manager *manager = Manager::get_instance();

	if (manager == nullptr || !manager->orb_device_node_exists(_orb_id, instance)) {
		return false;
	}

	unsubscribe();
	_instance = instance;
	subscribe();
	return true;
}

} // namespace vIDI
