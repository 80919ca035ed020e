// File server (see file_server.h).

#include "file_server.h"

namespace uavcan
{

// Answers file requests from the bus: each handler decodes the request, asks the back end and
// responds to the requester. The context pointer registered here leads the static handlers back to
// this object, so it must outlive the node's use of them. A request that does not decode is
// counted and gets no answer.
int BasicFileServer::start()
{
	const int ret = _node.subscribe(TransferKind::Request, dt::FileGetInfo, onGetInfo, this);
	return ret < 0 ? ret : _node.subscribe(TransferKind::Request, dt::FileRead, onRead, this);
}

void BasicFileServer::onGetInfo(const ReceivedTransfer &t, void *ctx)
{
	BasicFileServer *self = static_cast<BasicFileServer *>(ctx);
	FileGetInfoRequest req;

	if (decode(t.transfer.payload, t.transfer.len, req) != 0) {
		self->_bad++;
		return;
	}

	FileGetInfoResponse resp;
	resp.error = self->_backend.getInfo(req.path, resp.size, resp.entry_type);
	uint8_t buf[8];
	const int n = encode(resp, buf, sizeof(buf));

	if (n > 0) {
		self->_node.respond(t, buf, size_t(n));
	}
}

void BasicFileServer::onRead(const ReceivedTransfer &t, void *ctx)
{
	BasicFileServer *self = static_cast<BasicFileServer *>(ctx);
	FileReadRequest req;

	if (decode(t.transfer.payload, t.transfer.len, req) != 0) {
		self->_bad++;
		return;
	}

	static FileReadResponse resp;   // one request at a time, on the node's thread
	// len carries the room in and the count read out, so it is reset for each request.
	resp.len = FileReadResponse::MaxData;
	resp.error = self->_backend.read(req.path, req.offset, resp.data, resp.len);

	if (resp.error != 0) {
		// resp is static, so this keeps data of an earlier read out of an error reply.
		resp.len = 0;
	}

	static uint8_t buf[2 + FileReadResponse::MaxData];
	const int n = encode(resp, buf, sizeof(buf));

	if (n > 0) {
		self->_reads++;
		self->_node.respond(t, buf, size_t(n));
	}
}

} // namespace uavcan
