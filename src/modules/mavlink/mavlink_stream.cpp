/*
 * Works out when a stream is due and carries its send clock forward. update_due() recomputes the
 * scaled interval and threshold only when one of their inputs changed, then stores the last
 * not-due time so that later passes need a single comparison. A send while due ends in sent(),
 * which moves that time on; a clock of 0 means the send is tried at once.
 */
#include "mavlink_stream.h"

#include "mavlink_main.h"

MavlinkStream::MavlinkStream(Mavlink *mavlink) : _mavlink(mavlink)
{
	_last_sent = hrt_absolute_time();
}

int MavlinkStream::update(const hrt_abstime &t)
{
	update_data();
	return update_due(t, _mavlink->get_rate_mult(), _mavlink->get_main_loop_delay(), 0);
}

int MavlinkStream::update_due(const hrt_abstime &t, float rate_mult, unsigned main_loop_delay,
			      uint32_t schedule_epoch)
{
	if (_last_sent == 0) {
		if (send()) {
			_last_sent = hrt_absolute_time();
			_first_message_sent = true;
		}

		return 0;
	}

	if (t < _last_sent) {
		return -1;
	}

	uint32_t mult_bits;
	memcpy(&mult_bits, &rate_mult, sizeof(mult_bits));

	if (!_rule_valid || _rule_interval != _interval || _rule_mult_bits != mult_bits
	    || _rule_loop_delay != main_loop_delay) {
		_rule_valid = true;
		_rule_interval = _interval;
		_rule_mult_bits = mult_bits;
		_rule_loop_delay = main_loop_delay;
		_scaled_interval = scaled_interval(_interval, const_rate(), rate_mult);
		_due_threshold = due_threshold(_scaled_interval, main_loop_delay);
	}

	_rule_epoch = schedule_epoch;

	if (_scaled_interval == 0) {
		_quiet_until = UINT64_MAX;
		return 0;
	}

	set_quiet_until();

	if (int64_t(t - _last_sent) > _due_threshold && send()) {
		sent(t);
		return 0;
	}

	return -1;
}

void MavlinkStream::sent(const hrt_abstime &t)
{
	// With a 100000 us interval and 120000 us elapsed the clock advances by 100000, so the 20000
	// of lateness does not accumulate; from 150000 on it restarts at t.
	_last_sent = next_last_sent(_last_sent, t, _scaled_interval);
	_first_message_sent = true;
	set_quiet_until();

	if (_last_sent == 0) {
		_rule_epoch = 0;
	}
}

void MavlinkStream::set_quiet_until()
{
	// not due while t < _last_sent or t - _last_sent <= the threshold
	_quiet_until = _last_sent + hrt_abstime(int64_t(_due_threshold < -1 ? -1 : _due_threshold));
}
