#pragma once
// A boolean whose changes take effect only after the requested value has persisted for a time,
// set separately for each direction.

#include <drivers/drv_hrt.h>

namespace systemlib
{

class Hysteresis
{
public:
	explicit Hysteresis(bool initial_state) : _state(initial_state), _requested_state(initial_state) {}

	bool get_state() const { return _state; }

	// from_state true: how long false must be requested before true turns false; false: the reverse.
	void set_hysteresis_time_from(bool from_state, hrt_abstime new_hysteresis_time_us);

	void set_state_and_update(bool new_state, hrt_abstime now_us);
	void update(hrt_abstime now_us);

private:
	hrt_abstime _last_time_to_change_state{0};
	hrt_abstime _time_from_true_us{0};
	hrt_abstime _time_from_false_us{0};
	bool _state;
	bool _requested_state;
};

} // namespace systemlib
