#pragma once
// A link port for tests: keeps every message sent and reports a settable free transmit space.

#include "mavlink_link_port.h"

#include <cstring>
#include <vector>

struct PortRecorder {
	struct Sent {
		uint32_t msgid;
		std::vector<uint8_t> bytes;
	};
	std::vector<Sent> sent;
	unsigned free_tx{100000};
	unsigned bytes_per_message{0};   // taken from free_tx by each message sent

	MavlinkLinkPort port()
	{
		return MavlinkLinkPort{
			this,
			[](void *ctx, uint32_t msgid, const void *payload, size_t len) {
				PortRecorder *self = static_cast<PortRecorder *>(ctx);
				const uint8_t *p = static_cast<const uint8_t *>(payload);
				self->sent.push_back(Sent{msgid, std::vector<uint8_t>(p, p + len)});
				self->free_tx -= self->bytes_per_message < self->free_tx ? self->bytes_per_message : self->free_tx;
				return true;
			},
			[](void *ctx) { return static_cast<PortRecorder *>(ctx)->free_tx; },
		};
	}

	template<typename T>
	std::vector<T> of()
	{
		std::vector<T> out;

		for (const Sent &s : sent) {
			if (s.msgid == T::MSG_ID) {
				T m;
				memcpy(&m, s.bytes.data(), sizeof(m));
				out.push_back(m);
			}
		}

		return out;
	}
};
