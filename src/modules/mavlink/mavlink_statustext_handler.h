#pragma once
// Operator texts of other components of this vehicle (STATUSTEXT), reassembled from their 50-character
// chunks into log_message records; a lost chunk is marked "[ missing ... ]".

#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <vidi/topics/log_message.h>

class MavlinkStatustextHandler
{
public:
	// True when a pending text was completed by the marker (a new text starts): publish log_message() first.
	bool should_publish_previous(const mav::statustext_s &msg);
	// True when the text is complete with this chunk: publish log_message().
	bool should_publish_current(const mav::statustext_s &msg, hrt_abstime now);
	const log_message_s &log_message() const { return _log_msg; }

private:
	void append(const char *text, size_t len);

	log_message_s _log_msg{};
	int _last_log_chunk_seq{-1};
	uint16_t _last_log_id{0};
};
