// commander: construction, parameters, the main loop and the published records.

#include "Commander.hpp"

#include "commander_helper.h"
#include "arm_auth.h"
#include "mode_util.h"

#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/external_reset_lockout.h>
#include <kav_platform_common/log.h>
#include "operator_text.h"
#include <kav_platform_common/tasks.h>
#include <lib/parameters/param.h>

#include <new>
#include <string.h>

using namespace commander_helper;

ModuleBase::Descriptor Commander::desc{Commander::task_spawn, Commander::custom_command, Commander::print_usage};

namespace
{
// All in microseconds: a 10 ms loop, checks at least every 100 ms, status at least every 500 ms,
// and no arming on boot in the first 5 s.
constexpr hrt_abstime kCycleUs = 10000;
constexpr hrt_abstime kChecksIntervalUs = 100000;
constexpr hrt_abstime kStatusIntervalUs = 500000;
constexpr hrt_abstime kArmOnBootDelayUs = 5000000;

int commander_run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(Commander::desc, Commander::instantiate, argc, argv);
}

void onHomeFirstValid(void *)
{
	tune_home_set(true);
}

} // namespace

// A null failsafe selects the built-in instance. The cast gives both arms of the conditional the
// same type, so the choice binds to an existing object instead of making a copy.
Commander::Commander(FailsafeBase *failsafe, HealthAndArmingCheckBase *const *checks) :
	ModuleParams(nullptr),
	_failsafe(failsafe != nullptr ? *failsafe : static_cast<FailsafeBase &>(_failsafe_instance)),
	_health_and_arming_checks(this, _vehicle_status, checks),
	_loop_perf(perf_alloc(PC_ELAPSED, "commander: cycle")),
	_preflight_check_perf(perf_alloc(PC_ELAPSED, "commander: preflight check"))
{
	_failsafe.setOnNotifyUserCallback(&Commander::onFailsafeNotifyUser, this);
	_home_position.setOnFirstValid(onHomeFirstValid, nullptr);

	// The flown, intended and displayed modes all start from the same intention, so the status is
	// consistent before the first failsafe evaluation.
	_vehicle_status.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
	_vehicle_status.nav_state = _user_mode_intention.get();
	_vehicle_status.nav_state_user_intention = _user_mode_intention.get();
	_vehicle_status.nav_state_display = _vehicle_status.nav_state;
	_vehicle_status.nav_state_timestamp = hrt_absolute_time();
	_vehicle_status.system_id = 1;
	_vehicle_status.component_id = 1;
	_vehicle_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_UNSPECIFIED;
	// These starting values hold until real data arrives: the ground station counts as lost, while
	// the power input counts as valid until a fresh system_power record says otherwise.
	_vehicle_status.gcs_connection_lost = true;
	_vehicle_status.power_input_valid = true;

	// Starting as landed makes a first record that says "in the air" count as a takeoff edge in
	// landDetectorUpdate().
	_vehicle_land_detected.landed = true;
	// With this default, a VTOL whose state has not been received yet is classed as rotary wing by
	// updateParameters().
	_vtol_vehicle_status.vehicle_vtol_state = vtol_vehicle_status_s::VEHICLE_VTOL_STATE_MC;

	_auto_disarm_killed.set_hysteresis_time_from(false, 5000000);

	// The handles are looked up once and kept. updateParameters() skips an invalid handle, so the
	// matching field keeps its default.
	_param_mav_type = param_find("MAV_TYPE");
	_param_rc_map_fltmode = param_find("RC_MAP_FLTMODE");
	_param_mav_sys_id = param_find("MAV_SYS_ID");
	_param_mav_comp_id = param_find("MAV_COMP_ID");

	// Must stay after the parameter handles and the VTOL state are set, since it reads both.
	updateParameters();
}

Commander::~Commander()
{
	perf_free(_loop_perf);
	perf_free(_preflight_check_perf);
}

// A plain function pointer cannot carry an object, so the constructor registers this static method
// together with its own this pointer, which comes back here as arg.
void Commander::onFailsafeNotifyUser(void *arg)
{
	static_cast<Commander *>(arg)->_health_and_arming_checks.reportIfUnreportedDifferences();
}

// Runs from the constructor and again on each parameter update. A failed read leaves the previous
// value in place, as the fields are written only after param_get() succeeds.
void Commander::updateParameters()
{
	updateParams();

	int32_t value = 0;

	if (_param_mav_type != PARAM_INVALID && param_get(_param_mav_type, &value) == 0) {
		_vehicle_status.system_type = uint8_t(value);
	}

	if (_param_mav_sys_id != PARAM_INVALID && param_get(_param_mav_sys_id, &value) == 0) {
		_vehicle_status.system_id = uint8_t(value);
	}

	if (_param_mav_comp_id != PARAM_INVALID && param_get(_param_mav_comp_id, &value) == 0) {
		_vehicle_status.component_id = uint8_t(value);
	}

	if (_param_rc_map_fltmode != PARAM_INVALID && param_get(_param_rc_map_fltmode, &value) == 0) {
		_mode_switch_mapped = value > 0;
	}

	// The classes overlap on purpose: type 20 is both vtol and tailsitter, type 22 is vtol only,
	// and type 13 is a multirotor and so a rotary wing.
	const uint8_t t = _vehicle_status.system_type;
	const bool multirotor = t == 2 || t == 13 || t == 14 || t == 15;
	const bool rotary_wing = multirotor || t == 3 || t == 4;
	const bool vtol = t >= 19 && t <= 23;
	const bool tailsitter = t == 19 || t == 20 || t == 23;
	const bool fixed_wing = t == 1;
	const bool ground_vehicle = t == 10 || t == 11;
	const bool vtol_fw = _vtol_vehicle_status.vehicle_vtol_state == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_FW;

	// A VTOL has no fixed class: it follows its current flight state, fixed wing in the FW state
	// and rotary wing otherwise. A type that matches no branch leaves vehicle_type as it was.
	if (rotary_wing || (vtol && !vtol_fw)) {
		_vehicle_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;

	} else if (fixed_wing || (vtol && vtol_fw)) {
		_vehicle_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;

	} else if (ground_vehicle) {
		_vehicle_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROVER;
	}

	_vehicle_status.is_vtol = vtol;
	_vehicle_status.is_vtol_tailsitter = tailsitter;
}

int Commander::task_spawn(int argc, char *argv[])
{
	// argv[0] is "start"; the task gets the words after it
	(void)argc;
	const int id = kav_task_spawn_cmd("commander", SCHED_FIFO, 140, 3250, commander_run_trampoline, argv + 1);

	// On failure the negative id is returned and the stored task id stays untouched.
	if (id < 0) {
		return id;
	}

	// The task registers its object under the module lock that the start command holds: waiting for
	// it here could only time out.
	desc.task_id.store(id);
	return 0;
}

// Allocation does not throw, so running out of memory shows as a null pointer and is reported.
// Only the first word is checked: "-h" after another word does not enable HIL.
ModuleBase *Commander::instantiate(int argc, char *argv[])
{
	Commander *instance = new (std::nothrow) Commander();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return nullptr;
	}

	if (argc > 0 && strcmp(argv[0], "-h") == 0) {
		instance->enable_hil();
	}

	return instance;
}

void Commander::landDetectorUpdate()
{
	vehicle_land_detected_s land_detected;

	if (!_vehicle_land_detected_sub.update(&land_detected)) {
		return;
	}

	// Taken before the stored record is overwritten; the edge tests below need both the old and
	// the new state.
	const bool was_landed = _vehicle_land_detected.landed;
	_vehicle_land_detected = land_detected;
	constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};

	// Takeoff and landing are reported only while armed and only on a change. A disarmed vehicle
	// that is lifted by hand updates the stored state but sets no takeoff time.
	if (isArmed() && was_landed != land_detected.landed) {
		_status_changed = true;

		if (!land_detected.landed) {
			operator_info(&_mavlink_log_pub, "Takeoff detected\t");
			events::send(events::ID("commander_takeoff_detected"), kInfo, "Takeoff detected");
			_vehicle_status.takeoff_time = hrt_absolute_time();
			_have_taken_off_since_arming = true;
			_home_position.setTakeoffTime(_vehicle_status.takeoff_time);

		} else {
			operator_info(&_mavlink_log_pub, "Landing detected\t");
			events::send(events::ID("commander_landing_detected"), kInfo, "Landing detected");
		}
	}

	// Unlike the block above, this does not depend on arming. The record that leaves the ground
	// sets home from the position; later records in the air may set it only with the in-air
	// option. Since this is tested for each new record and not only on edges, the in-air attempt
	// repeats.
	if (_param_com_home_en.get() && !_mission_in_progress && !homeAutoDisabled() && !land_detected.landed) {
		if (was_landed) {
			_home_position.setHomePosition(false);

		} else if (_param_com_home_in_air.get()) {
			_home_position.setInAirHomePosition();
		}
	}
}

void Commander::safetyUpdate()
{
	const bool changed = _safety.safetyButtonHandler();
	_vehicle_status.safety_button_available = _safety.isButtonAvailable();
	_vehicle_status.safety_off = _safety.isSafetyOff();

	// The status fields above are refreshed every cycle, but the tune and the early publication
	// need a real change. With safety disabled the change is still published, without a sound.
	if (changed) {
		if (!_safety.isSafetyDisabled()) {
			if (_safety.isSafetyOff()) {
				set_tune(tune_control_s::TUNE_ID_NOTIFY_POSITIVE);

			} else {
				tune_neutral(true);
			}
		}

		_status_changed = true;
	}
}

void Commander::vtolStatusUpdate()
{
	// The update is tested first, so the stored VTOL state stays current even when the vehicle is
	// not classed as a VTOL. updateParameters() relies on it if the type changes later.
	if (!_vtol_vehicle_status_sub.update(&_vtol_vehicle_status) || !_vehicle_status.is_vtol) {
		return;
	}

	const uint8_t state = _vtol_vehicle_status.vehicle_vtol_state;
	// Both transitions count as rotary wing. TRANSITION_TO_FW gives rotary wing with in_transition
	// and to_fw set; only the completed FW state gives fixed wing.
	const uint8_t vehicle_type = state == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_FW
				     ? vehicle_status_s::VEHICLE_TYPE_FIXED_WING : vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	const bool in_transition = state == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_TRANSITION_TO_FW
				   || state == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_TRANSITION_TO_MC;
	const bool to_fw = state == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_TRANSITION_TO_FW;

	if (vehicle_type != _vehicle_status.vehicle_type || in_transition != _vehicle_status.in_transition_mode
	    || to_fw != _vehicle_status.in_transition_to_fw) {
		_vehicle_status.vehicle_type = vehicle_type;
		_vehicle_status.in_transition_mode = in_transition;
		_vehicle_status.in_transition_to_fw = to_fw;
		_status_changed = true;
	}
}

void Commander::missionResultUpdate()
{
	mission_result_s result;
	bool updated = false;

	// the topic is queued: the newest result counts
	while (_mission_result_sub.update(&result)) { updated = true; }

	if (!updated) {
		return;
	}

	// Saved before the overwrite, to tell a new mission from progress reports on the same one.
	const uint32_t previous_id = _mission_result.mission_id;
	_mission_result = result;

	// A tune plays once per new mission: the id must be non-zero and differ from the last. Results
	// that carry a time before this start, or that come without a valid home, stay silent. Moving
	// from id 5 to 6 plays, a second record with id 6 does not.
	if (result.timestamp >= _boot_timestamp && result.mission_id != 0 && result.mission_id != previous_id
	    && _home_position.valid()) {
		if (!result.valid) {
			tune_mission_fail(true);

		} else if (result.warning) {
			tune_mission_warn(true);

		} else {
			tune_mission_ok(true);
		}
	}

	// A result older than the current mode is ignored. Without this test, entering mission mode
	// again with an old finished result would switch straight to loiter. With a mode executor in
	// charge, the next mode is left to the executor.
	if (isArmed() && !isLanded() && result.timestamp >= _vehicle_status.nav_state_timestamp && result.finished
	    && _vehicle_status.executor_in_charge == 0) {
		// Both the flown and the intended mode must be the mission. If the user has already chosen
		// something else, the finished mission must not replace that choice.
		if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION
		    && _user_mode_intention.get() == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION) {
			_user_mode_intention.change(vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER);

		} else if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF
			   || _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF) {
			_user_mode_intention.change(vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER, ModeChangeSource::ModeExecutor,
						    false, true);
		}
	}
}

void Commander::run()
{
	led_init();
	buzzer_init();
	// Reference for two later tests: mission results from before this start get no tune, and
	// arming on boot waits from here.
	_boot_timestamp = hrt_absolute_time();
	// Read once: changing the parameter while the loop runs neither starts nor cancels arming on
	// boot.
	_arm_on_boot_requested = _param_com_arm_on_boot.get();
	arm_auth_init(&_mavlink_log_pub, &_vehicle_status.system_id);

	while (!should_exit()) {
		perf_begin(_loop_perf);
		// Snapshot of the arming record, compared at the end of the cycle to publish a change at
		// once.
		const actuator_armed_s actuator_armed_prev = _actuator_armed;

		// 3. parameters
		const bool params_updated = _parameter_update_sub.updated();

		if (params_updated) {
			parameter_update_s update;
			_parameter_update_sub.copy(&update);
			updateParameters();
			_status_changed = true;
		}

		arm_auth_update(hrt_absolute_time(), params_updated);

		// arm() is called again with the stored reason once the answer has arrived. The pending
		// flag is cleared first and for every outcome, so a refusal is not retried.
		if (_arm_auth_pending && !arm_auth_awaiting_answer()) {
			_arm_auth_pending = false;

			if (arm_auth_state() == ArmAuthState::Authorized) {
				arm(_arm_auth_pending_reason);
			}
		}

		// 4. power supply
		system_power_s system_power;

		// A record of 1 s or older changes nothing, so the last verdict stands. Input is invalid
		// only when the servo rail is powered with neither USB nor a valid brick behind it; an
		// unpowered rail counts as valid.
		if (_system_power_sub.update(&system_power) && hrt_elapsed_time(&system_power.timestamp) < 1000000) {
			_vehicle_status.power_input_valid = !system_power.servo_valid || system_power.usb_connected
							    || system_power.brick_valid;
		}

		landDetectorUpdate();
		safetyUpdate();
		_multicopter_throw_launch.update(isArmed());
		vtolStatusUpdate();

		// Uses the mode and mission result from before this cycle's updates, because
		// missionResultUpdate() and the mode handling run further down.
		_mission_in_progress = _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION
				       && !_mission_result.finished;

		// Automatic home updates here are limited to a disarmed, landed vehicle with no mission
		// running; the takeoff and in-air cases belong to landDetectorUpdate().
		_home_position.update(_param_com_home_en.get(), !isArmed() && isLanded() && !_mission_in_progress
				      && !homeAutoDisabled());

		handleAutoDisarm();
		_battery_warning = _failsafe_flags.battery_warning;
		missionResultUpdate();

		manualControlCheck();
		offboardControlCheck();
		dataLinkCheck();

		// 15. failure detector
		if (_failure_detector.update(_vehicle_status, _vehicle_control_mode)) {
			_status_changed = true;
		}

		// 16. external modes: registrations may change the intention while disarmed
		ModeManagement::UpdateRequest mode_management_request{};
		// (the intention as flown: an external mode that replaces the intended one counts as intended)
		_mode_management.update(isArmed(), _vehicle_status.nav_state_user_intention, mode_management_request);

		// While armed, a mode change requested through a registration is dropped, so it cannot
		// change the mode in flight.
		if (!isArmed() && mode_management_request.change_user_intended_nav_state) {
			_user_mode_intention.change(mode_management_request.user_intended_nav_state);
		}

		if (mode_management_request.control_setpoint_update) {
			_status_changed = true;
		}

		// 17. navigation state
		const bool nav_or_failsafe_changed = handleModeIntentionAndFailsafe();

		// 18. checks
		const hrt_abstime now = hrt_absolute_time();

		// Checks run every 100 ms, or at once after a change, so that the arming verdict does not
		// lag behind a new mode. The zero test forces them on the first cycle.
		if (now - _last_health_and_arming_check >= kChecksIntervalUs || _status_changed || nav_or_failsafe_changed
		    || _last_health_and_arming_check == 0) {
			_last_health_and_arming_check = now;
			perf_begin(_preflight_check_perf);
			_health_and_arming_checks.update(false, false);
			const bool pass = _health_and_arming_checks.canArm(_vehicle_status.nav_state);
			perf_end(_preflight_check_perf);

			if (pass != _vehicle_status.pre_flight_checks_pass) {
				_vehicle_status.pre_flight_checks_pass = pass;
				_status_changed = true;
			}

			// Sits inside the check block, so the verdict it uses is new. A denied attempt leaves
			// the done flag clear and is repeated at the next check run; any other result ends the
			// attempts for good.
			if (_arm_on_boot_requested && !_arm_on_boot_done && !isArmed() && now - _boot_timestamp > kArmOnBootDelayUs
			    && _health_and_arming_checks.canArm(_vehicle_status.nav_state)) {
				if (arm(arm_disarm_reason_t::mission_start, false) != TransitionResult::Denied) {
					_arm_on_boot_done = true;
				}
			}
		}

		// 19. commands and action requests
		handleCommandsFromModeExecutors();

		// Read before the update to detect lost commands. From generation 7 the next should be 8;
		// a 9 means that one was overwritten. The loss is only logged, and the command that did
		// arrive is still handled. One command is taken per cycle.
		const uint32_t last_command_generation = _vehicle_command_sub.get_last_generation();
		vehicle_command_s cmd;

		if (_vehicle_command_sub.update(&cmd)) {
			if (_vehicle_command_sub.get_last_generation() != last_command_generation + 1) {
				KAV_ERR("vehicle_command lost, generation %u -> %u", unsigned(last_command_generation),
					unsigned(_vehicle_command_sub.get_last_generation()));
			}

			if (handle_command(cmd)) {
				_status_changed = true;
			}
		}

		// The same gap test as for commands. Action requests come after commands, so they act on
		// the state that a command of this cycle has left.
		const uint32_t last_action_generation = _action_request_sub.get_last_generation();
		action_request_s action_request;

		if (_action_request_sub.update(&action_request)) {
			if (_action_request_sub.get_last_generation() != last_action_generation + 1) {
				KAV_ERR("action_request lost, generation %u -> %u", unsigned(last_action_generation),
					unsigned(_action_request_sub.get_last_generation()));
			}

			executeActionRequest(action_request);
		}

		// 20. arming record
		_actuator_armed.armed = isArmed();
		// Built after commands and action requests, so arming or disarming in this cycle reaches
		// the published record without waiting for the next one.
		_actuator_armed.prearmed = getPrearmState();
		_actuator_armed.ready_to_arm = _vehicle_status.pre_flight_checks_pass || isArmed();
		_actuator_armed.lockdown = _multicopter_throw_launch.isThrowLaunchInProgress();
		const bool termination = _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_TERMINATION;

		// Compared with the old flag before it is overwritten below, so the parachute command goes
		// out on entry to termination and not on every cycle spent in it.
		if (termination && !_actuator_armed.termination && isArmed()) {
			send_parachute_command();
		}

		_actuator_armed.termination = termination;

		// 21. publication
		const bool armed_changed = memcmp(&actuator_armed_prev, &_actuator_armed, sizeof(_actuator_armed)) != 0;

		// Publishes at least every 500 ms and at once on a change. The memcmp sees no difference
		// from the timestamp alone, because the loop writes that only below, after the comparison.
		if (hrt_elapsed_time(&_last_status_publication) >= kStatusIntervalUs || _status_changed || nav_or_failsafe_changed
		    || armed_changed) {
			_actuator_armed.timestamp = hrt_absolute_time();
			_actuator_armed_pub.publish(_actuator_armed);

			// Depends on the mode and arming state settled earlier in the cycle, and goes out
			// together with the status, so subscribers get matching records.
			updateControlMode();

			_mode_management.getModeStatus(_vehicle_status.valid_nav_states_mask, _vehicle_status.can_set_nav_states_mask);
			_vehicle_status.accepts_offboard_setpoints =
				_mode_management.currentModeAcceptsOffboardSetpoints(_vehicle_status.nav_state);

			_vehicle_status.timestamp = hrt_absolute_time();
			_vehicle_status_pub.publish(_vehicle_status);
			_last_status_publication = _vehicle_status.timestamp;
			_failure_detector.publishStatus(_health_and_arming_checks.escArmingFailure(),
						       _health_and_arming_checks.motorFailureMask());
		}

		// 22. worker, tunes, LEDs
		checkWorkerThread();
		updateTunes();
		control_status_leds(_status_changed, _battery_warning);
		// Cleared only after the checks, the publication and the LEDs have used it; clearing it
		// earlier would hide a change from them.
		_status_changed = false;

		// 23.
		kav_indicate_external_reset_lockout(LockoutComponent::Commander, isArmed());
		perf_end(_loop_perf);

		// 24. no sleep while commands are queued, so they are handled back to back
		if (_vehicle_status.calibration_enabled || !(_vehicle_command_sub.updated() || _action_request_sub.updated())) {
			// During calibration the loop sleeps even with commands waiting, so a full queue
			// cannot make it spin.
			kav_usleep(kCycleUs);
		}
	}

	rgbled_set_color_and_mode(led_control_s::COLOR_WHITE, led_control_s::MODE_OFF);
	led_deinit();
	buzzer_deinit();
}

void Commander::updateControlMode()
{
	// Starts from zeros, so that no flag survives from the previous mode. The internal mode's
	// flags come first and an active external mode may then adjust them, hence the order of the
	// two calls.
	_vehicle_control_mode = {};
	mode_util::getVehicleControlMode(_vehicle_status.nav_state, _vehicle_status.vehicle_type, _offboard_control_mode,
					 _vehicle_control_mode);
	_mode_management.updateControlMode(_vehicle_status.nav_state, _vehicle_control_mode);
	_vehicle_control_mode.flag_armed = isArmed();
	const vehicle_control_mode_s &m = _vehicle_control_mode;
	// Derived last, from the final flags, as m refers to the same record. A VTOL in transition is
	// classed as rotary wing and can therefore have this set too.
	_vehicle_control_mode.flag_multicopter_position_control_enabled =
		_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
		&& (m.flag_control_altitude_enabled || m.flag_control_climb_rate_enabled || m.flag_control_position_enabled
		    || m.flag_control_velocity_enabled || m.flag_control_acceleration_enabled);
	_vehicle_control_mode.timestamp = hrt_absolute_time();
	_vehicle_control_mode_pub.publish(_vehicle_control_mode);
}

// Turns the user's intention into the mode that is flown: the failsafe picks an action, the action
// picks a mode, and an external mode may stand in for it. Returns true if the mode, the action or
// the deferral state changed, which triggers the checks and a publication in the same cycle.
bool Commander::handleModeIntentionAndFailsafe()
{
	const uint8_t prev_nav_state = _vehicle_status.nav_state;
	const FailsafeBase::Action prev_action = _failsafe.selectedAction();
	const uint8_t prev_defer_state = _vehicle_status.failsafe_defer_state;

	FailsafeBase::State state{};
	state.armed = isArmed();
	state.user_intended_mode = _user_mode_intention.get();
	state.vehicle_type = _vehicle_status.vehicle_type;
	state.vtol_in_transition_mode = _vehicle_status.in_transition_mode;
	state.mission_finished = _mission_result.finished;

	// Reading clears the flag, so the failsafe sees each mode change once. The override request
	// below is likewise dropped after one evaluation.
	const bool had_mode_change = _user_mode_intention.getHadModeChangeAndClear();
	const uint8_t updated_user_intended_mode = _failsafe.update(hrt_absolute_time(), state, had_mode_change,
			_failsafe_user_override_request, _failsafe_flags);
	_failsafe_user_override_request = false;

	// The failsafe may hand back a different intention. The change flag is cleared right after
	// storing it, or the next cycle would take the failsafe's own change for a new choice by the
	// user.
	if (updated_user_intended_mode != _user_mode_intention.get()) {
		_user_mode_intention.change(updated_user_intended_mode, ModeChangeSource::User, false, true);
		_user_mode_intention.getHadModeChangeAndClear();
	}

	const FailsafeBase::Action action = _failsafe.selectedAction();

	// Actions up to Warn only inform, and the intended mode flies on. Anything above it takes
	// control of the mode.
	const bool failsafe_action_active = action > FailsafeBase::Action::Warn;
	_mode_management.setFailsafeActionActive(failsafe_action_active);

	// an external mode flies in place of the internal one it replaces, but never in place of a failsafe's mode
	_vehicle_status.nav_state_user_intention = _mode_management.getNavStateReplacementIfValid(_user_mode_intention.get(),
			false);
	const uint8_t action_nav_state = FailsafeBase::modeFromAction(action, _user_mode_intention.get());
	_vehicle_status.nav_state = failsafe_action_active ? action_nav_state
				    : _mode_management.getNavStateReplacementIfValid(action_nav_state, true);
	_vehicle_status.executor_in_charge = uint8_t(_mode_management.modeExecutorInCharge());
	_vehicle_status.nav_state_display = _mode_management.getNavStateDisplay(_vehicle_status.nav_state);

	// Termination is forced here, after the modes were chosen, so that nothing above can replace
	// it. It comes before the timestamp test below, so entering termination also renews
	// nav_state_timestamp.
	if (action == FailsafeBase::Action::Disarm) {
		disarm(arm_disarm_reason_t::failsafe, true);

	} else if (action == FailsafeBase::Action::Terminate) {
		_vehicle_status.nav_state = vehicle_status_s::NAVIGATION_STATE_TERMINATION;
		_vehicle_status.nav_state_display = _vehicle_status.nav_state;
	}

	_vehicle_status.failsafe = action > FailsafeBase::Action::Warn;
	_vehicle_status.failsafe_and_user_took_over = _failsafe.userTakeoverActive();

	// Moves only on a real mode change, because missionResultUpdate() uses it to tell results of
	// the current mode from older ones.
	if (_vehicle_status.nav_state != prev_nav_state) {
		_vehicle_status.nav_state_timestamp = hrt_absolute_time();
	}

	// The overrides belong to the mode just chosen, so the deferral set here affects the failsafe
	// evaluation of the next cycle.
	_mode_management.updateActiveConfigOverrides(_vehicle_status.nav_state, _config_overrides);
	_failsafe.deferFailsafes(_config_overrides.defer_failsafes, _config_overrides.defer_failsafes_timeout_s);

	// The order matters: a failsafe already being held back is reported before the plain "enabled"
	// state, which would otherwise hide it.
	if (_failsafe.getDeferFailsafesStarted() != 0) {
		_vehicle_status.failsafe_defer_state = vehicle_status_s::FAILSAFE_DEFER_STATE_WOULD_FAILSAFE;

	} else if (_failsafe.getDeferFailsafes()) {
		_vehicle_status.failsafe_defer_state = vehicle_status_s::FAILSAFE_DEFER_STATE_ENABLED;

	} else {
		_vehicle_status.failsafe_defer_state = vehicle_status_s::FAILSAFE_DEFER_STATE_DISABLED;
	}

	return _vehicle_status.nav_state != prev_nav_state || action != prev_action
	       || _vehicle_status.failsafe_defer_state != prev_defer_state;
}

void Commander::printRejectMode(uint8_t nav_state)
{
	// At most one message and tune per second, so a repeated request does not flood the operator.
	// The zero test lets the very first rejection through even within a second of boot.
	if (hrt_elapsed_time(&_last_print_mode_reject_time) <= 1000000 && _last_print_mode_reject_time != 0) {
		return;
	}

	operator_critical(&_mavlink_log_pub, "Switching to %s is currently not available\t",
			     mode_util::nav_state_name(nav_state));
	events::send(events::ID("commander_modeswitch_not_avail"), {events::LogLevel::Critical, events::LogLevelInternal::Info},
		     "Switching to mode is currently not possible", get_kav_custom_mode(nav_state),
		     mode_util::navigation_mode(nav_state));

	tune_negative(isArmed());
	_last_print_mode_reject_time = hrt_absolute_time();
}

int Commander::print_status()
{
	KAV_INFO("%s", isArmed() ? "Armed" : "Disarmed");
	KAV_INFO("prearm safety: %s", _safety.isSafetyOff() ? "Off" : "On");
	KAV_INFO("navigation mode: %s", mode_util::nav_state_name(_vehicle_status.nav_state));
	KAV_INFO("user intended navigation mode: %s", mode_util::nav_state_name(_user_mode_intention.get()));
	// Uses the same threshold as the mode handling: an active warning still prints "no".
	KAV_INFO("in failsafe: %s", _failsafe.selectedAction() > FailsafeBase::Action::Warn ? "yes" : "no");
	_mode_management.printStatus();
	perf_print_counter(_loop_perf);
	perf_print_counter(_preflight_check_perf);
	return 0;
}

extern "C" int commander_main(int argc, char *argv[])
{
	return ModuleBase::main(Commander::desc, argc, argv);
}
