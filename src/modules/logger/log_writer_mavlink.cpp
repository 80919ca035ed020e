/*
 * Copies records into a single chunk held in the object and publishes it whenever it fills up, so
 * a record may span several chunks and a chunk may hold several records. start_log() has to run
 * first: it creates the acknowledgement subscription and resets the chunk, and while the stream is
 * stopped writes are dropped with result 0. In reliable mode publishing blocks the caller, and a
 * timeout ends the stream.
 */
#include "log_writer_mavlink.h"

#include <kav_platform_common/log.h>

#include <new>
#include <string.h>

namespace kav::logger
{

namespace
{
constexpr uint8_t NO_RECORD_START = 255;
constexpr size_t CHUNK = sizeof(ruzi_stream_s::data);
} // namespace

LogWriterMavlink::~LogWriterMavlink()
{
	delete _ruzi_stream_ack_sub;
}

void LogWriterMavlink::start_log()
{
	if (!_ruzi_stream_ack_sub) {
		_ruzi_stream_ack_sub = new (std::nothrow) vIDI::SubscriptionBlocking<ruzi_stream_ack_s>(ORB_ID(ruzi_stream_ack));

		if (!_ruzi_stream_ack_sub) {
			KAV_ERR("LogWriterMavlink allocation failed");
			return;
		}

	}

	// Acknowledgements from before are not this stream's (its sequence starts at 0 again).
	ruzi_stream_ack_s old;

	while (_ruzi_stream_ack_sub->update(&old)) {}

	_ruzi_stream_data.msg_sequence = 0;
	_ruzi_stream_data.length = 0;
	_ruzi_stream_data.first_message_offset = 0;
	_is_started = true;
}

void LogWriterMavlink::stop_log()
{
	_ruzi_stream_data.length = 0;
	_is_started = false;
}

int LogWriterMavlink::write_message(const void *data, size_t size)
{
	if (!_is_started) { return 0; }

	// Only the first record that begins in a chunk sets the offset. With records of 100 and 600
	// bytes, chunk 0 keeps offset 0 although the second record starts at 100, and chunk 1, wholly
	// inside that record, keeps 255.
	if (_ruzi_stream_data.first_message_offset == NO_RECORD_START) {
		_ruzi_stream_data.first_message_offset = _ruzi_stream_data.length;
	}

	const uint8_t *p = static_cast<const uint8_t *>(data);

	while (size > 0) {
		const size_t room = CHUNK - _ruzi_stream_data.length;
		const size_t n = size < room ? size : room;
		memcpy(_ruzi_stream_data.data + _ruzi_stream_data.length, p, n);
		_ruzi_stream_data.length = uint8_t(_ruzi_stream_data.length + n);
		p += n;
		size -= n;

		if (_ruzi_stream_data.length >= CHUNK && publish_message() != 0) { return -2; }
	}

	return 0;
}

void LogWriterMavlink::set_need_reliable_transfer(bool need)
{
	// The flag changes only after this publish, so the remaining bytes still go out with
	// FLAGS_NEED_ACK.
	if (!need && _need_reliable_transfer && _is_started && _ruzi_stream_data.length > 0) {
		publish_message();
	}

	_need_reliable_transfer = need;
}

int LogWriterMavlink::publish_message()
{
	_ruzi_stream_data.timestamp = hrt_absolute_time();
	_ruzi_stream_data.flags = _need_reliable_transfer ? ruzi_stream_s::FLAGS_NEED_ACK : 0;

	if (!_ruzi_stream_pub.publish(_ruzi_stream_data)) { return -2; }

	if (_need_reliable_transfer) {
		const hrt_abstime sent = _ruzi_stream_data.timestamp;
		bool acked = false;

		while (!acked) {
			// Time counts from the publish, so acknowledgements with other sequences do not
			// prolong the wait.
			const hrt_abstime waited = hrt_elapsed_time(&sent);

			if (waited >= ACK_TIMEOUT_US) {
				KAV_ERR("Ack timeout. Stopping mavlink log");
				_ruzi_stream_data.length = 0;
				_is_started = false;
				return -2;
			}

			ruzi_stream_ack_s ack;

			if (_ruzi_stream_ack_sub->updateBlocking(ack, uint32_t(ACK_TIMEOUT_US - waited))) {
				acked = ack.msg_sequence == _ruzi_stream_data.msg_sequence;   // other sequences are ignored
			}
		}
	}

	_ruzi_stream_data.msg_sequence++;
	_ruzi_stream_data.length = 0;
	_ruzi_stream_data.first_message_offset = NO_RECORD_START;
	return 0;
}

} // namespace kav::logger
