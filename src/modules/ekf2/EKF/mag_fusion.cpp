// Magnetometer measurement models and their fusion: the body field (earth field rotated into the body plus the
// body-fixed offset), one axis at a time, and the declination of the earth field states.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{

// Restricts a magnetometer gain: field states only, or everything but tilt and the level gyro biases.
void restrictMagGain(Ekf::VectorState &K, bool update_all_states, bool update_tilt)
{
	if (!update_all_states) {
		for (unsigned i = 0; i < State::size; i++) {
			if (i < State::mag_I.idx || i >= State::mag_B.idx + State::mag_B.dof) {
				K(i) = 0.f;
			}
		}

	} else if (!update_tilt) {
		K(State::quat_nominal.idx) = 0.f;
		K(State::quat_nominal.idx + 1) = 0.f;
		K(State::gyro_bias.idx) = 0.f;
		K(State::gyro_bias.idx + 1) = 0.f;
	}
}

} // namespace

Vector3f Ekf::predictedMagBody() const
{
	return _R_to_earth.transpose() * _state.mag_I + _state.mag_B;
}

void Ekf::computeMagInnovVarAndH(const unsigned axis, const float R, float &innovation_variance, VectorState &H) const
{
	// h = R' mag_I + mag_B; the earth-frame attitude error e turns it by R' [mag_I]x e
	const Vector3f column(_R_to_earth(0, axis), _R_to_earth(1, axis), _R_to_earth(2, axis));
	const Vector3f d_att = column.cross(_state.mag_I);

	H.setZero();

	for (unsigned i = 0; i < 3; i++) {
		H(State::quat_nominal.idx + i) = d_att(i);
		H(State::mag_I.idx + i) = column(i);
	}

	H(State::mag_B.idx + axis) = 1.f;

	const uint8_t index[7] {0, 1, 2, State::mag_I.idx, State::mag_I.idx + 1, State::mag_I.idx + 2,
				static_cast<uint8_t>(State::mag_B.idx + axis)};
	const VectorState PH = covarianceTimes(H, index, 7);
	innovation_variance = H.dot(PH) + R;
}

bool Ekf::fuseMag(const Vector3f &mag, const float R_MAG, VectorState &H, estimator_aid_source3d_s &aid_src,
		  const bool update_all_states, const bool update_tilt)
{
	const unsigned axes = _control_status.flags.synthetic_mag_z ? 2 : 3;

	for (unsigned axis = 0; axis < axes; axis++) {
		if (axis > 0) {
			// later axes see the state and covariance the earlier ones left
			computeMagInnovVarAndH(axis, R_MAG, aid_src.innovation_variance[axis], H);
			aid_src.innovation[axis] = predictedMagBody()(axis) - mag(axis);
		}

		if (aid_src.innovation_variance[axis] < R_MAG) {
			// badly conditioned covariance
			if (update_all_states) {
				resetQuatCov(_params.ekf2_head_noise);
			}

			resetMagEarthCov();
			resetMagBiasCov();
			return false;
		}

		uint8_t index[State::size];
		const unsigned n = nonZeroEntries(H, index);
		const VectorState PH = covarianceTimes(H, index, n);
		VectorState K = PH / aid_src.innovation_variance[axis];
		restrictMagGain(K, update_all_states, update_tilt);
		measurementUpdate(K, H, PH, index, n, R_MAG, aid_src.innovation[axis]);
	}

	_fault_status.flags.bad_mag_x = false;
	_fault_status.flags.bad_mag_y = false;
	_fault_status.flags.bad_mag_z = false;

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;

	if (update_all_states) {
		_time_last_heading_fuse = _time_delayed_us;
	}

	return true;
}

bool Ekf::fuseDeclination(const float decl_measurement_rad, const float R, const bool update_all_states,
			  const bool update_tilt)
{
	const float mag_n = _state.mag_I(0) + copysignf(kFloatEpsilon, _state.mag_I(0));
	const float mag_e = _state.mag_I(1);
	const float h_sq = mag_n * mag_n + mag_e * mag_e;

	VectorState H;
	H(State::mag_I.idx) = -mag_e / h_sq;
	H(State::mag_I.idx + 1) = mag_n / h_sq;

	const uint8_t index[2] {State::mag_I.idx, State::mag_I.idx + 1};
	const VectorState PH = covarianceTimes(H, index, 2);
	const float innovation_variance = H.dot(PH) + R;

	if (!(innovation_variance >= R)) {
		_fault_status.flags.bad_mag_decl = true;
		return false;
	}

	const float innovation = matrix::wrap_pi(atan2f(mag_e, mag_n) - decl_measurement_rad);

	VectorState K = PH / innovation_variance;
	restrictMagGain(K, update_all_states, update_tilt);
	measurementUpdate(K, H, PH, index, 2, R, innovation);

	_fault_status.flags.bad_mag_decl = false;
	return true;
}

float Ekf::calculate_synthetic_mag_z_measurement(const Vector3f &mag_meas, const Vector3f &mag_earth_predicted) const
{
	const float mag_z_abs = sqrtf(matrix::fmax(mag_earth_predicted.norm_squared() - mag_meas(0) * mag_meas(0)
					    - mag_meas(1) * mag_meas(1), 0.f));

	// the body Z component of the expected field gives the sign
	const Vector3f body_z_in_earth(_R_to_earth(0, 2), _R_to_earth(1, 2), _R_to_earth(2, 2));
	return (body_z_in_earth.dot(mag_earth_predicted) < 0.f) ? -mag_z_abs : mag_z_abs;
}
