/*
 * Fires a camera at intervals, by distance moved or on command, and publishes every shot that is
 * not a test on camera_trigger. Run, on the lp_default work queue, takes at most one command per
 * pass, turns changed flags into timer calls or single shots, then reschedules itself. The timer
 * calls drive the camera interface from interrupt context, while shoot_once and disengage_now
 * enter the same callbacks inside a critical section. Both paths share the last trigger time and
 * the sequence number. Stopping has to come before the interface is deleted.
 */
#include "CameraTrigger.h"

#include "interfaces/gpio.h"
#include "interfaces/pwm.h"
#include "interfaces/seagull.h"

#include <camera_common.h>

#include <kav_os/irq.h>
#include <kav_platform_common/log.h>
#include <vehicle_command/command_addressing.h>

#include <errno.h>
#include <math.h>
#include <initializer_list>
#include <new>

namespace
{
constexpr float kMinPwmActivationMs = 40.f;
// MAVLink command numbers not named in vehicle_command
constexpr uint32_t kCmdMountControl = 205;
constexpr uint32_t kCmdSetCamTriggDist = 206;
constexpr uint32_t kCmdSetCamTriggInterval = 214;
constexpr uint32_t kCmdObliqueSurvey = 260;

// False as soon as one value is NaN or infinite, which lets a command be denied before its numbers
// reach a setting or a conversion to an integer.
bool finite_all(std::initializer_list<float> values)
{
	for (float v : values) {
		if (!isfinite(v)) {
			return false;
		}
	}

	return true;
}

} // namespace

using camera_common::rounded;
using camera_common::rtc_now_us;

// Parameters are read once here, so the interface type and trigger mode hold for the object's
// lifetime. An unknown interface mode or a failed allocation leaves _camera_interface null, which
// start() turns into -ENODEV.
CameraTrigger::CameraTrigger() :
	ScheduledWorkItem("camera_trigger", kav::wq_configurations::lp_default)
{
	_p_mode = param_find("TRIG_MODE");
	_p_activation_time = param_find("TRIG_ACT_TIME");
	_p_interval = param_find("TRIG_INTERVAL");
	_p_min_interval = param_find("TRIG_MIN_INTERVA");
	_p_distance = param_find("TRIG_DISTANCE");
	_p_interface = param_find("TRIG_INTERFACE");

	param_get(_p_activation_time, &_activation_time);
	param_get(_p_interval, &_interval);
	param_get(_p_min_interval, &_min_interval);
	param_get(_p_distance, &_distance);
	param_get(_p_mode, &_trigger_mode);
	param_get(_p_interface, &_camera_interface_mode);
	param_get(param_find("MAV_SYS_ID"), &_system_id);
	param_get(param_find("MAV_COMP_ID"), &_component_id);

	switch (_camera_interface_mode) {
	case CAMERA_INTERFACE_MODE_GPIO:
		_camera_interface = new (std::nothrow) CameraInterfaceGPIO();
		break;

	case CAMERA_INTERFACE_MODE_SEAGULL_MAP2_PWM:
		_camera_interface = new (std::nothrow) CameraInterfaceSeagull();
		break;

	case CAMERA_INTERFACE_MODE_MAVLINK:
		_camera_interface = new (std::nothrow) CameraInterface();
		break;

	case CAMERA_INTERFACE_MODE_GENERIC_PWM:
		_camera_interface = new (std::nothrow) CameraInterfacePWM();
		break;

	default:
		KAV_ERR("unknown camera interface mode: %d", int(_camera_interface_mode));
		break;
	}

	// The PWM interfaces need the pulse held for at least 40 ms: a configured 10 becomes 40. The
	// raised value is written back, so the parameter shows what is really used.
	if ((_camera_interface_mode == CAMERA_INTERFACE_MODE_SEAGULL_MAP2_PWM
	     || _camera_interface_mode == CAMERA_INTERFACE_MODE_GENERIC_PWM)
	    && _activation_time < kMinPwmActivationMs) {
		_activation_time = kMinPwmActivationMs;
		KAV_WARN("Trigger interval too low for PWM interface, setting to 40 ms");
		param_set_no_notification(_p_activation_time, &_activation_time);
	}

	// the shot is published from the timer interrupt, which cannot advertise: an empty record (time
	// stamp 0, which readers skip) sets the topic up here
	_trigger_pub.publish(camera_trigger_s{});
}

// stop() goes first because the timer callbacks dereference _camera_interface.
CameraTrigger::~CameraTrigger()
{
	stop();
	delete _camera_interface;
}

bool CameraTrigger::addressed_here(const vehicle_command_s &cmd) const
{
	return vehicle_command_is_for(cmd, uint8_t(_system_id), uint8_t(_component_id));
}

// _start_time is taken before the first Run, which ignores commands stamped earlier. The always-on
// modes power the camera up here. Interval mode also arms its timer at once, whereas distance mode
// leaves the first shot to update_distance, which needs a valid position.
int CameraTrigger::start()
{
	if (_camera_interface == nullptr) {
		return -ENODEV;
	}

	_start_time = hrt_absolute_time();
	_camera_interface->setup();

	if (_trigger_mode == TRIGGER_MODE_INTERVAL_ALWAYS_ON || _trigger_mode == TRIGGER_MODE_DISTANCE_ALWAYS_ON) {
		if (_camera_interface->has_power_control() && !_camera_interface->is_powered_on()) {
			toggle_power();
			keep_alive(true);
		}

	} else {
		keep_alive(false);
	}

	if (_trigger_mode == TRIGGER_MODE_INTERVAL_ALWAYS_ON) {
		_trigger_enabled = true;
		update_intervalometer();

	} else if (_trigger_mode == TRIGGER_MODE_DISTANCE_ALWAYS_ON) {
		_trigger_enabled = true;
	}

	ScheduleNow();
	return 0;
}

// The work item is cleared before the timer calls, since Run could otherwise arm them again.
void CameraTrigger::stop()
{
	ScheduleClear();
	hrt_cancel(&_engagecall);
	hrt_cancel(&_disengagecall);
	hrt_cancel(&_engage_turn_on_off_call);
	hrt_cancel(&_disengage_turn_on_off_call);
	hrt_cancel(&_keepalivecall_up);
	hrt_cancel(&_keepalivecall_down);
}

void CameraTrigger::test_power()
{
	toggle_power();
}

// One power pulse: the line is raised at once and dropped after kPowerPulseUs. The interface gets
// the same pulse for switching on and for switching off, so callers check is_powered_on() first.
void CameraTrigger::toggle_power()
{
	hrt_call_after(&_engage_turn_on_off_call, 0, engage_turn_on_off, this);
	hrt_call_after(&_disengage_turn_on_off_call, kPowerPulseUs, disengage_turn_on_off, this);
}

// Two periodic calls of equal period, half a period apart, make a square wave: up at 0, down at
// P/2, up at P, and so on.
void CameraTrigger::keep_alive(bool on)
{
	if (on) {
		hrt_call_every(&_keepalivecall_up, 0, kKeepAlivePeriodUs, keep_alive_up, this);
		hrt_call_every(&_keepalivecall_down, kKeepAlivePeriodUs / 2, kKeepAlivePeriodUs, keep_alive_down, this);

	} else {
		hrt_cancel(&_keepalivecall_up);
		hrt_cancel(&_keepalivecall_down);
	}
}

// Release calls follow the engage calls by the activation time, at the same period. With an
// interval of 1000 ms and an activation time of 40 ms, the line rises at 0 and 1000 ms and drops
// at 40 and 1040 ms. A changed _interval takes effect only when this runs again.
void CameraTrigger::update_intervalometer()
{
	if (_trigger_enabled && !_trigger_paused) {
		const hrt_abstime interval = hrt_abstime(_interval * 1000.f);
		hrt_call_every(&_engagecall, 0, interval, engage, this);
		hrt_call_every(&_disengagecall, hrt_abstime(_activation_time * 1000.f), interval, disengage, this);
	}
}

// The critical section also keeps the timer interrupt from entering engage halfway through, as
// both would update the last trigger time and the sequence. The release is left to the timer, so
// the work queue does not wait out the pulse.
void CameraTrigger::shoot_once()
{
	// engaged here, not by a callout: the test-shot flag is cleared right after
	const irqstate_t flags = kav_enter_critical_section();
	engage(this);
	kav_leave_critical_section(flags);
	hrt_call_after(&_disengagecall, hrt_abstime(_activation_time * 1000.f), disengage, this);
}

// Pending calls are cancelled first, so that no engage can follow the release made here.
void CameraTrigger::disengage_now()
{
	hrt_cancel(&_engagecall);
	hrt_cancel(&_disengagecall);
	const irqstate_t flags = kav_enter_critical_section();
	disengage(this);
	kav_leave_critical_section(flags);
}

// Limited to the GPIO interface, so a command cannot undercut the 40 ms minimum of the PWM
// interfaces. Zero or a negative value keeps the present time.
void CameraTrigger::set_activation_time_param(float param2)
{
	if (param2 > 0.f && _camera_interface_mode == CAMERA_INTERFACE_MODE_GPIO) {
		_activation_time = param2;
		param_set_no_notification(_p_activation_time, &_activation_time);
	}
}

// A positive param1 is the new distance in metres and also enables and resumes triggering; 0
// pauses, -1 disables. The positive test comes first, so 0.3 is a distance and not a rounded 0.
// Clearing _valid_position makes the next valid position the new reference.
bool CameraTrigger::distance_settings(const vehicle_command_s &cmd)
{
	int32_t p1 = 0;

	if (!rounded(cmd.param1, p1) || !isfinite(cmd.param2)) {
		return false;
	}

	if (cmd.param1 > 0.f) {
		_distance = cmd.param1;
		param_set_no_notification(_p_distance, &_distance);
		_valid_position = false;
		_trigger_enabled = true;
		_trigger_paused = false;

	} else if (p1 == 0) {
		_trigger_paused = true;

	} else if (p1 == -1) {
		_trigger_enabled = false;
	}

	set_activation_time_param(cmd.param2);
	return true;
}

// Returns false for a command that is not handled here, and Run then sends no acknowledgement.
// Otherwise result says accepted, denied for unusable numbers, or temporarily rejected. Shots are
// only flagged here; Run fires them after it has dealt with camera power.
bool CameraTrigger::handle_command(const vehicle_command_s &cmd, uint8_t &result)
{
	result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
	bool known = true;
	bool valid = true;

	switch (cmd.command) {
	case vehicle_command_s::VEHICLE_CMD_DO_DIGICAM_CONTROL: {
			int32_t shoot = 0, test = 0;
			valid = rounded(float(cmd.param5), shoot) && rounded(cmd.param7, test);
			// Copied once because engage can change it from the timer interrupt between the two
			// uses below. Zero means nothing has been shot yet, so the first shot is not held
			// back.
			const hrt_abstime last = _last_trigger_timestamp;

			if (!valid) {
				break;
			}

			if (last != 0 && hrt_elapsed_time(&last) < hrt_abstime(_min_interval * 1000.f)) {
				result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;

			} else {
				if (shoot == 1) {
					_one_shot = true;
				}

				if (test == 1) {
					_test_shot = true;
				}
			}

			break;
		}

	case kCmdSetCamTriggDist:
		valid = finite_all({cmd.param3}) && distance_settings(cmd);

		if (valid && cmd.param3 > 0.f) {
			_one_shot = true;
		}

		break;

	case kCmdSetCamTriggInterval:
		valid = finite_all({cmd.param1, cmd.param2});

		if (valid && cmd.param1 > 0.f) {
			_interval = cmd.param1;
			param_set_no_notification(_p_interval, &_interval);
		}

		if (valid) {
			set_activation_time_param(cmd.param2);
		}

		break;

	case kCmdObliqueSurvey: {
			int32_t poses = 0;
			valid = finite_all({cmd.param3, float(cmd.param5), float(cmd.param6)}) && rounded(cmd.param4, poses);

			if (!valid) {
				break;
			}

			KAV_INFO("received OBLIQUE_SURVEY");
			valid = distance_settings(cmd);

			if (!valid) {
				break;
			}

			if (cmd.param3 > 0.f) {
				_min_interval = cmd.param3;
				param_set_no_notification(_p_min_interval, &_min_interval);
			}

			if (cmd.param4 >= 2.f) {
				// The roll angles spread evenly from -param5 to +param5. With 3 poses and 30
				// degrees the step is 2 * 30 / 2 = 30, giving -30, 0 and 30. Fewer than two poses
				// never get here, which keeps the divisor above zero.
				_CAMPOS_num_poses = uint32_t(poses);
				_CAMPOS_pose_counter = 0;
				_CAMPOS_roll_angle = float(cmd.param5);
				_CAMPOS_angle_interval = 2.f * float(cmd.param5) / float(poses - 1);
				_CAMPOS_pitch_angle = float(cmd.param6);

			} else {
				_CAMPOS_num_poses = 0;
			}

			break;
		}

	case vehicle_command_s::VEHICLE_CMD_DO_TRIGGER_CONTROL: {
			int32_t enable = 0, reset = 0, pause = 0;
			valid = rounded(cmd.param1, enable) && rounded(cmd.param2, reset) && rounded(cmd.param3, pause);

			if (!valid) {
				break;
			}

			// Values other than 0 and 1 leave a setting as it is. For example, param1 = 1, param2
			// = 1, param3 = -1 enables triggering and restarts the sequence but keeps the pause
			// state.
			if (pause == 0 || pause == 1) {
				_trigger_paused = pause == 1;
			}

			if (reset == 1) {
				_trigger_seq = 0;
			}

			if (enable == 1) {
				_trigger_enabled = true;

			} else if (enable == 0) {
				_trigger_enabled = false;
			}

			break;
		}

	default:
		known = false;
		break;
	}

	if (!known) {
		return false;
	}

	if (!valid) {
		result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

	} else if (result == vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED) {
		// Remembered from accepted commands only: send_mount_command addresses the mount with it.
		_target_system = cmd.target_system;
		_target_component = uint8_t(cmd.target_component);
	}

	return true;
}

// The flags are saved before the command is handled and compared afterwards, so timers and power
// are touched only on a change or for a pending shot. _exited is set last on the way out, after
// the calls are cancelled, and that path does not reschedule.
void CameraTrigger::Run()
{
	if (_should_exit) {
		stop();
		_exited = true;
		return;
	}

	_turning_on = false;
	const bool was_enabled = _trigger_enabled;
	const bool was_paused = _trigger_paused;
	uint32_t next_run_us = kRunIntervalUs;

	vehicle_command_s cmd{};
	bool answer = false;
	uint8_t result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;

	if (_command_sub.update(&cmd) && cmd.timestamp >= _start_time && addressed_here(cmd)) {
		answer = handle_command(cmd, result);
	}

	const bool changed = was_enabled != _trigger_enabled || was_paused != _trigger_paused;

	if (changed || _one_shot) {
		bool run_intervalometer = false;

		if (changed && !_trigger_enabled && !_one_shot) {
			run_intervalometer = false;

		} else {
			// With the camera still off, the power pulse is started and the next pass is put off
			// by kPowerOnDelayUs. _turning_on holds back single and distance shots during this
			// pass; a pending _one_shot stays set for a later one.
			if (_camera_interface->has_power_control() && !_camera_interface->is_powered_on()) {
				toggle_power();
				keep_alive(true);
				_turning_on = true;
				next_run_us = kPowerOnDelayUs;
			}

			run_intervalometer = _trigger_enabled && !_trigger_paused;
		}

		if (!run_intervalometer) {
			// A pending single shot skips this shutdown, as it still needs the camera powered.
			// Pausing releases the trigger but leaves the power on; only disabling switches it
			// off.
			if (!_one_shot) {
				if (_camera_interface->has_power_control() && _camera_interface->is_powered_on() && !_trigger_enabled) {
					keep_alive(false);
					toggle_power();
				}

				disengage_now();

				if (_trigger_mode == TRIGGER_MODE_DISTANCE_ALWAYS_ON || _trigger_mode == TRIGGER_MODE_DISTANCE_ON_CMD) {
					// Forgetting the reference means that distance is not counted across the
					// break: resuming starts from the position found then.
					_valid_position = false;
				}
			}

		} else if (_trigger_mode == TRIGGER_MODE_INTERVAL_ON_CMD) {
			update_intervalometer();
		}
	}

	if (_trigger_mode == TRIGGER_MODE_DISTANCE_ALWAYS_ON || _trigger_mode == TRIGGER_MODE_DISTANCE_ON_CMD) {
		update_distance();
	}

	// Both flags are cleared together after the shot, so a test request covers one shot and later
	// ones are published again.
	if (_one_shot && !_turning_on) {
		shoot_once();
		_one_shot = false;
		_test_shot = false;
	}

	if (answer) {
		vehicle_command_ack_s ack{};
		ack.timestamp = hrt_absolute_time();
		ack.command = cmd.command;
		ack.result = result;
		// The reply goes back to the sender, so the command's source becomes the target.
		ack.target_system = cmd.source_system;
		ack.target_component = cmd.source_component;
		_cmd_ack_pub.publish(ack);
	}

	ScheduleDelayed(next_run_us);
}

// Called on each pass in the distance modes, so distance is checked at the pace of Run and not on
// every position update.
void CameraTrigger::update_distance()
{
	if (_turning_on || !_trigger_enabled || _trigger_paused) {
		return;
	}

	vehicle_local_position_s lpos{};
	_lpos_sub.copy(&lpos);

	if (!lpos.xy_valid) {
		return;
	}

	const matrix::Vector2f current(lpos.x, lpos.y);

	if (!_valid_position) {
		_last_shoot_position = current;
		_valid_position = true;

		// The first valid position is itself a shot. If a single shot is pending, Run takes it
		// right after this call, and shooting here too would ask for two.
		if (!_one_shot) {
			shoot_once();
		}

		return;
	}

	const hrt_abstime last = _last_trigger_timestamp;

	// The mount is moved once per distance shot, and only when the minimum interval since the last
	// trigger has passed.
	if (_CAMPOS_num_poses > 0 && !_CAMPOS_updated_roll_angle
	    && hrt_elapsed_time(&last) > hrt_abstime(_min_interval * 1000.f)) {
		send_mount_command();
		_CAMPOS_updated_roll_angle = true;
	}

	// Straight-line horizontal distance from the last reference: with _distance 5, moving from (0,
	// 0) to (3, 4) gives exactly 5 and shoots. The reference becomes the current position, so any
	// overshoot is not carried into the next leg.
	if ((current - _last_shoot_position).norm() >= _distance) {
		shoot_once();
		_CAMPOS_updated_roll_angle = false;
		_last_shoot_position = current;
	}
}

// The counter advances before use and wraps at the number of poses, which the caller has checked
// is above zero. With 3 poses and 30 degrees, the commands after a reset ask for a roll of 0, 30,
// -30, then 0 again.
void CameraTrigger::send_mount_command()
{
	_CAMPOS_pose_counter = (_CAMPOS_pose_counter + 1) % _CAMPOS_num_poses;
	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = kCmdMountControl;
	cmd.target_system = _target_system;
	cmd.target_component = _target_component;
	cmd.source_system = uint8_t(_system_id);
	cmd.source_component = uint16_t(_component_id);
	cmd.param1 = _CAMPOS_pitch_angle;
	cmd.param2 = _CAMPOS_angle_interval * float(_CAMPOS_pose_counter) - _CAMPOS_roll_angle;
	cmd.param7 = 2.f;
	_cmd_pub.publish(cmd);
}

// Every shot passes through here, whether timed or single, so the minimum interval is enforced in
// this one place. A call that comes too early returns without touching the camera, the sequence or
// the topic.
void CameraTrigger::engage(void *arg)
{
	CameraTrigger *t = static_cast<CameraTrigger *>(arg);
	const hrt_abstime now = hrt_absolute_time();
	const hrt_abstime last = t->_last_trigger_timestamp;

	if (last != 0 && now - last < hrt_abstime(t->_min_interval * 1000.f)) {
		return;
	}

	t->_camera_interface->trigger(true);
	t->_last_trigger_timestamp = now;

	// A test shot fires the camera and counts for the minimum interval, but uses no sequence
	// number and publishes nothing.
	if (t->_test_shot) {
		return;
	}

	pps_capture_s pps;

	if (t->_pps_capture_sub.update(&pps)) {
		t->_pps_hrt_timestamp = pps.timestamp;
		t->_pps_rtc_timestamp = pps.rtc_timestamp;
	}

	camera_trigger_s trigger{};
	trigger.timestamp = now;

	if (t->_pps_hrt_timestamp != 0) {
		// UTC is the last pulse's clock time plus the time elapsed since: a shot 300 us after the
		// pulse gets _pps_rtc_timestamp + 300. A pulse stamped later than now counts as 0, since
		// the unsigned difference would wrap.
		const hrt_abstime since = now > t->_pps_hrt_timestamp ? now - t->_pps_hrt_timestamp : 0;
		trigger.timestamp_utc = t->_pps_rtc_timestamp + since;

	} else {
		trigger.timestamp_utc = rtc_now_us();
	}

	// The record carries the number before the increment, so the first shot after a reset is 0.
	// feedback is false because this is the request to shoot, not a measured exposure.
	trigger.seq = t->_trigger_seq;
	trigger.feedback = false;
	t->_trigger_seq = t->_trigger_seq + 1;
	t->_trigger_pub.publish(trigger);
}

// Releases without checking that engage really fired, so it also runs after a shot that the
// minimum interval suppressed.
void CameraTrigger::disengage(void *arg)
{
	static_cast<CameraTrigger *>(arg)->_camera_interface->trigger(false);
}

void CameraTrigger::engage_turn_on_off(void *arg)
{
	static_cast<CameraTrigger *>(arg)->_camera_interface->send_toggle_power(true);
}

void CameraTrigger::disengage_turn_on_off(void *arg)
{
	static_cast<CameraTrigger *>(arg)->_camera_interface->send_toggle_power(false);
}

void CameraTrigger::keep_alive_up(void *arg)
{
	static_cast<CameraTrigger *>(arg)->_camera_interface->send_keep_alive(true);
}

void CameraTrigger::keep_alive_down(void *arg)
{
	static_cast<CameraTrigger *>(arg)->_camera_interface->send_keep_alive(false);
}

void CameraTrigger::status()
{
	KAV_INFO("trigger enabled : %s", _trigger_enabled ? "enabled" : "disabled");
	KAV_INFO("trigger paused : %s", _trigger_paused ? "paused" : "active");
	KAV_INFO("mode : %d", int(_trigger_mode));

	// Only the setting that the active mode uses is printed: the interval or the distance.
	if (_trigger_mode == TRIGGER_MODE_INTERVAL_ON_CMD || _trigger_mode == TRIGGER_MODE_INTERVAL_ALWAYS_ON) {
		KAV_INFO("interval : %.2f [ms]", double(_interval));

	} else if (_trigger_mode == TRIGGER_MODE_DISTANCE_ALWAYS_ON || _trigger_mode == TRIGGER_MODE_DISTANCE_ON_CMD) {
		KAV_INFO("distance : %.2f [m]", double(_distance));
	}

	if (_camera_interface->has_power_control()) {
		KAV_INFO("camera power : %s", _camera_interface->is_powered_on() ? "ON" : "OFF");
	}

	KAV_INFO("activation time : %.2f [ms]", double(_activation_time));
	_camera_interface->info();
}
