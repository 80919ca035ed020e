/*
 * Tracks one slowly moving offset: predict() lets the variance grow and fuseBias() pulls the state
 * towards measurements that pass the gate. Rejected measurements still feed the sign statistics,
 * which make the next predict() grow the variance faster. fuseBias() counts time in the _dt last
 * kept by predict().
 */
#include "bias_estimator.h"

#include <cmath>

void BiasEstimator::predict(const float dt)
{
	float process_var = _process_psd * dt;

	// innovations one-signed for too long: the bias is moving
	if (std::fabs(_signed_innov_test_ratio_lpf.getState()) > 0.2f
	    || _time_since_last_positive_innov > _innov_sequence_monitnoring_time_constant
	    || _time_since_last_negative_innov > _innov_sequence_monitnoring_time_constant) {
		process_var *= _process_var_boost_gain;
	}

	_state_var += process_var;
	constrainStateVar();

	// The low-pass is retuned only when dt moves by more than 1 ms; a zero dt is ignored.
	if (dt > 1.1920929e-7f && std::fabs(_dt - dt) > 0.001f) {
		_dt = dt;
		_signed_innov_test_ratio_lpf.setParameters(dt, _innov_sequence_monitnoring_time_constant);
	}

	_status.bias_var = _state_var;
}

void BiasEstimator::fuseBias(const float measurement, const float measurement_var)
{
	const float innov = measurement - _state;
	const float innov_var = _state_var + matrix::fmax(measurement_var, 1e-4f);
	const float innov_test_ratio = innov * innov / (_gate_size * _gate_size * innov_var);

	if (innov_test_ratio < 1.f) {
		const float kalman_gain = _state_var / innov_var;
		_state += kalman_gain * innov;
		_state_var -= kalman_gain * _state_var;
		constrainStateVar();
	}

	const float sign = (innov > 0.f) ? 1.f : ((innov < 0.f) ? -1.f : 0.f);
	// Clipped so that one outlier with a ratio of 50 weighs no more than 1.
	_signed_innov_test_ratio_lpf.update(matrix::fmin(matrix::fmax(sign * innov_test_ratio, -1.f), 1.f));

	if (innov > 0.f) {
		_time_since_last_positive_innov = 0.f;
		_time_since_last_negative_innov += _dt;

	} else {
		// An innovation of exactly 0 counts as negative.
		_time_since_last_negative_innov = 0.f;
		_time_since_last_positive_innov += _dt;
	}

	_status = {_state, _state_var, innov, innov_var, innov_test_ratio};
}

void BiasEstimator::constrainStateVar()
{
	_state_var = matrix::fmin(matrix::fmax(_state_var, 1e-8f), _state_var_max);
}
