#pragma once
// uavcan.protocol.NodeStatus (message 341): uptime, health, mode, sub-mode, vendor status code.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

struct NodeStatus {
	static constexpr uint16_t DataTypeId = 341;
	static constexpr size_t MaxBytes = 7;

	static constexpr uint8_t HealthOk = 0, HealthWarning = 1, HealthError = 2, HealthCritical = 3;
	static constexpr uint8_t ModeOperational = 0, ModeInitialization = 1, ModeMaintenance = 2,
				 ModeSoftwareUpdate = 3, ModeOffline = 7;

	uint32_t uptime_sec{0};
	uint8_t health{0};     // 2 bits
	uint8_t mode{0};       // 3 bits
	uint8_t sub_mode{0};   // 3 bits
	uint16_t vendor_specific_status_code{0};
};

// The byte count (7), or -EMSGSIZE.
int encodeNodeStatus(const NodeStatus &m, uint8_t *buf, size_t capacity);
// 0, or -EBADMSG for a short payload.
int decodeNodeStatus(const uint8_t *buf, size_t len, NodeStatus &out);

} // namespace uavcan
