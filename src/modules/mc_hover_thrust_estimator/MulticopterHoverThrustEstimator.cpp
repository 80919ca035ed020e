// mc_hover_thrust_estimator on wq:nav_and_controllers.

#include "MulticopterHoverThrustEstimator.hpp"

#include <controller_module.hpp>
#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>
#include <new>

ModuleBase::Descriptor MulticopterHoverThrustEstimator::desc{MulticopterHoverThrustEstimator::task_spawn,
		MulticopterHoverThrustEstimator::custom_command, MulticopterHoverThrustEstimator::print_usage};

MulticopterHoverThrustEstimator::MulticopterHoverThrustEstimator() :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle time"))
{
	// Validity must be requested for 2 s without a break before it is granted; no delay is set
	// here for losing it.
	_valid_hysteresis.set_hysteresis_time_from(false, 2000000);
	// The parameters are loaded first because reset() starts the filter from them.
	updateParams();
	reset();
}

MulticopterHoverThrustEstimator::~MulticopterHoverThrustEstimator()
{
	perf_free(_cycle_perf);
}

bool MulticopterHoverThrustEstimator::init()
{
	if (!_vehicle_local_position_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	return true;
}

// Run() is otherwise woken by local positions only, so without this call a stop would wait for the
// next one.
void MulticopterHoverThrustEstimator::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

// Puts the filter back to the configured hover thrust, kept within 0.1 to 0.9, and its initial
// uncertainty. Run() calls it in disarmed cycles, so each flight starts from the parameters and
// not from the last estimate.
void MulticopterHoverThrustEstimator::reset()
{
	_hover_thrust_ekf.setHoverThrust(math::constrain(_param_mpc_thr_hover.get(), .1f, .9f));
	_hover_thrust_ekf.setAccelNoiseVar(5.f);
	_hover_thrust_ekf.setHoverThrustStdDev(_param_hte_ht_err_init.get());
}

void MulticopterHoverThrustEstimator::updateParams()
{
	ModuleParams::updateParams();

	_hover_thrust_ekf.setProcessNoiseStdDev(_param_hte_ht_noise.get());

	// Setting the deviation discards the confidence gained so far, so it happens only when this
	// parameter itself changed, not on every parameter update in flight.
	if (_param_hte_ht_err_init.get() != _ht_err_init_applied) {
		_hover_thrust_ekf.setHoverThrustStdDev(_param_hte_ht_err_init.get());
		_ht_err_init_applied = _param_hte_ht_err_init.get();
	}

	_hover_thrust_ekf.setAccelInnovGate(_param_hte_acc_gate.get());
	// The allowed band lies around the configured hover thrust: 0.5 with a range of 0.2 gives 0.3
	// to 0.7. The outer limits keep it from reaching beyond 0.9.
	_hover_thrust_ekf.setMinHoverThrust(math::constrain(_param_mpc_thr_hover.get() - _param_hte_thr_range.get(), 0.f, .8f));
	_hover_thrust_ekf.setMaxHoverThrust(math::constrain(_param_mpc_thr_hover.get() + _param_hte_thr_range.get(), .2f, .9f));
}

void MulticopterHoverThrustEstimator::Run()
{
	if (should_exit()) {
		// Unregistered first, so that no further local position schedules this item during the
		// cleanup; Run() returns right after it.
		_vehicle_local_position_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	vehicle_land_detected_s land_detected;

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;

		if (_landed) {
			// Only a landing clears the flag, so dipping below 1 m in flight does not stop the
			// estimate.
			_in_air = false;
		}
	}

	vehicle_local_position_s local_pos;

	if (!_vehicle_local_position_sub.update(&local_pos)) {
		return;
	}

	// the estimate starts only once the vehicle has climbed 1 m above the ground
	if (!_landed && local_pos.dist_bottom > 1.f) {
		_in_air = true;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
	}

	perf_begin(_cycle_perf);

	vehicle_status_s vehicle_status;

	if (_vehicle_status_sub.update(&vehicle_status)) {
		_armed = vehicle_status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
	}

	// The subtraction is signed, so a timestamp that went backwards gives a negative dt, which the
	// range check below rejects, instead of a huge unsigned one.
	const float dt = float(int64_t(local_pos.timestamp) - int64_t(_timestamp_last)) * 1e-6f;
	_timestamp_last = local_pos.timestamp;

	// A gap of 1 s or more, or a step of 1 ms or less, counts as an interruption and takes the
	// same path as being on the ground.
	if (_armed && _in_air && dt > 0.001f && dt < 1.f && std::isfinite(local_pos.az)) {
		// Predicted before the measurement is known to be usable, so the uncertainty also grows in
		// cycles that fuse nothing.
		_hover_thrust_ekf.predict(dt);

		vehicle_attitude_s attitude{};
		_vehicle_attitude_sub.copy(&attitude);
		vehicle_thrust_setpoint_s thrust_setpoint;
		control_allocator_status_s allocator_status;

		// Fusion needs a new message on both topics; the allocator status is read only once a new
		// thrust setpoint was found.
		if (_vehicle_thrust_setpoint_sub.update(&thrust_setpoint) && _control_allocator_status_sub.update(&allocator_status)) {
			const hrt_abstime now = hrt_absolute_time();
			// A timestamp ahead of now is accepted first, because the unsigned difference would
			// wrap to a huge age. Otherwise 20 ms is the limit for both.
			const bool fresh = (thrust_setpoint.timestamp > now || now - thrust_setpoint.timestamp < 20000)
					   && (attitude.timestamp > now || now - attitude.timestamp < 20000);

			if (fresh) {
				// the thrust actually produced, vertical in NED
				const matrix::Vector3f thrust_body = matrix::Vector3f(thrust_setpoint.xyz)
								     - matrix::Vector3f(allocator_status.unallocated_thrust);
				const float thrust_z = matrix::Quatf(attitude.q).rotateVector(thrust_body)(2);

				if (std::isfinite(thrust_z)) {
					const float vxy = matrix::Vector2f(local_pos.vx, local_pos.vy).norm();
					// Starts from 1 exactly at each threshold, so the noise grows without a jump,
					// and the larger excess counts: with HTE_VZ_THR 2, a vz of 4 m/s gives 3 and a
					// noise factor of 9.
					const float scale = math::max(math::max(1.f, vxy - _param_hte_vxy_thr.get() + 1.f),
								      std::fabs(local_pos.vz) - _param_hte_vz_thr.get() + 1.f);
					_hover_thrust_ekf.setMeasurementNoiseScale(scale * scale);
					// Both signs are flipped from down to up: level at a thrust of -0.5 the filter
					// gets +0.5.
					_hover_thrust_ekf.fuseAccZ(-local_pos.az, -thrust_z);

					const bool converged = _hover_thrust_ekf.getHoverThrustEstimateVar() < .001f;
					// Becoming valid also takes an innovation inside the gate; once valid, a
					// single outlier does not revoke it, only a variance of 0.001 or more does.
					const bool request = _valid ? converged
							     : converged && _hover_thrust_ekf.getInnovationTestRatio() < 1.f;
					_valid_hysteresis.set_state_and_update(request, local_pos.timestamp);
					_valid = _valid_hysteresis.get_state();
					publishStatus(thrust_setpoint.timestamp);
				}
			}
		}

	} else {
		// Restarts the 2 s wait, so validity has to be earned anew after the interruption.
		_valid_hysteresis.set_state_and_update(false, hrt_absolute_time());

		if (!_armed) {
			reset();
		}

		// Sent only on the change from valid, one message per loss and not one per cycle on the
		// ground.
		if (_valid) {
			publishInvalidStatus();
			_valid = false;
		}
	}

	perf_end(_cycle_perf);
}

void MulticopterHoverThrustEstimator::publishStatus(hrt_abstime timestamp_sample)
{
	// Called after a fusion only, so the message may carry real numbers with valid still false
	// while the filter converges.
	hover_thrust_estimate_s status{};
	status.timestamp_sample = timestamp_sample;
	status.hover_thrust = _hover_thrust_ekf.getHoverThrustEstimate();
	status.hover_thrust_var = _hover_thrust_ekf.getHoverThrustEstimateVar();
	status.accel_innov = _hover_thrust_ekf.getInnovation();
	status.accel_innov_var = _hover_thrust_ekf.getInnovationVar();
	status.accel_innov_test_ratio = _hover_thrust_ekf.getInnovationTestRatio();
	status.accel_noise_var = _hover_thrust_ekf.getAccelNoiseVar();
	status.valid = _valid;
	status.timestamp = hrt_absolute_time();
	_hover_thrust_ekf_pub.publish(status);
}

void MulticopterHoverThrustEstimator::publishInvalidStatus()
{
	// The zero initialisation leaves valid false, and the NaNs keep a reader that ignores the flag
	// from using an old number.
	hover_thrust_estimate_s status{};
	status.hover_thrust = NAN;
	status.hover_thrust_var = NAN;
	status.accel_innov = NAN;
	status.accel_innov_var = NAN;
	status.accel_innov_test_ratio = NAN;
	status.accel_noise_var = NAN;
	status.timestamp = hrt_absolute_time();
	_hover_thrust_ekf_pub.publish(status);
}

int MulticopterHoverThrustEstimator::task_spawn(int, char *[])
{
	// A failed allocation gives a null pointer instead of an exception, and start() receives it as
	// it is.
	return controller_module::start(desc, new (std::nothrow) MulticopterHoverThrustEstimator());
}

int MulticopterHoverThrustEstimator::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int MulticopterHoverThrustEstimator::print_status()
{
	perf_print_counter(_cycle_perf);
	return 0;
}

int MulticopterHoverThrustEstimator::print_usage(const char *reason)
{
	return controller_module::print_usage(reason, "mc_hover_thrust_estimator", "estimator", false);
}

extern "C" int mc_hover_thrust_estimator_main(int argc, char *argv[])
{
	return ModuleBase::main(MulticopterHoverThrustEstimator::desc, argc, argv);
}
