#pragma once
// One outgoing message type of a link: its interval, scheduling against the link's rate multiplier,
// and the packing of the message (in the subclasses).

#include <drivers/drv_hrt.h>

#include <cstdint>
#include <cstring>

class Mavlink;

class MavlinkStream
{
public:
	explicit MavlinkStream(Mavlink *mavlink);
	virtual ~MavlinkStream() = default;
	MavlinkStream(const MavlinkStream &) = delete;
	MavlinkStream &operator=(const MavlinkStream &) = delete;

	virtual const char *get_name() const = 0;
	virtual uint16_t get_id() = 0;
	// True when the interval is not scaled by the link's rate multiplier (fixed for a stream).
	virtual bool const_rate() { return false; }
	// Bytes one send puts on the wire (payload maximum plus 12 per message), 0 when nothing would go.
	virtual unsigned get_size() = 0;
	// True when get_size() depends on nothing but which topic instances exist and are advertised (or
	// on nothing at all, and send() changes none of the subscriptions it looks at): while
	// vIDI::Manager::nodes_created() and advertisement_changes() are unchanged it answers as before, so
	// the rate multiplier need not ask it again.
	virtual bool size_follows_advertisement() const { return false; }
	// One send on request (REQUEST_MESSAGE).
	virtual bool request_message(float param2 = 0.f, float param3 = 0.f, float param4 = 0.f,
				     float param5 = 0.f, float param6 = 0.f, float param7 = 0.f)
	{
		(void)param2; (void)param3; (void)param4; (void)param5; (void)param6; (void)param7;
		return send();
	}

	// Sends when due at time t: 0 when handled (sent or idle), -1 when not due or not sent.
	int update(const hrt_abstime &t);
	// update() in the link's pass over its streams. schedule_epoch changes whenever the rate multiplier
	// or the loop delay does: while it and the interval are unchanged, a stream that is not due costs a
	// comparison of the time with the end of its quiet time.
	// nodes_created is the topic registry's node count now: a parked stream is skipped while it stays.
	void update_in_pass(const hrt_abstime &t, uint32_t schedule_epoch, float rate_mult, unsigned main_loop_delay,
			    uint32_t nodes_created)
	{
		if (_parked_at_nodes != 0) {
			if (_parked_at_nodes == nodes_created) {
				return;
			}

			_parked_at_nodes = 0;
		}

		if (_has_update_data) {
			update_data();
		}

		if (_rule_epoch != schedule_epoch) {
			update_due(t, rate_mult, main_loop_delay, schedule_epoch);

		} else if (t > _quiet_until && send()) {
			sent(t);
		}
	}

	// The scheduling rule: the interval after the rate multiplier, whether a stream is due dt after its
	// last send, and the last-sent time after a send at t.
	static int scaled_interval(int interval, bool const_rate, float rate_mult)
	{
		return const_rate ? interval : int(float(interval) / rate_mult);
	}
	static bool is_due(int interval, int64_t dt, unsigned main_loop_delay)
	{
		return dt > due_threshold(interval, main_loop_delay);
	}
	// Due when dt (never negative) exceeds this: every pass for an unlimited interval (< 0).
	static int due_threshold(int interval, unsigned main_loop_delay)
	{
		return interval < 0 ? -1 : interval - 3 * (int(main_loop_delay) / 10);
	}
	static hrt_abstime next_last_sent(hrt_abstime last_sent, hrt_abstime t, int interval)
	{
		const int64_t dt = int64_t(t - last_sent);
		return (interval > 0 && double(dt) < 1.5 * interval) ? last_sent + hrt_abstime(interval) : t;
	}

	// The rate multiplier's figures of the stream: its size (0 when the interval is not positive) and
	// interval; records them and tells whether they differ from the last ones recorded.
	bool record_load(unsigned size)
	{
		const bool changed = size != _load_size || _interval != _load_interval;
		_load_size = size;
		_load_interval = _interval;
		return changed;
	}
	unsigned load_size() const { return _load_size; }

	void set_interval(int interval)
	{
		_interval = interval;
		_rule_epoch = 0;
	}
	int get_interval() const { return _interval; }
	bool first_message_sent() const { return _first_message_sent; }
	// Called in the link's passes while it sends no streams; for streams that keep collecting then.
	virtual void update_idle() {}

	MavlinkStream *next{nullptr};   // the link's stream list

protected:
	virtual bool send() = 0;
	// Called before every scheduling decision; the default does nothing and tells the pass not to call it
	// again.
	virtual void update_data() { _has_update_data = false; }

	// For a send() that found nothing because none of the subscriptions it reads has a node, the registry
	// holding `nodes` nodes when they looked: until that count changes the send would find nothing again,
	// so the link's pass skips the stream. Only for streams without update_data() whose send() changes
	// nothing while no node exists (the time of a later pass decides nothing in it).
	void park_until_registry_grows(uint32_t nodes) { _parked_at_nodes = nodes; }
	// Parks the stream when none of the subscriptions has a node, the registry holding `nodes` nodes.
	template<typename... Subscriptions>
	void park_if_absent(uint32_t nodes, const Subscriptions &... subs)
	{
		if ((subs.known_absent(nodes) && ...)) {
			park_until_registry_grows(nodes);
		}
	}

	Mavlink *const _mavlink;
	int _interval{1000000};   // us; 0: only on request; < 0: every pass

private:
	// update() after update_data(); the rule then holds for schedule_epoch (0: none) once worked out.
	int update_due(const hrt_abstime &t, float rate_mult, unsigned main_loop_delay, uint32_t schedule_epoch);
	// The bookkeeping of a send at t while due.
	void sent(const hrt_abstime &t);
	void set_quiet_until();

	hrt_abstime _last_sent{0};
	uint32_t _parked_at_nodes{0};   // the registry's node count it waits to change, 0: not parked (never a count)
	bool _first_message_sent{false};
	bool _has_update_data{true};

	// The scaled interval and the due threshold for the interval, multiplier and loop delay they
	// were worked out for (the multiplier as its bits), and the last time at which the stream is not
	// due (the due rule as one comparison).
	int _rule_interval{0};
	uint32_t _rule_mult_bits{0};
	unsigned _rule_loop_delay{0};
	bool _rule_valid{false};
	int _scaled_interval{0};
	int _due_threshold{0};
	hrt_abstime _quiet_until{0};
	uint32_t _rule_epoch{0};   // the link's schedule epoch the rule holds for, 0: none
	unsigned _load_size{0};
	int _load_interval{INT32_MIN};   // none recorded yet
};
