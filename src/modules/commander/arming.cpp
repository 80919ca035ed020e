// Arming, disarming, action requests, pre-arm state and automatic disarming.

#include "Commander.hpp"

#include "arm_auth.h"
#include "commander_helper.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include "operator_text.h"

#include <math.h>

using namespace commander_helper;

namespace
{
constexpr hrt_abstime kQuickRearmUs = 5000000;
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
}

const char *arm_disarm_reason_str(arm_disarm_reason_t reason)
{
	switch (reason) {
	case arm_disarm_reason_t::stick_gesture: return "stick gesture";

	case arm_disarm_reason_t::rc_switch: return "RC switch";

	case arm_disarm_reason_t::command_internal: return "internal command";

	case arm_disarm_reason_t::command_external: return "external command";

	case arm_disarm_reason_t::mission_start: return "mission start";

	case arm_disarm_reason_t::landing: return "landing";

	case arm_disarm_reason_t::preflight_inaction: return "auto preflight disarming";

	case arm_disarm_reason_t::kill_switch: return "kill-switch";

	case arm_disarm_reason_t::rc_button: return "RC button";

	case arm_disarm_reason_t::failsafe: return "failsafe";

	default: return "";
	}
}

// The gates come in order: already armed, calibration, then the checks that run_preflight_checks
// or a quick re-arm may skip. Calibration refuses even when the checks are skipped. Denied covers
// both a refusal and an arming that still waits for the authoriser; the waiting one gives no tune
// or text here.
TransitionResult Commander::arm(arm_disarm_reason_t calling_reason, bool run_preflight_checks)
{
	if (isArmed()) {
		return TransitionResult::Unchanged;
	}

	if (_vehicle_status.calibration_enabled || _vehicle_status.rc_calibration_in_progress
	    || _actuator_armed.in_esc_calibration_mode) {
		operator_critical(&_mavlink_log_pub, "Arming denied: calibrating\t");
		events::send(events::ID("commander_arm_denied_calibrating"), kCritical, "Arming denied: calibrating");
		tune_negative(true);
		return TransitionResult::Denied;
	}

	bool check = run_preflight_checks;

	// The RC switch skips the throttle and health checks within 5 s of disarming: after a disarm
	// at 100 s, arming at 104 s goes without them and at 105 s with them. The test for 0 is
	// needed, since a vehicle not yet disarmed would otherwise measure from time 0 and count the
	// first 5 s of the clock as a quick re-arm.
	if (calling_reason == arm_disarm_reason_t::rc_switch && _last_disarmed_timestamp != 0
	    && hrt_elapsed_time(&_last_disarmed_timestamp) < kQuickRearmUs) {
		check = false;
	}

	if (check) {
		// The stick is judged when it controls the vehicle and its signal is present. A rover
		// needs it near the centre, climb-rate control accepts up to 0.2, and direct thrust needs
		// it below -0.8. A throttle of -0.5 passes in the second case and fails in the other two.
		// NaN fails in all three, as each comparison with it is false.
		if (_vehicle_control_mode.flag_control_manual_enabled && !_failsafe_flags.manual_control_signal_lost) {
			const float throttle = _last_manual_throttle;
			bool safe;

			if (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROVER) {
				safe = fabsf(throttle) < 0.2f;

			} else if (_vehicle_control_mode.flag_control_climb_rate_enabled) {
				safe = throttle <= 0.2f;

			} else {
				safe = throttle < -0.8f;
			}

			if (!safe) {
				operator_critical(&_mavlink_log_pub, "Arming denied: throttle not in safe position\t");
				events::send(events::ID("commander_arm_denied_throttle_unsafe"), kCritical,
					     "Arming denied: throttle not in safe position");
				tune_negative(true);
				return TransitionResult::Denied;
			}
		}

		// Run right before canArm(), so that the decision rests on the present state.
		_health_and_arming_checks.update(false, true);

		if (!_health_and_arming_checks.canArm(_vehicle_status.nav_state)) {
			if (arm_auth_awaiting_answer()) {
				// decided in the loop on the authoriser's answer or its time-out
				_arm_auth_pending = true;
				_arm_auth_pending_reason = calling_reason;
				return TransitionResult::Denied;
			}

			tune_negative(true);
			operator_critical(&_mavlink_log_pub, "Arming denied: Resolve system health failures first\t");
			events::send(events::ID("commander_arm_denied_resolve_failures"), kCritical,
				     "Arming denied: Resolve system health failures first");
			return TransitionResult::Denied;
		}
	}

	_vehicle_status.latest_arming_reason = uint8_t(calling_reason);
	_vehicle_status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	_vehicle_status.armed_time = hrt_absolute_time();
	operator_info(&_mavlink_log_pub, "Armed by %s\t", arm_disarm_reason_str(calling_reason));
	events::send(events::ID("commander_armed_by"), kInfo, "Armed by {1}", uint8_t(calling_reason));

	if (_param_com_home_en.get() && !_mission_in_progress && !homeAutoDisabled()) {
		_home_position.setHomePosition(false);
	}

	_status_changed = true;
	return TransitionResult::Changed;
}

// Without force, a vehicle reported landed or maybe landed, or a rover, may disarm for any reason.
// Otherwise it takes a rotary-wing vehicle under direct manual thrust and a pilot's own stick,
// switch or button.
TransitionResult Commander::disarm(arm_disarm_reason_t calling_reason, bool forced)
{
	_arm_auth_pending = false; // a disarm request withdraws an arming that waits for authorisation

	// Comes after the withdrawal above: an arming waits while the vehicle is still disarmed, so
	// returning first would leave it pending.
	if (!isArmed()) {
		return TransitionResult::Unchanged;
	}

	if (!forced) {
		const bool landed = _vehicle_land_detected.landed || _vehicle_land_detected.maybe_landed
				    || _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROVER;
		const bool manual_thrust = _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
					   && _vehicle_control_mode.flag_control_manual_enabled
					   && !_vehicle_control_mode.flag_control_climb_rate_enabled;
		const bool pilot_reason = calling_reason == arm_disarm_reason_t::stick_gesture
					  || calling_reason == arm_disarm_reason_t::rc_switch
					  || calling_reason == arm_disarm_reason_t::rc_button;

		if (!landed && !(manual_thrust && pilot_reason)) {
			if (calling_reason != arm_disarm_reason_t::stick_gesture) {
				operator_critical(&_mavlink_log_pub, "Disarming denied: not landed\t");
				events::send(events::ID("commander_disarm_denied_not_landed"), kCritical, "Disarming denied: not landed");
			}

			return TransitionResult::Denied;
		}
	}

	_vehicle_status.latest_disarming_reason = uint8_t(calling_reason);
	_vehicle_status.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
	_vehicle_status.armed_time = 0;
	_vehicle_status.takeoff_time = 0;
	// handleAutoDisarm() chooses its timer by this flag, so the next arming starts with the
	// preflight delay.
	_have_taken_off_since_arming = false;
	// Opens the 5 s window in which arm() lets the RC switch skip the checks.
	_last_disarmed_timestamp = hrt_absolute_time();
	_user_mode_intention.onDisarm();

	operator_info(&_mavlink_log_pub, "Disarmed by %s\t", arm_disarm_reason_str(calling_reason));
	events::send(events::ID("commander_disarmed_by"), kInfo, "Disarmed by {1}", uint8_t(calling_reason));

	if (_param_com_force_safety.get()) {
		_safety.activateSafety();
	}

	// the flight counter advances once per disarm, without a parameter-change notification
	_param_com_flight_uuid.set(_param_com_flight_uuid.get() + 1);
	_param_com_flight_uuid.commit_no_notification();

	_status_changed = true;
	return TransitionResult::Changed;
}

void Commander::executeActionRequest(const action_request_s &action_request)
{
	// Stick and switch movements made for the RC calibration would otherwise be carried out as
	// requests.
	if (_vehicle_status.rc_calibration_in_progress) {
		return;
	}

	// An unlisted source keeps this value, which disarm() does not count as a pilot's reason, so
	// disarming then depends on the landed state.
	arm_disarm_reason_t reason = arm_disarm_reason_t::transition_to_standby;

	switch (action_request.source) {
	case action_request_s::SOURCE_STICK_GESTURE: reason = arm_disarm_reason_t::stick_gesture; break;

	case action_request_s::SOURCE_RC_SWITCH: reason = arm_disarm_reason_t::rc_switch; break;

	case action_request_s::SOURCE_RC_BUTTON: reason = arm_disarm_reason_t::rc_button; break;

	default: break;
	}

	switch (action_request.action) {
	case action_request_s::ACTION_DISARM:
		disarm(reason);
		break;

	case action_request_s::ACTION_ARM:
		arm(reason);
		break;

	case action_request_s::ACTION_TOGGLE_ARMING:
		if (isArmed()) {
			disarm(reason);

		} else {
			arm(reason);
		}

		break;

	case action_request_s::ACTION_UNKILL:
		if (_actuator_armed.kill) {
			operator_info(&_mavlink_log_pub, "Kill disengaged\t");
			events::send(events::ID("commander_kill_sw_disengaged"), kInfo, "Kill disengaged");
			_actuator_armed.kill = false;
			_status_changed = true;
		}

		break;

	case action_request_s::ACTION_KILL:
		// Kill does not disarm here: handleAutoDisarm() does so once the flag has held for its
		// hysteresis time. A repeated request changes nothing and sends no second text.
		if (!_actuator_armed.kill) {
			if (isLanded()) {
				operator_info(&_mavlink_log_pub, "Kill engaged\t");
				events::send(events::ID("commander_kill_sw_engaged"), kInfo, "Kill engaged");

			} else {
				operator_critical(&_mavlink_log_pub, "Kill engaged\t");
				events::send(events::ID("commander_kill_sw_engaged"), kCritical, "Kill engaged");
			}

			_actuator_armed.kill = true;
			_status_changed = true;
		}

		break;

	case action_request_s::ACTION_SWITCH_MODE:
		if (!_user_mode_intention.change(action_request.mode)) {
			printRejectMode(action_request.mode);
		}

		break;

	case action_request_s::ACTION_TERMINATION:
		_user_mode_intention.change(vehicle_status_s::NAVIGATION_STATE_TERMINATION);
		break;

	default: // VTOL transitions are the VTOL module's
		break;
	}
}

bool Commander::getPrearmState() const
{
	if (_vehicle_status.calibration_enabled) {
		return false;
	}

	// Mode 1 follows the safety button and needs one to be available; mode 2 waits until 5 s after
	// boot; every other value, 0 included, means no pre-arm.
	switch (_param_com_prearm_mode.get()) {
	case 1:
		return _safety.isButtonAvailable() && _safety.isSafetyOff();

	case 2:
		return hrt_elapsed_time(&_boot_timestamp) > 5000000;

	default:
		return false;
	}
}

void Commander::handleAutoDisarm()
{
	const hrt_abstime now = hrt_absolute_time();

	if (!isArmed()) {
		// Clearing both while disarmed makes the next arming count from zero.
		_auto_disarm_landed.set_state_and_update(false, now);
		_auto_disarm_killed.set_state_and_update(false, now);
		return;
	}

	const bool auto_disarm_allowed = !_config_overrides.disable_auto_disarm;

	if (_param_com_disarm_land.get() > 0.f && !_mission_in_progress && auto_disarm_allowed
	    && _have_taken_off_since_arming) {
		// After a take-off the delay runs from landing: 2 s becomes 2000000 us. A parameter of 0
		// or less turns this off, as does a mission in progress or the override.
		_auto_disarm_landed.set_hysteresis_time_from(false, hrt_abstime(_param_com_disarm_land.get() * 1e6f));
		_auto_disarm_landed.set_state_and_update(_vehicle_land_detected.landed, now);

	} else if (_param_com_disarm_prflt.get() > 0.f && !_have_taken_off_since_arming) {
		// Before take-off, being armed is itself the condition, so the state fed in is true. The
		// spool-up time is added to the delay: 10 s and 1 s give 11 s. disable_auto_disarm has no
		// effect on this branch.
		_auto_disarm_landed.set_hysteresis_time_from(false, hrt_abstime((_param_com_disarm_prflt.get()
				+ _param_com_spoolup_time.get()) * 1e6f));
		_auto_disarm_landed.set_state_and_update(true, now);
	}

	const ThrowLaunchState throw_state = _multicopter_throw_launch.state();

	// In any other throw-launch state the expired timer is held back, and the vehicle stays armed.
	if (_auto_disarm_landed.get_state()
	    && (throw_state == ThrowLaunchState::DISABLED || throw_state == ThrowLaunchState::FLYING)) {
		disarm(_have_taken_off_since_arming ? arm_disarm_reason_t::landing : arm_disarm_reason_t::preflight_inaction);
	}

	_auto_disarm_killed.set_state_and_update(_actuator_armed.kill, now);

	if (_auto_disarm_killed.get_state()) {
		// Forced, since a kill may come in the air, where a plain disarm would be denied. If the
		// call above has just disarmed, this one returns Unchanged.
		disarm(arm_disarm_reason_t::kill_switch, true);
	}
}
