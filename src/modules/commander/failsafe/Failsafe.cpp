/*
 * Turns failsafe flags and parameter values into requested actions. The from...Param functions are
 * pure tables from a parameter value to an action with its clearing and takeover rules.
 * checkStateAndMode() first updates what it remembers about arming, then reports condition after
 * condition to the base class through checkFailsafe(), and ends with the fallback for a mode that
 * cannot run. Each report carries the condition's previous and current value, so the remembered
 * values must be kept up to date on each pass.
 */
#include "Failsafe.hpp"

#include <vidi/topics/battery_status.h>

#include "mode_util.h"

using vs = vehicle_status_s;
using Action = FailsafeBase::Action;
using ActionOptions = FailsafeBase::ActionOptions;

namespace
{
// Defaults suit a condition that ends its own action: it clears with the condition and leaves
// takeover at Auto. The tables pass kModeChange where the action is to outlast the condition.
ActionOptions options(Action action, FailsafeBase::ClearCondition clear = FailsafeBase::ClearCondition::WhenConditionClears,
		      FailsafeBase::UserTakeoverAllowed takeover = FailsafeBase::UserTakeoverAllowed::Auto)
{
	ActionOptions o{action};
	o.clear_condition = clear;
	o.allow_user_takeover = takeover;
	return o;
}

constexpr FailsafeBase::ClearCondition kModeChange = FailsafeBase::ClearCondition::OnModeChangeOrDisarm;
constexpr FailsafeBase::ClearCondition kNever = FailsafeBase::ClearCondition::Never;
constexpr FailsafeBase::UserTakeoverAllowed kNoTakeover = FailsafeBase::UserTakeoverAllowed::Never;

// Termination cannot be undone in flight, so it neither clears nor yields to the user.
ActionOptions terminate() { return options(Action::Terminate, kNever, kNoTakeover); }

// Works on its own copy, so the options passed in keep their setting.
ActionOptions notDeferrable(ActionOptions o)
{
	o.can_be_deferred = false;
	return o;
}
} // namespace

Failsafe::Failsafe(ModuleParams *parent) : FailsafeBase(parent)
{
	updateParamsImpl();
}

// Serves both manual control loss and ground-station loss, so a changed case affects both.
// checkModeFallback() also uses it, but takes just the action. Values not listed, 0 and 4 among
// them, give None.
ActionOptions Failsafe::fromNavDllOrRclActParam(int32_t param_value)
{
	switch (param_value) {
	case 1: return options(Action::Hold, kModeChange);

	case 2: return options(Action::RTL, kModeChange);

	case 3: return options(Action::Land, kModeChange);

	case 5: return terminate();

	// Unlike the flight actions above, Disarm clears with the condition, and the user cannot take
	// over.
	case 6: return options(Action::Disarm, FailsafeBase::ClearCondition::WhenConditionClears, kNoTakeover);

	default: return options(Action::None);
	}
}

// Used for the geofence and for the wind limit. Here 0 means None while an unlisted value warns,
// the reverse of the link-loss table, so the numbers cannot be carried over from one to the other.
ActionOptions Failsafe::fromGfActParam(int32_t param_value)
{
	switch (param_value) {
	case 0: return options(Action::None);

	case 2: return options(Action::Hold, kModeChange, UserTakeoverAllowed::AlwaysModeSwitchOnly);

	case 3: return options(Action::RTL, kModeChange);

	case 4: return terminate();

	case 5: return options(Action::Land, kModeChange);

	default: return options(Action::Warn);
	}
}

// Unlisted values, 0 included, warn, so an actuator failure is reported even when no reaction is
// configured.
ActionOptions Failsafe::fromActuatorFailureActParam(int32_t param_value)
{
	switch (param_value) {
	case 1: return options(Action::Hold);

	case 2: return options(Action::Land, kModeChange);

	case 3: return options(Action::RTL, kModeChange);

	case 4: return options(Action::Terminate, kNever);

	default: return options(Action::Warn);
	}
}

ActionOptions Failsafe::fromQuadchuteActParam(int32_t param_value)
{
	switch (param_value) {
	case 0: return options(Action::RTL, kModeChange);

	case 1: return options(Action::Land, kModeChange);

	case 2: return options(Action::Hold, kModeChange);

	default: return options(Action::Warn);
	}
}

// Apart from termination, the actions here clear with the condition: a Hold for low accuracy ends
// once the accuracy is back, whereas a geofence Hold lasts until a mode change or disarm.
ActionOptions Failsafe::fromPosLowActParam(int32_t param_value)
{
	const UserTakeoverAllowed takeover = UserTakeoverAllowed::AlwaysModeSwitchOnly;
	const ClearCondition clear = ClearCondition::WhenConditionClears;

	switch (param_value) {
	case 0: return options(Action::None, clear, takeover);

	case 2: return options(Action::Hold, clear, takeover);

	case 3: return options(Action::RTL, clear, takeover);

	case 4: return terminate();

	case 5: return options(Action::Land, clear, takeover);

	default: return options(Action::Warn, clear, takeover);
	}
}

ActionOptions Failsafe::fromGnssLossActParam(int32_t param_value)
{
	switch (param_value) {
	case 1: return options(Action::RTL, kModeChange);

	case 2: return options(Action::Land, kModeChange);

	case 3: return terminate();

	default: return options(Action::Warn);
	}
}

ActionOptions Failsafe::fromParachuteActParam(int32_t param_value)
{
	switch (param_value) {
	case 1: return options(Action::Warn);

	case 2: return options(Action::RTL, kModeChange);

	case 3: return options(Action::Land, kModeChange);

	default: return options(Action::None);
	}
}

ActionOptions Failsafe::fromRemainingFlightTimeLowActParam(int32_t param_value)
{
	ActionOptions o{Action::None};

	if (param_value == 1) {
		o = options(Action::Warn);

	} else if (param_value == 3) {
		o = options(Action::RTL, kModeChange);
	}

	// Set after the choice, because options() builds a new object and would drop a cause set
	// earlier.
	o.cause = Cause::RemainingFlightTimeLow;
	return o;
}

ActionOptions Failsafe::fromRemoteIdActParam(int32_t param_value)
{
	switch (param_value) {
	case 3: return options(Action::RTL, kModeChange);

	case 4: return options(Action::Land, kModeChange);

	case 5: return terminate();

	default: return options(Action::None);
	}
}

// The level picks the row and the parameter the action: value 3 gives RTL at critical and Land at
// emergency, value 2 lands at both. The low level warns whatever the value, and value 0 warns at
// each level, which checkStateAndMode() uses to hold back the configured action.
ActionOptions Failsafe::fromBatteryWarningActParam(int32_t param_value, uint8_t battery_warning)
{
	ActionOptions o{Action::Warn};

	switch (battery_warning) {
	case battery_status_s::WARNING_LOW:
		o.cause = Cause::BatteryLow;
		break;

	case battery_status_s::WARNING_CRITICAL:
		o.cause = Cause::BatteryCritical;
		o.action = param_value == 1 || param_value == 3 ? Action::RTL : (param_value == 2 ? Action::Land : Action::Warn);
		break;

	case battery_status_s::WARNING_EMERGENCY:
		o.cause = Cause::BatteryEmergency;
		o.action = param_value == 1 ? Action::RTL : (param_value == 2 || param_value == 3 ? Action::Land : Action::Warn);
		break;

	default:
		break;
	}

	return o;
}

// Also rewrites the caller's mode to the one that goes with the action, so checkModeFallback()
// goes on to test the replacement and not the offboard mode. Disarm has no such mode and leaves it
// untouched.
Action Failsafe::fromOffboardLossActParam(int32_t param_value, uint8_t &user_intended_mode)
{
	switch (param_value) {
	case 1: user_intended_mode = vs::NAVIGATION_STATE_ALTCTL; return Action::FallbackAltCtrl;

	case 2: user_intended_mode = vs::NAVIGATION_STATE_STAB; return Action::FallbackStab;

	case 3: user_intended_mode = vs::NAVIGATION_STATE_AUTO_RTL; return Action::RTL;

	case 4: user_intended_mode = vs::NAVIGATION_STATE_AUTO_LAND; return Action::Land;

	case 5: user_intended_mode = vs::NAVIGATION_STATE_AUTO_LOITER; return Action::Hold;

	case 6: user_intended_mode = vs::NAVIGATION_STATE_TERMINATION; return Action::Terminate;

	case 7: return Action::Disarm;

	default: user_intended_mode = vs::NAVIGATION_STATE_POSCTL; return Action::FallbackPosCtrl;
	}
}

// Maps the mode to a bit of the mask. A mask of 5 (bits 0 and 2) ignores the loss in mission and
// offboard, but not in loiter, which is bit 1. Modes without a bit keep -1 and are not ignored
// under any mask.
bool Failsafe::isFailsafeIgnored(uint8_t user_intended_mode, int32_t exception_mask_parameter)
{
	int bit = -1;

	switch (user_intended_mode) {
	case vs::NAVIGATION_STATE_AUTO_MISSION:
		bit = 0;
		break;

	case vs::NAVIGATION_STATE_AUTO_LOITER:
	case vs::NAVIGATION_STATE_AUTO_RTL:
	case vs::NAVIGATION_STATE_GUIDED_COURSE:
	case vs::NAVIGATION_STATE_DESCEND:
		bit = 1;
		break;

	case vs::NAVIGATION_STATE_OFFBOARD:
		bit = 2;
		break;

	case vs::NAVIGATION_STATE_ALTITUDE_CRUISE:
		bit = 4;
		break;

	default:
		// These ranges rely on the numeric order of the navigation states; a state inserted
		// between the ends would be included.
		if (user_intended_mode >= vs::NAVIGATION_STATE_AUTO_TAKEOFF
		    && user_intended_mode <= vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF) {
			bit = 1;

		} else if (user_intended_mode >= vs::NAVIGATION_STATE_EXTERNAL1
			   && user_intended_mode <= vs::NAVIGATION_STATE_EXTERNAL8) {
			bit = 3;
		}

		break;
	}

	return bit >= 0 && (exception_mask_parameter & (1 << bit)) != 0;
}

// Counterpart of CHECK_FLAG for conditions that keep their previous value here instead of in the
// status flags. The old value has to be passed on before it is overwritten, or a change would go
// unseen.
void Failsafe::checkOwn(OwnCondition &condition, bool cur, const ActionOptions &o)
{
	checkFailsafe(condition.id, condition.last, cur, o);
	condition.last = cur;
}

// An armed time of 0 stands for disarmed, so the window is closed then. The parameter is in
// seconds and the clock in microseconds: 1.5 gives 1500000.
bool Failsafe::withinSpoolup(hrt_abstime time) const
{
	return _armed_time != 0 && time < _armed_time + hrt_abstime(_param_com_spoolup_time.get() * 1e6f);
}

// One flag name supplies both the caller id and the previous value. It expects a local named last,
// as checkStateAndMode() defines.
#define CHECK_FLAG(flag, cur, opts) checkFailsafe(FAILSAFE_FLAG_ID(flag), last.flag, (cur), (opts))

// Runs with the previous flags still available from lastStatusFlags(). The arming state is updated
// first because the checks below depend on it, the spool-up and critical-failure windows above
// all.
void Failsafe::checkStateAndMode(hrt_abstime time, const State &state, const failsafe_flags_s &f)
{
	const failsafe_flags_s &last = lastStatusFlags();
	const uint8_t mode = state.user_intended_mode;

	// Arming bookkeeping
	if (state.armed && !_was_armed) {
		// Taken on the arming edge only: later checks compare against these values, so refreshing
		// them in flight would hide a battery that gets worse.
		_armed_time = time;
		_manual_control_lost_at_arming = f.manual_control_signal_lost;
		_battery_warning_at_arming = f.battery_warning;

	} else if (!state.armed) {
		_armed_time = 0;
		_manual_control_lost_at_arming = f.manual_control_signal_lost;
	}

	// A vehicle armed without manual control is not failed for that. Once the signal has been
	// seen, a later loss counts as usual.
	if (!f.manual_control_signal_lost) {
		_manual_control_lost_at_arming = false;
	}

	_was_armed = state.armed;

	// During a VTOL takeoff, link losses are ignored from transition onwards, in fixed-wing flight
	// too, until the mission is finished.
	const bool vtol_takeoff_exempt = mode == vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF
					 && (state.vehicle_type == vs::VEHICLE_TYPE_FIXED_WING || state.vtol_in_transition_mode)
					 && !state.mission_finished;
	const bool rc_disabled = _param_com_rc_in_mode.get() == 4;
	// Manual control loss is exempt if COM_RC_IN_MODE is 4 or COM_RCL_EXCEPT covers the mode; the
	// finished-mission check below uses this as well.
	const bool rc_loss_exempt = rc_disabled || isFailsafeIgnored(mode, _param_com_rcl_except.get());

	// Manual control loss
	if (!rc_loss_exempt && !vtol_takeoff_exempt && !_manual_control_lost_at_arming) {
		ActionOptions o = fromNavDllOrRclActParam(_param_nav_rcl_act.get());
		o.cause = Cause::ManualControlLoss;
		CHECK_FLAG(manual_control_signal_lost, f.manual_control_signal_lost, o);
	}

	// Ground-station link loss
	if (_param_nav_dll_act.get() != 0 && !isFailsafeIgnored(mode, _param_com_dll_except.get()) && !vtol_takeoff_exempt
	    && mode != vs::NAVIGATION_STATE_AUTO_LAND && mode != vs::NAVIGATION_STATE_AUTO_PRECLAND && state.armed) {
		// Reached only while armed and not already in a landing mode, so a lost link does not
		// replace a landing in progress.
		ActionOptions o = fromNavDllOrRclActParam(_param_nav_dll_act.get());
		o.cause = Cause::GCSConnectionLoss;
		CHECK_FLAG(gcs_connection_lost, f.gcs_connection_lost, o);
	}

	if (mode == vs::NAVIGATION_STATE_AUTO_MISSION || mode == vs::NAVIGATION_STATE_AUTO_LOITER
	    || mode == vs::NAVIGATION_STATE_AUTO_TAKEOFF || mode == vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF) {
		CHECK_FLAG(vtol_fixed_wing_system_failure, f.vtol_fixed_wing_system_failure,
			   fromQuadchuteActParam(_param_com_qc_act.get()));
	}

	if (mode == vs::NAVIGATION_STATE_AUTO_MISSION) {
		CHECK_FLAG(mission_failure, f.mission_failure, ActionOptions(Action::RTL));

		// With manual control loss exempt and NAV_DLL_ACT at 0, neither link would trigger an
		// action. After the mission has finished, ground-station loss therefore returns the
		// vehicle, under an id of its own.
		if (rc_loss_exempt && _param_nav_dll_act.get() == 0 && state.mission_finished) {
			checkOwn(_mission_control_lost, f.gcs_connection_lost, ActionOptions(Action::RTL));
		}
	}

	// The wind limit shares the geofence table, so COM_WIND_MAX_ACT takes the same numbers as
	// GF_ACTION.
	CHECK_FLAG(wind_limit_exceeded, f.wind_limit_exceeded, notDeferrable(fromGfActParam(_param_com_wind_max_act.get())));
	CHECK_FLAG(flight_time_limit_exceeded, f.flight_time_limit_exceeded, notDeferrable(ActionOptions(Action::RTL)));

	if (mode == vs::NAVIGATION_STATE_AUTO_LOITER || mode == vs::NAVIGATION_STATE_AUTO_MISSION) {
		CHECK_FLAG(position_accuracy_low, f.position_accuracy_low, fromPosLowActParam(_param_com_pos_low_act.get()));
	}

	// During takeoff or return the answer is Land; in the other modes it is Hold.
	CHECK_FLAG(navigator_failure, f.navigator_failure,
		   options(mode == vs::NAVIGATION_STATE_AUTO_TAKEOFF || mode == vs::NAVIGATION_STATE_AUTO_RTL ? Action::Land : Action::Hold,
			   kModeChange));

	CHECK_FLAG(geofence_breached, f.geofence_breached, notDeferrable(fromGfActParam(_param_gf_action.get())));
	CHECK_FLAG(battery_low_remaining_time, f.battery_low_remaining_time,
		   fromRemainingFlightTimeLowActParam(_param_com_fltt_low_act.get()));

	// Computed once so that the checks below agree on the window. An unhealthy battery disarms
	// inside it and merely warns afterwards.
	const bool spoolup = withinSpoolup(time);
	CHECK_FLAG(battery_unhealthy, f.battery_unhealthy,
		   spoolup ? notDeferrable(ActionOptions(Action::Disarm)) : ActionOptions(Action::Warn));
	CHECK_FLAG(parachute_unhealthy, f.parachute_unhealthy, fromParachuteActParam(_param_com_parachute.get()));

	// Values above 2 are where the remote ID table begins to hold actions; lower ones skip the
	// check.
	if (state.armed && _param_com_arm_odid.get() > 2) {
		CHECK_FLAG(remote_id_unhealthy, f.remote_id_unhealthy, fromRemoteIdActParam(_param_com_arm_odid.get()));
	}

	// Battery level: the configured action only when it got worse since arming.
	const uint8_t warning = f.battery_warning;
	// Relies on warning levels rising with severity. Armed at low, a drop to critical takes the
	// configured action; armed at critical, staying there only warns, and emergency still acts.
	const ActionOptions battery = warning > _battery_warning_at_arming
				      ? fromBatteryWarningActParam(_param_com_low_bat_act.get(), warning)
				      : fromBatteryWarningActParam(0, warning);

	if (warning == battery_status_s::WARNING_LOW) {
		checkOwn(_battery_low, true, battery);

	} else if (warning == battery_status_s::WARNING_CRITICAL) {
		checkOwn(_battery_critical, true, battery);

	} else if (warning == battery_status_s::WARNING_EMERGENCY) {
		checkOwn(_battery_emergency, true, battery);
	}

	// Just the present level was reported above, so the other two are cleared here. Without this,
	// a level that is left and entered again would still look active from before.
	_battery_low.last = warning == battery_status_s::WARNING_LOW;
	_battery_critical.last = warning == battery_status_s::WARNING_CRITICAL;
	_battery_emergency.last = warning == battery_status_s::WARNING_EMERGENCY;

	if (spoolup) {
		checkOwn(_esc_arming_spoolup, f.fd_esc_arming_failure, notDeferrable(ActionOptions(Action::Disarm)));
		checkOwn(_battery_unhealthy_spoolup, f.battery_unhealthy, notDeferrable(ActionOptions(Action::Disarm)));
	}

	// Critical failures: disarm shortly after arming, later terminate unless the breaker is engaged.
	ActionOptions critical{Action::Terminate};

	// With a spool-up time of 1 s the window is 4 s: a failure 3.9 s after arming disarms, one at
	// 4.1 s terminates, or warns if the breaker is engaged. The window is tested first, so the
	// breaker does not prevent the early disarm.
	if (_armed_time != 0 && time < _armed_time + 3000000 + hrt_abstime(_param_com_spoolup_time.get() * 1e6f)) {
		critical.action = Action::Disarm;

	} else if (_param_cbrk_flightterm.get() == kFlightTerminationBreaker) {
		critical.action = Action::Warn;
	}

	// Applied after the action is chosen, so that all three outcomes act without deferral.
	critical = notDeferrable(critical);
	CHECK_FLAG(fd_critical_failure, f.fd_critical_failure, critical);
	CHECK_FLAG(fd_alt_loss, f.fd_alt_loss, critical);

	CHECK_FLAG(fd_imbalanced_prop, f.fd_imbalanced_prop, ActionOptions(Action::Warn));
	CHECK_FLAG(fd_motor_failure, f.fd_motor_failure, fromActuatorFailureActParam(_param_com_act_fail_act.get()));
	CHECK_FLAG(gnss_lost, f.gnss_lost, fromGnssLossActParam(_param_com_gnssloss_act.get()));

	// The user's own mode cannot run
	ActionOptions fallback{checkModeFallback(f, mode)};
	// The fallback replaces a mode the user chose, so the user may pick another at any time.
	fallback.allow_user_takeover = UserTakeoverAllowed::Always;
	fallback.can_be_deferred = false;
	// Reported on each pass, also with None, so that the condition clears once the mode can run
	// again.
	checkOwn(_mode_fallback, fallback.action != Action::None, fallback);
}

#undef CHECK_FLAG

// Returns None when the intended mode can run, otherwise the nearest substitute. Position control
// that cannot run tries altitude control, then stabilized, and if that fails too the answer is
// RTL. Modes outside this chain go straight to RTL.
Action Failsafe::checkModeFallback(const failsafe_flags_s &f, uint8_t user_intended_mode) const
{
	Action action = Action::None;
	uint8_t mode = user_intended_mode;

	// Losing the offboard signal matters only to a mode that requires it.
	if (f.offboard_control_signal_lost && (f.mode_req_offboard_signal & mode_util::nav_state_bit(mode))) {
		action = fromOffboardLossActParam(_param_com_obl_rc_act.get(), mode);

		// Returned at once, since the final test could otherwise turn it into RTL.
		if (action == Action::Disarm) {
			return action;
		}

		// The three fallbacks need a pilot's sticks. With manual control lost as well, NAV_RCL_ACT
		// decides instead: 2 gives RTL, and mode follows it for the tests below. The range test
		// needs the fallback actions to stay adjacent in the enum.
		if (action >= Action::FallbackPosCtrl && action <= Action::FallbackStab && f.manual_control_signal_lost) {
			action = fromNavDllOrRclActParam(_param_nav_rcl_act.get()).action;
			mode = modeFromAction(action, mode);
		}
	}

	// Must precede the altitude test, which then examines the mode set here and may step down once
	// more.
	if ((mode == vs::NAVIGATION_STATE_POSCTL || mode == vs::NAVIGATION_STATE_POSITION_SLOW) && !modeCanRun(f, mode)) {
		mode = vs::NAVIGATION_STATE_ALTCTL;
		action = Action::FallbackAltCtrl;
	}

	if (mode == vs::NAVIGATION_STATE_ALTCTL && !modeCanRun(f, mode)) {
		mode = vs::NAVIGATION_STATE_STAB;
		action = Action::FallbackStab;
	}

	// Tests the mode finally settled on, so a configured substitute that cannot run ends in RTL
	// too.
	return modeCanRun(f, mode) ? action : Action::RTL;
}

// After an action stronger than a warning, an orbit is not resumed: the vehicle loiters instead.
// Other modes pass through unchanged.
uint8_t Failsafe::modifyUserIntendedMode(Action previous_action, Action current_action,
		uint8_t user_intended_mode) const
{
	if (previous_action > Action::Warn && modeFromAction(current_action, user_intended_mode) == vs::NAVIGATION_STATE_ORBIT) {
		return vs::NAVIGATION_STATE_AUTO_LOITER;
	}

	return user_intended_mode;
}
