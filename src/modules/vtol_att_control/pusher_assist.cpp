// Hover forward-thrust assist: the hover setpoint keeps at least the minimum pitch, and the forward
// actuator makes up for the forward tilt taken away.

#include "vtol_type.h"

#include "vtol_att_control_main.h"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cmath>
#include <float.h>

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

// v rotated by angle about the down axis.
Vector3f rotate_about_down(const Vector3f &v, float angle)
{
	// A positive angle turns the first axis towards the second: (1, 0, 0) turned by 90 degrees
	// becomes (0, 1, 0).
	const float c = cosf(angle);
	const float s = sinf(angle);
	return Vector3f(c * v(0) - s * v(1), s * v(0) + c * v(1), v(2));
}

} // namespace

// Returns the forward thrust and, when that assist applies, also rewrites the attitude setpoint in
// _v_att_sp. Each early return of 0 leaves the setpoint as it was.
float VtolType::pusher_assist()
{
	const float height = height_above_ground();
	const position_setpoint_s &current = _attc->get_pos_sp_triplet()->current;
	const bool land_setpoint = current.valid && current.type == position_setpoint_s::SETPOINT_TYPE_LAND;
	const bool landing_or_descending = _v_control_mode->flag_control_auto_enabled
					   && (land_setpoint || (_v_control_mode->flag_control_climb_rate_enabled
							   && !_v_control_mode->flag_control_altitude_enabled));
	// An unknown height counts as below the limit, so the height-dependent modes give no assist
	// without a height estimate.
	const bool below_alt1 = !std::isfinite(height) || height < _param_mpc_land_alt1.get();
	const bool below_alt2 = !std::isfinite(height) || height < _param_mpc_land_alt2.get();

	switch (static_cast<VtolForwardActuationMode>(_param_vt_fwd_thrust_en.get())) {
	case VtolForwardActuationMode::DISABLE:
		return 0.f;

	case VtolForwardActuationMode::ENABLE_WITHOUT_LAND:
		if (landing_or_descending) { return 0.f; }

		break;

	case VtolForwardActuationMode::ENABLE_ABOVE_MPC_LAND_ALT1:
		if (below_alt1) { return 0.f; }

		break;

	case VtolForwardActuationMode::ENABLE_ABOVE_MPC_LAND_ALT2:
		if (below_alt2) { return 0.f; }

		break;

	case VtolForwardActuationMode::ENABLE_ALL_MODES:
		break;

	case VtolForwardActuationMode::ENABLE_ABOVE_MPC_LAND_ALT1_WITHOUT_LAND:
		if (landing_or_descending || below_alt1) { return 0.f; }

		break;

	case VtolForwardActuationMode::ENABLE_ABOVE_MPC_LAND_ALT2_WITHOUT_LAND:
		if (landing_or_descending || below_alt2) { return 0.f; }

		break;
	}

	if (_param_vt_fwd_thrust_sc.get() < FLT_EPSILON || !_v_control_mode->flag_control_climb_rate_enabled
	    || _vtol_vehicle_status->fixed_wing_system_failure) {
		return 0.f;
	}

	const float yaw = Eulerf(Quatf(_v_att->q)).psi();
	const Quatf q_sp(_v_att_sp->q_d);
	const float yaw_sp = Eulerf(q_sp).psi();

	// the setpoint's body z axis in the current heading frame
	const Vector3f z_sp = Dcmf(q_sp).col(2);
	const Vector3f z_h = rotate_about_down(z_sp, -yaw).normalized();

	// The body z axis is (sin p, 0, cos p) at pitch p without roll, so nose down gives a negative
	// angle here.
	const float pitch_sp = atan2f(z_h(0), z_h(2));
	const float pitch_min = math::radians(land_setpoint ? _param_vt_lnd_pitch_min.get() : _param_vt_pitch_min.get());

	if (pitch_sp >= pitch_min) {
		return 0.f;
	}

	const float roll_sp = -asinf(math::constrain(z_h(1), -1.f, 1.f));
	// With a minimum of -5 degrees, a setpoint of -15 and a scale of 1 this is -0.087 + 0.259,
	// about 0.17.
	const float forward_thrust = math::constrain((sinf(pitch_min) - sinf(pitch_sp)) * _param_vt_fwd_thrust_sc.get(),
				     0.f, 0.9f);

	// The limited tilt is built in the vehicle's current heading, then turned into the setpoint's
	// heading. With a yaw error, part of the pitch becomes roll there, so both angles are
	// extracted again before the setpoint's yaw is put back.
	const Vector3f z_min = Dcmf(Eulerf(roll_sp, pitch_min, 0.f)).col(2);
	const Vector3f z_n = rotate_about_down(z_min, -matrix::wrap_pi(yaw_sp - yaw));

	const float roll_new = -asinf(math::constrain(z_n(1), -1.f, 1.f));
	const float pitch_new = atan2f(z_n(0), z_n(2));
	Quatf(Eulerf(roll_new, pitch_new, yaw_sp)).copyTo(_v_att_sp->q_d);
	return forward_thrust;
}
