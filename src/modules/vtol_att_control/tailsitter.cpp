/*
 * Flies a tailsitter, which pitches its whole body by about 90 degrees between hover and forward
 * flight. update_vtol_state() chooses the state, and the first transition update after a change
 * calls start_transition() to fix a start attitude and a rotation axis. Later updates turn the
 * setpoint about that axis with time. Attitudes stay in the hover body frame during transitions,
 * so forward thrust along the nose is negative z there, which explains the sign changes between
 * the thrust values. fill_actuator_outputs() feeds rotors and surfaces.
 */
#include "tailsitter.h"

#include "vtol_att_control_main.h"

#include <mathlib/mathlib.h>

#include <cmath>
#include <float.h>

using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
// About -60 degrees, measured in the hover frame, where upright is 0; the value below is about -15
// degrees.
constexpr float kPitchTransitionFront = -1.05f;   // rad, forward flight reached
constexpr float kPitchTransitionBack = -0.26f;    // rad, hover reached
constexpr hrt_abstime kThrustHold = 50000;        // us
constexpr float kHalfPi = 1.57079632679f;
const Vector3f kUp{0.f, 0.f, -1.f};
} // namespace

Tailsitter::Tailsitter(VtolAttitudeControl *att_controller) :
	VtolType(att_controller)
{
}

bool Tailsitter::isFrontTransitionCompletedBase() const
{
	const float airspeed = _attc->get_calibrated_airspeed();
	const float pitch = Eulerf(Quatf(_v_att->q)).theta();
	// A non-finite airspeed waives the speed condition, so pitch alone decides without a reading.
	return pitch <= kPitchTransitionFront && (!std::isfinite(airspeed) || airspeed >= _param_vt_arsp_trans.get());
}

void Tailsitter::update_vtol_state()
{
	const hrt_abstime now = hrt_absolute_time();

	if (_vtol_vehicle_status->fixed_wing_system_failure) {
		// The time is taken just on the change into hover; setting it in each cycle would extend
		// the thrust hold for as long as the failure lasts.
		if (_vtol_mode != vtol_mode::MC_MODE) {
			_transition_start_timestamp = now;   // starts the thrust hold
		}

		_vtol_mode = vtol_mode::MC_MODE;

	} else if (!_attc->is_fixed_wing_requested()) {
		switch (_vtol_mode) {
		case vtol_mode::TRANSITION_BACK:
			if (Eulerf(Quatf(_v_att->q)).theta() >= kPitchTransitionBack
			    || _time_since_trans_start > _param_vt_b_trans_dur.get()) {
				_vtol_mode = vtol_mode::MC_MODE;
			}

			break;

		case vtol_mode::FW_MODE:
			resetTransitionStates();
			_vtol_mode = vtol_mode::TRANSITION_BACK;
			break;

		case vtol_mode::TRANSITION_FRONT_P1:
			_vtol_mode = vtol_mode::MC_MODE;
			break;

		case vtol_mode::MC_MODE:
			break;
		}

	} else {
		switch (_vtol_mode) {
		case vtol_mode::MC_MODE:
			_vtol_mode = vtol_mode::TRANSITION_FRONT_P1;
			resetTransitionStates();
			break;

		case vtol_mode::TRANSITION_FRONT_P1:
			if (isFrontTransitionCompleted()) {
				_vtol_mode = vtol_mode::FW_MODE;
				_trans_finished_ts = now;
			}

			break;

		case vtol_mode::TRANSITION_BACK:
			// Returns to forward flight directly, and the finish time set here also starts the
			// short hold of hover thrust.
			_vtol_mode = vtol_mode::FW_MODE;
			_trans_finished_ts = now;
			break;

		case vtol_mode::FW_MODE:
			break;
		}
	}

	switch (_vtol_mode) {
	case vtol_mode::MC_MODE:
		_common_vtol_mode = mode::ROTARY_WING;
		// Cleared in both steady states, so that the next transition calculates its start attitude
		// and axis anew.
		_flag_was_in_trans_mode = false;
		break;

	case vtol_mode::FW_MODE:
		_common_vtol_mode = mode::FIXED_WING;
		_flag_was_in_trans_mode = false;
		break;

	case vtol_mode::TRANSITION_FRONT_P1: _common_vtol_mode = mode::TRANSITION_TO_FW; break;

	case vtol_mode::TRANSITION_BACK: _common_vtol_mode = mode::TRANSITION_TO_MC; break;
	}
}

void Tailsitter::start_transition()
{
	const hrt_abstime now = hrt_absolute_time();
	const Dcmf att(Quatf(_v_att->q));
	Quatf start;
	// turning about the body's pitch axis: nose down to forward flight, up to hover
	Vector3f pitch_axis = att.col(1);

	if (_vtol_mode == vtol_mode::TRANSITION_BACK) {
		// The nose points along negative body z. Its cross product with up is the axis that raises
		// it: a level nose facing north gives (0, 1, 0), a pitch up.
		const Vector3f nose = -Vector3f(att.col(2));
		_trans_rot_axis = nose.cross(kUp);
		const float heading = atan2f(nose(1), nose(0));
		// A fixed-wing setpoint older than one second is not used, and level pitch takes its
		// place.
		const bool fw_fresh = now < _fw_virtual_att_sp->timestamp + 1000000;
		const float pitch = fw_fresh ? Eulerf(Quatf(_fw_virtual_att_sp->q_d)).theta() : 0.f;
		// Wings level at the current heading; the second factor turns the forward-flight attitude
		// by -90 degrees of pitch into the hover frame.
		start = Quatf(Eulerf(0.f, pitch, heading)) * Quatf(Eulerf(0.f, -kHalfPi, 0.f));

	} else {
		const Eulerf mc_sp(Quatf(_mc_virtual_att_sp->q_d));
		start = Quatf(Eulerf(0.f, mc_sp.theta(), mc_sp.psi()));
		// The sign is opposite to the back transition: facing north gives (0, -1, 0), a pitch
		// down.
		_trans_rot_axis = -Vector3f(att.col(0)).cross(kUp);
		pitch_axis = -pitch_axis;
	}

	// along the vertical the cross product vanishes
	const float length = _trans_rot_axis.norm();
	// Dividing by a length near zero would give a meaningless axis, so the body's own pitch axis
	// stands in.
	_trans_rot_axis = length > 1e-3f ? _trans_rot_axis / length : pitch_axis.normalized();
	_q_trans_start = start;
	_q_trans_sp = start;
}

void Tailsitter::update_transition_state()
{
	VtolType::update_transition_state();
	const hrt_abstime now = hrt_absolute_time();

	// With a hover setpoint one second old or more, the attitude setpoint is left untouched, since
	// thrust is taken from it below.
	if (now >= _mc_virtual_att_sp->timestamp + 1000000) {
		return;
	}

	if (!_flag_was_in_trans_mode) {
		_flag_was_in_trans_mode = true;
		start_transition();
	}

	_q_trans_sp.normalize();
	const Quatf &q = _q_trans_sp;
	// The sum is the cosine of the angle between body z and the vertical; rounding can push it
	// just past 1, where acosf() gives NaN.
	const float tilt = acosf(math::constrain(q(0) * q(0) - q(1) * q(1) - q(2) * q(2) + q(3) * q(3), -1.f, 1.f));
	const float t = _time_since_trans_start;

	if (_vtol_mode == vtol_mode::TRANSITION_FRONT_P1) {
		// Stops turning once the tilt is 90 degrees less the pitch offset. The last setpoint is
		// then held.
		if (tilt < kHalfPi - math::radians(_param_fw_psp_off.get())) {
			const float rate = kHalfPi / math::max(_param_vt_f_trans_dur.get(), 0.1f);
			// Turned from the stored start by the whole elapsed angle, so errors do not add up
			// from call to call. With a duration of 3 s, one second gives 30 degrees.
			_q_trans_sp = Quatf(AxisAnglef(_trans_rot_axis, rate * t)) * _q_trans_start;
		}

	} else if (_vtol_mode == vtol_mode::TRANSITION_BACK) {
		// Ends the turn near upright, as the angle grows with time and would otherwise carry on
		// past it.
		if (tilt > 0.01f) {
			const float rate = kHalfPi / math::max(_param_vt_b_trans_dur.get(), 0.1f);
			_q_trans_sp = Quatf(AxisAnglef(_trans_rot_axis, rate * t)) * _q_trans_start;
		}
	}

	_v_att_sp->thrust_body[2] = _mc_virtual_att_sp->thrust_body[2];

	if (_vtol_mode == vtol_mode::TRANSITION_BACK) {
		// The blend from forward-flight thrust to hover thrust is complete after half a second.
		blendThrottleBeginningBackTransition(math::constrain(2.f * t, 0.f, 1.f));
	}

	_v_att_sp->timestamp = now;
	_q_trans_sp.copyTo(_v_att_sp->q_d);
}

void Tailsitter::blendThrottleBeginningBackTransition(float scale)
{
	// The forward value is subtracted because upward thrust is negative z: scale 0.5, a hover
	// thrust of -0.6 and a last forward thrust of 0.4 give -0.5.
	_v_att_sp->thrust_body[2] = scale * _v_att_sp->thrust_body[2] - (1.f - scale) * _last_thr_in_fw_mode;
}

void Tailsitter::update_fw_state()
{
	VtolType::update_fw_state();
}

void Tailsitter::waiting_on_tecs()
{
	// The hover thrust is negative along z and forward thrust positive along x, so -0.5 becomes
	// 0.5.
	_v_att_sp->thrust_body[0] = -_last_thr_in_mc;
}

void Tailsitter::blendThrottleAfterFrontTransition(float scale)
{
	_v_att_sp->thrust_body[0] = scale * _v_att_sp->thrust_body[0] - (1.f - scale) * _last_thr_in_mc;
}

void Tailsitter::fill_actuator_outputs()
{
	reset_actuator_outputs();
	const hrt_abstime now = hrt_absolute_time();
	vehicle_torque_setpoint_s &torque_0 = *_torque_setpoint_0;
	vehicle_thrust_setpoint_s &thrust_0 = *_thrust_setpoint_0;
	const vehicle_torque_setpoint_s &mc_torque = *_vehicle_torque_setpoint_virtual_mc;
	const vehicle_torque_setpoint_s &fw_torque = *_vehicle_torque_setpoint_virtual_fw;

	if (_vtol_mode == vtol_mode::FW_MODE) {
		thrust_0.xyz[2] = -_vehicle_thrust_setpoint_virtual_fw->xyz[0];
		// A bit mask whose order differs from the output axes: bit 1 enables x, bit 4 y and bit 2
		// z, each with its own scale.
		const int32_t axes = _param_vt_fw_difthr_en.get();

		if (axes & 1) { torque_0.xyz[0] = fw_torque.xyz[0] * _param_vt_fw_difthr_s_y.get(); }

		if (axes & 4) { torque_0.xyz[1] = fw_torque.xyz[1] * _param_vt_fw_difthr_s_p.get(); }

		if (axes & 2) { torque_0.xyz[2] = fw_torque.xyz[2] * _param_vt_fw_difthr_s_r.get(); }

		// the rotors keep the hover thrust for a moment after the front transition
		if (now < _trans_finished_ts + kThrustHold) {
			// Placed after the differential thrust so that it replaces those torques too, for the
			// first 50 ms.
			thrust_0.xyz[2] = _last_thr_in_mc;

			for (int i = 0; i < 3; ++i) { torque_0.xyz[i] = 0.f; }
		}

	} else {
		thrust_0.xyz[2] = _vehicle_thrust_setpoint_virtual_mc->xyz[2];

		// and the forward thrust, as upward thrust, for a moment after leaving forward flight
		if (_vtol_mode != vtol_mode::TRANSITION_FRONT_P1 && _transition_start_timestamp != 0
		    && now < _transition_start_timestamp + kThrustHold) {
			thrust_0.xyz[2] = -_last_thr_in_fw_mode;
		}

		for (int i = 0; i < 3; ++i) { torque_0.xyz[i] = mc_torque.xyz[i]; }
	}

	// The lock applies to hover alone; in transitions and forward flight the surfaces get the
	// fixed-wing torque regardless of it.
	if (!(_param_vt_elev_mc_lock.get() && _vtol_mode == vtol_mode::MC_MODE)) {
		for (int i = 0; i < 3; ++i) { _torque_setpoint_1->xyz[i] = fw_torque.xyz[i]; }
	}
}
