/**
 * @file second_order_reference_model.hpp
 *
 * Discrete second-order reference model: a spring-damper that follows a state (and optional rate) input,
 * x'' = k (u - x) + c (u' - x'), with k = wn^2 and c = 2 zeta wn.
 */

#pragma once

#include <cmath>

#include <matrix/math.hpp>

namespace math
{

template<typename T>
class SecondOrderReferenceModel
{
public:
	enum class DiscretizationMethod {
		kForwardEuler = 0,
		kBilinear = 1
	};

	SecondOrderReferenceModel() = default;

	SecondOrderReferenceModel(float natural_freq, float damping_ratio)
	{
		setParameters(natural_freq, damping_ratio);
	}

	void setDiscretizationMethod(DiscretizationMethod method) { discretization_method_ = method; }

	/**
	 * Natural frequency (rad/s) and damping ratio, both positive and finite; otherwise false and the model
	 * passes its input through. The model integrates steps of at most 1 / (kSampleRateMultiplier wn), short
	 * enough for the forward-Euler step to stay stable from a damping ratio of 0.125; a longer step puts the
	 * model on its input.
	 */
	bool setParameters(float natural_freq, float damping_ratio)
	{
		if (!(natural_freq > 0.f) || !(damping_ratio > 0.f) || !std::isfinite(natural_freq)
		    || !std::isfinite(damping_ratio)) {
			spring_constant_ = 0.f;
			damping_coefficient_ = 0.f;
			cutoff_freq_ = 0.f;
			max_time_step_ = 0.f;
			return false;
		}

		spring_constant_ = natural_freq * natural_freq;
		damping_coefficient_ = 2.f * damping_ratio * natural_freq;
		cutoff_freq_ = natural_freq;
		max_time_step_ = 1.f / (kSampleRateMultiplier * natural_freq);
		return true;
	}

	const T &getState() const { return filter_state_; }
	const T &getRate() const { return filter_rate_; }
	const T &getAccel() const { return filter_accel_; }

	/** Advances the model by time_step (s) towards the state and rate samples. */
	void update(float time_step, const T &state_sample, const T &rate_sample = T{})
	{
		if (!(time_step > 0.f) || time_step > max_time_step_ || !(spring_constant_ > 0.f)) {
			// no stable step possible, or disabled: the model sits on its input
			reset(state_sample, rate_sample);
			return;
		}

		matrix::SquareMatrix<float, 2> state_matrix;
		matrix::SquareMatrix<float, 2> input_matrix;
		discretize(time_step, state_matrix, input_matrix);
		transitionStates(state_matrix, input_matrix, state_sample, rate_sample);

		filter_accel_ = (state_sample - filter_state_) * spring_constant_
				+ (rate_sample - filter_rate_) * damping_coefficient_;
		last_state_sample_ = state_sample;
		last_rate_sample_ = rate_sample;
	}

	void reset(const T &state, const T &rate = T{})
	{
		filter_state_ = state;
		filter_rate_ = rate;
		filter_accel_ = T{};
		last_state_sample_ = state;
		last_rate_sample_ = rate;
	}

	static constexpr float kSampleRateMultiplier = 4.f;

protected:
	/** State transition (Phi) and input (Gamma) matrices of one step. */
	void discretize(float dt, matrix::SquareMatrix<float, 2> &state_matrix,
			matrix::SquareMatrix<float, 2> &input_matrix) const
	{
		const float k = spring_constant_;
		const float c = damping_coefficient_;

		if (discretization_method_ == DiscretizationMethod::kBilinear) {
			// Phi = (I - A dt/2)^-1 (I + A dt/2), Gamma = (I - A dt/2)^-1 B dt, A = [0 1; -k -c], B = [0 0; k c]
			const float h = 0.5f * dt;
			const float det_inv = 1.f / (1.f + c * h + k * h * h);
			state_matrix(0, 0) = (1.f + c * h - k * h * h) * det_inv;
			state_matrix(0, 1) = dt * det_inv;
			state_matrix(1, 0) = -k * dt * det_inv;
			state_matrix(1, 1) = (1.f - c * h - k * h * h) * det_inv;
			input_matrix(0, 0) = k * h * dt * det_inv;
			input_matrix(0, 1) = c * h * dt * det_inv;
			input_matrix(1, 0) = k * dt * det_inv;
			input_matrix(1, 1) = c * dt * det_inv;

		} else {
			state_matrix(0, 0) = 1.f;
			state_matrix(0, 1) = dt;
			state_matrix(1, 0) = -k * dt;
			state_matrix(1, 1) = 1.f - c * dt;
			input_matrix(0, 0) = 0.f;
			input_matrix(0, 1) = 0.f;
			input_matrix(1, 0) = k * dt;
			input_matrix(1, 1) = c * dt;
		}
	}

	/** (state, rate) = Phi (state, rate) + Gamma (state_sample, rate_sample), per element. */
	void transitionStates(const matrix::SquareMatrix<float, 2> &state_matrix,
			      const matrix::SquareMatrix<float, 2> &input_matrix, const T &state_sample, const T &rate_sample)
	{
		const T new_state = filter_state_ * state_matrix(0, 0) + filter_rate_ * state_matrix(0, 1)
				    + state_sample * input_matrix(0, 0) + rate_sample * input_matrix(0, 1);
		const T new_rate = filter_state_ * state_matrix(1, 0) + filter_rate_ * state_matrix(1, 1)
				   + state_sample * input_matrix(1, 0) + rate_sample * input_matrix(1, 1);
		filter_state_ = new_state;
		filter_rate_ = new_rate;
	}

	float spring_constant_{0.f};
	float damping_coefficient_{0.f};
	float cutoff_freq_{0.f};

	T filter_state_{};
	T filter_rate_{};
	T filter_accel_{};
	T last_state_sample_{};
	T last_rate_sample_{};

	float max_time_step_{0.f};
	DiscretizationMethod discretization_method_{DiscretizationMethod::kForwardEuler};
};

} // namespace math
