/*
 * Creates a DDS reader for each row of the receive table and turns the payloads that arrive into
 * vIDI publications. The row index ties the steps together: init derives the object ids from it,
 * on_data gets it back from the reader's id, and publish uses it to find the topic and its handle.
 * init registers the callback, so payloads flow through on_topic_update, on_data and publish only
 * after it has run.
 */
#include "RcvTopicsPubs.h"

#include "dds_entities.h"
#include "dds_names.h"

#include <cerrno>

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <vidi/topics/aux_global_position.h>

namespace uxrce_dds
{

RcvTopicsPubs::~RcvTopicsPubs()
{
	// A handle stays null until the first publish on its topic, so topics that never received
	// anything are passed over.
	for (orb_advert_t &h : _pubs) {
		if (h) {
			orb_unadvertise(h);
		}
	}

	for (orb_advert_t &h : _aux_global_position_pubs) {
		if (h) {
			orb_unadvertise(h);
		}
	}
}

bool RcvTopicsPubs::init(XrceClientSession &session, uint8_t reliable_out, uint8_t best_effort_in,
			 XrceObjectId participant, const char *client_namespace)
{
	for (size_t i = 0; i < COUNT; i++) {
		const dds_cdr::ReceiveTopic &t = dds_cdr::receive_topics[i];
		char name[TOPIC_NAME_SIZE];
		char type[TOPIC_NAME_SIZE];

		if (!generate_topic_name(name, sizeof(name), client_namespace, t.topic, t.message_version)
		    || !generate_type_name(type, sizeof(type), t.dds_type)) {
			KAV_ERR("topic path too long");
			// A skipped row still uses up its index, so the ids of the rows after it keep matching
			// the table.
			continue;
		}

		const uint16_t id = reader_object_id(unsigned(i));
		const XrceObjectId subscriber = xrce_object_id(id, ObjectKind::Subscriber);
		const XrceObjectId reader = xrce_object_id(id, ObjectKind::DataReader);
		const uint16_t requests[3] = {
			session.buffer_create_topic_bin(reliable_out, xrce_object_id(id, ObjectKind::Topic), participant, name, type),
			session.buffer_create_subscriber_bin(reliable_out, subscriber, participant),
			session.buffer_create_datareader_bin(reliable_out, reader, subscriber, name, reader_qos(t.queue_depth)),
		};
		uint8_t status[3];

		if (session.run_session_until_all_status(CREATE_TIMEOUT_MS, requests, status, 3)) {
			session.buffer_request_data(reliable_out, reader, best_effort_in, MAX_SAMPLES_UNLIMITED);

		} else {
			KAV_ERR("create entities failed: %s %i %i %i", name, status[0], status[1], status[2]);
		}
	}

	session.set_topic_callback(on_topic_update, this);
	return true;
}

void RcvTopicsPubs::on_topic_update(XrceClientSession &session, XrceObjectId reader, uint16_t, uint8_t,
				    const uint8_t *data, size_t len, void *ctx)
{
	RcvTopicsPubs *pubs = static_cast<RcvTopicsPubs *>(ctx);

	// Only an unknown id is logged; the other failures show up in num_dropped alone.
	if (pubs->on_data(reader.id, data, len, offset_us_of(session.time_offset_ns()), hrt_absolute_time()) == -ENOENT) {
		KAV_ERR("unknown object id: %i", int(reader.id));
	}
}

int RcvTopicsPubs::on_data(uint16_t object_id, const uint8_t *payload, size_t len, int64_t offset_us, uint64_t now)
{
	// Counted before any check, so dropped payloads also add to the receive rate.
	num_payload_received += uint32_t(len);

	const size_t index = size_t(object_id) - READER_OBJECT_ID_BASE;

	if (object_id < READER_OBJECT_ID_BASE || index >= COUNT) {
		num_dropped++;
		return -ENOENT;
	}

	const dds_cdr::ReceiveTopic &t = dds_cdr::receive_topics[index];

	// The size test must come first, because decode writes a whole struct into the 1024 bytes of
	// _record.
	if (t.struct_size > sizeof(_record) || t.decode(_record, payload, len, offset_us, now) < 0) {
		num_dropped++;
		return -ENOSPC;
	}

	const int ret = publish(index, _record);

	if (ret < 0) {
		num_dropped++;
	}

	return ret;
}

int RcvTopicsPubs::publish(size_t index, const void *record)
{
	const dds_cdr::ReceiveTopic &t = dds_cdr::receive_topics[index];

	if (t.meta == ORB_ID(aux_global_position)) {
		// One multi-instance publication per source.
		const int source = _aux_global_position_demux.instance_for(
					   static_cast<const aux_global_position_s *>(record)->id);

		// Sources with the ids 7, 9, 7 get slots 0, 1, 0; once four ids are known, a further one
		// is refused here.
		if (source < 0) {
			return -EBUSY;
		}

		int instance = 0;
		return orb_publish_auto(t.meta, &_aux_global_position_pubs[source], record, &instance) == 0 ? 0 : -EIO;
	}

	// The other topics are single: their instance 0, shared with the system's own publishers.
	if (!_pubs[index]) {
		// The advertisement already carries the first record, so no separate publish follows it.
		_pubs[index] = orb_advertise(t.meta, record);
		return _pubs[index] ? 0 : -EIO;
	}

	return orb_publish(t.meta, _pubs[index], record) == 0 ? 0 : -EIO;
}

} // namespace uxrce_dds
