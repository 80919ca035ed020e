/*
 * Runs the state machine of the standard VTOL and shares the work between lift rotors, pusher and
 * control surfaces. update_vtol_state() picks the state from the fixed-wing request, the update
 * methods then shape attitude setpoint, pusher throttle and rotor weights for it, and
 * fill_actuator_outputs() turns these into torque and thrust. _pusher_throttle links the phases:
 * hover assist and transitions set it, and the start of forward flight still uses it. A rotor
 * weight of 1 means full hover control and 0 means none.
 */
#include "standard.h"

#include "vtol_att_control_main.h"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>
#include <float.h>

using matrix::Eulerf;
using matrix::Quatf;

Standard::Standard(VtolAttitudeControl *att_controller) :
	VtolType(att_controller)
{
}

void Standard::parameters_update()
{
	updateParams();
	// Capped by the transition's duration, so the rotors are back at full weight before the time
	// limit ends it. A ramp of 3 s with a duration of 2 s becomes 2 s.
	_back_trans_ramp = math::min(_param_vt_b_trans_ramp.get(), _param_vt_b_trans_dur.get());
}

void Standard::update_vtol_state()
{
	// Starts from the present weight, so states that set nothing below, such as a running
	// transition, keep what update_transition_state() last chose.
	float w = _mc_roll_weight;

	if (_vtol_vehicle_status->fixed_wing_system_failure) {
		_vtol_mode = vtol_mode::MC_MODE;
		_pusher_throttle = 0.f;

	} else if (_attc->is_fixed_wing_requested()) {
		switch (_vtol_mode) {
		case vtol_mode::MC_MODE:
		case vtol_mode::TRANSITION_TO_MC:
			// Also taken when a back transition is reversed, so the front transition counts its
			// time from the start again.
			resetTransitionStates();
			_vtol_mode = vtol_mode::TRANSITION_TO_FW;
			break;

		case vtol_mode::FW_MODE:
			w = 0.f;
			break;

		case vtol_mode::TRANSITION_TO_FW:
			if (isFrontTransitionCompleted()) {
				_vtol_mode = vtol_mode::FW_MODE;
				_trans_finished_ts = hrt_absolute_time();
			}

			break;
		}

	} else {
		switch (_vtol_mode) {
		case vtol_mode::MC_MODE:
			w = 1.f;
			break;

		case vtol_mode::FW_MODE:
			resetTransitionStates();
			_vtol_mode = vtol_mode::TRANSITION_TO_MC;
			break;

		case vtol_mode::TRANSITION_TO_FW:
			// An aborted front transition goes straight to hover, with the pusher off and full
			// rotor weight, and without a back transition.
			_vtol_mode = vtol_mode::MC_MODE;
			_pusher_throttle = 0.f;
			w = 1.f;
			break;

		case vtol_mode::TRANSITION_TO_MC:
			// Any one of the three ends the transition; the time limit guarantees an end even if
			// the speed never drops.
			if (can_transition_on_ground() || isBackTransitionSpeedLow()
			    || _time_since_trans_start > _param_vt_b_trans_dur.get()) {
				_vtol_mode = vtol_mode::MC_MODE;
			}

			break;
		}
	}

	set_all_weights(w);

	switch (_vtol_mode) {
	case vtol_mode::MC_MODE: _common_vtol_mode = mode::ROTARY_WING; break;

	case vtol_mode::TRANSITION_TO_FW: _common_vtol_mode = mode::TRANSITION_TO_FW; break;

	case vtol_mode::TRANSITION_TO_MC: _common_vtol_mode = mode::TRANSITION_TO_MC; break;

	case vtol_mode::FW_MODE: _common_vtol_mode = mode::FIXED_WING; break;
	}
}

void Standard::update_transition_state()
{
	VtolType::update_transition_state();

	// Without a setpoint to work on, attitude, throttle and weights stay as they are for this
	// cycle.
	if (!take_transition_setpoint()) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool climb_rate_control = _v_control_mode->flag_control_climb_rate_enabled;
	const Eulerf euler_sp(Quatf(_v_att_sp->q_d));
	float roll_b = euler_sp.phi();
	const float yaw_b = euler_sp.psi();
	float w = 1.f;

	if (_vtol_mode == vtol_mode::TRANSITION_TO_FW) {
		if (climb_rate_control) {
			roll_b = Eulerf(Quatf(_fw_virtual_att_sp->q_d)).phi();
		}

		const float f_trans_thr = _param_vt_f_trans_thr.get();

		if (_param_vt_psher_slew.get() <= FLT_EPSILON) {
			_pusher_throttle = f_trans_thr;

		} else if (_pusher_throttle <= f_trans_thr) {
			// Seconds since the last update, capped at 0.05, because the stored time may stem from
			// a much earlier transition. A slew rate of 0.5 then adds at most 0.025 per call.
			const float step = math::min(float(now - _last_time_pusher_transition_update) * 1e-6f, 0.05f);
			_last_time_pusher_transition_update = now;
			_pusher_throttle = math::min(_pusher_throttle + step * _param_vt_psher_slew.get(), f_trans_thr);
		}

		_airspeed_trans_blend_margin = getTransitionAirspeed() - getBlendAirspeed();
		const float airspeed = _attc->get_calibrated_airspeed();
		float b = 1.f;

		if (std::isfinite(airspeed)) {
			if (_airspeed_trans_blend_margin > 0.f && airspeed > 0.f && airspeed >= getBlendAirspeed()
			    && _time_since_trans_start > getMinimumFrontTransitionTime()) {
				// Falls from 1 at the blend airspeed to 0 at the transition airspeed. With 8 and
				// 12 m/s, an airspeed of 10 gives 0.5.
				b = 1.f - fabsf(airspeed - getBlendAirspeed()) / _airspeed_trans_blend_margin;
			}

		} else {
			// Without airspeed, time takes over: full weight for the first half of the minimum
			// time, then down to 0 at its end. With 4 s, the weight after 3 s is 0.5.
			b = math::constrain(2.f * (1.f - _time_since_trans_start / getMinimumFrontTransitionTime()), 0.f, 1.f);
		}

		_v_att_sp->thrust_body[0] = _pusher_throttle;
		// The pitch moves from level towards the configured offset as the rotors hand over.
		const Quatf q_sp(Eulerf(roll_b, math::radians(_param_fw_psp_off.get()) * (1.f - b), yaw_b));
		q_sp.copyTo(_v_att_sp->q_d);
		w = math::constrain(b, 0.f, 1.f);

	} else if (_vtol_mode == vtol_mode::TRANSITION_TO_MC) {
		// Grows from 0 to 1 along the ramp; a ramp of zero gives full weight at once and avoids
		// the division.
		const float b = _back_trans_ramp <= FLT_EPSILON ? 1.f
				: math::constrain(_time_since_trans_start / _back_trans_ramp, 0.f, 1.f);
		float roll = roll_b;
		float pitch = euler_sp.theta();

		if (climb_rate_control) {
			pitch = Eulerf(Quatf(_mc_virtual_att_sp->q_d)).theta();
			// Roll passes from the fixed-wing controller's value to the setpoint's own at the rate
			// at which the rotors regain weight.
			roll = b * roll_b + (1.f - b) * Eulerf(Quatf(_fw_virtual_att_sp->q_d)).phi();
		}

		const Quatf q_sp(Eulerf(roll, pitch, yaw_b));
		q_sp.copyTo(_v_att_sp->q_d);
		_pusher_throttle = 0.f;
		w = b;
	}

	set_all_weights(w);
}

void Standard::update_mc_state()
{
	VtolType::update_mc_state();
	_pusher_throttle = pusher_assist();
}

void Standard::update_fw_state()
{
	VtolType::update_fw_state();
}

void Standard::waiting_on_tecs()
{
	_v_att_sp->thrust_body[0] = _pusher_throttle;
}

void Standard::blendThrottleAfterFrontTransition(float scale)
{
	// At scale 0 this is the transition's throttle and at 1 the new setpoint: 0.25 with a setpoint
	// of 0.8 and a pusher at 0.4 gives 0.5.
	_v_att_sp->thrust_body[0] = scale * _v_att_sp->thrust_body[0] + (1.f - scale) * _pusher_throttle;
}

void Standard::fill_actuator_outputs()
{
	// Has to come first: the cases below write just some of the axes and leave the others as this
	// call set them.
	reset_actuator_outputs();
	vehicle_torque_setpoint_s &torque_0 = *_torque_setpoint_0;
	vehicle_torque_setpoint_s &torque_1 = *_torque_setpoint_1;
	vehicle_thrust_setpoint_s &thrust_0 = *_thrust_setpoint_0;
	const vehicle_torque_setpoint_s &mc_torque = *_vehicle_torque_setpoint_virtual_mc;
	const vehicle_torque_setpoint_s &fw_torque = *_vehicle_torque_setpoint_virtual_fw;

	switch (_vtol_mode) {
	case vtol_mode::MC_MODE:
		for (int i = 0; i < 3; ++i) { torque_0.xyz[i] = mc_torque.xyz[i]; }

		thrust_0.xyz[2] = _vehicle_thrust_setpoint_virtual_mc->xyz[2];
		thrust_0.xyz[0] = _pusher_throttle;

		// Hover passes on roll and pitch when the surfaces are not locked; yaw is not passed on in
		// this state.
		if (!_param_vt_elev_mc_lock.get()) {
			torque_1.xyz[0] = fw_torque.xyz[0];
			torque_1.xyz[1] = fw_torque.xyz[1];
		}

		break;

	case vtol_mode::TRANSITION_TO_FW:
	case vtol_mode::TRANSITION_TO_MC:
		// The weights fade the rotors alone; the surfaces get the full fixed-wing torque
		// throughout both transitions.
		torque_0.xyz[0] = mc_torque.xyz[0] * _mc_roll_weight;
		torque_0.xyz[1] = mc_torque.xyz[1] * _mc_pitch_weight;
		torque_0.xyz[2] = mc_torque.xyz[2] * _mc_yaw_weight;
		thrust_0.xyz[2] = _vehicle_thrust_setpoint_virtual_mc->xyz[2] * _mc_throttle_weight;
		thrust_0.xyz[0] = _pusher_throttle;

		for (int i = 0; i < 3; ++i) { torque_1.xyz[i] = fw_torque.xyz[i]; }

		break;

	case vtol_mode::FW_MODE:
		thrust_0.xyz[0] = _vehicle_thrust_setpoint_virtual_fw->xyz[0];

		for (int i = 0; i < 3; ++i) { torque_1.xyz[i] = fw_torque.xyz[i]; }

		break;
	}
}
