#include "ekf.h"

using namespace estimator;
using matrix::AxisAnglef;
using matrix::Quatf;
using matrix::Vector3f;

void Ekf::clearInhibitedStateKalmanGains(VectorState &K) const
{
	if (!_control_status.flags.heading_observable) {
		K(2) = 0.f;
	}

	for (unsigned i = 0; i < 3; i++) {
		if (_gyro_bias_inhibit[i]) {
			K(State::gyro_bias.idx + i) = 0.f;
		}

		if (_accel_bias_inhibit[i]) {
			K(State::accel_bias.idx + i) = 0.f;
		}
	}

	if (!_control_status.flags.mag) {
		for (unsigned i = State::mag_I.idx; i < State::mag_B.idx + State::mag_B.dof; i++) {
			K(i) = 0.f;
		}
	}
}

bool Ekf::measurementUpdate(VectorState &K, const VectorState &H, const float R, const float innovation)
{
	clearInhibitedStateKalmanGains(K);

	// Joseph form in two passes: P' = P - K (P H)^T, then P = P' - P'H K^T + K R K^T
	VectorState PH = P * H;

	for (unsigned i = 0; i < State::size; i++) {
		for (unsigned j = 0; j < State::size; j++) {
			P(i, j) -= K(i) * PH(j);
		}
	}

	PH = P * H;

	for (unsigned i = 0; i < State::size; i++) {
		for (unsigned j = 0; j <= i; j++) {
			const float value = P(i, j) - PH(i) * K(j) + K(i) * R * K(j);
			P(i, j) = value;
			P(j, i) = value;
		}
	}

	constrainStateVariances();
	fuse(K, innovation);
	return true;
}

void Ekf::fuseDirectStateMeasurement(const float innov, const float innov_var, const float R, const int state_index,
				     const bool constrain_variances)
{
	const unsigned s = static_cast<unsigned>(state_index);

	VectorState K;

	for (unsigned i = 0; i < State::size; i++) {
		K(i) = P(i, s) / innov_var;
	}

	clearInhibitedStateKalmanGains(K);

	// P = P - K (row s of P)
	VectorState row;

	for (unsigned j = 0; j < State::size; j++) {
		row(j) = P(s, j);
	}

	for (unsigned i = 0; i < State::size; i++) {
		for (unsigned j = 0; j < State::size; j++) {
			P(i, j) -= K(i) * row(j);
		}
	}

	// Joseph correction with u = column s of the updated P
	VectorState u;

	for (unsigned i = 0; i < State::size; i++) {
		u(i) = P(i, s);
	}

	for (unsigned i = 0; i < State::size; i++) {
		for (unsigned j = 0; j <= i; j++) {
			const float value = P(i, j) - u(i) * K(j) + K(i) * R * K(j);
			P(i, j) = value;
			P(j, i) = value;
		}
	}

	if (constrain_variances) {
		constrainStateVariances();
	}

	fuse(K, innov);
}

void Ekf::fuse(const VectorState &K, const float innovation)
{
	// attitude: earth-frame error, applied on the left
	const Vector3f delta_ang(-K(0) * innovation, -K(1) * innovation, -K(2) * innovation);
	Quatf quat_new = Quatf(AxisAnglef(delta_ang)) * _state.quat_nominal;
	quat_new.normalize();
	_state.quat_nominal = quat_new;
	_R_to_earth = matrix::Dcmf(_state.quat_nominal);

	for (unsigned i = 0; i < 3; i++) {
		_state.vel(i) = matrix::constrain(_state.vel(i) - K(3 + i) * innovation, -1.e3f, 1.e3f);
	}

	_gpos += Vector3f(-K(6) * innovation, -K(7) * innovation, -K(8) * innovation);
	_state.pos = Vector3f(0.f, 0.f, -_gpos.altitude());

	for (unsigned i = 0; i < 3; i++) {
		_state.gyro_bias(i) = matrix::constrain(_state.gyro_bias(i) - K(9 + i) * innovation,
							-_params.ekf2_gyr_b_lim, _params.ekf2_gyr_b_lim);
		_state.accel_bias(i) = matrix::constrain(_state.accel_bias(i) - K(12 + i) * innovation,
				       -_params.ekf2_abl_lim, _params.ekf2_abl_lim);
	}

	if (_control_status.flags.mag) {
		for (unsigned i = 0; i < 3; i++) {
			_state.mag_I(i) = matrix::constrain(_state.mag_I(i) - K(15 + i) * innovation, -1.f, 1.f);
			_state.mag_B(i) = matrix::constrain(_state.mag_B(i) - K(18 + i) * innovation, -0.5f, 0.5f);
		}
	}

	if (_control_status.flags.wind) {
		for (unsigned i = 0; i < 2; i++) {
			_state.wind_vel(i) = matrix::constrain(_state.wind_vel(i) - K(21 + i) * innovation, -1.e2f, 1.e2f);
		}
	}

	_state.terrain = matrix::constrain(_state.terrain - K(23) * innovation, -1.e4f, 1.e4f);
}
