// Gravity fusion: the normalised specific force of the delayed IMU sample as the direction of gravity in body
// axes, fused against the direction predicted from the attitude to hold the tilt without other aiding.
#include "ekf.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Vector3f;

namespace
{
// Earth "down" direction of the specific force at rest: up.
const Vector3f kGravityEarth(0.f, 0.f, -1.f);
// the observation depends on the attitude error only
constexpr uint8_t kAttitudeIndex[3] {0, 1, 2};
} // namespace

// Predicted unit gravity in body axes and the Jacobian of one axis with respect to the earth-frame attitude error
// (q_true = Exp(dtheta) q): h = R^T Exp(-dtheta) g_e, so dh/ddtheta = R^T [g_e]x.
void Ekf::computeGravityInnovVarAndH(const int axis, const float R, float &innovation_variance, VectorState &H) const
{
	const Dcmf R_to_body = _R_to_earth.transpose();
	const Vector3f &g = kGravityEarth;
	// rows of [g]x
	const Vector3f skew_col0(0.f, g(2), -g(1));
	const Vector3f skew_col1(-g(2), 0.f, g(0));
	const Vector3f skew_col2(g(1), -g(0), 0.f);

	H.setZero();
	const Vector3f row(R_to_body(axis, 0), R_to_body(axis, 1), R_to_body(axis, 2));
	H(0) = row.dot(skew_col0);
	H(1) = row.dot(skew_col1);
	H(2) = row.dot(skew_col2);

	innovation_variance = R;

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			innovation_variance += H(i) * P(i, j) * H(j);
		}
	}
}

Vector3f Ekf::predictedGravityBody() const
{
	return _R_to_earth.transpose() * kGravityEarth;
}

void Ekf::controlGravityFusion(const imuSample &imu)
{
	const float R = matrix::fmax(_params.ekf2_grav_noise * _params.ekf2_grav_noise, 1e-4f);

	const Vector3f accel = imu.delta_vel / imu.delta_vel_dt - _state.accel_bias;
	const Vector3f measurement = accel.unit_or_zero();

	const float accel_lpf_norm_sq = _accel_lpf.getState().norm_squared();
	const bool accel_lpf_norm_good = accel_lpf_norm_sq > 77.89801f && accel_lpf_norm_sq < 116.36617f;

	_control_status.flags.gravity_vector = (_params.ekf2_imu_ctrl & static_cast<int32_t>(ImuCtrl::GravityVector))
					       && (accel_lpf_norm_good || _control_status.flags.vehicle_at_rest)
					       && _control_status.flags.tilt_align && !isHorizontalAidingActive();

	Vector3f innovation = predictedGravityBody() - measurement;
	Vector3f innovation_variance;
	VectorState H;

	// all three variances; H is left for axis 0
	for (int axis = 2; axis >= 0; axis--) {
		computeGravityInnovVarAndH(axis, R, innovation_variance(axis), H);
	}

	updateAidSourceStatus(_aid_src_gravity, imu.time_us, measurement, Vector3f(R, R, R), innovation,
			      innovation_variance, 0.25f);

	const bool clipping = imu.delta_vel_clipping[0] || imu.delta_vel_clipping[1] || imu.delta_vel_clipping[2];
	const bool fuse = !clipping && _control_status.flags.gravity_vector && !_aid_src_gravity.innovation_rejected;
	bool fused[3] {};

	// without a fusion the state stays as it is: the first pass's figures hold for every axis
	for (int axis = 0; fuse && axis < 3; axis++) {
		if (axis > 0) {
			// from the state as corrected by the preceding axes
			float var = 0.f;
			computeGravityInnovVarAndH(axis, R, var, H);
			_aid_src_gravity.innovation_variance[axis] = var;
			_aid_src_gravity.innovation[axis] = predictedGravityBody()(axis) - measurement(axis);
		}

		const float var = _aid_src_gravity.innovation_variance[axis];
		const VectorState PH = covarianceTimes(H, kAttitudeIndex, 3);
		VectorState K = PH / var;
		fused[axis] = measurementUpdate(K, H, PH, kAttitudeIndex, 3, R, _aid_src_gravity.innovation[axis]);
	}

	if (fused[0] && fused[1] && fused[2]) {
		_aid_src_gravity.fused = true;
		_aid_src_gravity.time_last_fuse = imu.time_us;

	} else {
		_aid_src_gravity.fused = false;
	}
}
