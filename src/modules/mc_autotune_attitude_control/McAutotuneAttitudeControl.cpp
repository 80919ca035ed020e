// mc_autotune_attitude_control on wq:hp_default, woken by the torque setpoint while a tune runs and by
// vehicle commands.

#include "McAutotuneAttitudeControl.hpp"

#include <controller_module.hpp>
#include <autotune_status.hpp>
#include <start_request.hpp>
#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

using matrix::Vector3f;

namespace
{

// An axis is excited for more than 5 s even if its variances fall sooner, and has to be done
// before the 20 s state timeout ends the tune.
constexpr hrt_abstime kAxisMinUs = 5000000;
constexpr hrt_abstime kPauseUs = 2000000;
constexpr hrt_abstime kStateTimeoutUs = 20000000;
constexpr hrt_abstime kTestStartUs = 1000000;
constexpr hrt_abstime kTestEndUs = 4000000;
constexpr float kVarianceConverged = 50.f;
constexpr float kStickAbort = 0.05f;
// Compared with the squared norm of the control power, so it stands for a norm of 0.1: (0.08,
// 0.08, 0) gives 0.0128 and fails the test.
constexpr float kControlPowerMax = 0.01f;
constexpr float kYawRiseTime = 0.2f;
constexpr float kHpfCutoffHz = 0.5f;
constexpr float kForgettingTimeConstant = 60.f;
constexpr float kFitnessTimeConstant = 1.f;

} // namespace

ModuleBase::Descriptor McAutotuneAttitudeControl::desc{McAutotuneAttitudeControl::task_spawn,
		McAutotuneAttitudeControl::custom_command, McAutotuneAttitudeControl::print_usage};

McAutotuneAttitudeControl::McAutotuneAttitudeControl() :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::hp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle time"))
{
	_autotune_attitude_control_status_pub.advertise();
	updateParams();
}

McAutotuneAttitudeControl::~McAutotuneAttitudeControl()
{
	perf_free(_cycle_perf);
}

bool McAutotuneAttitudeControl::init()
{
	// Both callbacks are needed: the command topic wakes an idle module, the torque topic drives a
	// running tune.
	if (!_vehicle_torque_setpoint_sub.registerCallback() || !_vehicle_command_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	return true;
}

void McAutotuneAttitudeControl::request_stop()
{
	ModuleBase::request_stop();
	// Run() is where the exit is carried out, and in idle no torque sample would call it, so a run
	// is queued after the request.
	ScheduleNow();
}

void McAutotuneAttitudeControl::Run()
{
	if (should_exit()) {
		// The callbacks go first so that no new sample queues this work item during cleanup; no
		// member is touched after exit_and_cleanup.
		_vehicle_torque_setpoint_sub.unregisterCallback();
		_vehicle_command_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();

	if (_parameter_update_sub.updated()) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
		// The state machine also steps here, outside its 100 ms rhythm, so a change of parameters
		// is acted on at once.
		updateStateMachine(now);
	}

	// Comes before takeCommands(), which compares each command's target with the system and
	// component ids held in _vehicle.
	_vehicle.update(_vehicle_status_sub);

	actuator_controls_status_s controls_status;

	if (_actuator_controls_status_sub.update(&controls_status)) {
		_control_power = Vector3f(controls_status.control_power);
	}

	takeCommands();

	// The idle exit: no filtering, no gains and no status until a start request is pending.
	if (_state == state::idle && !_vehicle_cmd_start_autotune) {
		return;
	}

	if (_state == state::idle) {
		// a request seen here starts the sequence at once, also when no torque sample wakes the module
		updateStateMachine(now);
	}

	vehicle_torque_setpoint_s torque;
	vehicle_angular_velocity_s angular_velocity;

	// A wake-up by a command or a parameter change brings no new torque sample and ends here, so
	// the filters take each sample once. The rate is copied rather than updated: the latest one is
	// paired with the torque.
	if (!_vehicle_torque_setpoint_sub.update(&torque) || !_vehicle_angular_velocity_sub.copy(&angular_velocity)) {
		return;
	}

	perf_begin(_cycle_perf);

	_interval.add(torque.timestamp);
	// Has to run before updateFilters(), so that a changed sample rate is in the coefficients
	// before the sample is filtered.
	checkFilters();

	const int axis = axisOfState();

	if (axis >= 0) {
		_sys_id.updateFilters(_input_scale * torque.xyz[axis], angular_velocity.xyz[axis]);
	}

	// The filters run on every sample, the estimator on every _model_update_scaler-th one, which
	// makes its time step modelDt(). Outside the three axis states the counter runs on without an
	// estimator update.
	if (++_model_update_counter >= _model_update_scaler) {
		if (axis >= 0) {
			_sys_id.update();
			_last_model_update = now;
		}

		_model_update_counter = 0;
	}

	if (_last_publish == 0 || now - _last_publish > kPublishingDtUs) {
		// The state steps before the gains are recomputed, so axisDone() keeps the gains of the
		// previous pass. The status comes last and shows the new state with its matching
		// excitation.
		updateStateMachine(now);
		updateGains();
		publishStatus(now);
		_last_publish = now;
	}

	perf_end(_cycle_perf);
}

void McAutotuneAttitudeControl::takeCommands()
{
	vehicle_command_s cmd;

	// The queue is drained, so several requests become a single one. A request during a tune
	// changes nothing, since the flag is already set and is cleared on the return to idle.
	while (_vehicle_command_sub.update(&cmd)) {
		if (autotune::isStartRequest(cmd, _vehicle.system_id, _vehicle.component_id)) {
			_vehicle_cmd_start_autotune = true;
		}
	}
}

void McAutotuneAttitudeControl::checkFilters()
{
	const float avg = _interval.takeAverage();

	if (avg <= 0.f) {
		return;
	}

	_sample_interval_avg = avg;

	// A change of more than 1 % sets the filters up again: at 2.5 ms that is 25 us. Smaller jitter
	// is ignored, as each new setup would disturb the identification.
	if (!_are_filters_initialized || fabsf(_sample_interval_avg - _filter_dt) > 0.01f * _filter_dt) {
		_filter_dt = _sample_interval_avg;
		const float fs = 1.f / _filter_dt;
		const float cutoff = _param_imu_gyro_cutoff.get();
		_sys_id.setLpfCutoffFrequency(fs, cutoff);
		_sys_id.setHpfCutoffFrequency(fs, kHpfCutoffHz);

		// the model runs at most at twice the gyro cutoff
		const float desired_model_dt = cutoff > 0.f ? math::max(_filter_dt, 0.5f / cutoff) : _filter_dt;
		// Example with a 3 ms sample interval and a 30 Hz cutoff: 0.5 / 30 = 16.7 ms is limited to
		// 10 ms, 10 / 3 is cut to 3, and the model step becomes 9 ms. The lower bound of 1 covers
		// samples slower than 10 ms.
		_model_update_scaler = math::max(int(math::constrain(desired_model_dt, kModelDtMin, kModelDtMax) / _filter_dt), 1);

		// Both calls use modelDt(), so _filter_dt and _model_update_scaler must be set before
		// them.
		_sys_id.setForgettingFactor(kForgettingTimeConstant, modelDt());
		_sys_id.setFitnessLpfTimeConstant(kFitnessTimeConstant, modelDt());
		_are_filters_initialized = true;
	}
}

int McAutotuneAttitudeControl::axisOfState() const
{
	switch (_state) {
	case state::roll: return 0;

	case state::pitch: return 1;

	case state::yaw: return 2;

	default: return -1;
	}
}

void McAutotuneAttitudeControl::setState(state s, hrt_abstime now)
{
	_state = s;
	_state_start_time = now;
}

// Clears what belongs to the axis before it. The scale is changed together with the estimator
// reset because the coefficients are valid just for the input scale they were identified with.
void McAutotuneAttitudeControl::startAxis(state s, hrt_abstime now, float input_scale)
{
	setState(s, now);
	_sys_id.reset();
	_gains_backup_available = false;
	_signal.reset();
	_input_scale = input_scale;
}

bool McAutotuneAttitudeControl::axisDone(int axis, hrt_abstime now)
{
	const matrix::Vector<float, 5> var = _sys_id.getVariances();

	for (int i = 0; i < 5; i++) {
		// Negated so that a NaN variance counts as not converged.
		if (!(var(i) < kVarianceConverged)) {
			return false;
		}
	}

	if (now - _state_start_time <= kAxisMinUs) {
		return false;
	}

	// _kid is overwritten on the next pass and again for the next axis, so the result is copied
	// into this axis's slot now.
	_rate_k(axis) = _kid.kc;
	_rate_i(axis) = _kid.ki;
	_rate_d(axis) = _kid.kd;
	_att_p(axis) = _kid.att_p;
	return true;
}

static float inverse(float x)
{
	// The factor takes the present loop gain out of the torque: P = 0.15 and K = 1 give 6.67. A
	// product of zero gives 1, which leaves the torque unscaled instead of dividing by zero.
	return fabsf(x) > FLT_EPSILON ? 1.f / x : 1.f;
}

void McAutotuneAttitudeControl::updateStateMachine(hrt_abstime now)
{
	const hrt_abstime in_state = now - _state_start_time;

	switch (_state) {
	case state::idle:
		if (_vehicle_cmd_start_autotune) {
			// Remembered so that any later change of flight mode aborts the tune.
			_start_flight_mode = _vehicle.nav_state;
			setState(registerActuatorControlsCallback() ? state::init : state::fail, now);
		}

		break;

	case state::init:
		// Without a measured sample interval neither the filters nor modelDt() mean anything. If
		// none arrives within 20 s, the state timeout ends the tune.
		if (_are_filters_initialized) {
			startAxis(state::roll, now, inverse(_param_mc_rollrate_p.get() * _param_mc_rollrate_k.get()));
		}

		break;

	case state::roll:
	case state::pitch:
	case state::yaw:
		if (axisDone(axisOfState(), now)) {
			// each pause follows its axis
			setState(state(uint8_t(_state) + 1), now);
		}

		break;

	case state::roll_pause:
		if (in_state > kPauseUs) {
			startAxis(state::pitch, now, inverse(_param_mc_pitchrate_p.get() * _param_mc_pitchrate_k.get()));
		}

		break;

	case state::pitch_pause:
		if (in_state > kPauseUs) {
			startAxis(state::yaw, now, inverse(_param_mc_yawrate_p.get() * _param_mc_yawrate_k.get()));
		}

		break;

	case state::yaw_pause:
		if (in_state > kPauseUs) {
			// The scale is passed through unchanged, as no further axis is identified.
			startAxis(state::verification, now, _input_scale);
		}

		break;

	case state::verification:
		setState(mc_autotune::areGainsGood(_rate_k, _rate_i, _rate_d, _att_p) ? state::apply : state::fail, now);
		break;

	case state::apply:
		// 1 writes the gains after disarming, 2 writes them now and tries them in flight, and any
		// other value completes the tune with the parameters unchanged.
		if (_param_mc_at_apply.get() == 1) {
			setState(state::wait_for_disarm, now);

		} else if (_param_mc_at_apply.get() == 2) {
			backupAndSaveGainsToParams();
			setState(state::test, now);

		} else {
			setState(state::complete, now);
		}

		break;

	case state::test:
		if (in_state > kTestEndUs) {
			// The test lasts 4 s and its first second is not judged, which leaves the new gains
			// time to settle. With a backup present, a failure then writes the old gains back.
			setState(state::complete, now);

		} else if (in_state > kTestStartUs && _control_power.norm_squared() > kControlPowerMax) {
			setState(state::fail, now);

			if (_gains_backup_available) {
				saveGainsToParams();
			}
		}

		break;

	case state::complete:
	case state::fail:
		if (in_state > kPauseUs) {
			// The result stays in the state for 2 s so that it can be seen on the status topic.
			// Idle drops the request and the torque callback, and from then on a command has to
			// wake the module.
			setState(state::idle, now);
			_vehicle_cmd_start_autotune = false;
			_vehicle_torque_setpoint_sub.unregisterCallback();
		}

		break;

	case state::wait_for_disarm:
		// Excluded from the abort check below, so the pilot may fly on, change mode and land for
		// as long as it takes.
		if (!_vehicle.armed) {
			saveGainsToParams();
			setState(state::complete, now);
		}

		break;
	}

	if (_state != state::idle && _state != state::wait_for_disarm && abortRequested(now)) {
		// Takes over the new mode; otherwise the mode difference would enter fail again on every
		// pass and the 2 s would never run out. A deflected stick does restart them, so idle is
		// reached after roll and pitch are centred.
		_start_flight_mode = _vehicle.nav_state;
		setState(state::fail, now);
	}
}

bool McAutotuneAttitudeControl::abortRequested(hrt_abstime now)
{
	// Zeroed, so sticks read as centred if the copy fills nothing in.
	manual_control_setpoint_s manual{};
	_manual_control_setpoint_sub.copy(&manual);

	return fabsf(manual.roll) > kStickAbort || fabsf(manual.pitch) > kStickAbort
	       || now - _state_start_time > kStateTimeoutUs || _vehicle.nav_state != _start_flight_mode;
}

bool McAutotuneAttitudeControl::registerActuatorControlsCallback()
{
	// After init() the callback is still registered for the first tune; after a finished one it
	// has to be registered again.
	if (_vehicle_torque_setpoint_sub.registered()) {
		return true;
	}

	if (!_vehicle_torque_setpoint_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	return true;
}

float McAutotuneAttitudeControl::riseTime() const
{
	if (_state == state::yaw || _state == state::yaw_pause) {
		return kYawRiseTime;
	}

	return math::constrain(_param_mc_at_rise_time.get(), 0.01f, 1.f);
}

void McAutotuneAttitudeControl::updateGains()
{
	// The same scale that multiplied the torque in Run() goes in here, which turns the identified
	// coefficients back into those for the unscaled torque.
	_kid = mc_autotune::computeGains(_sys_id.getCoefficients(), _input_scale, modelDt(), riseTime());
}

Vector3f McAutotuneAttitudeControl::getIdentificationSignal()
{
	// the step train in 100 ms steps, its low-pass at 0.2 s
	const float s = _signal.next(_param_mc_at_sysid_amp.get(), 0.1f / (0.1f + 0.2f));

	switch (_state) {
	case state::roll: return Vector3f(s, 0.f, 0.f);

	case state::pitch: return Vector3f(0.f, s, 0.f);

	case state::yaw: return Vector3f(0.f, 0.f, s);

	// The test excites roll and pitch together, without yaw.
	case state::test: return Vector3f(s, s, 0.f);

	default: return Vector3f();
	}
}

void McAutotuneAttitudeControl::publishStatus(hrt_abstime now)
{
	autotune_attitude_control_status_s status{};
	autotune::fillModelStatus(status, _sys_id, _input_scale);
	status.dt_model = modelDt();
	status.kc = _kid.kc;
	status.ki = _kid.ki;
	status.kd = _kid.kd;
	status.att_p = _kid.att_p;

	// the excitation steps on at the publication rate once the sample rate is known
	const Vector3f rate_sp = _are_filters_initialized ? getIdentificationSignal() : Vector3f();
	rate_sp.copyTo(status.rate_sp);

	status.state = uint8_t(_state);
	status.timestamp = now;
	_autotune_attitude_control_status_pub.publish(status);
}

void McAutotuneAttitudeControl::saveGainsToParams()
{
	_param_mc_rollrate_p.commit_no_notification(_rate_k(0));
	_param_mc_rollrate_k.commit_no_notification(1.f);
	_param_mc_rollrate_i.commit_no_notification(_rate_i(0) * _rate_k(0));
	_param_mc_rollrate_d.commit_no_notification(_rate_d(0) * _rate_k(0));
	_param_mc_roll_p.commit_no_notification(_att_p(0));

	_param_mc_pitchrate_p.commit_no_notification(_rate_k(1));
	_param_mc_pitchrate_k.commit_no_notification(1.f);
	_param_mc_pitchrate_i.commit_no_notification(_rate_i(1) * _rate_k(1));
	_param_mc_pitchrate_d.commit_no_notification(_rate_d(1) * _rate_k(1));
	_param_mc_pitch_p.commit_no_notification(_att_p(1));

	_param_mc_yawrate_p.commit_no_notification(_rate_k(2));
	_param_mc_yawrate_k.commit_no_notification(1.f);
	_param_mc_yawrate_i.commit_no_notification(_rate_i(2) * _rate_k(2));
	_param_mc_yawrate_d.commit_no_notification(_rate_d(2) * _rate_k(2));
	// the last change notifies the system once
	_param_mc_yaw_p.set(_att_p(2));
	_param_mc_yaw_p.commit();
}

void McAutotuneAttitudeControl::backupAndSaveGainsToParams()
{
	// Read before saveGainsToParams() overwrites them.
	const float p[3] {_param_mc_rollrate_p.get(), _param_mc_pitchrate_p.get(), _param_mc_yawrate_p.get()};
	const float k[3] {_param_mc_rollrate_k.get(), _param_mc_pitchrate_k.get(), _param_mc_yawrate_k.get()};
	const float i[3] {_param_mc_rollrate_i.get(), _param_mc_pitchrate_i.get(), _param_mc_yawrate_i.get()};
	const float d[3] {_param_mc_rollrate_d.get(), _param_mc_pitchrate_d.get(), _param_mc_yawrate_d.get()};
	const Vector3f att_p{_param_mc_roll_p.get(), _param_mc_pitch_p.get(), _param_mc_yaw_p.get()};

	saveGainsToParams();

	// the old gains in ideal form: k = K P, i = I / P, d = D / P; a rate P of 0 has no ideal form and
	// leaves nothing to revert to
	bool convertible = true;

	for (int axis = 0; axis < 3; axis++) {
		convertible = convertible && fabsf(p[axis]) > FLT_EPSILON;
	}

	if (!convertible) {
		return;
	}

	for (int axis = 0; axis < 3; axis++) {
		// From here the gain vectors hold the old gains, so a second saveGainsToParams() reverts.
		// P = 0.15, K = 2, I = 0.2 become k = 0.3 and i = 1.333 and return as P = 0.3, K = 1, I =
		// 0.4: other numbers, the same control action.
		_rate_k(axis) = k[axis] * p[axis];
		_rate_i(axis) = i[axis] / p[axis];
		_rate_d(axis) = d[axis] / p[axis];
	}

	_att_p = att_p;
	_gains_backup_available = true;
}

int McAutotuneAttitudeControl::task_spawn(int, char *[])
{
	// The nothrow form yields a null pointer when memory runs out, which is passed on to start()
	// instead of raising an exception.
	return controller_module::start(desc, new (std::nothrow) McAutotuneAttitudeControl());
}

int McAutotuneAttitudeControl::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int McAutotuneAttitudeControl::print_status()
{
	perf_print_counter(_cycle_perf);
	return 0;
}

int McAutotuneAttitudeControl::print_usage(const char *reason)
{
	return controller_module::print_usage(reason, "mc_autotune_attitude_control", "autotune", false);
}

extern "C" int mc_autotune_attitude_control_main(int argc, char *argv[])
{
	return ModuleBase::main(McAutotuneAttitudeControl::desc, argc, argv);
}
