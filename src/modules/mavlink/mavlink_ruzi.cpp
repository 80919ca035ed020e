// Live log streaming to one link, with acknowledged chunks and a bandwidth share.

#include "mavlink_ruzi.h"
#include "mavlink_main.h"

#include <kav_platform_common/log.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

// Sends the logger's chunks over one link within a message budget per period, and repeats a chunk
// that needs an acknowledgement until it arrives. The single instance is created by try_start and
// removed by stop, both under the lock, because a receiver or another task may reach it through
// the static methods. After creation, handle_update sends nothing until start_ack_received has
// been called. _last_sent_time then decides each pass: non-zero means a chunk is outstanding and
// holds back the rest.
MavlinkRUzi *MavlinkRUzi::_instance = nullptr;
kav_sem_t MavlinkRUzi::_lock;
bool MavlinkRUzi::_init = false;

void MavlinkRUzi::initialize()
{
	// A second call must not reset a semaphore that may already be held.
	if (_init) {
		return;
	}

	kav_sem_init(&_lock, 0, 1);
	_init = true;
}

void MavlinkRUzi::lock()
{
	while (kav_sem_wait(&_lock) == -EINTR) {
		// interrupted: try again
	}
}

int MavlinkRUzi::max_num_messages(int datarate, float max_rate_factor)
{
	// At 100000 B/s and a share of 0.5, a period of 0.1 s has 5000 bytes; 5000 / 267 is 18.7,
	// rounded up to 19. The floor of 1 keeps a slow link sending and keeps the rate check from
	// dividing by zero.
	const int n = int(ceilf(max_rate_factor * (float(RATE_CALCULATION_DELTA_T) / 1e6f) * float(datarate)
				 / float(MESSAGE_SIZE)));
	return n < 1 ? 1 : n;
}

MavlinkRUzi *MavlinkRUzi::try_start(int datarate, float max_rate_factor, uint8_t target_system,
				    uint8_t target_component)
{
	MavlinkRUzi *created = nullptr;
	lock();

	if (_instance == nullptr) {
		_instance = new (std::nothrow) MavlinkRUzi(datarate, max_rate_factor, target_system, target_component);

		if (_instance == nullptr) {
			KAV_ERR("alloc failed");
		}

		// Stays null when a streamer already exists, so a caller never receives the instance of
		// another link.
		created = _instance;
	}

	unlock();
	return created;
}

MavlinkRUzi::MavlinkRUzi(int datarate, float max_rate_factor, uint8_t target_system, uint8_t target_component) :
	_target_system(target_system), _target_component(target_component), _max_rate_factor(max_rate_factor),
	_max_num_messages(max_num_messages(datarate, max_rate_factor)), _current_rate_factor(max_rate_factor),
	_msg_missed_ruzi_perf(perf_alloc(PC_COUNT, "mavlink: ruzi_stream messages missed"))
{
	// chunks from before the request are not sent
	while (_ruzi_stream_sub.update(&_ruzi_stream)) {}

	// Until the start is confirmed this holds the creation time, from which the initial timeout is
	// measured.
	_last_sent_time = hrt_absolute_time();
	_next_rate_check = _last_sent_time + RATE_CALCULATION_DELTA_T;
}

MavlinkRUzi::~MavlinkRUzi()
{
	perf_free(_msg_missed_ruzi_perf);
}

void MavlinkRUzi::start_ack_received()
{
	if (_waiting_for_initial_ack) {
		_waiting_for_initial_ack = false;
		_last_sent_time = 0;   // no chunk awaits an acknowledgement yet
	}
}

void MavlinkRUzi::send_chunk(Mavlink &link, bool acked)
{
	// both messages have the same layout
	mav::logging_data_s msg{};
	msg.target_system = _target_system;
	msg.target_component = _target_component;
	msg.sequence = _ruzi_stream.msg_sequence;
	msg.length = _ruzi_stream.length;
	msg.first_message_offset = _ruzi_stream.first_message_offset;
	memcpy(msg.data, _ruzi_stream.data, sizeof(msg.data));
	static_assert(sizeof(mav::logging_data_s) == sizeof(mav::logging_data_acked_s), "same layout");
	link.send_message(acked ? mav::logging_data_acked_s::MSG_ID : mav::logging_data_s::MSG_ID, &msg, sizeof(msg));
}

int MavlinkRUzi::handle_update(Mavlink &link)
{
	const hrt_abstime now = hrt_absolute_time();

	if (_waiting_for_initial_ack) {
		if (now - _last_sent_time > INITIAL_ACK_TIMEOUT_US) {
			KAV_WARN("no ack from logger (is it running?)");
			return -1;
		}

		return 0;
	}

	if (_last_sent_time != 0) {
		if (!_ack_received) {
			if (now - _last_sent_time <= ACK_RESEND_US) {
				return 0;
			}

			// The first transmission counts as try 1, so a chunk goes out at most 50 times, 50 ms
			// or more apart, before the stream gives up after about 2.5 s.
			if (++_sent_tries > MAX_SEND_TRIES) {
				return -ETIMEDOUT;
			}

			// _ruzi_stream still holds the unacknowledged chunk, because the loop below does not
			// read a new one while _last_sent_time is set.
			send_chunk(link, true);
			_last_sent_time = now;
			return 0;
		}

		_last_sent_time = 0;
	}

	// a chunk that needs its acknowledgement holds back the ones after it; a frame that does not fit
	// into the port now waits for the next pass
	while (_current_num_msgs < _max_num_messages && _last_sent_time == 0
	       && link.get_free_tx_buf() >= mav::MAX_FRAME_LEN && _ruzi_stream_sub.updated()) {
		const uint32_t before = _ruzi_stream_sub.get_last_generation();

		if (!_ruzi_stream_sub.update(&_ruzi_stream)) {
			break;
		}

		// Generations rise by one per published chunk, so a larger step means chunks were
		// overwritten before being read. Each gap counts once, whatever its length.
		if (_ruzi_stream_sub.get_last_generation() != before + 1) {
			perf_count(_msg_missed_ruzi_perf);
		}

		if (_ruzi_stream.timestamp == 0) {
			continue;
		}

		const bool need_ack = _ruzi_stream.flags & ruzi_stream_s::FLAGS_NEED_ACK;

		if (need_ack) {
			_sent_tries = 1;
			_last_sent_time = now;
			// The expected sequence is set before the chunk is sent. Otherwise a quick
			// acknowledgement could arrive while _ack_received is still true and be ignored.
			lock();
			_wait_for_ack_sequence = _ruzi_stream.msg_sequence;
			_ack_received = false;
			unlock();
		}

		send_chunk(link, need_ack);
		++_current_num_msgs;
	}

	if (now >= _next_rate_check) {
		// With 10 of 19 messages sent at a maximum share of 0.5, the factor is 10 * 0.5 / 19,
		// about 0.26. A full budget reports the maximum itself.
		_current_rate_factor = _current_num_msgs < _max_num_messages
				       ? float(_current_num_msgs) * _max_rate_factor / float(_max_num_messages) : _max_rate_factor;
		_current_num_msgs = 0;
		_next_rate_check = now + RATE_CALCULATION_DELTA_T;
	}

	return 0;
}

void MavlinkRUzi::handle_ack(const mav::logging_ack_s &ack)
{
	lock();

	// An acknowledgement that is repeated, or has another sequence, is ignored, so the logger
	// hears of each chunk once.
	if (_instance != nullptr && !_instance->_ack_received && ack.sequence == _instance->_wait_for_ack_sequence) {
		_instance->_ack_received = true;
		ruzi_stream_ack_s out{};
		out.timestamp = hrt_absolute_time();
		out.msg_sequence = ack.sequence;
		_instance->_ruzi_stream_ack_pub.publish(out);
	}

	unlock();
}

bool MavlinkRUzi::rate_factors(const MavlinkRUzi *streamer, float &current, float &maximum)
{
	lock();
	// The pointer is compared before it is dereferenced, since the streamer may have been
	// destroyed by the link's task.
	const bool live = streamer != nullptr && streamer == _instance;

	if (live) {
		current = streamer->_current_rate_factor;
		maximum = streamer->_max_rate_factor;
	}

	unlock();
	return live;
}

void MavlinkRUzi::stop()
{
	lock();

	// Cleared under the lock before the delete, so handle_ack and rate_factors can no longer reach
	// the object.
	if (_instance == this) {
		_instance = nullptr;
	}

	unlock();
	delete this;
}
