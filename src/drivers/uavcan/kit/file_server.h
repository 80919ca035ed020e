#pragma once
// Serves files to the bus: uavcan.protocol.file.GetInfo and Read through a back end.

#include "node.h"
#include "server_types.h"

namespace uavcan
{

class IFileServerBackend
{
public:
	virtual ~IFileServerBackend() = default;
	// Each returns 0 or a positive error number (the file service's Error value).
	virtual int16_t getInfo(const char *path, uint64_t &size, uint8_t &entry_type) = 0;
	// Reads up to size bytes at offset; size becomes the count read.
	virtual int16_t read(const char *path, uint64_t offset, uint8_t *buffer, uint16_t &size) = 0;
};

class BasicFileServer
{
public:
	BasicFileServer(Node &node, IFileServerBackend &backend) : _node(node), _backend(backend) {}

	// 0 or a negative errno.
	int start();

	uint32_t badRequests() const { return _bad; }
	uint32_t reads() const { return _reads; }

private:
	static void onGetInfo(const ReceivedTransfer &t, void *ctx);
	static void onRead(const ReceivedTransfer &t, void *ctx);

	Node &_node;
	IFileServerBackend &_backend;
	uint32_t _bad{0};
	uint32_t _reads{0};
};

} // namespace uavcan
