/*
 * Gathers one cycle's limits in two messages, compares each with the one last published, and
 * publishes it when it differs or its interval has run out. The setters write to the current-cycle
 * messages, update() compares and sends them, and resetCurrentCycle() then returns them to unset.
 * A mode therefore has to set its limits again before every update().
 */
#include "CombinedControllerConfigurationHandler.hpp"

#include <float.h>

CombinedControllerConfigurationHandler::CombinedControllerConfigurationHandler()
{
	// Value initialization leaves the limits at 0, which would read as real limits; this makes
	// them NaN before the first cycle.
	resetCurrentCycle();
}

bool CombinedControllerConfigurationHandler::floatValueChanged(float new_value, float current_value)
{
	// A comparison with NaN is false, so the difference alone would miss a limit being set or
	// dropped. NaN against 0.3 returns true through the last line, while two non-finite values
	// count as equal.
	const bool new_finite = isfinite(new_value);
	const bool current_finite = isfinite(current_value);

	if (new_finite && current_finite) {
		return fabsf(new_value - current_value) > FLT_EPSILON;
	}

	return new_finite != current_finite;
}

void CombinedControllerConfigurationHandler::update(const hrt_abstime now)
{
	const longitudinal_control_configuration_s &lon = _longitudinal_configuration_current_cycle;
	const longitudinal_control_configuration_s &lon_pub = _longitudinal_publisher.get();

	// The reference is the last published message, not the previous cycle, so small steps add up
	// until they exceed the epsilon and are sent. The timestamp is left out, since it would differ
	// each time.
	_longitudinal_updated = floatValueChanged(lon.pitch_min, lon_pub.pitch_min)
				|| floatValueChanged(lon.pitch_max, lon_pub.pitch_max)
				|| floatValueChanged(lon.throttle_min, lon_pub.throttle_min)
				|| floatValueChanged(lon.throttle_max, lon_pub.throttle_max)
				|| floatValueChanged(lon.climb_rate_target, lon_pub.climb_rate_target)
				|| floatValueChanged(lon.sink_rate_target, lon_pub.sink_rate_target)
				|| floatValueChanged(lon.speed_weight, lon_pub.speed_weight)
				|| lon.enforce_low_height_condition != lon_pub.enforce_low_height_condition
				|| lon.disable_underspeed_protection != lon_pub.disable_underspeed_protection;

	_lateral_updated = floatValueChanged(_lateral_configuration_current_cycle.lateral_accel_max,
					     _lateral_publisher.get().lateral_accel_max);

	// The two messages are timed separately, so a change in one does not send the other. The
	// comparison is strict: at exactly 1000000 us nothing is sent yet.
	if (_longitudinal_updated || now - _time_last_longitudinal_publish > kMaxPublishInterval) {
		_longitudinal_configuration_current_cycle.timestamp = now;
		_longitudinal_publisher.update(_longitudinal_configuration_current_cycle);
		_time_last_longitudinal_publish = now;
	}

	if (_lateral_updated || now - _time_last_lateral_publish > kMaxPublishInterval) {
		_lateral_configuration_current_cycle.timestamp = now;
		_lateral_publisher.update(_lateral_configuration_current_cycle);
		_time_last_lateral_publish = now;
	}

	// Runs whether or not anything was published, so a limit lasts for one cycle only.
	resetCurrentCycle();
}

void CombinedControllerConfigurationHandler::resetCurrentCycle()
{
	_lateral_updated = false;
	_longitudinal_updated = false;

	longitudinal_control_configuration_s &lon = _longitudinal_configuration_current_cycle;
	lon.timestamp = 0;
	lon.pitch_min = NAN;
	lon.pitch_max = NAN;
	lon.throttle_min = NAN;
	lon.throttle_max = NAN;
	lon.climb_rate_target = NAN;
	lon.sink_rate_target = NAN;
	lon.speed_weight = NAN;
	lon.enforce_low_height_condition = false;
	lon.disable_underspeed_protection = false;

	_lateral_configuration_current_cycle.timestamp = 0;
	_lateral_configuration_current_cycle.lateral_accel_max = NAN;
}
