#pragma once
// Shared pieces of the stream classes: the name and id boilerplate, the frame size of a message, unit
// helpers, and the bases of streams that send on a topic update.

#include "../mavlink_main.h"
#include "../mavlink_stream.h"

#include <mavlink_messages.h>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionMultiArray.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <matrix/math.hpp>

// Bytes one message of type T takes on the wire, as the streams count it.
template<typename T>
constexpr unsigned frame_size() { return T::MAX_LEN + 12u; }

// The name and id of a stream class whose constructor does more (a parameter group).
#define KAV_STREAM_NAME_ID_ONLY(stream_name, msg_id) \
	static constexpr const char *NAME = stream_name; \
	static constexpr uint16_t ID = msg_id; \
	const char *get_name() const override { return NAME; } \
	uint16_t get_id() override { return ID; }

#define KAV_STREAM_NAME_ID(cls, stream_name, msg_id) \
	KAV_STREAM_NAME_ID_ONLY(stream_name, msg_id) \
	explicit cls(Mavlink *mavlink) : MavlinkStream(mavlink) {}

namespace mavlink_streams
{
constexpr float RAD_TO_DEG = 57.295776f;

// Whole centidegrees in [0, 36000) of an angle in radians.
inline uint16_t centidegrees(float rad)
{
	float a = fmodf(rad, 2.f * matrix::pi<float>);

	if (a < 0.f) {
		a += 2.f * matrix::pi<float>;
	}

	return uint16_t(a * RAD_TO_DEG * 100.f) % 36000u;
}

// A value in the range of the integer type T, truncated; NaN gives 0.
template<typename T, typename F>
T saturated(F value)
{
	if (!(value == value)) {
		return 0;
	}

	const F lo = F(std::numeric_limits<T>::min());
	const F hi = F(std::numeric_limits<T>::max());
	return value <= lo ? std::numeric_limits<T>::min() : value >= hi ? std::numeric_limits<T>::max() : T(value);
}

// Copies a name of up to 10 characters, the tenth forced to 0.
inline void copy_name10(char *dst, const char *src)
{
	memcpy(dst, src, 10);
	dst[9] = '\0';
}
} // namespace mavlink_streams

// SubscriptionMultiArray::none_present() of an array its stream only reads (update, copy): once true it
// stays true while the registry's node count is unchanged, so it is then answered by one comparison.
class AbsentInstances
{
public:
	template<typename Array>
	bool none_present(const Array &subs)
	{
		const uint32_t nodes = vIDI::Manager::nodes_created();

		if (nodes == _absent_at_nodes) {
			return true;
		}

		if (subs.none_present()) {
			_absent_at_nodes = nodes;
			return true;
		}

		return false;
	}

private:
	uint32_t _absent_at_nodes{0};   // the count is never 0
};

// A stream that sends one message per new record of one topic instance; Derived provides NAME and
// Msg build(const Topic &) (static where it needs no other topic, so tests can call it).
template<class Derived, typename Msg, typename Topic>
class TopicStream : public MavlinkStream
{
public:
	const char *get_name() const override { return Derived::NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override { return _sub.advertised() ? frame_size<Msg>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) Derived(mavlink); }

protected:
	TopicStream(Mavlink *mavlink, const orb_metadata *meta, uint8_t instance = 0) : MavlinkStream(mavlink), _sub{meta, instance} {}

	bool send() override
	{
		if (send_record()) {
			return true;
		}

		park_if_absent(vIDI::Manager::nodes_created(), _sub);
		return false;
	}

	// The send of a new record alone, for a derived send() that does more (it must not park the stream).
	bool send_record()
	{
		Topic record;

		if (!_sub.update(&record)) {
			return false;
		}

		_mavlink->send(static_cast<Derived *>(this)->build(record));
		return true;
	}

	vIDI::Subscription _sub;
};

// A stream that sends one message per topic instance (of N) with a new record; Derived provides NAME and
// Msg build(const Topic &, unsigned instance).
template<class Derived, typename Msg, typename Topic, uint8_t N>
class MultiTopicStream : public MavlinkStream
{
public:
	const char *get_name() const override { return Derived::NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override { return _subs.none_present() ? 0 : _subs.advertised_count() * frame_size<Msg>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) Derived(mavlink); }

protected:
	MultiTopicStream(Mavlink *mavlink, const orb_metadata *meta)
		: MavlinkStream(mavlink), _subs{static_cast<ORB_ID>(meta->o_id)} {}

	bool send() override
	{
		if (_absent.none_present(_subs)) {
			park_until_registry_grows(vIDI::Manager::nodes_created());
			return false;
		}

		bool sent = false;

		for (unsigned i = 0; i < N; ++i) {
			Topic record;

			if (_subs[i].update(&record)) {
				_mavlink->send(static_cast<Derived *>(this)->build(record, i));
				sent = true;
			}
		}

		return sent;
	}

	vIDI::SubscriptionMultiArray<Topic, N> _subs;
	AbsentInstances _absent;
};
