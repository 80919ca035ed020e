// fw_autotune_attitude_control on wq:hp_default, woken by every torque setpoint and by parameter updates,
// also while idle, so that a later request is seen.

#include "FwAutotuneAttitudeControl.hpp"

#include <controller_module.hpp>
#include <kav_platform_common/mavlink_log.h>
#include <mathlib/mathlib.h>
#include <autotune_status.hpp>
#include <start_request.hpp>

#include <cfloat>
#include <cmath>

using matrix::Vector3f;

namespace
{

constexpr hrt_abstime kAxisMinUs = 5000000;
constexpr hrt_abstime kPauseUs = 2000000;
constexpr hrt_abstime kStateTimeoutUs = 30000000;
// The test state ignores the first second after the gains are written, then watches the control
// power until 4 s; reaching the end without a hit counts as success.
constexpr hrt_abstime kTestStartUs = 1000000;
constexpr hrt_abstime kTestEndUs = 4000000;
constexpr float kFitnessConverged = 1.f;
// Compared with the squared norm of the control power vector, so 0.01 stands for a norm of 0.1.
constexpr float kControlPowerMax = 0.01f;
constexpr float kTargetRateRatio = 0.75f;
constexpr float kHpfCutoffHz = 0.5f;
constexpr float kForgettingTimeConstant = 60.f;
constexpr float kFitnessTimeConstant = 1.f;

} // namespace

ModuleBase::Descriptor FwAutotuneAttitudeControl::desc{FwAutotuneAttitudeControl::task_spawn,
		FwAutotuneAttitudeControl::custom_command, FwAutotuneAttitudeControl::print_usage};

FwAutotuneAttitudeControl::FwAutotuneAttitudeControl(bool vtol) :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::hp_default),
	_vehicle_torque_setpoint_sub(this, ORB_ID(vehicle_torque_setpoint), vtol ? 1 : 0),
	_actuator_controls_status_sub(vtol ? ORB_ID(actuator_controls_status_1) : ORB_ID(actuator_controls_status_0)),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle time"))
{
	_autotune_attitude_control_status_pub.advertise();
	updateParams();
}

FwAutotuneAttitudeControl::~FwAutotuneAttitudeControl()
{
	perf_free(_cycle_perf);
}

bool FwAutotuneAttitudeControl::init()
{
	// Both callbacks or none: if the torque registration fails, the parameter callback made just
	// before is removed again and cannot wake an item whose start failed.
	if (!_parameter_update_sub.registerCallback() || !_vehicle_torque_setpoint_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		_parameter_update_sub.unregisterCallback();
		return false;
	}

	return true;
}

void FwAutotuneAttitudeControl::request_stop()
{
	// The flag goes first and the wake-up second: Run then finds should_exit() set even when no
	// torque setpoint or parameter update arrives to wake it.
	ModuleBase::request_stop();
	ScheduleNow();
}

// Requests are refreshed on each wake-up, but the tuning is paced by the torque topic: without a
// new sample the function returns before the estimator, the periodic state step and the status.
void FwAutotuneAttitudeControl::Run()
{
	if (should_exit()) {
		_parameter_update_sub.unregisterCallback();
		_vehicle_torque_setpoint_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();

	if (_parameter_update_sub.updated()) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
		updateStateMachine(now);
	}

	_vehicle.update(_vehicle_status_sub);

	takeCommands();
	_aux_switch_en = auxSwitchOn();
	_want_start_autotune = _vehicle_cmd_start_autotune || _aux_switch_en;

	if (!_want_start_autotune && _state == state::idle) {
		return;
	}

	vehicle_torque_setpoint_s torque;

	if (!_vehicle_torque_setpoint_sub.update(&torque)) {
		return;
	}

	perf_begin(_cycle_perf);

	actuator_controls_status_s controls_status;

	if (_actuator_controls_status_sub.update(&controls_status)) {
		_control_power = Vector3f(controls_status.control_power);
	}

	vehicle_angular_velocity_s angular_velocity;

	if (_vehicle_angular_velocity_sub.update(&angular_velocity)) {
		_angular_velocity = Vector3f(angular_velocity.xyz);
	}

	_interval.add(torque.timestamp);
	checkFilters();

	// one estimator step per torque sample, on the axis excited
	const int axis = axisOfState();

	if (axis >= 0) {
		// The torque is divided by the P gain read at the start of the axis: with a P of 0.05
		// (scale 20) a torque of 0.1 enters the model as 2. computeGains gets the same scale.
		_sys_id.update(_input_scale * torque.xyz[axis], _angular_velocity(axis));
	}

	// The state machine goes before computeGains, so the gains it stores on convergence are those
	// of the previous pass, and the status published afterwards already carries the new state.
	if (_last_publish == 0 || now - _last_publish > kPublishingDtUs) {
		updateStateMachine(now);
		_kiff = fw_autotune::computeGains(_sys_id.getCoefficients(), _input_scale, _sample_interval_avg);
		publishStatus(now);
		_last_publish = now;
	}

	perf_end(_cycle_perf);
}

void FwAutotuneAttitudeControl::takeCommands()
{
	vehicle_command_s cmd;

	// Drains the queued commands. The request stays latched until the return to idle, so a second
	// one during a run starts nothing new.
	while (_vehicle_command_sub.update(&cmd)) {
		if (autotune::isStartRequest(cmd, _vehicle.system_id, _vehicle.component_id)) {
			_vehicle_cmd_start_autotune = true;
		}
	}
}

bool FwAutotuneAttitudeControl::auxSwitchOn()
{
	const int32_t aux = _param_fw_at_man_aux.get();

	if (aux < 1 || aux > 6) {
		return false;
	}

	// copy() takes the latest sample even if it was read before, so the switch acts as a level.
	// FW_AT_MAN_AUX 3 reads aux3, at index 2.
	manual_control_setpoint_s manual{};

	if (!_manual_control_setpoint_sub.copy(&manual)) {
		return false;
	}

	const float values[6] {manual.aux1, manual.aux2, manual.aux3, manual.aux4, manual.aux5, manual.aux6};
	return values[aux - 1] > 0.5f;
}

void FwAutotuneAttitudeControl::checkFilters()
{
	const float avg = _interval.takeAverage();

	if (avg <= 0.f) {
		return;
	}

	_sample_interval_avg = avg;
	const float fs = 1.f / avg;

	// The filters are set up again once the sample rate drifts by more than 1 percent: configured
	// at 200 Hz, 201 Hz changes nothing and 203 Hz does. The first positive average also releases
	// the init state, which waits for this flag.
	if (!_are_filters_initialized || fabsf(fs - _filter_sample_rate) > 0.01f * _filter_sample_rate) {
		_filter_sample_rate = fs;
		_sys_id.setLpfCutoffFrequency(fs, _param_imu_gyro_cutoff.get());
		_sys_id.setHpfCutoffFrequency(fs, kHpfCutoffHz);
		_sys_id.setForgettingFactor(kForgettingTimeConstant, avg);
		_sys_id.setFitnessLpfTimeConstant(kFitnessTimeConstant, avg);
		_are_filters_initialized = true;
	}
}

// The index into the torque, rate and gain vectors, or -1 in states bound to no axis, which keeps
// the estimator from being fed there.
int FwAutotuneAttitudeControl::axisOfState() const
{
	switch (_state) {
	case state::roll_amp_detection:
	case state::roll:
		return 0;

	case state::pitch_amp_detection:
	case state::pitch:
		return 1;

	case state::yaw_amp_detection:
	case state::yaw:
		return 2;

	default:
		return -1;
	}
}

bool FwAutotuneAttitudeControl::amplitudeDetecting() const
{
	return _state == state::roll_amp_detection || _state == state::pitch_amp_detection
	       || _state == state::yaw_amp_detection;
}

float FwAutotuneAttitudeControl::rateLimit(int axis) const
{
	switch (axis) {
	case 0: return math::radians(_param_fw_r_rmax.get());

	// The measured rate is compared by magnitude, so the smaller of the two pitch limits has to
	// hold: 60 and 45 deg/s give 45.
	case 1: return math::radians(math::min(_param_fw_p_rmax_pos.get(), _param_fw_p_rmax_neg.get()));

	default: return math::radians(_param_fw_y_rmax.get());
	}
}

void FwAutotuneAttitudeControl::setState(state s, hrt_abstime now)
{
	_state = s;
	_state_start_time = now;
}

// The estimator is reset so that the previous axis's data cannot pass for convergence on this one.
// rate_p is the axis's P gain before tuning; a value of 0 gives a scale of 1 instead of a division
// by zero.
void FwAutotuneAttitudeControl::startAxis(state s, hrt_abstime now, float rate_p)
{
	setState(s, now);
	_amplitude_detection_state = amplitudeDetectionState::init;
	_sys_id.reset();
	_step_train.reset();
	_signal_filter.reset(0.f);
	_gains_backup_available = false;
	_input_scale = inverse(rate_p);
}

void FwAutotuneAttitudeControl::updateAxis(int axis, hrt_abstime now)
{
	const state pause = axis == 0 ? state::roll_pause : (axis == 1 ? state::pitch_pause : state::yaw_pause);

	if (amplitudeDetecting()) {
		if (!(_param_fw_at_axes.get() & (1 << axis))) {
			// not tuned: its pause runs on the same clock
			_state = pause;
			// With the start time of startAxis kept, the pause ends 2 s after the axis began and
			// not 2 s from here.
			return;
		}

		updateAmplitudeDetectionState(now, fabsf(_angular_velocity(axis)), kTargetRateRatio * rateLimit(axis));

		if (_amplitude_detection_state == amplitudeDetectionState::complete) {
			setState(state(uint8_t(_state) + 1), now);
		}

		return;
	}

	if (_sys_id.getFitness() < kFitnessConverged && now - _state_start_time > kAxisMinUs) {
		_rate_k(axis) = _kiff.kc;
		_rate_i(axis) = _kiff.ki;
		_rate_ff(axis) = _kiff.kff;
		_att_p(axis) = _kiff.att_p;
		setState(pause, now);
	}
}

void FwAutotuneAttitudeControl::updateStateMachine(hrt_abstime now)
{
	const hrt_abstime in_state = now - _state_start_time;

	switch (_state) {
	case state::idle:
		if (_want_start_autotune) {
			mavlink_log_info(&_mavlink_log_pub, "Autotune started");
			KAV_INFO("Autotune started");
			setState(state::init, now);
			// Recorded before the abort check at the end of this same call, which compares it with
			// the current mode and could otherwise fail the run at once.
			_start_flight_mode = _vehicle.nav_state;
		}

		break;

	case state::init:
		if (_are_filters_initialized) {
			startAxis(state::roll_amp_detection, now, _param_fw_rr_p.get());
		}

		break;

	case state::roll_amp_detection:
	case state::roll:
	case state::pitch_amp_detection:
	case state::pitch:
	case state::yaw_amp_detection:
	case state::yaw:
		updateAxis(axisOfState(), now);
		break;

	case state::roll_pause:
		if (in_state > kPauseUs) {
			startAxis(state::pitch_amp_detection, now, _param_fw_pr_p.get());
		}

		break;

	case state::pitch_pause:
		if (in_state > kPauseUs) {
			startAxis(state::yaw_amp_detection, now, _param_fw_yr_p.get());
		}

		break;

	case state::yaw_pause:
		_signal_filter.reset(0.f);
		setState(state::verification, now);
		break;

	case state::verification:
		setState(fw_autotune::areGainsGood(_param_fw_at_axes.get(), _rate_k, _rate_i, _rate_ff, _att_p)
			 ? state::apply : state::fail, now);
		break;

	case state::apply:
		mavlink_log_info(&_mavlink_log_pub, "Autotune finished successfully");
		KAV_INFO("Autotune finished successfully");

		// 1 holds the gains back until the vehicle is disarmed, 2 writes them now and watches them
		// in the test state, and any other value leaves the parameters as they are.
		if (_param_fw_at_apply.get() == 1) {
			setState(state::wait_for_disarm, now);

		} else if (_param_fw_at_apply.get() == 2) {
			backupAndSaveGainsToParams();
			setState(state::test, now);

		} else {
			setState(state::complete, now);
		}

		break;

	case state::test:
		if (in_state > kTestEndUs) {
			setState(state::complete, now);

		} else if (in_state > kTestStartUs && _control_power.norm_squared() > kControlPowerMax) {
			setState(state::fail, now);

			// After a backup the gain members hold the old values, so the same save routine writes
			// those back.
			if (_gains_backup_available) {
				saveGainsToParams();
			}
		}

		break;

	case state::wait_for_disarm:
		if (!_vehicle.armed) {
			saveGainsToParams();
			setState(state::complete, now);
		}

		break;

	case state::complete:
	case state::fail:
		// The switch has to be released before idle: left on, it would count as a new request and
		// start the next run at once.
		if (in_state > kPauseUs && !(_param_fw_at_man_aux.get() > 0 && _aux_switch_en)) {
			mavlink_log_info(&_mavlink_log_pub, "Autotune returned to idle");
			KAV_INFO("Autotune returned to idle");
			setState(state::idle, now);
			_vehicle_cmd_start_autotune = false;
		}

		break;
	}

	checkAbortAndTimeout(now);
}

void FwAutotuneAttitudeControl::checkAbortAndTimeout(hrt_abstime now)
{
	if (_state < state::init || _state > state::test) {
		return;
	}

	const bool aux_configured = _param_fw_at_man_aux.get() > 0;

	// With FW_AT_MAN_AUX set, the switch has to stay on for the whole run, also when a command
	// started it.
	if ((aux_configured && !_aux_switch_en) || _vehicle.nav_state != _start_flight_mode) {
		mavlink_log_critical(&_mavlink_log_pub, "Autotune aborted before finishing");
		KAV_WARN("Autotune aborted before finishing");
		_start_flight_mode = _vehicle.nav_state;
		setState(state::fail, now);
		return;
	}

	// the amplitude search ends by itself (at the latest when the amplitude passes its maximum, after some
	// 50 s): it is stuck only when its amplitude has not grown for as long
	const hrt_abstime since = amplitudeDetecting() ? math::max(_state_start_time, _time_last_amplitude_increase)
				  : _state_start_time;

	if (now - since <= kStateTimeoutUs) {
		return;
	}

	mavlink_log_critical(&_mavlink_log_pub, "Autotune axis timeout, skipping to next axis");
	KAV_WARN("Autotune axis timeout, skipping to next axis");
	_start_flight_mode = _vehicle.nav_state;

	// A stuck axis goes to its pause and from there to the next axis. States without an axis, such
	// as init still waiting for the filters, end in fail.
	switch (axisOfState()) {
	case 0: setState(state::roll_pause, now); break;

	case 1: setState(state::pitch_pause, now); break;

	case 2: setState(state::yaw_pause, now); break;

	default: setState(state::fail, now); break;
	}
}

void FwAutotuneAttitudeControl::publishStatus(hrt_abstime now)
{
	autotune_attitude_control_status_s status{};
	autotune::fillModelStatus(status, _sys_id, _input_scale);
	status.dt_model = _sample_interval_avg;
	status.kc = _kiff.kc;
	status.ki = _kiff.ki;
	status.kd = _kiff.aux;
	status.kff = _kiff.kff;
	status.att_p = _kiff.att_p;
	excitation(now).copyTo(status.rate_sp);
	status.state = uint8_t(_state);
	status.timestamp = now;
	_autotune_attitude_control_status_pub.publish(status);
}

// Writes the gain members of the axes selected in FW_AT_AXES. With roll and yaw selected, FW_R_TC
// is written silently and FW_YR_FF notifies; with roll alone, FW_R_TC does.
void FwAutotuneAttitudeControl::saveGainsToParams()
{
	const int32_t axes = _param_fw_at_axes.get();
	const bool roll = axes & fw_autotune::kRoll;
	const bool pitch = axes & fw_autotune::kPitch;
	const bool yaw = axes & fw_autotune::kYaw;

	// every change but the last one written is silent; the last notifies the system once
	if (roll) {
		_param_fw_rr_p.commit_no_notification(_rate_k(0));
		_param_fw_rr_i.commit_no_notification(_rate_i(0) * _rate_k(0));
		_param_fw_rr_ff.commit_no_notification(_rate_ff(0));
		_param_fw_r_tc.set(inverse(_att_p(0)));

		if (pitch || yaw) {
			_param_fw_r_tc.commit_no_notification();

		} else {
			_param_fw_r_tc.commit();
		}
	}

	if (pitch) {
		_param_fw_pr_p.commit_no_notification(_rate_k(1));
		_param_fw_pr_i.commit_no_notification(_rate_i(1) * _rate_k(1));
		_param_fw_pr_ff.commit_no_notification(_rate_ff(1));
		_param_fw_p_tc.set(inverse(_att_p(1)));

		if (yaw) {
			_param_fw_p_tc.commit_no_notification();

		} else {
			_param_fw_p_tc.commit();
		}
	}

	if (yaw) {
		_param_fw_yr_p.commit_no_notification(_rate_k(2));
		_param_fw_yr_i.commit_no_notification(_rate_i(2) * _rate_k(2));
		_param_fw_yr_ff.set(_rate_ff(2));
		_param_fw_yr_ff.commit();
	}
}

// The old parameters have to be read before the save overwrites them, and the members may take the
// old values only after it, because the save writes from the members.
void FwAutotuneAttitudeControl::backupAndSaveGainsToParams()
{
	const Vector3f p{_param_fw_rr_p.get(), _param_fw_pr_p.get(), _param_fw_yr_p.get()};
	const Vector3f i{_param_fw_rr_i.get(), _param_fw_pr_i.get(), _param_fw_yr_i.get()};
	const Vector3f ff{_param_fw_rr_ff.get(), _param_fw_pr_ff.get(), _param_fw_yr_ff.get()};
	// Yaw has no time constant parameter here; the 1 passes the check below and gives an attitude
	// gain that saveGainsToParams does not write.
	const Vector3f tc{_param_fw_r_tc.get(), _param_fw_p_tc.get(), 1.f};

	saveGainsToParams();

	// the old gains in the members' form (i = I / P, attitude gain = 1 / time constant); a rate P or a
	// time constant of 0 has no such form and leaves nothing to revert to
	for (int axis = 0; axis < 3; axis++) {
		// All three axes are checked before the first member is overwritten, so an early return
		// leaves the new gains whole and the backup flag unset.
		if (!(fabsf(p(axis)) > FLT_EPSILON && fabsf(tc(axis)) > FLT_EPSILON)) {
			return;
		}
	}

	for (int axis = 0; axis < 3; axis++) {
		_rate_k(axis) = p(axis);
		_rate_i(axis) = i(axis) / p(axis);
		_rate_ff(axis) = ff(axis);
		_att_p(axis) = 1.f / tc(axis);
	}

	_gains_backup_available = true;
}

int FwAutotuneAttitudeControl::task_spawn(int argc, char *argv[])
{
	// std::nothrow makes a failed allocation a null pointer handed to start instead of an
	// exception.
	return controller_module::start(desc, new (std::nothrow) FwAutotuneAttitudeControl(
						controller_module::vtol_requested(argc, argv)));
}

int FwAutotuneAttitudeControl::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int FwAutotuneAttitudeControl::print_status()
{
	perf_print_counter(_cycle_perf);
	return 0;
}

int FwAutotuneAttitudeControl::print_usage(const char *reason)
{
	return controller_module::print_usage(reason, "fw_autotune_attitude_control", "autotune", true);
}

extern "C" int fw_autotune_attitude_control_main(int argc, char *argv[])
{
	return ModuleBase::main(FwAutotuneAttitudeControl::desc, argc, argv);
}
