/*
 * Turns the conditions a policy declares per cycle into one selected action and the mode the user
 * is taken to intend. A call to update() ages the timers, lets checkStateAndMode() declare
 * conditions through checkFailsafe() into the _actions slots, releases or latches what was not
 * declared again, and has getSelectedAction() judge the slots without changing them. The verdict
 * is compared with the previous cycle's _selected_action for notification and stored last. That
 * order matters, because takeover, termination latching and delay clearing all read the previous
 * cycle's values. Times are in microseconds.
 */
#include "FailsafeBase.hpp"

#include <initializer_list>

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>

#include "mode_util.h"
#include "operator_text.h"

using vs = vehicle_status_s;

namespace
{
constexpr events::LogLevels kCriticalWarning{events::LogLevel::Critical, events::LogLevelInternal::Warning};
constexpr events::LogLevels kWarning{events::LogLevel::Warning, events::LogLevelInternal::Warning};

// Event of a reaction that takes position control away (altitude, stabilized, descend).
constexpr uint32_t kEnterWithoutPositionEventId = 29547634;

bool isIn(FailsafeBase::Action action, std::initializer_list<FailsafeBase::Action> list)
{
	for (FailsafeBase::Action a : list) {
		if (a == action) {
			return true;
		}
	}

	return false;
}
} // namespace

FailsafeBase::FailsafeBase(ModuleParams *parent) : ModuleParams(parent)
{
	// Parameters are loaded first because the delay budget is computed from one of them; 5 s
	// becomes 5000000.
	updateParamsImpl();
	_current_start_delay = hrt_abstime(_param_com_fail_act_t.get() * 1e6f);
}

uint8_t FailsafeBase::modeFromAction(Action action, uint8_t user_intended_mode)
{
	switch (action) {
	case Action::FallbackPosCtrl: return vs::NAVIGATION_STATE_POSCTL;

	case Action::FallbackAltCtrl: return vs::NAVIGATION_STATE_ALTCTL;

	case Action::FallbackStab: return vs::NAVIGATION_STATE_STAB;

	case Action::Hold: return vs::NAVIGATION_STATE_AUTO_LOITER;

	case Action::RTL: return vs::NAVIGATION_STATE_AUTO_RTL;

	case Action::Land: return vs::NAVIGATION_STATE_AUTO_LAND;

	case Action::Descend: return vs::NAVIGATION_STATE_DESCEND;

	// None, Warn, Disarm and Terminate bring no mode of their own, so the intended mode stays.
	default: return user_intended_mode;
	}
}

bool FailsafeBase::modeCanRun(const failsafe_flags_s &f, uint8_t mode)
{
	// The mode_req_ fields are bit masks over modes, so a failed flag blocks a mode only if that
	// mode's bit is set. mode_req_other has no flag beside it and blocks by itself.
	const uint32_t m = mode_util::nav_state_bit(mode);
	return !((f.angular_velocity_invalid && (f.mode_req_angular_velocity & m))
		 || (f.attitude_invalid && (f.mode_req_attitude & m))
		 || (f.local_position_invalid && (f.mode_req_local_position & m))
		 || (f.local_position_invalid_relaxed && (f.mode_req_local_position_relaxed & m))
		 || (f.global_position_invalid && (f.mode_req_global_position & m))
		 || (f.global_position_invalid_relaxed && (f.mode_req_global_position_relaxed & m))
		 || (f.local_altitude_invalid && (f.mode_req_local_alt & m))
		 || (f.auto_mission_missing && (f.mode_req_mission & m))
		 || (f.offboard_control_signal_lost && (f.mode_req_offboard_signal & m))
		 || (f.home_position_invalid && (f.mode_req_home_position & m))
		 || (f.mode_req_other & m));
}

bool FailsafeBase::deferFailsafes(bool enabled, int timeout_s)
{
	if (enabled && _selected_action > Action::Warn) {
		return false;
	}

	// Nothing was being held back, so a leftover delay is dropped. If a reaction was being
	// deferred, the delay is kept and its hold still runs after the deferral.
	if (!enabled && _defer_failsafes && _failsafe_defer_started == 0) {
		_current_delay = 0;
	}

	// no time-out (0 or below) means the default: a deferral never lasts without end
	_defer_timeout = timeout_s <= 0 ? DEFAULT_DEFER_TIMEOUT : hrt_abstime(timeout_s) * 1000000;
	_defer_failsafes = enabled;
	return true;
}

// Keeps one slot per caller id: a failing condition refreshes its slot or claims a new one, and
// one that just stopped failing goes to removeAction(). Ids must therefore be unique and stay the
// same from cycle to cycle.
bool FailsafeBase::checkFailsafe(int caller_id, bool last_state_failure, bool cur_state_failure,
				 const ActionOptions &options)
{
	if (cur_state_failure) {
		for (ActionOptions &a : _actions) {
			if (a.id == caller_id) {
				// removeNonActivatedActions() resets activated once per cycle, so finding it set
				// here means a second declaration within the same cycle.
				if (a.activated && !_duplicate_reported_once) {
					KAV_ERR("BUG: duplicate check for caller_id %i", caller_id);
					_duplicate_reported_once = true;
				}

				a.state_failure = true;
				a.activated = true;
				// A refresh may change the action, but the cause, clear condition and takeover
				// rule stay as first stored, and no new delay starts.
				a.action = options.action;
				return true;
			}
		}

		int slot = -1;

		for (int i = max_num_actions - 1; i >= 0 && slot < 0; --i) {
			if (_actions[i].id == -1) {
				slot = i;
			}
		}

		if (slot < 0) {
			KAV_ERR("No free failsafe action idx");

			// With the table full, the highest slot holding a weaker action is overwritten. If
			// there is none, the new action is left out, yet the caller still gets true because
			// its condition does fail.
			for (int i = max_num_actions - 1; i >= 0 && slot < 0; --i) {
				if (_actions[i].action < options.action) {
					slot = i;
				}
			}

			if (slot < 0) {
				return true;
			}
		}

		ActionOptions &a = _actions[slot];
		a = options;
		a.id = caller_id;
		a.state_failure = true;
		a.activated = true;

		// Auto is replaced here, so a filled slot never holds it. A setting of 5 s gives Always
		// and a hold; 0.1 s gives no hold and no takeover by sticks.
		if (a.allow_user_takeover == UserTakeoverAllowed::Auto) {
			if (_param_com_fail_act_t.get() > 0.1f) {
				a.allow_user_takeover = UserTakeoverAllowed::Always;

				// A running delay is not restarted: a second condition arriving 2 s into a 5 s
				// hold gets the remaining 3 s.
				if (a.action > Action::Warn && _current_delay == 0) {
					_current_delay = _current_start_delay;
				}

			} else {
				a.allow_user_takeover = UserTakeoverAllowed::AlwaysModeSwitchOnly;
			}
		}

		if (a.action != Action::None) {
			// Lets update() warn about this condition even when a stronger action already hides
			// it.
			_pending_notification_cause = a.cause;
		}

		// A new reaction from Hold upwards ends a running takeover. Refreshed slots returned
		// earlier, so a condition that merely persists does not.
		if (a.action > Action::FallbackStab) {
			_user_takeover_active = false;
		}

	} else if (last_state_failure) {
		bool found = false;

		for (ActionOptions &a : _actions) {
			if (a.id == caller_id) {
				if (found) {
					KAV_ERR("Dup action with ID %i", caller_id);
				}

				found = true;
				removeAction(a);
			}
		}
	}

	return cur_state_failure;
}

void FailsafeBase::removeAction(ActionOptions &action) const
{
	// A reset entry has id -1 and is free again. Otherwise it stays latched with state_failure
	// false, the mark update() looks for when a mode change or disarm clears it.
	if (action.clear_condition == ClearCondition::WhenConditionClears || (_defer_failsafes && action.can_be_deferred)) {
		action = ActionOptions{};

	} else {
		action.state_failure = false;
	}
}

void FailsafeBase::removeNonActivatedActions()
{
	for (ActionOptions &a : _actions) {
		// Also catches a caller that stopped declaring its condition without reporting the change.
		if (a.id != -1 && !a.activated) {
			removeAction(a);
		}

		a.activated = false;
	}
}

void FailsafeBase::clearDelayIfNeeded(const failsafe_flags_s &status_flags)
{
	// _selected_action is still last cycle's value. If Hold cannot run, the delay must go before
	// selection: the chain would otherwise step from Hold to RTL even when Descend was the delayed
	// action.
	if (_selected_action > Action::Hold || !modeCanRun(status_flags, vs::NAVIGATION_STATE_AUTO_LOITER)
	    || _user_takeover_active) {
		_current_delay = 0;
	}
}

uint8_t FailsafeBase::update(hrt_abstime time, const State &state, bool user_intended_mode_updated,
			     bool rc_sticks_takeover_request, const failsafe_flags_s &status_flags)
{
	if (_last_update == 0) {
		_last_update = time;
	}

	// Guards the unsigned subtraction: a time running backwards would wrap to a huge dt and use up
	// both delays.
	const hrt_abstime dt = time > _last_update ? time - _last_update : 0;

	// Runs on arming as well as on disarming. Entries whose condition still fails are kept.
	if (state.armed != _last_armed) {
		for (ActionOptions &a : _actions) {
			if (a.id != -1 && !a.state_failure && (a.clear_condition == ClearCondition::OnDisarm
							       || a.clear_condition == ClearCondition::OnModeChangeOrDisarm)) {
				a = ActionOptions{};
			}
		}

		_user_takeover_active = false;
	}

	// The flag catches a user selecting the same mode again, which the comparison of values cannot
	// see.
	const bool mode_changed = state.user_intended_mode != _last_user_intended_mode || user_intended_mode_updated;

	if (mode_changed || _user_takeover_active) {
		for (ActionOptions &a : _actions) {
			if (a.id != -1 && !a.state_failure && a.clear_condition == ClearCondition::OnModeChangeOrDisarm) {
				a = ActionOptions{};
			}
		}
	}

	// Counts from the first held-back reaction, not from the request: with a 3 s limit and a link
	// loss at 1 s, the deferral ends just after 4 s.
	if (_defer_failsafes && _failsafe_defer_started != 0 && _defer_timeout != 0
	    && time > _failsafe_defer_started + _defer_timeout) {
		_defer_failsafes = false;
	}

	// Frozen while a reaction is deferred, so its hold keeps its length. It runs before
	// checkStateAndMode() so that a delay started in this cycle is not shortened by time already
	// past.
	if (_failsafe_defer_started == 0) {
		_current_delay = _current_delay > dt ? _current_delay - dt : 0;
	}

	checkStateAndMode(time, state, status_flags);
	removeNonActivatedActions();
	clearDelayIfNeeded(status_flags);

	SelectedActionState selected{};
	getSelectedAction(state, status_flags, mode_changed, rc_sticks_takeover_request, selected);

	// The start delay is a budget for later holds, spent while a reaction waits and regained at a
	// quarter of the rate. From 5 s, a 2 s hold leaves 3 s, and 4 s without one brings it back to
	// 4 s.
	if (selected.delayed_action != Action::None) {
		_current_start_delay = _current_start_delay > dt ? _current_start_delay - dt : 0;

	} else {
		const hrt_abstime max_delay = hrt_abstime(_param_com_fail_act_t.get() * 1e6f);
		_current_start_delay += dt / 4;

		if (_current_start_delay > max_delay) {
			_current_start_delay = max_delay;
		}
	}

	if (selected.failsafe_deferred) {
		if (_failsafe_defer_started == 0) {
			_failsafe_defer_started = time;
		}

	} else {
		_failsafe_defer_started = 0;
	}

	// Only a rise in strength is announced as a reaction; a step down is silent.
	if (selected.action > _selected_action) {
		notifyUser(selected.updated_user_intended_mode, selected.action, selected.delayed_action, selected.cause);

	} else if (_pending_notification_cause != Cause::Count) {
		notifyUser(selected.updated_user_intended_mode, Action::Warn, Action::None, _pending_notification_cause);
	}

	_pending_notification_cause = Cause::Count;

	// Needs the old and the new action, so it must run before _selected_action is overwritten.
	const uint8_t user_mode = modifyUserIntendedMode(_selected_action, selected.action,
				  selected.updated_user_intended_mode);
	_last_user_intended_mode = user_mode;
	_user_takeover_active = selected.user_takeover;
	_selected_action = selected.action;
	_last_update = time;
	_last_status_flags = status_flags;
	_last_armed = state.armed;
	return user_mode;
}

void FailsafeBase::getSelectedAction(const State &state, const failsafe_flags_s &status_flags,
				     bool user_intended_mode_updated, bool rc_sticks_takeover_request,
				     SelectedActionState &returned_state) const
{
	returned_state = SelectedActionState{};
	returned_state.updated_user_intended_mode = state.user_intended_mode;

	// Tested before the armed state, so once Terminate is selected, disarming does not release it.
	if (state.user_intended_mode == vs::NAVIGATION_STATE_TERMINATION || _selected_action == Action::Terminate) {
		returned_state.action = Action::Terminate;
		return;
	}

	if (!state.armed) {
		return;
	}

	Action action = Action::None;
	Cause cause = Cause::Generic;
	UserTakeoverAllowed takeover = UserTakeoverAllowed::Always;
	bool all_deferrable = true;

	for (const ActionOptions &a : _actions) {
		if (a.id == -1) {
			continue;
		}

		if (a.action > action) {
			action = a.action;
			cause = a.cause;
		}

		// The strictest rule among the entries wins, even from a weaker action: RTL with Always
		// beside Warn with Never allows no takeover.
		if (a.allow_user_takeover > takeover) {
			takeover = a.allow_user_takeover;
		}

		all_deferrable = all_deferrable && a.can_be_deferred;
	}

	// A single entry that cannot be deferred lets all of them through.
	if (_defer_failsafes && all_deferrable) {
		returned_state.failsafe_deferred = action > Action::Warn;
		return;
	}

	Action delayed_action = Action::None;
	// Entries with Never skip the hold and act at once. Hold itself is not in the list, since
	// there is nothing to wait for.
	const bool hold_applied = _current_delay > 0 && !_user_takeover_active
				  && (takeover == UserTakeoverAllowed::Always || takeover == UserTakeoverAllowed::AlwaysModeSwitchOnly)
				  && isIn(action, {Action::FallbackPosCtrl, Action::FallbackAltCtrl, Action::FallbackStab,
						   Action::RTL, Action::Land, Action::Descend});

	if (hold_applied) {
		delayed_action = action;
		action = Action::Hold;
	}

	// A mode change counts as a takeover only if a reaction was already selected in the previous
	// cycle.
	const bool mode_switch = user_intended_mode_updated && _selected_action > Action::Warn;
	bool want_takeover = false;

	// During the hold before a reaction, sticks are ignored and a mode switch is needed.
	if (takeover == UserTakeoverAllowed::Always && !hold_applied) {
		want_takeover = mode_switch || rc_sticks_takeover_request || _user_takeover_active;

	} else if (takeover == UserTakeoverAllowed::AlwaysModeSwitchOnly || hold_applied) {
		want_takeover = mode_switch || _user_takeover_active;
	}

	if (want_takeover && isIn(action, {Action::Hold, Action::RTL, Action::Land, Action::Descend})) {
		if (!_user_takeover_active) {
			if (rc_sticks_takeover_request) {
				returned_state.updated_user_intended_mode = vs::NAVIGATION_STATE_POSCTL;
			}

			events::send(events::ID("failsafe_rc_override"), {events::LogLevel::Info, events::LogLevelInternal::Info},
				     "Pilot took over using sticks");
		}

		action = Action::Warn;
		delayed_action = Action::None;
		cause = Cause::Generic;
		returned_state.user_takeover = true;

		// The mode the user takes over into may not be able to run, so the policy may raise Warn
		// to a fallback.
		const Action fallback = checkModeFallback(status_flags, returned_state.updated_user_intended_mode);

		if (fallback > action) {
			action = fallback;
		}
	}

	// Each step of the chain is taken while its mode cannot run.
	static constexpr Action kChain[] {Action::FallbackPosCtrl, Action::FallbackAltCtrl, Action::FallbackStab,
					  Action::Hold, Action::RTL, Action::Land, Action::Descend, Action::Terminate};

	// One pass can take several steps because kChain is in stepping order: FallbackPosCtrl moves
	// to FallbackAltCtrl and, if that cannot run either, on to FallbackStab. The bound keeps i + 1
	// inside the array, so Terminate is final.
	for (size_t i = 0; i + 1 < sizeof(kChain) / sizeof(kChain[0]); ++i) {
		if (action == kChain[i] && !modeCanRun(status_flags, modeFromAction(action, state.user_intended_mode))) {
			action = kChain[i + 1];
			cause = Cause::Generic;
		}
	}

	const uint8_t user_mode = returned_state.updated_user_intended_mode;
	const bool rtl = action == Action::RTL || delayed_action == Action::RTL;
	const bool land = action == Action::Land || delayed_action == Action::Land;

	// A user already landing or returning is not overridden by a return, nor a precision landing
	// by a plain one. The delayed action counts too, so no hold interrupts them. The cause is kept
	// for the warning.
	if (((user_mode == vs::NAVIGATION_STATE_AUTO_LAND && rtl) || (user_mode == vs::NAVIGATION_STATE_AUTO_RTL && rtl)
	     || (user_mode == vs::NAVIGATION_STATE_AUTO_PRECLAND && (rtl || land)))
	    && modeCanRun(status_flags, user_mode)) {
		action = Action::Warn;
		delayed_action = Action::None;
	}

	returned_state.action = action;
	returned_state.delayed_action = delayed_action;
	returned_state.cause = cause;
}

void FailsafeBase::notifyUser(uint8_t user_intended_mode, Action action, Action delayed_action, Cause cause)
{
	notifyUserCallback();

	const uint32_t mode = get_kav_custom_mode(user_intended_mode);

	if (action == Action::Hold && delayed_action != Action::None) {
		// Rounds to the nearest second: 3.99 s left is announced as 4.
		const uint16_t delay_s = uint16_t((_current_delay + 500000) / 1000000);

		if (cause == Cause::Generic) {
			events::send(events::ID("commander_failsafe_enter_generic_hold"), kCriticalWarning,
				     "Failsafe activated: switching to {2} in {3} seconds", mode, uint8_t(delayed_action), delay_s);

		} else {
			events::send(events::ID("commander_failsafe_enter_hold"), kCriticalWarning,
				     "Failsafe activated due to {4}: switching to {2} in {3} seconds", mode, uint8_t(delayed_action),
				     delay_s, uint8_t(cause));
		}

		operator_critical(&_mavlink_log_pub, "Failsafe activated: entering Hold for %i seconds\t", int(delay_s));
		return;
	}

	// Warnings go out as events alone, without operator text.
	if (action == Action::Warn) {
		switch (cause) {
		case Cause::Generic:
			events::send(events::ID("commander_failsafe_enter_generic_warn"), kWarning, "Failsafe warning", mode);
			break;

		case Cause::BatteryLow:
			events::send(events::ID("commander_failsafe_enter_low_bat"), kWarning, "Low battery level", mode);
			break;

		case Cause::BatteryCritical:
			events::send(events::ID("commander_failsafe_enter_crit_bat_warn"),
				     {events::LogLevel::Critical, events::LogLevelInternal::Critical}, "Critical battery level", mode);
			break;

		case Cause::BatteryEmergency:
			events::send(events::ID("commander_failsafe_enter_crit_low_bat_warn"),
				     {events::LogLevel::Emergency, events::LogLevelInternal::Emergency}, "Emergency battery level", mode);
			break;

		case Cause::RemainingFlightTimeLow:
			events::send(events::ID("commander_failsafe_enter_low_flight_time_warn"), kWarning,
				     "Remaining flight time low", mode);
			break;

		default:
			events::send(events::ID("commander_failsafe_enter_warn"), kWarning, "Failsafe warning: {2}", mode,
				     uint8_t(cause));
			break;
		}

		return;
	}

	if (cause == Cause::Generic) {
		if (isIn(action, {Action::FallbackAltCtrl, Action::FallbackStab, Action::Descend})) {
			events::send(kEnterWithoutPositionEventId, kCriticalWarning, "Failsafe activated: switching to {2}", mode,
				     uint8_t(action));

		} else {
			events::send(events::ID("commander_failsafe_enter_generic"), kCriticalWarning,
				     "Failsafe activated: switching to {2}", mode, uint8_t(action));
		}

	} else {
		events::send(events::ID("commander_failsafe_enter"), kCriticalWarning,
			     "Failsafe activated due to {3}: switching to {2}", mode, uint8_t(action), uint8_t(cause));
	}

	operator_critical(&_mavlink_log_pub, "Failsafe activated\t");
}
