// The shared event ring and the per-link events protocol.

#include "mavlink_events.h"
#include "mavlink_main.h"

#include <kav_platform_common/log.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace events
{

EventBuffer::~EventBuffer()
{
	delete[] _events;
	kav_mutex_destroy(&_mutex);
}

int EventBuffer::init()
{
	if (_events == nullptr) {
		_events = new (std::nothrow) Event[_capacity];
	}

	return _events == nullptr ? -ENOMEM : 0;
}

// Overwrites the oldest slot once the ring is full. Before init() has succeeded the event is
// discarded and the latest sequence stays as it was.
void EventBuffer::insert_event(const Event &event)
{
	kav_mutex_lock(&_mutex);

	if (_events != nullptr) {
		_events[_next] = event;
		_next = (_next + 1) % _capacity;

		if (_size < _capacity) {
			++_size;
		}

		// Stored while the mutex is held: a link reads it without the lock, and its following
		// get_event() then waits until the slot is complete.
		_latest_sequence.store(event.sequence);
	}

	kav_mutex_unlock(&_mutex);
}

bool EventBuffer::get_event(uint16_t sequence, Event &event) const
{
	kav_mutex_lock(&_mutex);
	bool found = false;

	// newest first
	for (int i = 0; i < _size && !found; ++i) {
		// Adding the capacity keeps the index from going negative: with 20 slots and _next at 0,
		// the first look is at slot 19.
		const Event &e = _events[(_next - 1 - i + _capacity) % _capacity];

		if (e.sequence == sequence) {
			event = e;
			found = true;
		}
	}

	kav_mutex_unlock(&_mutex);
	return found;
}

uint16_t EventBuffer::get_oldest_sequence_after(uint16_t sequence) const
{
	kav_mutex_lock(&_mutex);
	uint16_t best = _latest_sequence.load();
	int best_distance = 65536;

	for (int i = 0; i < _size; ++i) {
		const uint16_t s = _events[i].sequence;
		// The 16-bit difference counts forward across the wrap: from 65534 to 3 it is 5. Zero, the
		// sequence itself, is passed over.
		const int distance = uint16_t(s - sequence);

		if (distance != 0 && distance < best_distance) {
			best_distance = distance;
			best = s;
		}
	}

	kav_mutex_unlock(&_mutex);
	return best;
}

int EventBuffer::size() const
{
	kav_mutex_lock(&_mutex);
	const int size = _size;
	kav_mutex_unlock(&_mutex);
	return size;
}

void SendProtocol::update(hrt_abstime now)
{
	const uint16_t latest = _buffer.get_latest_sequence();

	// The constructor took over the ring's latest sequence, so a difference means something was
	// inserted since. Stepping back by one lets the loop below start with the newest: for 40 it
	// starts from 39.
	if (_first_event && latest != _latest_sequence) {
		// only the newest event goes out, the older ones stay available on request
		_latest_sequence = uint16_t(latest - 1);
		_first_event = false;
		send_current_sequence(now, true);
	}

	int dropped = 0;

	// Stops when the link is short of room and resumes from the same sequence on the next pass. A
	// sequence the ring no longer holds is counted and skipped, so the loop still moves on.
	while (_latest_sequence != _buffer.get_latest_sequence() && _mavlink.get_free_tx_buf() > 64) {
		++_latest_sequence;
		Event event;

		if (_buffer.get_event(_latest_sequence, event)) {
			send_event(event);

		} else {
			if (dropped == 0) {
				KAV_WARN("Event dropped (%i, %i)", int(_latest_sequence), int(_buffer.get_latest_sequence()));
			}

			++dropped;
		}
	}

	if (dropped > 1) {
		KAV_WARN("Dropped %i events (seq=%i)", dropped, int(_latest_sequence));
	}

	if (now > _last_current_sequence_sent + current_sequence_interval) {
		send_current_sequence(now);
	}
}

void SendProtocol::send_event(const Event &event) const
{
	if (_mavlink.get_mode() == MAVLINK_MODE_IRIDIUM) {
		return;
	}

	mav::event_s msg{};
	msg.id = event.id;
	msg.event_time_boot_ms = event.timestamp_ms;
	msg.sequence = event.sequence;
	msg.log_levels = event.log_levels;
	memcpy(msg.arguments, event.arguments, sizeof(event.arguments));
	_mavlink.send(msg);
}

void SendProtocol::send_current_sequence(hrt_abstime now, bool force_reset)
{
	if (_mavlink.get_free_tx_buf() < 15 || _mavlink.get_mode() == MAVLINK_MODE_IRIDIUM) {
		return;
	}

	// Set only when the message goes out, so a link without room tries again on the next pass, not
	// after another interval.
	_last_current_sequence_sent = now;
	mav::current_event_sequence_s msg{};
	msg.sequence = _buffer.get_latest_sequence();
	msg.flags = (_buffer.size() == 0 || force_reset) ? 1 : 0;
	_mavlink.send(msg);
}

void SendProtocol::handle_request_event(const mav::message_s &msg) const
{
	mav::request_event_s request{};
	mav::decode(msg, request);
	uint16_t sequence = request.first_sequence;

	// inclusive, across the wrap at 65536; a peer's range is bounded so that one request cannot flood the link
	const int count = uint16_t(request.last_sequence - request.first_sequence) + 1;

	// From 65534 to 1 the count is 4, and the 16-bit sequence wraps along with it.
	for (int n = 0; n < count && n < MAX_ANSWERS; ++n, ++sequence) {
		Event event{};

		if (_buffer.get_event(sequence, event)) {
			send_event(event);

		} else {
			mav::response_event_error_s error{};
			error.target_system = msg.sysid;
			error.target_component = msg.compid;
			error.sequence = sequence;
			error.sequence_oldest_available = _buffer.get_oldest_sequence_after(sequence);
			error.reason = 0;   // unavailable
			_mavlink.send(error);
		}
	}
}

} // namespace events
