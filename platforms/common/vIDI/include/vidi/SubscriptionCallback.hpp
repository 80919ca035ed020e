#pragma once
// Subscriptions that a publication calls back, in the publisher's context with interrupts masked.

#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <vidi/SubscriptionInterval.hpp>

#include <stdint.h>

namespace vIDI
{

class SubscriptionCallback : public SubscriptionInterval
{
public:
	SubscriptionCallback(const orb_metadata *meta, uint32_t interval_us = 0, uint8_t instance = 0) :
		SubscriptionInterval(meta, interval_us, instance) {}

	virtual ~SubscriptionCallback();

	// Registers with the node, creating the node (unadvertised) when the topic has none yet.
	bool registerCallback();
	void unregisterCallback();
	bool registered() const { return _registered; }

	// Moves to another instance; a registered callback moves with it.
	bool ChangeInstance(uint8_t instance);

	// Runs with interrupts masked: short, non-blocking work only.
	virtual void call() = 0;

protected:
	enum class Kind : uint8_t { Virtual, WorkItem };

	SubscriptionCallback(const orb_metadata *meta, uint32_t interval_us, uint8_t instance, Kind kind) :
		SubscriptionInterval(meta, interval_us, instance), _kind(kind) {}

	// Unregisters and unsubscribes; derived classes call it first in their destructor so that no
	// publication reaches a half-destroyed callback.
	void detach();

private:
	friend class DeviceNode;

	SubscriptionCallback *_callback_next{nullptr};   // next callback of the node
	bool _registered{false};
	const Kind _kind{Kind::Virtual};
};

// Schedules a work item on publications: at most once per interval and, with required updates n,
// only once n records are unread.
class SubscriptionCallbackWorkItem : public SubscriptionCallback
{
public:
	SubscriptionCallbackWorkItem(kav::WorkItem *work_item, const orb_metadata *meta, uint8_t instance = 0) :
		SubscriptionCallback(meta, 0, instance, Kind::WorkItem), _work_item(work_item) {}

	~SubscriptionCallbackWorkItem() override { detach(); }

	void call() override { schedule_if_due(); }

	// Unread records needed before the item is scheduled (0: any).
	void set_required_updates(uint8_t required_updates);

	// The publication's decision, taken with interrupts masked.
	void schedule_if_due()
	{
		if (_required_updates != 0) {
			const DeviceNode *node = _subscription.get_node();

			if (node == nullptr || !node->is_advertised()
			    || node->get_generation() - _subscription.get_last_generation() < _required_updates) {
				return;
			}
		}

		if (_work_item != nullptr && updated()) {
			_work_item->ScheduleNow();
		}
	}

private:
	kav::WorkItem *_work_item;
	uint8_t _required_updates{0};
};

} // namespace vIDI
