/*
 * Watches attitude, height, an external trigger input and vibration, and turns them into failure
 * flags kept in one shared status. Each update() first takes in commanded motor faults, then runs
 * the checks that the control mode and parameters allow, and returns whether a flag changed.
 * Attitude, height and trigger failures must last for a set time before they count, while the
 * propeller check smooths its measurement with a slow filter. publishStatus() sends the latest
 * flags together with the ESC and motor results handed in by the caller.
 */
#include "FailureDetector.hpp"

#include <kav_platform_common/log.h>
#include <matrix/math.hpp>

// Faults add up over several commands: a motor switched off and then given blocked telemetry keeps
// both until a command of type 0 clears it. While injection is disabled the queue is not even
// read, so no acknowledgement is sent.
void FailureInjector::update()
{
	vehicle_command_s cmd;

	while (_failure_injection_enabled && _vehicle_command_sub.update(&cmd)) {
		if (cmd.command != kCommandInjectFailure || lroundf(cmd.param1) != kUnitSystemMotor) {
			continue;
		}

		const long type = lroundf(cmd.param2);
		const long instance = lroundf(cmd.param3);
		bool handled = false;

		// Motors count from 1 and instance 0 selects all of them. An instance that matches no
		// motor leaves handled false, so the command is answered as unsupported, like an unknown
		// type.
		for (int motor = 1; motor <= kMotors; ++motor) {
			if (instance != 0 && instance != motor) {
				continue;
			}

			// Motor 3 uses bit 2, which is mask 0x4.
			const uint32_t bit = 1u << (motor - 1);

			switch (type) {
			case 0:
				KAV_INFO("CMD_INJECT_FAILURE, motor %d ok", motor);
				_motor_stop_mask &= ~bit;
				_esc_telemetry_blocked_mask &= ~bit;
				_esc_telemetry_wrong_mask &= ~bit;
				handled = true;
				break;

			case 1:
				KAV_INFO("CMD_INJECT_FAILURE, motor %d off", motor);
				_motor_stop_mask |= bit;
				handled = true;
				break;

			case 2:
				KAV_INFO("CMD_INJECT_FAILURE, motor %d no esc telemetry", motor);
				_esc_telemetry_blocked_mask |= bit;
				handled = true;
				break;

			case 4:
				KAV_INFO("CMD_INJECT_FAILURE, motor %d esc telemetry wrong", motor);
				_esc_telemetry_wrong_mask |= bit;
				handled = true;
				break;

			default:
				break;
			}
		}

		vehicle_command_ack_s ack{};
		ack.command = cmd.command;
		ack.result = handled ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED
			     : vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED;
		ack.target_system = cmd.source_system;
		ack.target_component = cmd.source_component;
		ack.timestamp = hrt_absolute_time();
		_command_ack_pub.publish(ack);
	}
}

FailureDetector::FailureDetector(ModuleParams *parent) : ModuleParams(parent)
{
	updateParamsImpl();
	int32_t enabled = 0;
	const param_t handle = param_find("SYS_FAILURE_EN");
	// Injection stays off unless the parameter exists, can be read and is exactly 1.
	_failure_injector.setEnabled(handle != PARAM_INVALID && param_get(handle, &enabled) == 0 && enabled == 1);
}

bool FailureDetector::update(const vehicle_status_s &vehicle_status, const vehicle_control_mode_s &control_mode)
{
	// The checks below write straight into _status, so the old value has to be copied first for
	// the comparison at the end.
	const Status previous = _status;
	_failure_injector.update();

	if (control_mode.flag_control_attitude_enabled) {
		updateAttitudeStatus(vehicle_status);
		updateAltitudeStatus(vehicle_status, control_mode);

		if (_param_fd_ext_ats_en.get()) {
			updateExternalAtsStatus();
		}

	} else {
		_status.roll = _status.pitch = _status.alt = _status.ext = false;
		// A reference kept from before the pause would be compared with whatever height was flown
		// in between.
		_alt_loss_ref_z = NAN;
		_alt_failure_hysteresis.set_state_and_update(false, hrt_absolute_time());
	}

	if (_param_fd_imb_prop_thr.get() > 0) {
		updateImbalancedPropStatus();
	}

	return _status != previous;
}

void FailureDetector::updateAttitudeStatus(const vehicle_status_s &vehicle_status)
{
	vehicle_attitude_s attitude;

	if (!_vehicle_attitude_sub.update(&attitude)) {
		return;
	}

	matrix::Quatf q(attitude.q);

	if (vehicle_status.is_vtol_tailsitter && vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
		// The tailsitter's attitude refers to hover, so level forward flight reads as a pitch of
		// about -90 degrees. Turning it by 90 degrees brings that back to about 0.
		q = q * matrix::Quatf(matrix::Eulerf(0.f, matrix::half_pi<float>, 0.f));
	}

	const matrix::Eulerf euler(q);
	float roll = euler.phi();
	float pitch = euler.theta();

	if (vehicle_status.is_vtol_tailsitter && vehicle_status.in_transition_mode) {
		// A transition swings through large angles on purpose, so they must not count as a
		// failure.
		roll = pitch = 0.f;
	}

	const float max_roll = float(_param_fd_fail_r.get()) * matrix::pi<float> / 180.f;
	const float max_pitch = float(_param_fd_fail_p.get()) * matrix::pi<float> / 180.f;
	const hrt_abstime now = hrt_absolute_time();
	_roll_failure_hysteresis.set_hysteresis_time_from(false, hrt_abstime(_param_fd_fail_r_ttri.get() * 1e6f));
	_pitch_failure_hysteresis.set_hysteresis_time_from(false, hrt_abstime(_param_fd_fail_p_ttri.get() * 1e6f));
	// A limit of 0 turns the check off for that axis. Otherwise the angle has to stay beyond the
	// limit for the set time.
	_roll_failure_hysteresis.set_state_and_update(max_roll > 0.f && fabsf(roll) > max_roll, now);
	_pitch_failure_hysteresis.set_state_and_update(max_pitch > 0.f && fabsf(pitch) > max_pitch, now);
	_status.roll = _roll_failure_hysteresis.get_state();
	_status.pitch = _pitch_failure_hysteresis.get_state();
}

// Measures how far the vehicle has sunk from the best height reached since it fell below its
// setpoint. The z axis points down, so a larger z is lower.
void FailureDetector::updateAltitudeStatus(const vehicle_status_s &vehicle_status,
		const vehicle_control_mode_s &control_mode)
{
	const hrt_abstime now = hrt_absolute_time();

	if (!(_param_fd_alt_loss.get() >= 1.1920929e-7f && control_mode.flag_control_altitude_enabled
	      && vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING)) {
		_alt_loss_ref_z = NAN;
		_alt_failure_hysteresis.set_state_and_update(false, now);
		_status.alt = false;
		return;
	}

	vehicle_local_position_s lpos;
	vehicle_local_position_setpoint_s setpoint;

	if (!_vehicle_local_position_sub.copy(&lpos) || !_vehicle_local_position_setpoint_sub.copy(&setpoint)) {
		return;
	}

	if (lpos.z_reset_counter != _alt_loss_z_reset_counter) {
		// An estimator reset moves z by delta_z without real motion. Moving the reference along
		// keeps the jump from looking like a drop.
		if (isfinite(_alt_loss_ref_z)) {
			_alt_loss_ref_z += lpos.delta_z;
		}

		_alt_loss_z_reset_counter = lpos.z_reset_counter;
	}

	bool loss = false;

	if (lpos.z > setpoint.z) {
		if (!isfinite(_alt_loss_ref_z)) {
			_alt_loss_ref_z = lpos.z;
		}

		// A commanded descent is not a loss. With the reference at -50, a setpoint of -40 and the
		// vehicle at -38, the reference moves to -40 and the drop is 2, not 12.
		if (setpoint.z > _alt_loss_ref_z) {
			_alt_loss_ref_z = setpoint.z;

		} else if (lpos.z < _alt_loss_ref_z) {
			_alt_loss_ref_z = lpos.z;
		}

		loss = lpos.z - _alt_loss_ref_z > _param_fd_alt_loss.get();

	} else {
		_alt_loss_ref_z = NAN;
	}

	_alt_failure_hysteresis.set_hysteresis_time_from(false, hrt_abstime(_param_fd_alt_loss_t.get() * 1e6f));
	_alt_failure_hysteresis.set_state_and_update(loss, now);
	_status.alt = _alt_failure_hysteresis.get_state();
}

void FailureDetector::updateExternalAtsStatus()
{
	pwm_input_s pwm;

	if (_pwm_input_sub.update(&pwm)) {
		const bool triggered = pwm.pulse_width >= uint32_t(_param_fd_ext_ats_trig.get()) && pwm.pulse_width < 3000;
		_ext_failure_hysteresis.set_hysteresis_time_from(false, 100000);
		_ext_failure_hysteresis.set_state_and_update(triggered, hrt_absolute_time());
		_status.ext = _ext_failure_hysteresis.get_state();
	}
}

void FailureDetector::updateImbalancedPropStatus()
{
	sensor_selection_s selection;

	if (_sensor_selection_sub.update(&selection)) {
		_selected_accel_device_id = selection.accel_device_id;
	}

	// copy() takes the record as read: whether it is new is asked first
	vehicle_imu_status_s imu;
	const bool fresh = _vehicle_imu_status_sub.updated();

	if (!_vehicle_imu_status_sub.copy(&imu)) {
		return;
	}

	// The IMU in use can change. The search overwrites imu with other instances' samples, so the
	// method must return afterwards without evaluating it.
	if (imu.accel_device_id != _selected_accel_device_id) {
		for (uint8_t i = 0; i < 10; ++i) {
			vIDI::Subscription candidate{ORB_ID(vehicle_imu_status), i};

			if (candidate.copy(&imu) && imu.accel_device_id == _selected_accel_device_id) {
				_vehicle_imu_status_sub.ChangeInstance(i);
				break;
			}
		}

		return;   // the instance found is followed from its next sample
	}

	if (!fresh) {
		return;
	}

	// The first sample has no predecessor and counts as 10 ms. The limits keep a long gap from
	// giving one sample too much weight.
	float dt = _imu_status_timestamp_prev == 0 ? 0.01f : float(imu.timestamp - _imu_status_timestamp_prev) * 1e-6f;
	dt = fminf(fmaxf(dt, 0.01f), 1.f);
	_imu_status_timestamp_prev = imu.timestamp;
	const float sx = sqrtf(fmaxf(imu.var_accel[0], 0.f));
	const float sy = sqrtf(fmaxf(imu.var_accel[1], 0.f));
	const float sz = sqrtf(fmaxf(imu.var_accel[2], 0.f));
	// Compares horizontal with vertical vibration: variances of 4, 4 and 1 give (2 + 2) / 2 - 1 =
	// 1.
	const float metric = (sx + sy) / 2.f - sz;
	// The time constant is 5 s: a step of 1 s moves the filter by 1/6 of the difference, so short
	// bursts hardly count.
	const float alpha = dt / (dt + 5.f);
	_imbalanced_prop_lpf += alpha * (metric - _imbalanced_prop_lpf);
	_status.imbalanced_prop = float(_param_fd_imb_prop_thr.get()) < _imbalanced_prop_lpf;
}

void FailureDetector::publishStatus(bool esc_arm_failure, uint16_t motor_failure_mask)
{
	failure_detector_status_s s{};
	s.fd_roll = _status.roll;
	s.fd_pitch = _status.pitch;
	s.fd_alt = _status.alt;
	s.fd_ext = _status.ext;
	// A motor failure in flight raises this flag too, so it does not by itself mean that arming
	// failed.
	s.fd_arm_escs = esc_arm_failure || motor_failure_mask != 0;
	s.fd_battery = _status.battery;
	s.fd_imbalanced_prop = _status.imbalanced_prop;
	s.fd_motor = motor_failure_mask != 0;
	s.imbalanced_prop_metric = _imbalanced_prop_lpf;
	s.motor_failure_mask = motor_failure_mask;
	s.motor_stop_mask = uint16_t(_failure_injector.motorStopMask());
	s.timestamp = hrt_absolute_time();
	_failure_detector_status_pub.publish(s);
}
