#pragma once
// The MAVLink back end of the logger: cuts the log stream into chunks on `ruzi_stream`; in reliable
// mode each chunk waits for its acknowledgement on `ruzi_stream_ack`.

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/topics/ruzi_stream.h>
#include <vidi/topics/ruzi_stream_ack.h>

#include <stddef.h>
#include <stdint.h>

namespace kav::logger
{

class LogWriterMavlink
{
public:
	static constexpr hrt_abstime ACK_TIMEOUT_US = 2500000;

	LogWriterMavlink() = default;
	~LogWriterMavlink();

	void start_log();
	void stop_log();
	bool is_started() const { return _is_started; }

	// One record (the start of a record is marked in its chunk); 0, or -2 when the stream failed.
	int write_message(const void *data, size_t size);

	// Leaving reliable mode publishes a partly filled chunk first (still acknowledged).
	void set_need_reliable_transfer(bool need);
	bool need_reliable_transfer() const { return _need_reliable_transfer; }

private:
	int publish_message();

	ruzi_stream_s _ruzi_stream_data{};
	vIDI::Publication<ruzi_stream_s> _ruzi_stream_pub{ORB_ID(ruzi_stream)};
	vIDI::SubscriptionBlocking<ruzi_stream_ack_s> *_ruzi_stream_ack_sub{nullptr};
	bool _need_reliable_transfer{false};
	bool _is_started{false};
};

} // namespace kav::logger
