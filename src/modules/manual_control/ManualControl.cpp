/*
 * Turns stick and switch input into a published setpoint and into requests to arm, disarm, kill,
 * change mode, move the gear or use the camera. Run calls processInput and schedules itself again
 * after 200 ms, while callbacks on the chosen input and the switches can wake it sooner.
 * processInput refreshes status and parameters, lets _selector choose among the inputs, checks the
 * stick gestures, publishes the setpoint and then evaluates the switches. Gestures and switches
 * act on changes, remembered in the hysteresis states and _previous_switches; a loss of valid
 * input resets that memory, so comparison starts afresh.
 */
#include "ManualControl.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>
#include <vidi/topics/vehicle_command.h>

#include <math.h>
#include <new>

namespace
{
constexpr hrt_abstime kRunIntervalUs = 200000;
constexpr hrt_abstime kGestureTimeUs = 1000000;
constexpr uint8_t kArmingStateArmed = 2;
constexpr uint8_t kVehicleTypeRotaryWing = 1;
constexpr uint8_t kCameraComponent = 100;

// Navigation state selected by a mode-slot parameter value, -1 for none.
int8_t navigation_state_of_mode(int32_t mode)
{
	// Indexed by the parameter value with one byte per entry, so sizeof is also the entry count of
	// 17: value 6 gives state 10, value 9 gives 6, and value 17 falls through to -1.
	static constexpr int8_t kStates[] {0, 1, 2, 3, 4, 5, 10, 14, 15, 6, 17, 18, 19, 20, 21, 22, 8};

	if (mode >= 0 && mode < int32_t(sizeof(kStates))) {
		return kStates[mode];
	}

	if (mode >= 100 && mode <= 107) {
		return int8_t(vehicle_status_s::NAVIGATION_STATE_EXTERNAL1 + (mode - 100));
	}

	return -1;
}
} // namespace

ModuleBase::Descriptor ManualControl::desc{ManualControl::task_spawn, ManualControl::custom_command,
		ManualControl::print_usage};

ManualControl::ManualControl() :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::wq_configurations::hp_default),
	_loop_perf(perf_alloc(PC_ELAPSED, "manual_control: cycle")),
	_loop_interval_perf(perf_alloc(PC_INTERVAL, "manual_control: interval"))
{
	updateParams();
}

ManualControl::~ManualControl()
{
	perf_free(_loop_perf);
	perf_free(_loop_interval_perf);
}

void ManualControl::request_stop()
{
	ModuleBase::request_stop();
	// Without this the stop would wait for the next scheduled run, up to 200 ms away.
	ScheduleNow();
}

void ManualControl::updateParams()
{
	ModuleParams::updateParams();
	// The time applies to leaving false, so a gesture must be held for 1 s before its state turns
	// true.
	_stick_arm_hysteresis.set_hysteresis_time_from(false, kGestureTimeUs);
	_stick_disarm_hysteresis.set_hysteresis_time_from(false, kGestureTimeUs);
	_button_arm_hysteresis.set_hysteresis_time_from(false, kGestureTimeUs);
	const float kill_time = _param_man_kill_gest_t.get();
	// Seconds to microseconds, 1.5 giving 1500000; zero or less gives 0, and processStickArming
	// then leaves the kill gesture out.
	_stick_kill_hysteresis.set_hysteresis_time_from(false, kill_time > 0.f ? uint64_t(kill_time * 1e6f) : 0);
	_selector.setRcInMode(_param_com_rc_in_mode.get());
	// Clamped at 0 first, because converting a negative float to an unsigned integer is undefined.
	_selector.setTimeout(uint64_t(fmaxf(_param_com_rc_loss_t.get(), 0.f) * 1e6f));

	if (_param_man_arm_gesture.get() == 0) {
		return;
	}

	int32_t arm_switch = 0;
	const param_t arm_switch_handle = param_find("RC_MAP_ARM_SW");

	if (arm_switch_handle != PARAM_INVALID && param_get(arm_switch_handle, &arm_switch) == 0 && arm_switch > 0) {
		// An arm switch and the stick gesture exclude each other, and the switch wins. The commit
		// makes this a change of the parameter itself, so the gesture stays off until the
		// parameter is set again.
		_param_man_arm_gesture.set(0);
		_param_man_arm_gesture.commit();
		mavlink_log_critical(&_mavlink_log_pub, "Arm stick gesture disabled if arm switch in use\t");
		KAV_WARN("Arm stick gesture disabled if arm switch in use");
		events::send(events::ID("stick_gesture_disabled_by_arm_switch"),
		{events::LogLevel::Info, events::LogLevelInternal::Disabled},
		"Arm stick gesture disabled if arm switch in use");
	}

	if (_param_man_arm_gesture.get() != 0 && (_rotary_wing || _vtol)) {
		int32_t airmode = 0;
		const param_t airmode_handle = param_find("MC_AIRMODE");

		if (airmode_handle != PARAM_INVALID && param_get(airmode_handle, &airmode) == 0 && airmode == 2) {
			// The arm gesture holds full yaw at low throttle, so airmode value 2 is lowered to 1
			// while the gesture is enabled.
			airmode = 1;
			param_set(airmode_handle, &airmode);
			mavlink_log_critical(&_mavlink_log_pub, "Yaw Airmode requires disabling the stick arm gesture\t");
			KAV_WARN("Yaw Airmode requires disabling the stick arm gesture");
			events::send(events::ID("commander_airmode_requires_no_arm_gesture"),
			{events::LogLevel::Error, events::LogLevelInternal::Disabled},
			"Yaw Airmode requires disabling the stick arm gesture");
		}
	}
}

void ManualControl::Run()
{
	if (should_exit()) {
		// Timer and callbacks are all taken down before the cleanup, so that none of them wakes
		// the item afterwards.
		ScheduleClear();

		for (auto &sub : _manual_control_input_subs) { sub.unregisterCallback(); }

		_manual_control_switches_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);
	perf_count(_loop_interval_perf);
	processInput(hrt_absolute_time());
	ScheduleDelayed(kRunIntervalUs);
	perf_end(_loop_perf);
}

void ManualControl::processInput(hrt_abstime now)
{
	vehicle_status_s status;

	// Status comes before the parameters because updateParams decides on _rotary_wing and _vtol.
	if (_vehicle_status_sub.update(&status)) {
		_armed = status.arming_state == kArmingStateArmed;
		_system_id = status.system_id;
		_rotary_wing = status.vehicle_type == kVehicleTypeRotaryWing;
		_vtol = status.is_vtol;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	_selector.updateValidityOfChosenInput(now);

	for (int i = 0; i < MAX_MANUAL_INPUT_COUNT; i++) {
		manual_control_setpoint_s input;

		if (_manual_control_input_subs[i].update(&input)) {
			_selector.updateWithNewInputSample(now, input, i);
		}
	}

	manual_control_setpoint_s &setpoint = _selector.setpoint();

	if (setpoint.valid) {
		_published_invalid_once = false;
		// Must come before setpoint.timestamp is set to now below, since the gestures are timed by
		// the timestamp the setpoint still carries here.
		processStickArming(setpoint);

		const float dt = float(now - _timestamp_last_loop) * 1e-6f;
		const float threshold = _param_com_rc_stick_ov.get() * 0.01f;
		setpoint.sticks_moving = fabsf(_roll_diff.update(setpoint.roll, dt)) > threshold
					 || fabsf(_pitch_diff.update(setpoint.pitch, dt)) > threshold
					 || fabsf(_yaw_diff.update(setpoint.yaw, dt)) > threshold
					 || fabsf(_throttle_diff.update(setpoint.throttle, dt)) > threshold;
		setpoint.timestamp = now;
		_manual_control_setpoint_pub.publish(setpoint);

		const int instance = _selector.instance();

		// Of the stick inputs only the chosen one wakes this item. The callback moves when the
		// choice does; on a loss it stays where it was, so the same input coming back is noticed
		// at once.
		if (instance != _previous_manual_control_input_instance) {
			if (_previous_manual_control_input_instance >= 0
			    && _previous_manual_control_input_instance < MAX_MANUAL_INPUT_COUNT) {
				_manual_control_input_subs[_previous_manual_control_input_instance].unregisterCallback();
			}

			if (instance >= 0 && instance < MAX_MANUAL_INPUT_COUNT) {
				_manual_control_input_subs[instance].registerCallback();
			}

			_previous_manual_control_input_instance = instance;
		}

		_manual_control_switches_sub.registerCallback();

	} else {
		// A loss is published once; after that nothing goes out on this topic until an input is
		// valid again.
		if (!_published_invalid_once) {
			_published_invalid_once = true;
			_manual_control_setpoint_pub.publish(setpoint);
		}

		// Forgetting the old stick positions and hold times means that a returning input shows no
		// false movement and a gesture has to be held for its full time again.
		_roll_diff.reset();
		_pitch_diff.reset();
		_yaw_diff.reset();
		_throttle_diff.reset();
		_stick_arm_hysteresis.set_state_and_update(false, now);
		_stick_disarm_hysteresis.set_state_and_update(false, now);
		_stick_kill_hysteresis.set_state_and_update(false, now);
		_button_arm_hysteresis.set_state_and_update(false, now);
	}

	processSwitches(now);
	_timestamp_last_loop = now;
}

void ManualControl::processStickArming(const manual_control_setpoint_s &input)
{
	const bool right_centred = fabsf(input.pitch) < 0.1f && fabsf(input.roll) < 0.1f;
	const bool left_lower_left = input.throttle < -0.8f && input.yaw < -0.9f;
	const bool gestures = _param_man_arm_gesture.get() != 0;

	const bool was_arm = _stick_arm_hysteresis.get_state();
	// The hysteresis advances even with gestures disabled; only the request is held back. Enabling
	// the parameter after the hold has completed therefore sends nothing until the sticks are
	// released and held again.
	_stick_arm_hysteresis.set_state_and_update(input.throttle < -0.8f && input.yaw > 0.9f && right_centred,
			input.timestamp);

	if (!was_arm && _stick_arm_hysteresis.get_state() && gestures) {
		sendActionRequest(action_request_s::ACTION_ARM, action_request_s::SOURCE_STICK_GESTURE);
	}

	const bool was_disarm = _stick_disarm_hysteresis.get_state();
	_stick_disarm_hysteresis.set_state_and_update(left_lower_left && right_centred, input.timestamp);

	if (!was_disarm && _stick_disarm_hysteresis.get_state() && gestures) {
		sendActionRequest(action_request_s::ACTION_DISARM, action_request_s::SOURCE_STICK_GESTURE);
	}

	if (_param_man_kill_gest_t.get() > 0.f) {
		const bool was_kill = _stick_kill_hysteresis.get_state();
		// Pitch and roll in the corner rule out right_centred, so kill and disarm cannot both
		// build up from the same stick position.
		_stick_kill_hysteresis.set_state_and_update(left_lower_left && input.pitch < -0.9f && input.roll > 0.9f,
				input.timestamp);

		if (!was_kill && _stick_kill_hysteresis.get_state()) {
			sendActionRequest(action_request_s::ACTION_KILL, action_request_s::SOURCE_STICK_GESTURE);
		}
	}
}

void ManualControl::sendActionRequest(uint8_t action, uint8_t source, int8_t mode)
{
	// Modes without a navigation state are dropped here, since the cast below would turn -1 into
	// 255.
	if (action == action_request_s::ACTION_SWITCH_MODE && mode < 0) {
		return;
	}

	action_request_s request{};
	request.action = action;
	request.source = source;
	request.mode = uint8_t(mode);
	request.timestamp = hrt_absolute_time();
	_action_request_pub.publish(request);
}

void ManualControl::evaluateModeSlot(uint8_t slot)
{
	if (slot == 0) {
		return;
	}

	if (slot > 6) {
		KAV_WARN("mode slot overflow");
		return;
	}

	const int32_t modes[] {_param_fltmode_1.get(), _param_fltmode_2.get(), _param_fltmode_3.get(),
			       _param_fltmode_4.get(), _param_fltmode_5.get(), _param_fltmode_6.get()};
	// Slots count from 1: slot 3 reads modes[2], which is _param_fltmode_3. A value without a
	// navigation state gives -1, and sendActionRequest drops it.
	sendActionRequest(action_request_s::ACTION_SWITCH_MODE, action_request_s::SOURCE_RC_MODE_SLOT,
			  navigation_state_of_mode(modes[slot - 1]));
}

void ManualControl::sendCameraCommand(uint32_t command, float param2, float param3, float param4)
{
	vehicle_command_s cmd{};
	cmd.command = command;
	cmd.param2 = param2;
	cmd.param3 = param3;
	cmd.param4 = param4;
	cmd.target_system = _system_id;
	cmd.target_component = kCameraComponent;
	cmd.timestamp = hrt_absolute_time();
	vIDI::Publication<vehicle_command_s> pub{ORB_ID(vehicle_command)};
	pub.publish(cmd);
}

void ManualControl::processSwitches(hrt_abstime now)
{
	manual_control_switches_s switches;
	// Taken before the source check, so that a sample arriving without valid RC input is consumed
	// and not acted on later.
	const bool updated = _manual_control_switches_sub.update(&switches);
	const manual_control_setpoint_s &setpoint = _selector.setpoint();

	// Dropping the baseline makes the next RC sample a new starting point, so switches moved
	// during a loss or under another source are not taken as changes.
	if (!setpoint.valid || setpoint.data_source != manual_control_setpoint_s::SOURCE_RC) {
		_previous_switches_initialized = false;
		return;
	}

	if (!updated) {
		return;
	}

	using S = manual_control_switches_s;
	using A = action_request_s;

	if (_previous_switches_initialized) {
		const S &prev = _previous_switches;

		if (switches.mode_slot != prev.mode_slot) {
			evaluateModeSlot(switches.mode_slot);
		}

		// As a button, a press must be held for 1 s and toggles arming once; as a switch, each
		// change to on or off acts at once.
		if (_param_com_arm_swisbtn.get() != 0) {
			const bool was = _button_arm_hysteresis.get_state();
			_button_arm_hysteresis.set_state_and_update(switches.arm_switch == S::SWITCH_POS_ON, now);

			if (!was && _button_arm_hysteresis.get_state()) {
				sendActionRequest(A::ACTION_TOGGLE_ARMING, A::SOURCE_RC_BUTTON);
			}

		} else if (switches.arm_switch != prev.arm_switch) {
			if (switches.arm_switch == S::SWITCH_POS_ON) {
				sendActionRequest(A::ACTION_ARM, A::SOURCE_RC_SWITCH);

			} else if (switches.arm_switch == S::SWITCH_POS_OFF) {
				sendActionRequest(A::ACTION_DISARM, A::SOURCE_RC_SWITCH);
			}
		}

		// Each row pairs a switch with its mode. Turning one on requests that mode, turning it off
		// goes back to the mode slot; if several change together, their requests go out in row
		// order.
		const struct {
			uint8_t now, prev;
			int8_t mode;
		} mode_switches[] {
			{switches.return_switch, prev.return_switch, vehicle_status_s::NAVIGATION_STATE_AUTO_RTL},
			{switches.loiter_switch, prev.loiter_switch, vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER},
			{switches.offboard_switch, prev.offboard_switch, vehicle_status_s::NAVIGATION_STATE_OFFBOARD},
		};

		for (const auto &sw : mode_switches) {
			if (sw.now != sw.prev) {
				if (sw.now == S::SWITCH_POS_ON) {
					sendActionRequest(A::ACTION_SWITCH_MODE, A::SOURCE_RC_SWITCH, sw.mode);

				} else if (sw.now == S::SWITCH_POS_OFF) {
					evaluateModeSlot(switches.mode_slot);
				}
			}
		}

		if (switches.kill_switch != prev.kill_switch) {
			if (switches.kill_switch == S::SWITCH_POS_ON) {
				sendActionRequest(A::ACTION_KILL, A::SOURCE_RC_SWITCH);

			} else if (switches.kill_switch == S::SWITCH_POS_OFF) {
				sendActionRequest(A::ACTION_UNKILL, A::SOURCE_RC_SWITCH);
			}
		}

		if (switches.termination_switch != prev.termination_switch && switches.termination_switch == S::SWITCH_POS_ON) {
			sendActionRequest(A::ACTION_TERMINATION, A::SOURCE_RC_SWITCH);
		}

		// A switch that had no position before does not move the gear, so its first appearance is
		// not mistaken for a command.
		if (switches.gear_switch != prev.gear_switch && prev.gear_switch != S::SWITCH_POS_NONE
		    && (switches.gear_switch == S::SWITCH_POS_ON || switches.gear_switch == S::SWITCH_POS_OFF)) {
			landing_gear_s gear{};
			gear.landing_gear = switches.gear_switch == S::SWITCH_POS_ON ? landing_gear_s::GEAR_UP : landing_gear_s::GEAR_DOWN;
			gear.timestamp = now;
			_landing_gear_pub.publish(gear);
		}

		if (switches.transition_switch != prev.transition_switch) {
			if (switches.transition_switch == S::SWITCH_POS_ON) {
				sendActionRequest(A::ACTION_VTOL_TRANSITION_TO_FIXEDWING, A::SOURCE_RC_SWITCH);

			} else if (switches.transition_switch == S::SWITCH_POS_OFF) {
				sendActionRequest(A::ACTION_VTOL_TRANSITION_TO_MULTICOPTER, A::SOURCE_RC_SWITCH);
			}
		}

		if (switches.photo_switch != prev.photo_switch && switches.photo_switch == S::SWITCH_POS_ON) {
			sendCameraCommand(vehicle_command_s::VEHICLE_CMD_SET_CAMERA_MODE, 0.f);
			sendCameraCommand(vehicle_command_s::VEHICLE_CMD_IMAGE_START_CAPTURE, 0.f, 1.f, float(_image_sequence++));
		}

		if (switches.video_switch != prev.video_switch && switches.video_switch == S::SWITCH_POS_ON) {
			sendCameraCommand(vehicle_command_s::VEHICLE_CMD_SET_CAMERA_MODE, 1.f);

			// The switch works like a push button: each turn-on alternates between starting and
			// stopping. The state is this module's own record and is not read back from the
			// camera.
			if (_video_recording) {
				sendCameraCommand(vehicle_command_s::VEHICLE_CMD_VIDEO_STOP_CAPTURE, 1.f);

			} else {
				sendCameraCommand(vehicle_command_s::VEHICLE_CMD_VIDEO_START_CAPTURE, 0.f);
			}

			_video_recording = !_video_recording;
		}

	} else if (!_armed) {
		// First sample after a start or a loss: disarmed, the slot's mode is requested; armed, the
		// sample serves only as the baseline and no mode change is requested.
		evaluateModeSlot(switches.mode_slot);
	}

	_previous_switches = switches;
	_previous_switches_initialized = true;
}

int ManualControl::print_status()
{
	perf_print_counter(_loop_perf);
	perf_print_counter(_loop_interval_perf);
	return 0;
}

int ManualControl::task_spawn(int, char *[])
{
	ManualControl *instance = new (std::nothrow) ManualControl();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// desc is filled before the first Run is scheduled, since Run passes desc to exit_and_cleanup.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	instance->ScheduleNow();
	return 0;
}

int ManualControl::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int ManualControl::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_ERR("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("manual_control", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int manual_control_main(int argc, char *argv[])
{
	return ModuleBase::main(ManualControl::desc, argc, argv);
}
