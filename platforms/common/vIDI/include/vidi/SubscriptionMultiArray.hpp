#pragma once
// Subscriptions of the instances 0..N-1 of one topic.

#include <vidi/Subscription.hpp>

#include <stdint.h>

namespace vIDI
{

template<typename T, uint8_t SIZE = ORB_MULTI_MAX_INSTANCES>
class SubscriptionMultiArray
{
public:
	static_assert(SIZE > 0 && SIZE <= ORB_MULTI_MAX_INSTANCES, "instances 0..9");

	explicit SubscriptionMultiArray(ORB_ID id)
	{
		for (uint8_t i = 0; i < SIZE; i++) {
			_subscriptions[i] = Subscription{id, i};
		}
	}

	~SubscriptionMultiArray()
	{
		for (int i = SIZE - 1; i >= 0; i--) {
			_subscriptions[i].unsubscribe();
		}
	}

	SubscriptionMultiArray(const SubscriptionMultiArray &) = delete;
	SubscriptionMultiArray &operator=(const SubscriptionMultiArray &) = delete;

	Subscription &operator[](int i) { return _subscriptions[i]; }
	const Subscription &operator[](int i) const { return _subscriptions[i]; }

	Subscription *begin() { return _subscriptions; }
	Subscription *end() { return _subscriptions + SIZE; }

	// Number of instances currently advertised.
	uint8_t advertised_count()
	{
		uint8_t count = 0;

		for (Subscription &s : _subscriptions) {
			count += s.advertised() ? 1 : 0;
		}

		return count;
	}

	// True when no instance can have a record: none has a node and the registry gained none since each
	// looked (a few loads instead of a look-up per instance).
	bool none_present() const
	{
		const uint32_t nodes = Manager::nodes_created();

		for (const Subscription &s : _subscriptions) {
			if (!s.known_absent(nodes)) {
				return false;
			}
		}

		return true;
	}

	static constexpr uint8_t size() { return SIZE; }

private:
	Subscription _subscriptions[SIZE];
};

} // namespace vIDI
