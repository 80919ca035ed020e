/*
 * Drives a vehicle with tilting rotors through hover, a two-stage front transition, forward flight
 * and a back transition. In a controller cycle update_vtol_state first picks the stage, then one
 * of the other update methods moves _tilt_control and the attitude setpoint if a new setpoint
 * arrived, and fill_actuator_outputs turns the result into torque, thrust and tilt. Stage changes
 * test the _tilt_control left by the previous cycle, so a ramp that stopped short of its target
 * would keep the next stage from starting. The weights and _thrust_transition also persist between
 * cycles, and a branch that does not set one inherits it.
 */
#include "tiltrotor.h"

#include "vtol_att_control_main.h"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>
#include <float.h>

using matrix::Eulerf;
using matrix::Quatf;

Tiltrotor::Tiltrotor(VtolAttitudeControl *att_controller) :
	VtolType(att_controller)
{
}

bool Tiltrotor::isFrontTransitionCompletedBase() const
{
	// Speed or time alone is not enough: the rotors must also have reached VT_TILT_TRANS, the tilt
	// from which the second stage continues.
	return VtolType::isFrontTransitionCompletedBase() && _tilt_control >= _param_vt_tilt_trans.get();
}

void Tiltrotor::update_vtol_state()
{
	if (_vtol_vehicle_status->fixed_wing_system_failure) {
		_vtol_mode = vtol_mode::MC_MODE;

	} else if (_attc->is_fixed_wing_requested()) {
		switch (_vtol_mode) {
		case vtol_mode::MC_MODE:
			resetTransitionStates();
			_vtol_mode = vtol_mode::TRANSITION_FRONT_P1;
			break;

		case vtol_mode::TRANSITION_FRONT_P1:
			if (isFrontTransitionCompleted()) {
				_vtol_mode = vtol_mode::TRANSITION_FRONT_P2;
				_trans_finished_ts = hrt_absolute_time();
				// The second stage measures its tilt ramp from its own start, so the transition
				// states are reset a second time.
				resetTransitionStates();
			}

			break;

		case vtol_mode::TRANSITION_FRONT_P2:
			if (_tilt_control >= _param_vt_tilt_fw.get()) {
				_tilt_control = _param_vt_tilt_fw.get();
				_vtol_mode = vtol_mode::FW_MODE;
			}

			break;

		case vtol_mode::TRANSITION_BACK:
			// No new front transition is needed here; update_fw_state sets the full forward tilt
			// in one step.
			_vtol_mode = vtol_mode::FW_MODE;
			break;

		case vtol_mode::FW_MODE:
			break;
		}

	} else {
		switch (_vtol_mode) {
		case vtol_mode::TRANSITION_FRONT_P1:
		case vtol_mode::TRANSITION_FRONT_P2:
			// An aborted front transition skips the back stage, and update_mc_state returns the
			// tilt to hover in one step.
			_vtol_mode = vtol_mode::MC_MODE;
			break;

		case vtol_mode::FW_MODE:
			resetTransitionStates();
			_vtol_mode = vtol_mode::TRANSITION_BACK;
			break;

		case vtol_mode::TRANSITION_BACK:
			// Low speed or elapsed time counts only once the rotors are upright again: with
			// VT_TILT_MC at 0, the tilt has to be 0.01 or less.
			if (_tilt_control <= _param_vt_tilt_mc.get() + 0.01f
			    && (isBackTransitionSpeedLow() || _time_since_trans_start > _param_vt_b_trans_dur.get())) {
				_vtol_mode = vtol_mode::MC_MODE;
			}

			break;

		case vtol_mode::MC_MODE:
			break;
		}
	}

	switch (_vtol_mode) {
	case vtol_mode::MC_MODE: _common_vtol_mode = mode::ROTARY_WING; break;

	case vtol_mode::TRANSITION_FRONT_P1:
	case vtol_mode::TRANSITION_FRONT_P2: _common_vtol_mode = mode::TRANSITION_TO_FW; break;

	case vtol_mode::TRANSITION_BACK: _common_vtol_mode = mode::TRANSITION_TO_MC; break;

	case vtol_mode::FW_MODE: _common_vtol_mode = mode::FIXED_WING; break;
	}
}

float Tiltrotor::front_transition_roll_weight() const
{
	const float airspeed = _attc->get_calibrated_airspeed();

	if (std::isfinite(airspeed)) {
		const float blend = getBlendAirspeed();

		if (airspeed < blend) {
			return 1.f;
		}

		// Negative when the blend airspeed is the lower one. With blend 8 and transition 10, an
		// airspeed of 9 gives (9 - 8) / -2 + 1 = 0.5. Above 10 the result is below 0, and the
		// caller clamps it.
		const float span = blend - getTransitionAirspeed();
		// no span between the two airspeeds: a step at the blend airspeed
		return span < -FLT_EPSILON ? (airspeed - blend) / span + 1.f : 0.f;
	}

	const float t_min = getMinimumFrontTransitionTime();

	if (_time_since_trans_start <= t_min) {
		return 1.f;
	}

	// Same formula over time, used without a finite airspeed: a minimum of 2 s and an open-loop
	// time of 6 s give (4 - 2) / -4 + 1 = 0.5 at 4 s.
	const float span = t_min - getOpenLoopFrontTransitionTime();
	return span < -FLT_EPSILON ? (_time_since_trans_start - t_min) / span + 1.f : 0.f;
}

void Tiltrotor::update_transition_state()
{
	VtolType::update_transition_state();

	if (!take_transition_setpoint()) {
		return;
	}

	const bool climb_rate_control = _v_control_mode->flag_control_climb_rate_enabled;
	// Held as a positive number: rotor thrust is negative on body z, so the sign is flipped here
	// and again when it is written back below.
	_thrust_transition = climb_rate_control ? -_v_att_sp->thrust_body[2] : _v_att_sp->thrust_body[0];

	const Eulerf euler_sp(Quatf(_v_att_sp->q_d));
	float pitch_b = euler_sp.theta();
	const float yaw_b = euler_sp.psi();
	const float roll_b = climb_rate_control ? Eulerf(Quatf(_fw_virtual_att_sp->q_d)).phi() : euler_sp.phi();
	const float t = _time_since_trans_start;

	const float tilt_mc = _param_vt_tilt_mc.get();
	const float tilt_trans = _param_vt_tilt_trans.get();
	const float tilt_fw = _param_vt_tilt_fw.get();

	switch (_vtol_mode) {
	case vtol_mode::TRANSITION_FRONT_P1: {
			if (_tilt_control <= tilt_trans) {
				const float duration = math::max(_param_vt_f_trans_dur.get(), 0.1f);
				// The tilt never moves backwards: if the hover assist left 0.17, a ramp from 0 to
				// 0.4 in 5 s takes over after about 2.1 s. The ramp is not clamped; it stops in
				// the first cycle beyond VT_TILT_TRANS, which meets the tilt condition for
				// completion.
				_tilt_control = math::max(_tilt_control, tilt_mc + fabsf(tilt_trans - tilt_mc) * t / duration);
			}

			_mc_yaw_weight = 1.f;
			_mc_roll_weight = front_transition_roll_weight();
			_thrust_transition = math::max(_thrust_transition, 0.25f);
			break;
		}

	case vtol_mode::TRANSITION_FRONT_P2: {
			const float duration = math::max(_param_vt_trans_p2_dur.get(), 0.1f);
			// The upper bound is the very value update_vtol_state waits for. From 0.4 to 1 in 0.5
			// s, the tilt is 0.7 after 0.25 s.
			_tilt_control = math::constrain(tilt_trans + fabsf(tilt_fw - tilt_trans) * t / duration, tilt_trans, tilt_fw);
			_mc_roll_weight = 0.f;
			_mc_yaw_weight = 0.f;
			_thrust_transition = math::max(_thrust_transition, 0.25f);
			_v_att_sp->thrust_body[0] = _thrust_transition;
			break;
		}

	case vtol_mode::TRANSITION_BACK: {
			const float tilt_dur = _param_vt_bt_tilt_dur.get();

			if (t > 0.5f) {
				// The tilt holds for the first 0.5 s while the thrust fades. From 1 to 0 in 1 s,
				// it is 1 + 0.5 * (0 - 1) = 0.5 at t = 1 s.
				_tilt_control = tilt_fw + math::constrain((t - 0.5f) / math::max(tilt_dur, 0.1f), 0.f, 1.f) * (tilt_mc - tilt_fw);
			}

			_mc_yaw_weight = 1.f;

			if (climb_rate_control) {
				pitch_b = Eulerf(Quatf(_mc_virtual_att_sp->q_d)).theta();
			}

			if (t < 0.5f) {
				_mc_throttle_weight = 1.f;
				// Fades only the thrust in the attitude setpoint; the rotor output is the hover
				// controller's thrust times _mc_throttle_weight.
				blendThrottleDuringBacktransition(2.f * t, 0.f);

			} else if (t < tilt_dur + 0.5f) {
				_mc_throttle_weight = 0.f;
				_mc_roll_weight = 0.f;
				_mc_pitch_weight = 0.f;

			} else {
				_mc_roll_weight = 1.f;
				_mc_pitch_weight = 1.f;
				// The rotors return over 0.5 s: with a tilt time of 1 s, t = 1.75 s gives 2 * 0.25
				// = 0.5.
				_mc_throttle_weight = math::constrain(2.f * (t - tilt_dur - 0.5f), 0.f, 1.f);
			}

			break;
		}

	default:
		break;
	}

	_v_att_sp->thrust_body[2] = -_thrust_transition;
	Quatf(Eulerf(roll_b, pitch_b, yaw_b)).copyTo(_v_att_sp->q_d);
	_mc_roll_weight = math::constrain(_mc_roll_weight, 0.f, 1.f);
	_mc_yaw_weight = math::constrain(_mc_yaw_weight, 0.f, 1.f);
	_mc_throttle_weight = math::constrain(_mc_throttle_weight, 0.f, 1.f);
}

void Tiltrotor::blendThrottleDuringBacktransition(float scale, float target_throttle)
{
	_thrust_transition = scale * target_throttle + (1.f - scale) * _last_thr_in_fw_mode;
}

void Tiltrotor::update_mc_state()
{
	VtolType::update_mc_state();
	// Assigned rather than ramped, so a tilt left by an aborted transition is dropped here as
	// well.
	_tilt_control = _param_vt_tilt_mc.get() + pusher_assist();
}

void Tiltrotor::update_fw_state()
{
	VtolType::update_fw_state();
	// Copied after the base update so that its changes to thrust_body[0] are included.
	_v_att_sp->thrust_body[2] = -_v_att_sp->thrust_body[0];
	_tilt_control = _param_vt_tilt_fw.get();
}

void Tiltrotor::waiting_on_tecs()
{
	_v_att_sp->thrust_body[0] = _thrust_transition;
}

void Tiltrotor::blendThrottleAfterFrontTransition(float scale)
{
	// A scale of 0 keeps the last transition thrust and 1 takes the new one: 0.25 between 0.4 and
	// 0.6 gives 0.45.
	_v_att_sp->thrust_body[0] = scale * _v_att_sp->thrust_body[0] + (1.f - scale) * _thrust_transition;
}

void Tiltrotor::fill_actuator_outputs()
{
	reset_actuator_outputs();
	vehicle_torque_setpoint_s &torque_0 = *_torque_setpoint_0;
	vehicle_thrust_setpoint_s &thrust_0 = *_thrust_setpoint_0;
	const vehicle_torque_setpoint_s &mc_torque = *_vehicle_torque_setpoint_virtual_mc;
	const vehicle_torque_setpoint_s &fw_torque = *_vehicle_torque_setpoint_virtual_fw;

	torque_0.xyz[0] = mc_torque.xyz[0] * _mc_roll_weight;
	torque_0.xyz[1] = mc_torque.xyz[1] * _mc_pitch_weight;
	torque_0.xyz[2] = mc_torque.xyz[2] * _mc_yaw_weight;
	float collective_thrust;

	if (_vtol_mode == vtol_mode::FW_MODE) {
		collective_thrust = _vehicle_thrust_setpoint_virtual_fw->xyz[0];
		// Forward thrust is also reported on negative z, the axis used in hover; the tilt
		// published below tells where it points.
		thrust_0.xyz[2] = -collective_thrust;

		if (_param_vt_fw_difthr_en.get() & 1) {
			torque_0.xyz[2] = fw_torque.xyz[2] * _param_vt_fw_difthr_s_y.get();
		}

	} else {
		thrust_0.xyz[2] = _vehicle_thrust_setpoint_virtual_mc->xyz[2] * _mc_throttle_weight;
		collective_thrust = -thrust_0.xyz[2];
	}

	// In hover with the lock set, the second torque setpoint stays as reset_actuator_outputs left
	// it.
	if (!(_param_vt_elev_mc_lock.get() && _vtol_mode == vtol_mode::MC_MODE)) {
		for (int i = 0; i < 3; ++i) { _torque_setpoint_1->xyz[i] = fw_torque.xyz[i]; }
	}

	tiltrotor_extra_controls_s extra{};
	extra.timestamp = hrt_absolute_time();
	extra.collective_tilt_normalized_setpoint = _tilt_control;
	extra.collective_thrust_normalized_setpoint = collective_thrust;
	_tiltrotor_extra_controls_pub.publish(extra);
}
