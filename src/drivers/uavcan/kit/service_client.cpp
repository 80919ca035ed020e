// Service client (see service_client.h).

#include "service_client.h"

#include <errno.h>

namespace uavcan
{

// May be called again to change the callback; the node is subscribed once. After a failed
// subscription the flag stays clear, so a later call tries again.
int ServiceClient::init(Callback cb, void *ctx)
{
	setCallback(cb, ctx);

	if (_subscribed) {
		return 0;
	}

	const int ret = _node.subscribe(TransferKind::Response, _service_id, onResponse, this);
	_subscribed = ret == 0;
	return ret;
}

int ServiceClient::call(uint8_t server, const uint8_t *payload, size_t len)
{
	if (_pending) {
		return -EBUSY;
	}

	if (!_subscribed) {
		return -ENOTCONN;
	}

	const int ret = _node.request(_service_id, server, _priority, payload, len);

	if (ret < 0) {
		return ret;
	}

	if (ret == 0) {
		return -EIO;   // no interface took it
	}

	// Set after the request has gone out, so a failed send leaves the client free for another
	// call.
	_pending = true;
	_server = server;
	_deadline_usec = _node.getMonotonic().usec + DefaultTimeoutUsec;
	return 0;
}

void ServiceClient::update()
{
	if (_pending && _node.getMonotonic().usec >= _deadline_usec) {
		finish(ServiceCallResult{false, _server, nullptr, 0});
	}
}

void ServiceClient::onResponse(const ReceivedTransfer &t, void *ctx)
{
	ServiceClient *self = static_cast<ServiceClient *>(ctx);

	if (self->_pending && t.transfer.header.source == self->_server) {
		self->finish(ServiceCallResult{true, self->_server, t.transfer.payload, t.transfer.len});
	}
}

void ServiceClient::finish(const ServiceCallResult &r)
{
	// Cleared before the callback runs, so that the callback can start the next call() itself. The
	// payload is borrowed from the received transfer and must be copied to outlive the callback.
	_pending = false;

	if (_cb != nullptr) {
		_cb(r, _ctx);
	}
}

} // namespace uavcan
