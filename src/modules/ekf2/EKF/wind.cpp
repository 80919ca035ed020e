// Wind states: the relative wind and its Jacobians shared by the air-data models, and the wind resets.
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

Vector3f Ekf::relativeWindNed() const
{
	return Vector3f(_state.vel(0) - _state.wind_vel(0), _state.vel(1) - _state.wind_vel(1), _state.vel(2));
}

void Ekf::setRelativeWindJacobian(const Vector3f &gradient_ned, const bool with_attitude, VectorState &H) const
{
	// an observation of the relative wind: d/dvel = g, d/dwind = -g (horizontal); through the body rotation the
	// earth-frame attitude error e turns the body-frame relative wind by R' [v_rel]x e, i.e. d/de = g x v_rel
	H.setZero();

	for (unsigned i = 0; i < 3; i++) {
		H(State::vel.idx + i) = gradient_ned(i);
	}

	H(State::wind_vel.idx) = -gradient_ned(0);
	H(State::wind_vel.idx + 1) = -gradient_ned(1);

	if (with_attitude) {
		const Vector3f d_att = gradient_ned.cross(relativeWindNed());

		for (unsigned i = 0; i < 3; i++) {
			H(State::quat_nominal.idx + i) = d_att(i);
		}
	}
}

float Ekf::innovationVariance(const VectorState &H, const float R) const
{
	const VectorState PH = covarianceTimes(H);
	return H.dot(PH) + R;
}

void Ekf::resetWindCov()
{
	const float var = _params.initial_wind_uncertainty * _params.initial_wind_uncertainty;
	const float variances[2] {var, var};
	resetStateCovariance(State::wind_vel, variances);
}

void Ekf::resetWindTo(const Vector2f &wind, const Vector2f &wind_var)
{
	_state.wind_vel = wind;
	const float var_max = _params.initial_wind_uncertainty * _params.initial_wind_uncertainty;

	for (unsigned i = 0; i < 2; i++) {
		if (std::isfinite(wind_var(i))) {
			const float variance = matrix::fmin(wind_var(i), var_max);
			resetStateCovariance(IdxDof{State::wind_vel.idx + i, 1}, &variance);
		}
	}
}

void Ekf::resetWindToExternalObservation(const float wind_speed, const float wind_direction,
		const float wind_speed_accuracy, const float wind_direction_accuracy)
{
	// only on the ground; a wind that is not a number changes nothing
	if (_control_status.flags.in_air || !std::isfinite(wind_speed) || !std::isfinite(wind_direction)) {
		return;
	}

	const float speed = matrix::fmax(wind_speed, 0.f);
	const float c = cosf(wind_direction);
	const float s = sinf(wind_direction);
	const float speed_var = wind_speed_accuracy * wind_speed_accuracy;
	const float dir_var = speed * speed * wind_direction_accuracy * wind_direction_accuracy;

	resetWindTo(Vector2f(speed * c, speed * s), Vector2f(speed_var * c * c + dir_var * s * s,
			speed_var * s * s + dir_var * c * c));
	_information_events.flags.reset_wind_to_ext_obs = true;
	_external_wind_init = true;
}
