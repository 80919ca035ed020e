// Rotor and bluff-body drag: the specific force along body X and Y explained by the relative wind.
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

void Ekf::controlDragFusion(const imuSample &imu_delayed)
{
	filter_control_status_u &cs = _control_status;

	// Wind estimation starts here once airborne without fake position. The fusion test in
	// fuseDrag() needs this flag, so it is set before a sample is fetched.
	if (!cs.flags.wind && !cs.flags.fake_pos && cs.flags.in_air) {
		cs.flags.wind = true;

		if (!_external_wind_init) {
			resetWindCov();
		}
	}

	dragSample drag_sample;

	if (_drag_buffer->pop_first_older_than(imu_delayed.time_us, &drag_sample)) {
		fuseDrag(drag_sample);
	}
}

void Ekf::computeDragPredAndH(const unsigned axis, const float bcoef_inv, const float mcoef, const float rho,
			      float &drag_pred, VectorState &H) const
{
	// a = -(0.5 rho |v| / B + m) v in the body, v the body-frame relative wind
	const Vector3f v_body = _R_to_earth.transpose() * relativeWindNed();
	// The epsilon keeps the root above zero, so the division by airspeed below also works in still
	// air.
	const float airspeed = sqrtf(v_body.norm_squared() + kFloatEpsilon);
	const float k_bluff = 0.5f * bcoef_inv * rho;
	drag_pred = -(k_bluff * airspeed + mcoef) * v_body(axis);

	// Product rule on |v| times v(axis). With k_bluff 0.01, mcoef 0 and v (3, 4, 0), axis 0 gives
	// a prediction of -0.15 and a final gradient of (-0.068, -0.024, 0).
	Vector3f gradient_body = v_body * (-k_bluff * v_body(axis) / airspeed);
	gradient_body(axis) -= k_bluff * airspeed + mcoef;
	setRelativeWindJacobian(_R_to_earth * gradient_body, true, H);
}

void Ekf::fuseDrag(const dragSample &drag_sample)
{
	const float R_ACC = matrix::fmax(_params.ekf2_drag_noise, 0.5f);
	const float rho = matrix::fmax(_air_density, 0.1f);
	const float mcoef_corrected = matrix::fmax(_params.ekf2_mcoef * sqrtf(rho * 0.8163265f), 0.f);
	// A coefficient of 1 or less turns the bluff-body term off for that axis, which also keeps the
	// division below away from zero.
	const bool using_bcoef[2] {_params.ekf2_bcoef_x > 1.f, _params.ekf2_bcoef_y > 1.f};
	const bool using_mcoef = _params.ekf2_mcoef > 0.001f;

	if (!using_bcoef[0] && !using_bcoef[1] && !using_mcoef) {
		return;
	}

	float bcoef_inv[2] {using_bcoef[0] ? 1.f / _params.ekf2_bcoef_x : 0.f,
			    using_bcoef[1] ? 1.f / _params.ekf2_bcoef_y : 0.f};

	if (using_bcoef[0] && using_bcoef[1]) {
		// one coefficient for both axes, blended elliptically by the direction of the body wind
		const Vector3f v_body = _R_to_earth.transpose() * relativeWindNed();
		const Vector2f v_xy(v_body(0), v_body(1));
		const float v_xy_norm = v_xy.norm();

		if (v_xy_norm > kFloatEpsilon) {
			// Inverse coefficients 0.02 and 0.04 with a wind of (3, 4) blend to |(0.06, 0.16)| /
			// 5, about 0.034.
			const float blended = Vector2f(bcoef_inv[0] * v_xy(0), bcoef_inv[1] * v_xy(1)).norm() / v_xy_norm;
			bcoef_inv[0] = blended;
			bcoef_inv[1] = blended;
		}
	}

	const filter_control_status_u &cs = _control_status;
	Vector2f observation;
	Vector2f innovation;
	Vector2f innovation_variance;
	bool any_fused = false;

	for (unsigned axis = 0; axis < 2; axis++) {
		observation(axis) = drag_sample.accelXY(axis) - _state.accel_bias(axis);

		float drag_pred = 0.f;
		VectorState H;
		computeDragPredAndH(axis, bcoef_inv[axis], mcoef_corrected, rho, drag_pred, H);
		innovation(axis) = drag_pred - observation(axis);
		innovation_variance(axis) = innovationVariance(H, R_ACC);

		// The skip comes after the innovation is stored, so an unused axis still shows up in the
		// status record.
		if (!using_bcoef[axis] && !using_mcoef) {
			continue;
		}

		if (innovation_variance(axis) < R_ACC) {
			// badly conditioned: the record is left as it was
			return;
		}

		// 25 is the square of the gate of 5 handed to the status record: innovation 2 with
		// variance 0.5 gives 4 / 12.5 = 0.32 and passes.
		const float test_ratio = innovation(axis) * innovation(axis) / (25.f * innovation_variance(axis));

		if (cs.flags.in_air && cs.flags.wind && !cs.flags.fake_pos && std::isfinite(innovation(axis))
		    && std::isfinite(innovation_variance(axis)) && test_ratio < 1.f) {
			// Axis Y is predicted after this update, so its innovation and Jacobian use the state
			// that axis X has already corrected.
			VectorState K = covarianceTimes(H) / innovation_variance(axis);
			measurementUpdate(K, H, R_ACC, innovation(axis));
			any_fused = true;
		}
	}

	updateAidSourceStatus(_aid_src_drag, drag_sample.time_us, observation, Vector2f(R_ACC, R_ACC), innovation,
			      innovation_variance, 5.f);

	// fused only when an axis was
	if (any_fused) {
		_aid_src_drag.fused = true;
		_aid_src_drag.time_last_fuse = _time_delayed_us;
	}
}
