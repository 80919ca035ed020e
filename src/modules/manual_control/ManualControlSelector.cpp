/*
 * Decides whether a sample may be, or may remain, the chosen input. New samples and the held one
 * pass through the same check, which compares a candidate's source with the source now held. The
 * held input is therefore checked for age first, so that an expired one no longer blocks its
 * successor within the same call.
 */
#include "ManualControlSelector.hpp"

namespace
{
bool is_mavlink(uint8_t source)
{
	return source >= manual_control_setpoint_s::SOURCE_MAVLINK_0 && source <= manual_control_setpoint_s::SOURCE_MAVLINK_5;
}
} // namespace

bool ManualControlSelector::isInputValid(const manual_control_setpoint_s &input, hrt_abstime now) const
{
	// A sample exactly as old as the timeout is already refused: with 500000 us, one taken at
	// 1000000 counts until 1499999.
	if (!(now < input.timestamp_sample + _timeout) || !input.valid) {
		return false;
	}

	const uint8_t src = input.data_source;
	const uint8_t cur = _setpoint.data_source;
	const bool held = _setpoint.valid;
	const bool src_rc = src == manual_control_setpoint_s::SOURCE_RC;
	const bool cur_rc = cur == manual_control_setpoint_s::SOURCE_RC;

	switch (_rc_in_mode) {
	case RcInMode::RcOnly: return src_rc;

	case RcInMode::MavLinkOnly: return is_mavlink(src) && (src == cur || !held);

	case RcInMode::RcOrMavlinkWithFallback: return src == cur || !held;

	case RcInMode::RcOrMavlinkKeepFirst:
		// The first accepted source is never forgotten, so another source is refused even after
		// the first one times out.
		return _first_valid_source == manual_control_setpoint_s::SOURCE_UNKNOWN || src == _first_valid_source;

	// Relies on RC having a lower source number than the links; equal numbers pass so that the
	// held source can renew itself.
	case RcInMode::PriorityRcThenMavlinkAscending: return !held || src <= cur;

	case RcInMode::PriorityMavlinkAscendingThenRc:
		return !held || (src_rc && cur_rc) || (is_mavlink(src) && (cur_rc || src <= cur));

	case RcInMode::PriorityRcThenMavlinkDescending:
		return !held || src_rc || (is_mavlink(src) && is_mavlink(cur) && src >= cur);

	case RcInMode::PriorityMavlinkDescendingThenRc: return !held || src >= cur;

	case RcInMode::DisableManualControl:
	default:
		return false;
	}
}

void ManualControlSelector::updateValidityOfChosenInput(hrt_abstime now)
{
	if (!isInputValid(_setpoint, now)) {
		_setpoint.valid = false;
		_instance = -1;
	}
}

void ManualControlSelector::updateWithNewInputSample(hrt_abstime now, const manual_control_setpoint_s &input,
		int instance)
{
	updateValidityOfChosenInput(now);

	if (isInputValid(input, now)) {
		if (_first_valid_source == manual_control_setpoint_s::SOURCE_UNKNOWN) {
			_first_valid_source = input.data_source;
		}

		_setpoint = input;
		_setpoint.valid = true;
		// The publish time is renewed, while timestamp_sample keeps the age that the timeout is
		// measured from.
		_setpoint.timestamp = now;
		_instance = instance;
	}
}
