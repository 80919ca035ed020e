#include "RcvTopicsPubs.h"

#include "dds_entities.h"

#include <cerrno>

#include <vidi/topics/aux_global_position.h>

namespace uxrce_dds
{

RcvTopicsPubs::~RcvTopicsPubs()
{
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

int RcvTopicsPubs::on_data(uint16_t object_id, const uint8_t *payload, size_t len, int64_t offset_us, uint64_t now)
{
	num_payload_received += uint32_t(len);

	const size_t index = size_t(object_id) - READER_OBJECT_ID_BASE;

	if (object_id < READER_OBJECT_ID_BASE || index >= COUNT) {
		num_dropped++;
		return -ENOENT;
	}

	const dds_cdr::ReceiveTopic &t = dds_cdr::receive_topics[index];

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

		if (source < 0) {
			return -EBUSY;
		}

		int instance = 0;
		return orb_publish_auto(t.meta, &_aux_global_position_pubs[source], record, &instance) == 0 ? 0 : -EIO;
	}

	// The other topics are single: their instance 0, shared with the system's own publishers.
	if (!_pubs[index]) {
		_pubs[index] = orb_advertise(t.meta, record);
		return _pubs[index] ? 0 : -EIO;
	}

	return orb_publish(t.meta, _pubs[index], record) == 0 ? 0 : -EIO;
}

} // namespace uxrce_dds
