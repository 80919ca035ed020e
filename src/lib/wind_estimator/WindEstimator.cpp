/*
 * Estimates north wind, east wind and the ratio of measured to true airspeed with an extended
 * Kalman filter. update() grows the covariance with time, fuse_airspeed() and fuse_beta() each
 * turn a measurement into an innovation and a Jacobian, and fuse() gates and applies them before
 * run_sanity_checks() repairs or rejects the result. The first fusion call only initialises, and a
 * rejected filter starts again the same way at the next one. Times are in microseconds.
 */
#include "WindEstimator.hpp"

#include <float.h>
#include <math.h>

using matrix::Vector3f;

bool WindEstimator::initialise(uint64_t now, const Vector3f &velI, float hor_vel_variance, float heading,
			       float tas_meas, float tas_variance)
{
	if (isfinite(tas_meas) && isfinite(tas_variance)) {
		const float c = cosf(heading);
		const float s = sinf(heading);
		// Wind is ground velocity minus the air velocity along the nose: 20 m/s north over ground
		// with 20 m/s airspeed at heading 0 gives none.
		_state = Vector3f{velI(0) - tas_meas * c, velI(1) - tas_meas * s, _scale_init};
		const float beta_var = tas_meas * tas_meas * 0.06853893f;      // (15 deg)^2
		const float heading_var = tas_meas * tas_meas * 0.03046174f;   // (10 deg)^2
		// Airspeed error lies along the heading, sideslip and heading error across it; rotating
		// both into north and east gives these terms.
		_P(0, 0) = hor_vel_variance + tas_variance * c * c + (beta_var + heading_var) * s * s;
		_P(1, 1) = hor_vel_variance + tas_variance * s * s + (beta_var + heading_var) * c * c;
		_P(0, 1) = _P(1, 0) = (tas_variance - beta_var - heading_var) * c * s;

	} else {
		_state = Vector3f{0.f, 0.f, 1.f};
		_P.setZero();
		_P(0, 0) = _P(1, 1) = kInitialWindError * kInitialWindError;
	}

	_wind_estimator_reset = true;
	_time_initialised = now;
	return true;
}

void WindEstimator::set_scale_init(float scale)
{
	scale = scale < 0.1f ? 0.1f : (scale > 10.f ? 10.f : scale);
	_scale_init = 1.f / scale;
}

void WindEstimator::reset_scale_to_init()
{
	_state(2) = _scale_init;
	// The whole covariance is cleared, wind included, and grows again through update().
	_P.setZero();
}

void WindEstimator::update(uint64_t now)
{
	if (!_initialised) {
		return;
	}

	_wind_estimator_reset = false;

	if (_time_last_update == 0) {
		_time_last_update = now;
		return;
	}

	// The last time is not moved here, so the skipped interval counts in full at the next step of
	// a second or more.
	if (now < _time_last_update + 1000000) {
		return;
	}

	const float dt = float(now - _time_last_update) * 1e-6f;
	const bool fast_learning = fabsf(_scale_init - 1.f) < FLT_EPSILON && now < _time_initialised + kTASScaleFastLearnTime;
	const float multiplier = fast_learning ? kTASScalePSDMultiplier : 1.f;
	_P(0, 0) += _wind_psd * dt;
	_P(1, 1) += _wind_psd * dt;
	_P(2, 2) += multiplier * kTasScalePsd * dt;
	_time_last_update = now;
}

void WindEstimator::fuse(const Vector3f &H, float innovation, float innovation_variance, float gate, uint64_t now,
			 const Vector3f &velI, float hor_vel_variance, float heading, float tas_meas)
{
	// Dividing by so small a variance would blow up the gain, so the filter starts over.
	if (innovation_variance < FLT_EPSILON) {
		_initialised = initialise(now, velI, hor_vel_variance, heading, tas_meas, _tas_var);
		return;
	}

	// Comparing squares avoids a root. A NaN innovation passes this test, makes the state NaN and
	// is caught by the finite check in run_sanity_checks().
	if (innovation * innovation > gate * gate * innovation_variance) {
		return;
	}

	const Vector3f PHt = _P * H;
	const Vector3f K = PHt / innovation_variance;
	_state += K * innovation;

	// P = P - K H P
	matrix::SquareMatrix<float, 3> KHP;

	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			KHP(r, c) = K(r) * PHt(c);   // H P = (P H)^T for a symmetric P
		}
	}

	_P = _P - KHP;
	run_sanity_checks();
}

void WindEstimator::fuse_airspeed(uint64_t now, float tas_meas, const Vector3f &velI, float hor_vel_variance,
				  const matrix::Quatf &q_att)
{
	const float heading = matrix::Eulerf(q_att).psi();

	if (!_initialised) {
		_initialised = initialise(now, velI, hor_vel_variance, heading, tas_meas, _tas_var);
		return;
	}

	if (now < _time_last_airspeed_fuse + 100000 && _time_last_airspeed_fuse != 0) {
		return;
	}

	_time_last_airspeed_fuse = now;
	const Vector3f v{velI(0) - _state(0), velI(1) - _state(1), velI(2)};
	// The epsilon keeps V above zero, since H divides by it.
	const float V = sqrtf(v.norm_squared() + FLT_EPSILON);
	const float k = _state(2);
	// Derivatives of the predicted reading k * V by north wind, east wind and k.
	const Vector3f H{-v(0) * k / V, -v(1) * k / V, V};
	_tas_innov_var = H.dot(_P * H) + _tas_var;
	_tas_innov = tas_meas - V * k;
	fuse(H, _tas_innov, _tas_innov_var, kTasGate, now, velI, hor_vel_variance, heading, tas_meas);
}

void WindEstimator::fuse_beta(uint64_t now, const Vector3f &velI, float hor_vel_variance, const matrix::Quatf &q_att)
{
	if (!_initialised) {
		_initialised = initialise(now, velI, hor_vel_variance, matrix::Eulerf(q_att).psi(), NAN, NAN);
		return;
	}

	if (now < _time_last_beta_fuse + 100000 && _time_last_beta_fuse != 0) {
		return;
	}

	_time_last_beta_fuse = now;
	const matrix::Dcmf R(q_att);
	const Vector3f v{velI(0) - _state(0), velI(1) - _state(1), velI(2)};
	const float x = R(0, 0) * v(0) + R(1, 0) * v(1) + R(2, 0) * v(2);
	const float y = R(0, 1) * v(0) + R(1, 1) * v(1) + R(2, 1) * v(2);
	// The offset takes the sign of x, so the divisor moves away from zero.
	const float xs = x + (x < 0.f ? -FLT_EPSILON : FLT_EPSILON);
	const float beta = y / xs;
	const Vector3f H{-R(0, 1) / xs + y * R(0, 0) / (xs * xs), -R(1, 1) / xs + y * R(1, 0) / (xs * xs), 0.f};
	_beta_innov_var = H.dot(_P * H) + kBetaVar;
	// The expected sideslip is zero, hence zero minus beta.
	_beta_innov = -beta;
	fuse(H, _beta_innov, _beta_innov_var, kBetaGate, now, velI, hor_vel_variance, matrix::Eulerf(q_att).psi(), NAN);
}

void WindEstimator::run_sanity_checks()
{
	const float limits[3] {25.f, 25.f, 0.1f};

	for (int i = 0; i < 3; i++) {
		if (_P(i, i) < 0.f) {
			_initialised = false;
			return;
		}

		if (_P(i, i) > limits[i]) {
			_P(i, i) = limits[i];
		}
	}

	if (!_state.isAllFinite()) {
		_initialised = false;
		return;
	}

	// Rounding makes the two halves drift apart, and fuse() relies on a symmetric P.
	for (int r = 0; r < 3; r++) {
		for (int c = r + 1; c < 3; c++) {
			const float mean = 0.5f * (_P(r, c) + _P(c, r));
			_P(r, c) = _P(c, r) = mean;
		}
	}
}
