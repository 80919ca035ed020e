#pragma once
// A client of one DroneCAN service: one call at a time to one server; the callback gets the answer,
// or a failure once the call has waited longer than its timeout.

#include "node.h"

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

struct ServiceCallResult {
	bool ok;               // false: timed out
	uint8_t server;
	const uint8_t *payload;
	size_t len;
};

class ServiceClient
{
public:
	typedef void (*Callback)(const ServiceCallResult &r, void *ctx);
	static constexpr uint64_t DefaultTimeoutUsec = 1000000;

	ServiceClient(Node &node, uint16_t service_id, uint8_t priority = 30) :
		_node(node), _service_id(service_id), _priority(priority) {}

	// Subscribes the responses; 0 or a negative errno.
	int init(Callback cb, void *ctx);
	void setCallback(Callback cb, void *ctx)
	{
		_cb = cb;
		_ctx = ctx;
	}
	// 0 when sent, -EBUSY while a call is pending, else the node's error.
	int call(uint8_t server, const uint8_t *payload, size_t len);
	bool hasPendingCalls() const { return _pending; }
	// Fails the pending call once it has waited past the timeout.
	void update();

private:
	static void onResponse(const ReceivedTransfer &t, void *ctx);
	void finish(const ServiceCallResult &r);

	Node &_node;
	uint16_t _service_id;
	uint8_t _priority;
	bool _subscribed{false};
	bool _pending{false};
	uint8_t _server{0};
	uint64_t _deadline_usec{0};
	Callback _cb{nullptr};
	void *_ctx{nullptr};
};

} // namespace uavcan
