/*
 * Forwards log records to links on which a ground station has been heard. Each send() delivers at
 * most one text: it takes records from the topic, skips stale ones and has chunk() cut the first
 * fresh one into up to three messages with one id and a running chunk_seq.
 */
#pragma once
// STATUSTEXT: the operator texts of every module, split into 50-character chunks.

#include "stream_base.h"

#include <kav_platform_common/posix_string.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mavlink_log.h>

#include <cstring>

class StreamStatustext : public MavlinkStream
{
public:
	static constexpr const char *NAME = "STATUSTEXT";
	static constexpr uint16_t ID = mav::statustext_s::MSG_ID;
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return ID; }

	explicit StreamStatustext(Mavlink *mavlink) : MavlinkStream(mavlink)
	{
		_missed_perf = perf_alloc(PC_COUNT, "mavlink: STATUSTEXT missed messages");
	}

	~StreamStatustext() override { perf_free(_missed_perf); }

	unsigned get_size() override { return _log_sub.updated() ? frame_size<mav::statustext_s>() : 0; }

	// The chunks of one text: count written to out (at most max).
	static unsigned chunk(const char *text, uint8_t severity, uint16_t id, mav::statustext_s *out, unsigned max)
	{
		const size_t len = strnlen(text, sizeof(mavlink_log_s::text));
		unsigned n = 0;
		size_t pos = 0;

		// The body runs before the test, so an empty text still yields one message and max must be
		// at least 1.
		do {
			mav::statustext_s &m = out[n];
			memset(&m, 0, sizeof(m));
			m.severity = severity;
			m.id = id;
			m.chunk_seq = uint8_t(n);
			// 120 characters give parts of 50, 50 and 20. A full part has no terminating 0; a
			// shorter one gets it from the memset.
			const size_t part = len - pos < sizeof(m.text) ? len - pos : sizeof(m.text);
			memcpy(m.text, text + pos, part);
			pos += part;
			n++;
		} while (pos < len && n < max);

		return n;
	}

	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamStatustext(mavlink); }

private:
	vIDI::Subscription _log_sub{ORB_ID(mavlink_log)};
	perf_counter_t _missed_perf;
	uint16_t _id{0};

	bool send() override
	{
		// Records stay unread until then; those over five seconds old by that time are dropped
		// below.
		if (!_mavlink->telemetry_status().heartbeat_type_gcs) {
			return false;
		}

		while (_log_sub.updated() && _mavlink->get_free_tx_buf() >= frame_size<mav::statustext_s>()) {
			// Must be read before update(), which advances it; a step other than one means records
			// were lost.
			const uint32_t before = _log_sub.get_last_generation();
			mavlink_log_s log;

			if (!_log_sub.update(&log)) {
				return false;
			}

			if (_log_sub.get_last_generation() != before + 1) {
				perf_count(_missed_perf);
			}

			if (hrt_elapsed_time(&log.timestamp) > 5000000) {
				continue;   // too old to tell the operator
			}

			mav::statustext_s chunks[3];
			const unsigned n = chunk(log.text, log.severity, _id++, chunks, 3);

			for (unsigned i = 0; i < n; ++i) {
				_mavlink->send(chunks[i]);
			}

			return true;
		}

		return false;
	}
};
