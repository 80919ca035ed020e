// Hover thrust Kalman filter.

#include "zero_order_hover_thrust_ekf.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

void ZeroOrderHoverThrustEkf::predict(const float dt)
{
	// Kept for fuseAccZ, whose filter weights and variance boost use it, so each fusion expects a
	// predict call for the same step first.
	_dt = dt;
	_state_var += _process_var * dt * dt;
}

void ZeroOrderHoverThrustEkf::fuseAccZ(const float acc_z, const float thrust)
{
	// Derivative of the predicted acceleration, thrust * g / hover - g, with respect to the hover
	// thrust. At thrust 0.5 and hover 0.5 it is -19.6, so a positive innovation lowers the
	// estimate. The hover thrust must not be zero here.
	const float H = -thrust * kGravity / (_hover_thr * _hover_thr);
	const float innov = kGravity - thrust * kGravity / _hover_thr + acc_z;   // measured minus predicted

	const float R = _acc_var * _acc_var_scale;
	const float innov_var = math::max(H * H * _state_var + R, R);
	const float innov_test_ratio = innov * innov / (_gate_size * _gate_size * innov_var);
	float residual = innov;

	if (innov_test_ratio < 1.f) {
		const float K = H * _state_var / innov_var;
		_hover_thr = math::constrain(_hover_thr + K * innov, _hover_thr_min, _hover_thr_max);
		_state_var = math::constrain(_state_var * (1.f - K * H), 1e-10f, 1.f);
		// Recomputed with the updated estimate, so the filters below see what the correction left
		// over; a rejected sample keeps its full innovation.
		residual = kGravity - thrust * kGravity / _hover_thr + acc_z;

	} else if (std::fabs(_signed_innov_test_ratio_lpf) > .2f) {
		// one-sided rejections: the estimate is biased, let it move faster
		_state_var += 1e3f * _process_var * _dt * _dt;
	}

	const float alpha = _dt / (_dt + _lpf_time_constant);
	_residual_lpf = (1.f - alpha) * _residual_lpf + alpha * residual;
	_signed_innov_test_ratio_lpf = (1.f - alpha) * _signed_innov_test_ratio_lpf
				       + alpha * math::constrain(math::sign(innov) * innov_test_ratio, -1.f, 1.f);

	const float beta = _dt / (_dt + _noise_learning_time_constant);
	const float deviation = residual - _residual_lpf;
	_acc_var = math::constrain((1.f - beta) * _acc_var + beta * (deviation * deviation + H * H * _state_var), 1.f, 400.f);

	_innov = innov;
	_innov_var = innov_var;
	_innov_test_ratio = innov_test_ratio;
}
