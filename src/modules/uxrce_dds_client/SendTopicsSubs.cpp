/*
 * Sends vIDI topics to the agent. An entry's subscription, poll descriptor and DDS writer share
 * one index across send_subscriptions and fds. init subscribes and creates the writers, the caller
 * polls fds, and update then copies, encodes and flushes what is new. Copies go through the single
 * _record buffer, so one must be encoded before the next is taken.
 */
#include "SendTopicsSubs.h"

#include "dds_entities.h"
#include "dds_names.h"

#include <cerrno>

#include <kav_platform_common/log.h>
#include <vidi/vIDI.h>

namespace uxrce_dds
{

SendTopicsSubs::SendTopicsSubs()
{
	for (size_t i = 0; i < COUNT; i++) {
		const dds_cdr::SendTopic &t = dds_cdr::send_topics[i];
		// The values follow the field order of SendSubscription: the first 0 is data_writer, the
		// last one orb_instance.
		send_subscriptions[i] = SendSubscription{t.meta, 0, t.dds_type, t.topic, t.message_version, t.topic_size,
					t.encode, t.publish_interval_ms, 0};
		fds[i] = kav_pollfd{};
		// -1 marks an entry as not subscribed; a plain 0 would pass the >= 0 tests as an open
		// descriptor.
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

		// Entries already open are kept, so a repeated call only retries the ones that failed.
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
		// With the writer id at 0, update sends nothing for this entry until init has created its
		// writer again.
		send_subscriptions[i].data_writer = 0;

		if (fds[i].fd >= 0) {
			orb_unsubscribe(fds[i].fd);
			fds[i].fd = -1;
		}
	}

	num_payload_sent = 0;
}

int SendTopicsSubs::copy_update(size_t i)
{
	if (i >= COUNT || fds[i].fd < 0) {
		return -EINVAL;
	}

	const SendSubscription &s = send_subscriptions[i];
	bool updated = false;

	if (orb_check(fds[i].fd, &updated) != 0 || !updated) {
		return 0;
	}

	// The size is compared before the copy, since orb_copy writes o_size bytes into _record.
	if (s.orb_meta->o_size > sizeof(_record) || orb_copy(s.orb_meta, fds[i].fd, _record) != 0) {
		return -EIO;
	}

	return 1;
}

int SendTopicsSubs::encode_update(size_t i, uint8_t *buf, size_t len, int64_t offset_us)
{
	// An index out of range skips this test and gets -EINVAL from copy_update.
	if (i < COUNT && len < send_subscriptions[i].topic_size) {
		return -ENOSPC; // before the copy, so that the update waits for room
	}

	const int r = copy_update(i);
	return r <= 0 ? r : send_subscriptions[i].ucdr_serialize_method(_record, buf, send_subscriptions[i].topic_size,
			offset_us);
}

bool SendTopicsSubs::init(XrceClientSession &session, uint8_t reliable_out, XrceObjectId participant,
			  const char *client_namespace)
{
	// The number of failures is not used: an entry without a subscription still gets its writer,
	// and update skips it because copy_update returns -EINVAL.
	subscribe();
	bool all = true;

	for (size_t i = 0; i < COUNT; i++) {
		SendSubscription &s = send_subscriptions[i];
		char name[TOPIC_NAME_SIZE];
		char type[TOPIC_NAME_SIZE];

		if (!generate_topic_name(name, sizeof(name), client_namespace, s.topic, s.message_version)
		    || !generate_type_name(type, sizeof(type), s.dds_type_name)) {
			KAV_ERR("topic path too long");
			all = false;
			continue;
		}

		const uint16_t id = writer_object_id(s.orb_meta, s.orb_instance);

		if (id == 0) {
			all = false;
			continue;
		}

		const XrceObjectId publisher = xrce_object_id(id, ObjectKind::Publisher);
		const uint16_t requests[3] = {
			session.buffer_create_topic_bin(reliable_out, xrce_object_id(id, ObjectKind::Topic), participant, name, type),
			session.buffer_create_publisher_bin(reliable_out, publisher, participant),
			session.buffer_create_datawriter_bin(reliable_out, xrce_object_id(id, ObjectKind::DataWriter), publisher, name,
							     WRITER_QOS),
		};
		uint8_t status[3];

		if (session.run_session_until_all_status(CREATE_TIMEOUT_MS, requests, status, 3)) {
			s.data_writer = id;
			KAV_DEBUG("successfully created %s data writer, topic id: %d", name, int(id));

		} else {
			KAV_ERR("create entities failed: %s, topic: %i publisher: %i datawriter: %i", name, status[0], status[1],
				status[2]);
			all = false;
		}
	}

	return all;
}

void SendTopicsSubs::update(XrceClientSession &session, uint8_t best_effort_out, int64_t offset_us)
{
	bool written = false;

	for (size_t i = 0; i < COUNT; i++) {
		// The copy comes before the writer check, so an entry without a writer has its update
		// consumed too and its descriptor does not stay ready in every poll.
		if (!(fds[i].revents & KAV_POLLIN) || copy_update(i) <= 0) {
			continue;
		}

		const SendSubscription &s = send_subscriptions[i];

		if (s.data_writer == 0) {
			continue;
		}

		const XrceObjectId writer = xrce_object_id(s.data_writer, ObjectKind::DataWriter);
		uint8_t *p = session.prepare_output_stream(best_effort_out, writer, s.topic_size);

		if (!p) {
			session.flash_output_streams(); // full: send what is there and try again
			p = session.prepare_output_stream(best_effort_out, writer, s.topic_size);
		}

		// If there is still no room after the flush, this sample is skipped, as its update has
		// already been taken.
		if (p && s.ucdr_serialize_method(_record, p, s.topic_size, offset_us) >= 0) {
			num_payload_sent += s.topic_size;
			written = true;
		}
	}

	if (written) {
		session.flash_output_streams();
	}
}

} // namespace uxrce_dds
