// fw_mode_manager: the manual altitude and position modes (sticks to bank angle, height rate and
// airspeed; heading hold along a line over ground).

#include "FixedWingModeManager.hpp"

#include <mathlib/mathlib.h>

#include <math.h>

using matrix::Vector2f;

namespace
{
// Turns the sticks into longitudinal setpoints (height rate, airspeed, pitch and throttle limits)
// and lateral ones (lateral acceleration or course). Both modes share the longitudinal part and
// map roll to lateral acceleration; the position mode replaces that with a line to follow while
// roll and yaw are centred. The line's anchor, heading and lock flags persist between cycles, so a
// hold keeps its line until it is dropped.
constexpr float kGravity = 9.80665f;
constexpr float kStickDeadzone = 0.06f;
constexpr float kStickCentre = 0.01f;
constexpr float kYawRateLock = 0.15f;   // rad/s
constexpr hrt_abstime kResetReanchorUs = 2000000;
constexpr uint8_t kStickConfigAirspeedBit = 2;
}

// Positive stick means descent and negative stick means climb. With a deadzoned stick of 0.5 and a
// sink rate of 2 m/s the result is -1 m/s; with -0.5 and a climb rate of 3 m/s it is 1.5 m/s.
float fw_manual_height_rate(float stick, float climb_rate, float sink_rate)
{
	const float s = math::deadzone(math::constrain(stick, -1.f, 1.f), kStickDeadzone);

	if (stick >= FLT_EPSILON) {
		if (s <= 0.f) { return 0.f; }

		return s > 1.f ? -sink_rate : -s * sink_rate;
	}

	if (s <= -1.f) { return climb_rate; }

	return s > 0.f ? 0.f : -s * climb_rate;
}

void FixedWingModeManager::updateManualTakeoffStatus()
{
	if (_completed_manual_takeoff) {
		return;
	}

	// Without a valid airspeed the speed condition counts as met, so leaving the ground is enough
	// to complete the takeoff.
	const bool airspeed_controllable = _airspeed_eas > _param_fw_airspd_min.get() || !_airspeed_valid;
	const bool hovering_armed = _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
				    && _control_mode.flag_armed;
	_completed_manual_takeoff = (!_landed && airspeed_controllable) || hovering_armed;
}

float FixedWingModeManager::get_manual_airspeed_setpoint() const
{
	if ((_param_fw_pos_stk_conf.get() & kStickConfigAirspeedBit) != 0) {
		const float stick = math::constrain(_manual_control_setpoint_for_airspeed, -1.f, 1.f);
		const float trim = _param_fw_airspd_trim.get();
		// Two straight lines meet at trim, so a centred stick gives trim even when the range is
		// uneven. With 10, 15 and 25 m/s as minimum, trim and maximum, stick -1 gives 10 and stick
		// 0.5 gives 20.
		return stick < 0.f ? trim + stick * (trim - _param_fw_airspd_min.get()) :
		       trim + stick * (_param_fw_airspd_max.get() - trim);
	}

	return isfinite(_commanded_manual_airspeed_setpoint) ? _commanded_manual_airspeed_setpoint : NAN;
}

void FixedWingModeManager::manualLongitudinal(hrt_abstime now)
{
	updateManualTakeoffStatus();
	const float height_rate = fw_manual_height_rate(_manual_control_setpoint_for_height_rate,
				  _param_climbrate_target.get(), _param_sinkrate_target.get());
	_ctrl_configuration_handler.setPitchMin(_completed_manual_takeoff ? NAN : 0.f);
	// On the ground, pulling the airspeed stick below -0.9 caps the throttle at zero.
	_ctrl_configuration_handler.setThrottleMax((_landed && _manual_control_setpoint_for_airspeed < -0.9f) ? 0.f : NAN);
	publishLongitudinal(now, NAN, height_rate, get_manual_airspeed_setpoint(), NAN, NAN);
}

void FixedWingModeManager::control_manual_altitude(hrt_abstime now)
{
	manualLongitudinal(now);
	// Lateral acceleration of a level coordinated turn, g times the tangent of the bank angle.
	// With a 45 degree limit, half stick is 22.5 degrees and about 4.06 m/s^2.
	publishLateral(now, NAN, NAN, tanf(_param_fw_r_lim.get() * matrix::pi<float> / 180.f * _sticks.getRoll()) * kGravity);
}

void FixedWingModeManager::control_manual_position(hrt_abstime now)
{
	updateManualTakeoffStatus();   // the hold below depends on it

	if (_local_pos.xy_reset_counter != _xy_reset_counter) {
		_time_last_xy_reset = now;
	}

	const bool sticks_centred = fabsf(_sticks.getRoll()) < kStickCentre && fabsf(_sticks.getYaw()) < kStickCentre;
	bool lateral_published = false;

	if (sticks_centred) {
		if (!_completed_manual_takeoff) {
			// Before takeoff the hold takes the current heading again every cycle.
			_hdg_hold_enabled = false;
			_yaw_lock_engaged = true;

		} else if (fabsf(_yawrate) < kYawRateLock) {
			_yaw_lock_engaged = true;
		}

		if (_yaw_lock_engaged) {
			if (!_hdg_hold_enabled) {
				_hdg_hold_enabled = true;
				_hdg_hold_yaw = _yaw;
				_hdg_hold_position = _local_position_xy;
			}

			// For 2 s after a position reset the anchor follows the aircraft, so the jump in the
			// estimate is not flown as an offset from the line. The held heading stays, and a zero
			// time means no reset has been seen.
			if (_time_last_xy_reset != 0 && now - _time_last_xy_reset < kResetReanchorUs) {
				_hdg_hold_position = _local_position_xy;
			}

			const Guidance g = navigateLine(_hdg_hold_position, _hdg_hold_yaw);
			publishLateral(now, g.course, NAN, g.lateral_accel_ff);
			lateral_published = true;
		}
	}

	manualLongitudinal(now);

	if (!lateral_published) {
		// Dropping the hold here makes the next one capture a new heading and position.
		_hdg_hold_enabled = false;
		_yaw_lock_engaged = false;
		publishLateral(now, NAN, NAN, tanf(_param_fw_r_lim.get() * matrix::pi<float> / 180.f * _sticks.getRoll()) * kGravity);
	}
}
