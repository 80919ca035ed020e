// Quaternion attitude law.

#include "AttitudeControl.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

using matrix::Quatf;
using matrix::Vector3f;

void AttitudeControl::setProportionalGain(const Vector3f &proportional_gain, const float yaw_weight)
{
	_proportional_gain = proportional_gain;
	_yaw_w = math::constrain(yaw_weight, 0.f, 1.f);

	// Guards the division. With a weight of 0.4 a yaw gain of 2.8 is stored as 7; near zero it
	// stays undivided, and update() then removes the yaw error anyway.
	if (_yaw_w > 1e-4f) {
		_proportional_gain(2) /= _yaw_w;
	}
}

Vector3f AttitudeControl::update(const Quatf &q) const
{
	const Quatf &qd = _attitude_setpoint_q;

	// tilt-only setpoint: the shortest rotation of the thrust axis
	const Vector3f e_z = q.dcm_z();
	const Vector3f e_z_d = qd.dcm_z();
	Quatf qd_red(e_z, e_z_d);

	if (std::fabs(qd_red(1)) > (1.f - 1e-5f) || std::fabs(qd_red(2)) > (1.f - 1e-5f)) {
		// thrust axes almost opposite: take the full setpoint
		qd_red = qd;

	} else {
		// The tilt rotation is in the world frame, so it goes on the left of the current attitude.
		qd_red = qd_red * q;
	}

	// yaw part of the error, scaled by the yaw weight
	Quatf q_mix = qd_red.inversed() * qd;
	q_mix = q_mix.canonical();
	// Rounding can push a component just past 1, where acos and asin return NaN.
	q_mix(0) = math::constrain(q_mix(0), -1.f, 1.f);
	q_mix(3) = math::constrain(q_mix(3), -1.f, 1.f);
	const Quatf qd_mixed = qd_red * Quatf(std::cos(_yaw_w * std::acos(q_mix(0))), 0.f, 0.f,
					      std::sin(_yaw_w * std::asin(q_mix(3))));

	// q and -q are the same attitude; the canonical form picks the shorter way round.
	const Quatf qe = (q.inversed() * qd_mixed).canonical();
	const Vector3f eq = 2.f * qe.imag();
	Vector3f rate_setpoint = eq.emult(_proportional_gain);

	// A yaw rate that is not finite means no feedforward.
	if (std::isfinite(_yawspeed_setpoint)) {
		// The turn is about the world vertical, seen from the body, so a tilted vehicle gets roll
		// and pitch rates too.
		rate_setpoint += q.inversed().dcm_z() * _yawspeed_setpoint;
	}

	for (int i = 0; i < 3; i++) {
		rate_setpoint(i) = math::constrain(rate_setpoint(i), -_rate_limit(i), _rate_limit(i));
	}

	return rate_setpoint;
}

void AttitudeControlMath::correctTiltSetpointForYawError(Quatf &q_sp_tilt, const Quatf &q_att, const Quatf &q_sp_yaw)
{
	const Vector3f z_unit(0.f, 0.f, 1.f);
	const Quatf q_tilt(z_unit, q_att.dcm_z());
	const Quatf q_heading = q_tilt.inversed() * q_att;
	const Quatf q = (q_sp_yaw.inversed() * q_heading) * q_sp_tilt;
	q_sp_tilt = Quatf(z_unit, q.dcm_z());
}
