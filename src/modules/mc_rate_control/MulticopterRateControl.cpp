// mc_rate_control: the multicopter body-rate loop on wq:rate_ctrl.

#include "MulticopterRateControl.hpp"

#include <kav_platform_common/log.h>
#include <controller_module.hpp>
#include <mathlib/mathlib.h>

#include <float.h>
#include <cmath>
#include <new>

using matrix::Vector3f;

// With vtol set, the outputs go to the virtual topics instead of the direct ones. The vehicle type
// starts as rotary wing so that Run() does not reset the integral for it before a status message
// has arrived. updateParams() must come before parameters_updated(), which hands the loaded values
// to the controller.
MulticopterRateControl::MulticopterRateControl(bool vtol) :
	Controller(kav::wq_configurations::rate_ctrl),
	_vehicle_thrust_setpoint_pub(vtol ? ORB_ID(vehicle_thrust_setpoint_virtual_mc) : ORB_ID(vehicle_thrust_setpoint)),
	_vehicle_torque_setpoint_pub(vtol ? ORB_ID(vehicle_torque_setpoint_virtual_mc) : ORB_ID(vehicle_torque_setpoint))
{
	_vehicle_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	updateParams();
	parameters_updated();
	_controller_status_pub.advertise();
}

void MulticopterRateControl::parameters_updated()
{
	const Vector3f rate_k(_param_mc_rollrate_k.get(), _param_mc_pitchrate_k.get(), _param_mc_yawrate_k.get());

	_rate_control.setPidGains(
		rate_k.emult(Vector3f(_param_mc_rollrate_p.get(), _param_mc_pitchrate_p.get(), _param_mc_yawrate_p.get())),
		rate_k.emult(Vector3f(_param_mc_rollrate_i.get(), _param_mc_pitchrate_i.get(), _param_mc_yawrate_i.get())),
		rate_k.emult(Vector3f(_param_mc_rollrate_d.get(), _param_mc_pitchrate_d.get(), _param_mc_yawrate_d.get())));

	_rate_control.setIntegratorLimit(
		Vector3f(_param_mc_rr_int_lim.get(), _param_mc_pr_int_lim.get(), _param_mc_yr_int_lim.get()));

	_rate_control.setFeedForwardGain(
		Vector3f(_param_mc_rollrate_ff.get(), _param_mc_pitchrate_ff.get(), _param_mc_yawrate_ff.get()));

	// The stick limits are parameters in degrees per second but are used in radians per second:
	// 100 becomes 1.745.
	_acro_rate_max = Vector3f(math::radians(_param_mc_acro_r_max.get()), math::radians(_param_mc_acro_p_max.get()),
				  math::radians(_param_mc_acro_y_max.get()));

	_output_lpf_yaw.setCutoffFreq(_param_mc_yaw_tq_cutoff.get());
}

// Turns the torque the allocator could not deliver into one flag per axis and direction, which
// keeps the integrator from growing further into a limit. Without a new report it returns early
// and passes nothing on.
void MulticopterRateControl::updateSaturation()
{
	control_allocator_status_s status;

	if (!_control_allocator_status_sub.update(&status)) {
		return;
	}

	matrix::Vector<bool, 3> positive;
	matrix::Vector<bool, 3> negative;

	// If the setpoint counts as achieved, leftover torque is ignored and no flag is set. Otherwise
	// +0.5 on roll flags positive roll and -0.5 flags negative roll.
	if (!status.torque_setpoint_achieved) {
		for (size_t i = 0; i < 3; i++) {
			if (status.unallocated_torque[i] > FLT_EPSILON) {
				positive(i) = true;

			} else if (status.unallocated_torque[i] < -FLT_EPSILON) {
				negative(i) = true;
			}
		}
	}

	_rate_control.setSaturationStatus(positive, negative);
}

void MulticopterRateControl::Run()
{
	if (!begin_cycle()) {
		return;
	}

	vehicle_angular_velocity_s angular_velocity;

	// begin_cycle() has succeeded by now, so this exit has to end the perf measurement just as the
	// normal end of the cycle does.
	if (!_vehicle_angular_velocity_sub.update(&angular_velocity)) {
		perf_end(_loop_perf);
		return;
	}

	// The step comes from the gyro sample times and is bounded to 0.125 ms and 20 ms, so a long
	// gap cannot produce a huge integral step.
	const float dt = cycle_dt(angular_velocity.timestamp_sample, 0.000125f, 0.02f);
	const Vector3f rates{angular_velocity.xyz};
	const Vector3f angular_accel{angular_velocity.xyz_derivative};

	_vehicle_control_mode_sub.update(&_vehicle_control_mode);

	vehicle_land_detected_s land_detected;

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
		_maybe_landed = land_detected.maybe_landed;
	}

	_vehicle_status_sub.update(&_vehicle_status);

	if (_vehicle_control_mode.flag_control_manual_enabled && !_vehicle_control_mode.flag_control_attitude_enabled) {
		// acro: rates straight from the sticks
		manual_control_setpoint_s manual;

		// Without a new stick sample the last rate and thrust setpoints stay in force.
		if (_manual_control_setpoint_sub.update(&manual)) {
			const Vector3f sticks(
				math::superexpo(manual.roll, _param_mc_acro_expo.get(), _param_mc_acro_supexpo.get()),
				math::superexpo(-manual.pitch, _param_mc_acro_expo.get(), _param_mc_acro_supexpo.get()),
				math::superexpo(manual.yaw, _param_mc_acro_expo_y.get(), _param_mc_acro_supexpoy.get()));
			_rates_setpoint = sticks.emult(_acro_rate_max);
			// Thrust points along negative body z, so throttle -1 gives 0, throttle 0 gives -0.5
			// and throttle 1 gives -1.
			_thrust_setpoint = Vector3f(0.f, 0.f, -(manual.throttle + 1.f) * .5f);

			vehicle_rates_setpoint_s setpoint{};
			setpoint.roll = _rates_setpoint(0);
			setpoint.pitch = _rates_setpoint(1);
			setpoint.yaw = _rates_setpoint(2);
			_thrust_setpoint.copyTo(setpoint.thrust_body);
			setpoint.timestamp = hrt_absolute_time();
			_vehicle_rates_setpoint_pub.publish(setpoint);
		}

	} else {
		vehicle_rates_setpoint_s setpoint;

		if (_vehicle_rates_setpoint_sub.update(&setpoint)) {
			const float received[3] {setpoint.roll, setpoint.pitch, setpoint.yaw};

			for (size_t i = 0; i < 3; i++) {
				// A non-finite rate is replaced by the rate measured now, which makes the error on
				// that axis zero. The value is taken when the message arrives and stays until the
				// next one.
				_rates_setpoint(i) = std::isfinite(received[i]) ? received[i] : rates(i);
			}

			const Vector3f thrust{setpoint.thrust_body};

			// a non-finite thrust never reaches the allocator: the last good one stays
			if (thrust.isAllFinite()) {
				_thrust_setpoint = thrust;
			}
		}
	}

	if (_vehicle_control_mode.flag_control_rates_enabled) {
		// The reset comes before the update below, so the status published while disarmed can
		// still hold the integral of this one step.
		if (!_vehicle_control_mode.flag_armed
		    || _vehicle_status.vehicle_type != vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
			_rate_control.resetIntegral();
		}

		// The flags have to be in place before update() advances the integrator.
		updateSaturation();

		Vector3f torque = _rate_control.update(rates, _rates_setpoint, angular_accel, dt, _maybe_landed || _landed);

		// Yaw torque alone is low-pass filtered; roll and pitch go out as computed.
		torque(2) = _output_lpf_yaw.update(torque(2), dt);

		rate_ctrl_status_s status{};
		_rate_control.getRateControlStatus(status);
		status.timestamp = hrt_absolute_time();
		_controller_status_pub.publish(status);

		vehicle_thrust_setpoint_s thrust_setpoint{};
		thrust_setpoint.timestamp_sample = angular_velocity.timestamp_sample;
		_thrust_setpoint.copyTo(thrust_setpoint.xyz);

		vehicle_torque_setpoint_s torque_setpoint{};
		torque_setpoint.timestamp_sample = angular_velocity.timestamp_sample;

		for (size_t i = 0; i < 3; i++) {
			torque_setpoint.xyz[i] = std::isfinite(torque(i)) ? torque(i) : 0.f;
		}

		if (_param_mc_bat_scale_en.get()) {
			battery_status_s battery;

			// The battery message is read only after update() succeeded. A disconnected battery or
			// a scale of zero leaves the last good scale in use.
			if (_battery_status_sub.update(&battery) && battery.connected && battery.scale > 0.f) {
				_battery_status_scale = battery.scale;
			}

			if (_battery_status_scale > 0.f) {
				for (size_t i = 0; i < 3; i++) {
					// The scale is applied to the outgoing message and not to _thrust_setpoint.
					// Stored there, it would compound from cycle to cycle: -0.5 at 1.2 would
					// become -0.6, then -0.72.
					thrust_setpoint.xyz[i] = math::constrain(thrust_setpoint.xyz[i] * _battery_status_scale, -1.f, 1.f);
					torque_setpoint.xyz[i] = math::constrain(torque_setpoint.xyz[i] * _battery_status_scale, -1.f, 1.f);
				}
			}
		}

		// the pair carries one time stamp
		thrust_setpoint.timestamp = hrt_absolute_time();
		torque_setpoint.timestamp = thrust_setpoint.timestamp;
		_vehicle_thrust_setpoint_pub.publish(thrust_setpoint);
		_vehicle_torque_setpoint_pub.publish(torque_setpoint);

		for (size_t i = 0; i < 3; i++) {
			_control_energy[i] += torque_setpoint.xyz[i] * torque_setpoint.xyz[i] * dt;
		}

		_energy_integration_time += dt;

		// Dividing by the time really accumulated gives the mean squared torque whatever the step
		// size: a constant torque of 0.2 yields 0.04.
		if (_energy_integration_time > 0.5f) {
			actuator_controls_status_s controls_status{};

			for (size_t i = 0; i < 3; i++) {
				controls_status.control_power[i] = _control_energy[i] / _energy_integration_time;
				_control_energy[i] = 0.f;
			}

			controls_status.timestamp = torque_setpoint.timestamp;
			_actuator_controls_status_pub.publish(controls_status);
			_energy_integration_time = 0.f;
		}
	}

	perf_end(_loop_perf);
}

extern "C" int mc_rate_control_main(int argc, char *argv[])
{
	return ModuleBase::main(MulticopterRateControl::desc, argc, argv);
}
