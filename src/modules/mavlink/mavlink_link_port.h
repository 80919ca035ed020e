#pragma once
// What a protocol service needs of its link: sending one message and the free transmit bytes.
// A link hands out one for itself; tests give one that records what is sent.

#include <cstddef>
#include <cstdint>

struct MavlinkLinkPort {
	void *ctx;
	bool (*send)(void *ctx, uint32_t msgid, const void *payload, size_t len);
	unsigned (*free_tx)(void *ctx);

	template<typename T>
	bool send_msg(const T &msg) const { return send(ctx, T::MSG_ID, &msg, sizeof(T)); }
	unsigned free_tx_bytes() const { return free_tx(ctx); }
};
