/*
 * Sets the velocity states to given values and keeps covariance, output predictor and reset
 * records in step with the jump. Each reset takes the change before overwriting the state, then
 * passes that same change to the predictor and the record.
 */
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;

void Ekf::recordVelNEReset(const Vector2f &delta)
{
	// An unchanged count means this is the first reset since the previous counts were stored.
	// Later ones add up: changes of 1 and 0.5 m/s are reported as 1.5 with the count raised by
	// two.
	if (_state_reset_status.reset_count.velNE == _state_reset_count_prev.velNE) {
		_state_reset_status.velNE_change = delta;

	} else {
		_state_reset_status.velNE_change += delta;
	}

	_state_reset_status.reset_count.velNE++;
}

void Ekf::recordVelDReset(const float delta)
{
	if (_state_reset_status.reset_count.velD == _state_reset_count_prev.velD) {
		_state_reset_status.velD_change = delta;

	} else {
		_state_reset_status.velD_change += delta;
	}

	_state_reset_status.reset_count.velD++;
}

void Ekf::resetHorizontalVelocityTo(const Vector2f &new_horz_vel, const Vector2f &new_horz_vel_var)
{
	const Vector2f delta_horz_vel = new_horz_vel - Vector2f(_state.vel(0), _state.vel(1));
	_state.vel(0) = new_horz_vel(0);
	_state.vel(1) = new_horz_vel(1);

	float variances[2];

	for (unsigned i = 0; i < 2; i++) {
		// A non-finite variance keeps the current one, and a given one is at least 1e-4, a
		// deviation of 0.01 m/s.
		variances[i] = std::isfinite(new_horz_vel_var(i)) ? matrix::fmax(new_horz_vel_var(i), 1e-4f) : P(3 + i, 3 + i);
	}

	resetStateCovariance(IdxDof{State::vel.idx, 2}, variances);

	// the horizontal position is decorrelated from everything
	zeroRowsAndColumns(State::pos.idx, 2, true);

	_output_predictor.resetHorizontalVelocityTo(delta_horz_vel);
	recordVelNEReset(delta_horz_vel);
	_time_last_hor_vel_fuse = _time_delayed_us;
}

void Ekf::resetVerticalVelocityTo(const float new_vert_vel, const float new_vert_vel_var)
{
	const float delta_vert_vel = new_vert_vel - _state.vel(2);
	_state.vel(2) = new_vert_vel;

	// Without a finite variance the velocity covariance is left as it is.
	if (std::isfinite(new_vert_vel_var)) {
		const float variance = matrix::fmax(new_vert_vel_var, 1e-4f);
		resetStateCovariance(IdxDof{State::vel.idx + 2, 1}, &variance);
	}

	zeroRowsAndColumns(State::pos.idx + 2, 1, true);

	_output_predictor.resetVerticalVelocityTo(delta_vert_vel);
	recordVelDReset(delta_vert_vel);
	_time_last_ver_vel_fuse = _time_delayed_us;
}

// Rotates the velocity with the yaw change and keeps the speed: (10, 0) turned by 90 degrees
// becomes (0, 10).
void Ekf::resetHorizontalVelocityToMatchYaw(const float delta_yaw)
{
	const float c = cosf(delta_yaw);
	const float s = sinf(delta_yaw);
	const Vector2f vel_rotated(_state.vel(0) * c - _state.vel(1) * s, _state.vel(0) * s + _state.vel(1) * c);
	// The rotation mixes the axes, so both get the larger variance.
	const float variance = matrix::fmax(P(3, 3), P(4, 4));
	resetHorizontalVelocityTo(vel_rotated, Vector2f(variance, variance));
}
