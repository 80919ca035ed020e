/*
 * Links a subscription to its topic node so that publications can call it back. Registering needs
 * a node and has one created when the topic has none yet. Detaching ends the registration first
 * and the subscription second. Changing the instance carries a held registration over to the new
 * node.
 */
#include <vidi/SubscriptionCallback.hpp>

#include <kav_os/irq.h>
#include <vidi/Manager.hpp>

namespace vIDI
{

SubscriptionCallback::~SubscriptionCallback()
{
	detach();
}

void SubscriptionCallback::detach()
{
	// Has to come first: the callback is taken off the node that get_node() returns, and
	// unsubscribe() gives that node up.
	unregisterCallback();
	unsubscribe();
}

bool SubscriptionCallback::registerCallback()
{
	if (_registered) {
		return true;
	}

	if (!subscribe()) {
		// No node yet: opening the topic instance creates it unadvertised.
		const orb_metadata *meta = get_orb_meta(get_topic());
		Manager *manager = Manager::get_instance();

		if (meta == nullptr || manager == nullptr) {
			return false;
		}

		const int fd = manager->orb_subscribe_multi(meta, get_instance());
		subscribe();

		if (fd >= 0) {
			manager->orb_unsubscribe(fd);
		}
	}

	_registered = Manager::register_callback(_subscription.get_node(), this);
	return _registered;
}

void SubscriptionCallback::unregisterCallback()
{
	Manager::unregister_callback(_subscription.get_node(), this);
	_registered = false;
}

bool SubscriptionCallback::ChangeInstance(uint8_t instance)
{
	if (instance == get_instance()) {
		return true;
	}

	Manager *manager = Manager::get_instance();

	if (manager == nullptr || !manager->orb_device_node_exists(get_topic(), instance)) {
		return false;
	}

	const bool was_registered = _registered;
	// The old node is reached through the subscription, so the callback must leave it before the
	// switch.
	unregisterCallback();
	SubscriptionInterval::ChangeInstance(instance);

	if (was_registered) {
		registerCallback();
	}

	return true;
}

void SubscriptionCallbackWorkItem::set_required_updates(uint8_t required_updates)
{
	const irqstate_t flags = kav_enter_critical_section();
	_required_updates = required_updates;
	kav_leave_critical_section(flags);
}

} // namespace vIDI
