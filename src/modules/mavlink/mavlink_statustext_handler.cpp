// Reassembly of chunked operator texts.

#include "mavlink_statustext_handler.h"

#include <kav_platform_common/posix_string.h>

#include <cstring>

namespace
{
constexpr char kMissing[] = "[ missing ... ]";
constexpr size_t kMaxText = sizeof(log_message_s::text) - 1;   // 126 characters and the terminator
constexpr size_t kChunk = sizeof(mav::statustext_s::text);   // 50
}

// Cuts off whatever does not fit: with 120 characters held, only 6 of a 50-character chunk are
// kept. The strnlen bound keeps have at or below kMaxText, so the subtraction cannot wrap.
void MavlinkStatustextHandler::append(const char *text, size_t len)
{
	const size_t have = strnlen(_log_msg.text, kMaxText);
	const size_t n = len < kMaxText - have ? len : kMaxText - have;
	memcpy(_log_msg.text + have, text, n);
	_log_msg.text[have + n] = '\0';
}

// Must run before should_publish_current() for the same chunk, because that call clears the record
// when the id changes.
bool MavlinkStatustextHandler::should_publish_previous(const mav::statustext_s &msg)
{
	if (_last_log_id != 0 && msg.id != _last_log_id) {
		append(kMissing, sizeof(kMissing) - 1);
		_last_log_id = 0;
		_last_log_chunk_seq = -1;
		return true;
	}

	return false;
}

bool MavlinkStatustextHandler::should_publish_current(const mav::statustext_s &msg, hrt_abstime now)
{
	const size_t len = strnlen(msg.text, kChunk);

	if (msg.id == 0) {
		_log_msg = {};
		_log_msg.timestamp = now;
		_log_msg.severity = msg.severity;
		memcpy(_log_msg.text, msg.text, len);
		return true;
	}

	if (msg.id != _last_log_id) {
		_log_msg = {};
		_last_log_chunk_seq = -1;
	}

	_log_msg.timestamp = now;
	_log_msg.severity = msg.severity;

	if (msg.chunk_seq == 0) {
		_log_msg.text[0] = '\0';

	} else if (int(msg.chunk_seq) != _last_log_chunk_seq + 1) {
		// Chunk 2 directly after chunk 0 puts the marker between them, since 1 was expected; a new
		// id first seen at chunk 1 begins with it.
		append(kMissing, sizeof(kMissing) - 1);
	}

	append(msg.text, len);
	_last_log_chunk_seq = msg.chunk_seq;
	_last_log_id = msg.id;

	// A chunk shorter than 50 ends the text, so 120 characters finish on the third chunk (50, 50,
	// 20).
	if (strnlen(_log_msg.text, kMaxText) >= kMaxText || len < kChunk) {
		_last_log_id = 0;
		_last_log_chunk_seq = -1;
		return true;
	}

	return false;
}
