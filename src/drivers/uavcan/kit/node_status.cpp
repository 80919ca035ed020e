// NodeStatus layout (see node_status.h).

#include "node_status.h"

#include "bit_codec.h"

#include <errno.h>

namespace uavcan
{

int encodeNodeStatus(const NodeStatus &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The fields take 32 + 2 + 3 + 3 + 16 = 56 bits, so a full write gives 7 bytes. The chain
	// stops at the first field that does not fit.
	const bool ok = w.write(m.uptime_sec, 32) && w.write(m.health, 2) && w.write(m.mode, 3) && w.write(m.sub_mode, 3)
			&& w.write(m.vendor_specific_status_code, 16);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decodeNodeStatus(const uint8_t *buf, size_t len, NodeStatus &out)
{
	BitReader r(buf, len);
	uint64_t up, health, mode, sub, vendor;

	// Reading into locals first leaves out untouched when the payload is short.
	if (!(r.read(up, 32) && r.read(health, 2) && r.read(mode, 3) && r.read(sub, 3) && r.read(vendor, 16))) {
		return -EBADMSG;
	}

	out.uptime_sec = uint32_t(up);
	out.health = uint8_t(health);
	out.mode = uint8_t(mode);
	out.sub_mode = uint8_t(sub);
	out.vendor_specific_status_code = uint16_t(vendor);
	return 0;
}

} // namespace uavcan
