// mc_att_control: the multicopter attitude loop on wq:nav_and_controllers.

#include "MulticopterAttitudeControl.hpp"

#include <kav_platform_common/log.h>
#include <controller_module.hpp>
#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>
#include <new>

using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

// The output topic is fixed here for the life of the object, while _vtol itself is later
// overwritten from vehicle_status. Parameters are loaded at once so that gains and limits are set
// before the first cycle.
MulticopterAttitudeControl::MulticopterAttitudeControl(bool vtol) :
	Controller(kav::wq_configurations::nav_and_controllers),
	_vehicle_attitude_setpoint_pub(vtol ? ORB_ID(mc_virtual_attitude_setpoint) : ORB_ID(vehicle_attitude_setpoint)),
	_vtol(vtol)
{
	updateParams();
	parameters_updated();
}

void MulticopterAttitudeControl::parameters_updated()
{
	_attitude_control.setProportionalGain(Vector3f(_param_mc_roll_p.get(), _param_mc_pitch_p.get(), _param_mc_yaw_p.get()),
					      _param_mc_yaw_weight.get());
	_attitude_control.setRateLimit(Vector3f(math::radians(_param_mc_rollrate_max.get()),
						math::radians(_param_mc_pitchrate_max.get()),
						math::radians(_param_mc_yawrate_max.get())));

	// The parameter counts only until a first estimate arrives; after that, changing it here must
	// not make the hover thrust jump.
	if (!std::isfinite(_hover_thrust_estimate)) {
		_hover_thrust_slew_rate.setForcedValue(_param_mpc_thr_hover.get());
	}

	_man_tilt_max = math::radians(_param_mpc_man_tilt_max.get());
}

// Maps the stick to thrust between the slewed minimum and MPC_THR_MAX, then caps it with the
// slewed maximum. Run() moves these limits at the end of a cycle, so a setpoint made in stabilized
// mode uses those of the cycle before.
float MulticopterAttitudeControl::throttle_curve(float throttle_stick)
{
	const float throttle_min = _manual_throttle_minimum.getState();
	const float thr_max = _param_mpc_thr_max.get();
	float thrust = 0.f;

	if (_param_mpc_thr_curve.get() == 1) {
		if (throttle_stick <= -1.f) {
			thrust = throttle_min;

		} else if (throttle_stick > 1.f) {
			thrust = thr_max;

		} else {
			// Linear: with limits 0.1 and 0.9, a centred stick gives 0.1 + 0.8 * 1 * 0.5 = 0.5.
			thrust = throttle_min + (thr_max - throttle_min) * (throttle_stick + 1.f) * .5f;
		}

	} else {
		const float hover = _param_mpc_thr_curve.get() == 2 ? _param_mpc_thr_hover.get() : _hover_thrust_slew_rate.getState();
		const float x[3] {-1.f, 0.f, 1.f};
		const float y[3] {throttle_min, hover, thr_max};
		// Two straight pieces that meet at hover thrust with the stick centred: with hover 0.4 and
		// maximum 1, a stick of 0.5 gives 0.7.
		thrust = math::interpolateNXY(throttle_stick, x, y);
	}

	// The maximum is 0 until the motors have spooled up, which holds the thrust at 0 whatever the
	// stick says.
	return math::min(thrust, _manual_throttle_maximum.getState());
}

void MulticopterAttitudeControl::generate_attitude_setpoint(const Quatf &q, float dt, bool reset_yaw_sp)
{
	vehicle_attitude_setpoint_s attitude_setpoint{};

	if (reset_yaw_sp) {
		_yaw_setpoint_stabilized = NAN;   // heading lock released at low throttle
	}

	const float yaw = Eulerf(q).psi();
	const float yaw_in = math::expo_deadzone(_manual_control_setpoint.yaw, .6f, _param_man_deadzone.get());
	_stick_yaw.generateYawSetpoint(attitude_setpoint.yaw_sp_move_rate, _yaw_setpoint_stabilized, yaw_in, yaw, dt,
				       _unaided_heading);

	// The time constant and dt are set again each time, as both can change between cycles.
	_man_roll_input_filter.setParameters(dt, _param_mc_man_tilt_tau.get());
	_man_pitch_input_filter.setParameters(dt, _param_mc_man_tilt_tau.get());
	const float roll_f = _man_roll_input_filter.update(_manual_control_setpoint.roll * _man_tilt_max);
	const float pitch_f = _man_pitch_input_filter.update(_manual_control_setpoint.pitch * _man_tilt_max);

	// tilt toward the stick direction, at most the maximum in total
	Vector2f v(roll_f, -pitch_f);
	// v is a rotation vector: its direction is the tilt axis and its length the angle. Positive
	// pitch stick tilts nose down, hence the minus sign.
	const float v_norm = v.norm();

	if (v_norm > _man_tilt_max) {
		// Scaling both parts keeps the direction: with a maximum of 35 degrees, full roll and full
		// pitch have a length of 49.5 and are cut to about 24.7 each.
		v *= _man_tilt_max / v_norm;
	}

	Quatf q_sp_rp = matrix::AxisAnglef(v(0), v(1), 0.f);
	// Without a heading lock the present yaw is used, so the setpoint asks for no turn.
	const float yaw_sp = std::isfinite(_yaw_setpoint_stabilized) ? _yaw_setpoint_stabilized : yaw;
	const Quatf q_sp_yaw(std::cos(yaw_sp / 2.f), 0.f, 0.f, std::sin(yaw_sp / 2.f));

	if (_vtol) {
		AttitudeControlMath::correctTiltSetpointForYawError(q_sp_rp, q, q_sp_yaw);
	}

	// Yaw on the left: the tilt is made in the frame already turned to the yaw setpoint.
	const Quatf q_sp = q_sp_yaw * q_sp_rp;
	q_sp.copyTo(attitude_setpoint.q_d);
	// Body z points down, so upward thrust is negative.
	attitude_setpoint.thrust_body[2] = -throttle_curve(_manual_control_setpoint.throttle);
	attitude_setpoint.timestamp = hrt_absolute_time();
	_vehicle_attitude_setpoint_pub.publish(attitude_setpoint);
}

// A setpoint that could not be flown is not taken: the last good one stays.
static bool attitude_setpoint_valid(const vehicle_attitude_setpoint_s &sp)
{
	const Quatf q(sp.q_d);
	const Vector3f thrust(sp.thrust_body);
	// The setpoint is normalized when taken, which a quaternion of near-zero length would not
	// survive. The yaw rate is not checked, since the attitude law accepts NaN there.
	return q.isAllFinite() && q.norm() > 1e-6f && thrust.isAllFinite();
}

// Takes in the new messages, picks up or makes an attitude setpoint, turns it into rates, then
// moves the thrust limits for the next cycle. The order matters: the setpoint is taken before an
// estimator reset is handled, and both come before the attitude law runs.
void MulticopterAttitudeControl::Run()
{
	if (!begin_cycle()) {
		return;
	}

	hover_thrust_estimate_s hte;

	if (_hover_thrust_estimate_sub.update(&hte)) {
		_hover_thrust_estimate = hte.valid ? math::constrain(hte.hover_thrust, .05f, .9f) : _param_mpc_thr_hover.get();
	}

	vehicle_attitude_s v_att;

	// Nothing below runs without a new attitude; a hover thrust read above is kept for the next
	// cycle.
	if (!_vehicle_attitude_sub.update(&v_att)) {
		perf_end(_loop_perf);
		return;
	}

	const float dt = cycle_dt(v_att.timestamp_sample, 0.0002f, 0.02f);
	const Quatf q(v_att.q);

	_manual_control_setpoint_sub.update(&_manual_control_setpoint);
	_vehicle_control_mode_sub.update(&_vehicle_control_mode);

	vehicle_status_s vehicle_status;

	if (_vehicle_status_sub.update(&vehicle_status)) {
		_vehicle_type_rotary_wing = vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		_vtol = vehicle_status.is_vtol;
		_vtol_tailsitter = vehicle_status.is_vtol_tailsitter;
		_vtol_in_transition_mode = vehicle_status.in_transition_mode;
		const hrt_abstime now = hrt_absolute_time();
		// Times are unsigned, so an arming time later than now would otherwise wrap to a huge age
		// and count as spooled up.
		const hrt_abstime armed_for = now > vehicle_status.armed_time ? now - vehicle_status.armed_time : 0;
		// Worked out only when a status message arrives, so the change shows with the first one
		// after the time has passed.
		_spooled_up = vehicle_status.arming_state == vehicle_status_s::ARMING_STATE_ARMED
			      && armed_for > hrt_abstime(_param_com_spoolup_time.get() * 1e6f);
	}

	vehicle_land_detected_s land_detected;

	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
	}

	vehicle_local_position_s local_position;

	if (_vehicle_local_position_sub.update(&local_position)) {
		_unaided_heading = local_position.unaided_heading;
	}

	const bool is_hovering = _vehicle_type_rotary_wing && !_vtol_in_transition_mode;
	const bool is_tailsitter_transition = _vtol_tailsitter && _vtol_in_transition_mode;
	const float yaw = Eulerf(q).psi();

	if (_vehicle_control_mode.flag_control_attitude_enabled && (is_hovering || is_tailsitter_transition)) {
		const bool stabilized = _vehicle_control_mode.flag_control_manual_enabled
					&& !_vehicle_control_mode.flag_control_altitude_enabled
					&& !_vehicle_control_mode.flag_control_velocity_enabled
					&& !_vehicle_control_mode.flag_control_position_enabled;

		if (stabilized) {
			// Below -0.9 is the lowest 5 % of the throttle travel. Airmode 2 keeps the heading
			// lock there.
			const bool reset_yaw_sp = _manual_control_setpoint.throttle < -.9f && _param_mc_airmode.get() != 2;
			generate_attitude_setpoint(q, dt, reset_yaw_sp);

		} else {
			_stick_yaw.reset(yaw, _unaided_heading);
		}

		vehicle_attitude_setpoint_s attitude_setpoint;

		// update() comes first, so a refused message is used up as well. Unless built for VTOL,
		// the setpoint just published from the sticks comes back through this same topic.
		if (_vehicle_attitude_setpoint_sub.update(&attitude_setpoint)
		    && attitude_setpoint.timestamp > _last_attitude_setpoint && attitude_setpoint_valid(attitude_setpoint)) {
			_attitude_control.setAttitudeSetpoint(Quatf(attitude_setpoint.q_d), attitude_setpoint.yaw_sp_move_rate);
			_thrust_setpoint_body = Vector3f(attitude_setpoint.thrust_body);
			_last_attitude_setpoint = attitude_setpoint.timestamp;
		}

		// A changed counter means the estimator jumped its attitude. Everything held against the
		// old attitude is moved by the same step, so the jump does not look like an error to
		// correct.
		if (_quat_reset_counter != v_att.quat_reset_counter) {
			const Quatf delta_q_reset(v_att.delta_q_reset);
			const float delta_psi = Eulerf(delta_q_reset).psi();

			if (std::isfinite(_yaw_setpoint_stabilized)) {
				_yaw_setpoint_stabilized = matrix::wrap_pi(_yaw_setpoint_stabilized + delta_psi);
			}

			_stick_yaw.ekfResetHandler(delta_psi);

			// A setpoint stamped later than this attitude is left as it is; only an older one is
			// shifted.
			if (v_att.timestamp > _last_attitude_setpoint) {
				_attitude_control.adaptAttitudeSetpoint(delta_q_reset);
			}

			_quat_reset_counter = v_att.quat_reset_counter;
		}

		Vector3f rates_sp = _attitude_control.update(q);

		autotune_attitude_control_status_s autotune{};

		if (_autotune_attitude_control_status_sub.copy(&autotune)) {
			const bool exciting = autotune.state == autotune_attitude_control_status_s::STATE_ROLL
					      || autotune.state == autotune_attitude_control_status_s::STATE_PITCH
					      || autotune.state == autotune_attitude_control_status_s::STATE_YAW
					      || autotune.state == autotune_attitude_control_status_s::STATE_TEST;

			// copy() also returns an old message, so one older than a second is ignored. The rates
			// are added after the attitude law has applied its limits and are not limited again.
			if (exciting && hrt_elapsed_time(&autotune.timestamp) < 1000000) {
				rates_sp += Vector3f(autotune.rate_sp);
			}
		}

		vehicle_rates_setpoint_s rates_setpoint{};
		rates_setpoint.roll = rates_sp(0);
		rates_setpoint.pitch = rates_sp(1);
		rates_setpoint.yaw = rates_sp(2);
		_thrust_setpoint_body.copyTo(rates_setpoint.thrust_body);
		rates_setpoint.timestamp = hrt_absolute_time();
		_vehicle_rates_setpoint_pub.publish(rates_setpoint);

	} else {
		// Not in control: no rates are published, and the stick yaw state follows the present
		// heading, ready for a return.
		_stick_yaw.reset(yaw, _unaided_heading);
	}

	// manual thrust limits
	_manual_throttle_minimum.update(_landed ? 0.f : _param_mpc_manthr_min.get(), dt);

	if (_spooled_up) {
		_manual_throttle_maximum.update(1.f, dt);

	} else {
		// Drops to zero at once, while the way back up is gradual.
		_manual_throttle_maximum.setForcedValue(0.f);
	}

	if (std::isfinite(_hover_thrust_estimate)) {
		_hover_thrust_slew_rate.update(_hover_thrust_estimate, dt);
	}

	perf_end(_loop_perf);
}

// C linkage keeps the name unmangled, so the command can be found by it.
extern "C" int mc_att_control_main(int argc, char *argv[])
{
	return ModuleBase::main(MulticopterAttitudeControl::desc, argc, argv);
}
