#pragma once
// The events protocol: a ring of recent events shared by all links, and per link the sending of new
// events (EVENT), the announcement of the newest sequence (CURRENT_EVENT_SEQUENCE) and the answers to
// REQUEST_EVENT (the event again, or RESPONSE_EVENT_ERROR).

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>

#include <atomic>
#include <cstdint>

class Mavlink;

namespace events
{

struct Event {
	uint32_t timestamp_ms;
	uint32_t id;
	uint16_t sequence;
	uint8_t log_levels;   // external level bits 0-3, internal bits 4-7
	uint8_t arguments[25];
};

class EventBuffer
{
public:
	explicit EventBuffer(int capacity = 20) : _capacity(capacity) { kav_mutex_init(&_mutex, 0); }
	~EventBuffer();
	EventBuffer(const EventBuffer &) = delete;
	EventBuffer &operator=(const EventBuffer &) = delete;

	// 0, or -ENOMEM when the ring cannot be allocated.
	int init();
	void insert_event(const Event &event);
	bool get_event(uint16_t sequence, Event &event) const;
	// The held sequence nearest after sequence (by forward distance, not sequence itself); the latest when none.
	uint16_t get_oldest_sequence_after(uint16_t sequence) const;
	int size() const;
	uint16_t get_latest_sequence() const { return _latest_sequence.load(); }

private:
	std::atomic<uint16_t> _latest_sequence{0xFFF5};
	Event *_events{nullptr};
	const int _capacity;
	int _next{0};
	int _size{0};
	mutable kav_mutex_t _mutex;
};

class SendProtocol
{
public:
	static constexpr hrt_abstime current_sequence_interval = 3000000;
	static constexpr int MAX_ANSWERS = 64;   // answers to one REQUEST_EVENT

	SendProtocol(EventBuffer &buffer, Mavlink &mavlink)
		: _buffer(buffer), _latest_sequence(buffer.get_latest_sequence()), _mavlink(mavlink) {}

	// Every pass of the link's send loop.
	void update(hrt_abstime now);
	void handle_request_event(const mav::message_s &msg) const;
	void send_event(const Event &event) const;
	void send_current_sequence(hrt_abstime now, bool force_reset = false);

private:
	EventBuffer &_buffer;
	uint16_t _latest_sequence;
	hrt_abstime _last_current_sequence_sent{0};
	Mavlink &_mavlink;
	bool _first_event{true};
};

} // namespace events
