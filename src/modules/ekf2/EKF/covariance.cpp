/*
 * Sets up, resets and bounds the 24 by 24 error covariance P. Group resets clear the rows and
 * columns before writing the variances, so no correlation with the other states survives. At the
 * end of a prediction, constrainStateVariances raises variances that are too small and shrinks
 * those that are too large by fusing a zero innovation. Such a fusion touches the whole matrix, so
 * the order of the groups matters. Two getters give the attitude variances in the earth and body
 * frames.
 */
#include "ekf.h"
#include "float4.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{
float sq(float x) { return x * x; }

constexpr float kGyroBiasVarianceMin = 1e-9f;
constexpr float kAccelBiasVarianceMin = 1e-9f;
constexpr float kMagVarianceMin = 1e-6f;
} // namespace

// A diagonal element lies in both the row and the column being cleared, so it is read first and
// written back on request. With keep_diagonal only the correlations go.
void Ekf::zeroRowsAndColumns(const unsigned first, const unsigned count, const bool keep_diagonal)
{
	for (unsigned i = first; i < first + count; i++) {
		const float diagonal = P(i, i);

		for (unsigned j = 0; j < State::size; j++) {
			P(i, j) = 0.f;
			P(j, i) = 0.f;
		}

		if (keep_diagonal) {
			P(i, i) = diagonal;
		}
	}
}

void Ekf::resetStateCovariance(const IdxDof &state, const float *variances)
{
	zeroRowsAndColumns(state.idx, state.dof);

	for (unsigned i = 0; i < state.dof; i++) {
		P(state.idx + i, state.idx + i) = variances[i];
	}
}

void Ekf::initialiseCovariance()
{
	P.setZero();

	resetQuatCov(0.f);

	const float vel_var = sq(matrix::fmax(_params.ekf2_gps_v_noise, 0.01f));
	P(3, 3) = vel_var;
	P(4, 4) = vel_var;
	// A factor of 1.5 in standard deviation is 2.25 in variance: a noise of 0.3 gives 0.09 on the
	// horizontal axes and 0.2025 here.
	P(5, 5) = sq(1.5f) * vel_var;

	const float pos_var = sq(matrix::fmax(_params.ekf2_gps_p_noise, 0.01f));
	P(6, 6) = pos_var;
	P(7, 7) = pos_var;

	if (_control_status.flags.rng_hgt) {
		P(8, 8) = sq(matrix::fmax(_params.ekf2_rng_noise, 0.01f));

	} else if (_control_status.flags.gps_hgt) {
		P(8, 8) = sq(matrix::fmax(1.5f * _params.ekf2_gps_p_noise, 0.01f));

	} else {
		P(8, 8) = sq(matrix::fmax(_params.ekf2_baro_noise, 0.01f));
	}

	for (unsigned i = 0; i < 3; i++) {
		P(9 + i, 9 + i) = sq(_params.ekf2_gbias_init);
		P(12 + i, 12 + i) = sq(_params.ekf2_abias_init);
	}

	resetMagEarthCov();
	resetMagBiasCov();

	P(21, 21) = sq(_params.initial_wind_uncertainty);
	P(22, 22) = sq(_params.initial_wind_uncertainty);
	P(23, 23) = sq(_params.ekf2_min_rng);
}

void Ekf::resetQuatCov(const float yaw_noise)
{
	// A setting at or below 0.01, or one that is not a number, falls back to 1e-4, the square of
	// 0.01.
	const float tilt_var = (_params.ekf2_angerr_init > 0.01f) ? sq(_params.ekf2_angerr_init) : 1e-4f;
	const float yaw_var = std::isfinite(yaw_noise) ? sq(yaw_noise) : 1e-4f;
	resetQuatCov(Vector3f(tilt_var, tilt_var, yaw_var));
}

void Ekf::resetQuatCov(const Vector3f &rot_var_ned)
{
	const float variances[3] {rot_var_ned(0), rot_var_ned(1), rot_var_ned(2)};
	resetStateCovariance(State::quat_nominal, variances);
}

void Ekf::resetMagEarthCov()
{
	const float var = sq(_params.ekf2_mag_noise);
	const float variances[3] {var, var, var};
	resetStateCovariance(State::mag_I, variances);
}

void Ekf::resetMagBiasCov()
{
	const float var = sq(_params.ekf2_mag_noise);
	const float variances[3] {var, var, var};
	resetStateCovariance(State::mag_B, variances);
}

void Ekf::resetGyroBias()
{
	_state.gyro_bias.setZero();
	const float var = sq(_params.ekf2_gbias_init);
	const float variances[3] {var, var, var};
	resetStateCovariance(State::gyro_bias, variances);
}

void Ekf::resetAccelBias()
{
	_state.accel_bias.setZero();
	const float var = sq(_params.ekf2_abias_init);
	const float variances[3] {var, var, var};
	resetStateCovariance(State::accel_bias, variances);
}

void Ekf::decoupleYawCovariance()
{
	// Read before the row and column are cleared, which also wipes P(2, 2). The cap stops the yaw
	// variance from growing without limit while nothing observes the heading.
	const float yaw_var = matrix::fmin(P(2, 2), sq(_params.ekf2_head_noise));
	zeroRowsAndColumns(2, 1);
	P(2, 2) = yaw_var;
}

// Small variances are lifted on the diagonal alone. Large ones come down to 10/11 of their value
// per call, so several calls may be needed: with max 1, a variance of 1.21 goes to 1.1 and then to
// about 1. Returns true if a fusion ran, since limits derived from P before it are then out of
// date.
inline bool Ekf::constrainStateVar(const IdxDof &state, const float min, const float max)
{
	bool fused = false;

	for (unsigned i = state.idx; i < state.idx + state.dof; i++) {
		if (P(i, i) < min) {
			P(i, i) = min;

		} else if (P(i, i) > max) {
			// a zero-innovation fusion lowers the variance by about a tenth and keeps the correlations consistent
			const float variance = P(i, i);
			fuseDirectStateMeasurement(0.f, 11.f * variance, 10.f * variance, static_cast<int>(i), false);
			fused = true;
		}
	}

	return fused;
}

bool Ekf::constrainStateVarLimitRatio(const IdxDof &state, const float min, const float max, const float max_ratio)
{
	float state_var_max = 0.f;

	for (unsigned i = state.idx; i < state.idx + state.dof; i++) {
		if (P(i, i) > state_var_max) {
			state_var_max = P(i, i);
		}
	}

	// The upper limit is the group's own largest variance unless that exceeds max, so within range
	// only the floor acts: with a min of 1e-9, a largest value of 0.01 and a ratio of 1e6 lift the
	// others to at least 1e-8.
	const float limited_max = matrix::constrain(state_var_max, min, max);
	const float limited_min = matrix::constrain(limited_max / max_ratio, min, max);
	return constrainStateVar(state, limited_min, limited_max);
}

// constrainStateVarLimitRatio for the gyro bias, accelerometer bias and both field groups at once (a lane each):
// their limits from the variances as they are, each group then constrained in the same order. A fusion changes all
// of P: the groups after it are worked out anew.
void Ekf::constrainBiasAndFieldVariances()
{
	static_assert(State::gyro_bias.idx == 9 && State::accel_bias.idx == 12 && State::mag_I.idx == 15
		      && State::mag_B.idx == 18 && State::gyro_bias.dof == 3 && State::accel_bias.dof == 3
		      && State::mag_I.dof == 3 && State::mag_B.dof == 3, "four groups of three from state 9");
	const Float4 low{kGyroBiasVarianceMin, kAccelBiasVarianceMin, kMagVarianceMin, kMagVarianceMin};
	const Float4 high = splat4(1.f);
	Float4 state_var_max = splat4(0.f);

	for (unsigned e = 0; e < 3; e++) {
		const Float4 v{P(9 + e, 9 + e), P(12 + e, 12 + e), P(15 + e, 15 + e), P(18 + e, 18 + e)};
		state_var_max = select4(v > state_var_max, v, state_var_max);
	}

	const Float4 limited_max = constrain4(state_var_max, low, high);
	const Float4 limited_min = constrain4(limited_max / splat4(1.e6f), low, high);

	// a fusion changes all of P: the groups after it are worked out anew
	bool fused = false;

	auto constrainGroup = [&](const IdxDof &group, const unsigned lane) {
		// Once set, fused stays true, so each later group takes its limits from the current P
		// instead of the precomputed lanes.
		if (fused) {
			constrainStateVarLimitRatio(group, low[lane], high[lane]);

		} else {
			fused = constrainStateVar(group, limited_min[lane], limited_max[lane]);
		}
	};

	constrainGroup(State::gyro_bias, 0);
	constrainGroup(State::accel_bias, 1);

	if (_control_status.flags.mag) {
		constrainGroup(State::mag_I, 2);
		constrainGroup(State::mag_B, 3);
	}
}

void Ekf::constrainStateVariances()
{
	constrainStateVar(State::quat_nominal, 1e-9f, 1.f);

	if (!_control_status.flags.heading_observable) {
		decoupleYawCovariance();
	}

	constrainStateVar(State::vel, 1e-6f, 1e6f);
	constrainStateVar(State::pos, 1e-6f, 1e6f);
	constrainBiasAndFieldVariances();

	if (_control_status.flags.wind) {
		constrainStateVarLimitRatio(State::wind_vel, 1e-6f, 1e6f);
	}

	// With a floor of 0 the terrain variance may be zero; a negative one is lifted to 0.
	constrainStateVarLimitRatio(State::terrain, 0.f, 1e4f);
}

Vector3f Ekf::getRotVarNed() const
{
	return Vector3f(P(0, 0), P(1, 1), P(2, 2));
}

Vector3f Ekf::getRotVarBody() const
{
	matrix::SquareMatrix<float, 3> P_att;

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			P_att(i, j) = P(i, j);
		}
	}

	// Needs the full 3 by 3 block, as the rotation mixes in the correlations. With a pure yaw of
	// 90 degrees the body x variance is the earth-frame P(1, 1).
	const matrix::SquareMatrix<float, 3> P_body = _R_to_earth.transpose() * P_att * _R_to_earth;
	return Vector3f(P_body(0, 0), P_body(1, 1), P_body(2, 2));
}
