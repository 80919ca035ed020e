#pragma once
// Live log streaming: forwards the logger's `ruzi_stream` chunks on one link as LOGGING_DATA, or as
// LOGGING_DATA_ACKED for chunks that need an acknowledgement, and hands the station's LOGGING_ACK back
// to the logger on `ruzi_stream_ack`. One link in the system streams at a time: a singleton.

#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/sem.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/ruzi_stream.h>
#include <vidi/topics/ruzi_stream_ack.h>

#include <atomic>
#include <stdint.h>

class Mavlink;

class MavlinkRUzi
{
public:
	static constexpr hrt_abstime RATE_CALCULATION_DELTA_T = 100000;
	static constexpr hrt_abstime INITIAL_ACK_TIMEOUT_US = 300000;
	static constexpr hrt_abstime ACK_RESEND_US = 50000;
	static constexpr int MAX_SEND_TRIES = 50;
	static constexpr unsigned MESSAGE_SIZE = 267;   // bytes of one data frame on the wire, for the rate

	// Once, before the first link runs.
	static void initialize();

	// The streamer for a link of datarate B/s that may use max_rate_factor of it; null when another link
	// streams already (or on allocation failure).
	static MavlinkRUzi *try_start(int datarate, float max_rate_factor, uint8_t target_system,
				      uint8_t target_component);

	// Messages of MESSAGE_SIZE bytes that fit into one rate period at the given share, at least 1.
	static int max_num_messages(int datarate, float max_rate_factor);

	// The logger confirmed the start command.
	void start_ack_received();

	// One pass of the owning link's send loop: 0, -1 when the logger never confirmed the start, or a
	// negative errno; on a negative result the link stops the streamer.
	int handle_update(Mavlink &link);

	// LOGGING_ACK from the owning link's receiver.
	static void handle_ack(const mav::logging_ack_s &ack);

	// Destroys the streamer.
	void stop();

	// The share of the link's data rate the stream used in the last period, and the most it may use.
	float current_rate_factor() const { return _current_rate_factor; }
	// Both factors of streamer for another task's printout; false when it is not the live streamer.
	static bool rate_factors(const MavlinkRUzi *streamer, float &current, float &maximum);

private:
	MavlinkRUzi(int datarate, float max_rate_factor, uint8_t target_system, uint8_t target_component);
	~MavlinkRUzi();

	static void lock();
	static void unlock() { kav_sem_post(&_lock); }

	// Sends the current chunk as LOGGING_DATA or LOGGING_DATA_ACKED.
	void send_chunk(Mavlink &link, bool acked);

	static MavlinkRUzi *_instance;
	static kav_sem_t _lock;
	static bool _init;

	vIDI::Subscription _ruzi_stream_sub{ORB_ID(ruzi_stream)};
	ruzi_stream_s _ruzi_stream{};
	vIDI::Publication<ruzi_stream_ack_s> _ruzi_stream_ack_pub{ORB_ID(ruzi_stream_ack)};

	uint16_t _wait_for_ack_sequence{0};   // under the lock
	uint8_t _sent_tries{0};
	std::atomic<bool> _ack_received{true};   // under the lock; true while no chunk awaits one
	hrt_abstime _last_sent_time{0};   // non-zero while a chunk awaits its acknowledgement
	bool _waiting_for_initial_ack{true};

	const uint8_t _target_system;
	const uint8_t _target_component;
	const float _max_rate_factor;
	const int _max_num_messages;
	float _current_rate_factor;
	int _current_num_msgs{0};
	hrt_abstime _next_rate_check{0};

	perf_counter_t _msg_missed_ruzi_perf;
};
