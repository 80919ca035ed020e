#include "SendTopicsSubs.h"

#include "dds_entities.h"

#include <cerrno>

#include <vidi/vIDI.h>

namespace uxrce_dds
{

SendTopicsSubs::SendTopicsSubs()
{
	for (size_t i = 0; i < COUNT; i++) {
		const dds_cdr::SendTopic &t = dds_cdr::send_topics[i];
		send_subscriptions[i] = SendSubscription{t.meta, 0, t.dds_type, t.topic, t.message_version, t.topic_size,
					t.encode, t.publish_interval_ms, 0};
		fds[i] = kav_pollfd{};
		fds[i].fd = -1;
	}
}

SendTopicsSubs::~SendTopicsSubs()
{
	reset();
}

int SendTopicsSubs::subscribe()
{
	int failed = 0;

	for (size_t i = 0; i < COUNT; i++) {
		const SendSubscription &s = send_subscriptions[i];

		if (fds[i].fd >= 0) {
			continue;
		}

		const int fd = orb_subscribe_multi(s.orb_meta, s.orb_instance);

		if (fd < 0) {
			failed++;
			continue;
		}

		orb_set_interval(fd, unsigned(s.publish_interval_ms));
		fds[i].fd = fd;
		fds[i].events = KAV_POLLIN;
	}

	return failed;
}

void SendTopicsSubs::reset()
{
	for (size_t i = 0; i < COUNT; i++) {
		send_subscriptions[i].data_writer = 0;

		if (fds[i].fd >= 0) {
			orb_unsubscribe(fds[i].fd);
			fds[i].fd = -1;
		}
	}

	num_payload_sent = 0;
}

int SendTopicsSubs::encode_update(size_t i, uint8_t *buf, size_t len, int64_t offset_us)
{
	if (i >= COUNT || fds[i].fd < 0) {
		return -EINVAL;
	}

	const SendSubscription &s = send_subscriptions[i];

	if (len < s.topic_size) {
		return -ENOSPC; // before the copy, so that the update waits for room
	}

	bool updated = false;

	if (orb_check(fds[i].fd, &updated) != 0 || !updated) {
		return 0;
	}

	if (s.orb_meta->o_size > sizeof(_record) || orb_copy(s.orb_meta, fds[i].fd, _record) != 0) {
		return -EIO;
	}

	return s.ucdr_serialize_method(_record, buf, s.topic_size, offset_us);
}

} // namespace uxrce_dds
