/**
 * @file arx_rls.hpp
 *
 * Recursive least squares with forgetting for an ARX model
 * y(k) = -a1 y(k-1) - ... - aN y(k-N) + b0 u(k-D) + ... + bM u(k-D-M).
 */

#pragma once

#include <cmath>
#include <stdint.h>

#include <matrix/math.hpp>

template<size_t N, size_t M, size_t D>
class ArxRls
{
public:
	static constexpr size_t kParams = N + M + 1;
	static constexpr float kInitialVariance = 10000.f;

	ArxRls() { reset(); }

	void reset(const matrix::Vector<float, kParams> &theta_init = {})
	{
		_P = matrix::eye<float, kParams>() * kInitialVariance;
		_theta_hat = theta_init;
		_diff_theta_hat.setZero();
		_innovation = 0.f;

		for (float &u : _u) { u = 0.f; }

		for (float &y : _y) { y = 0.f; }

		_nb_samples = 0;
	}

	/** lambda in (0, 1]; other values are ignored. */
	void setForgettingFactor(float lambda)
	{
		if (lambda > 0.f && lambda <= 1.f) {
			_lambda = lambda;
		}
	}

	/** A non-finite sample is dropped and changes nothing. */
	void update(float u, float y)
	{
		if (!std::isfinite(u) || !std::isfinite(y)) {
			return;
		}

		const matrix::Vector<float, kParams> theta_prev = _theta_hat;

		shift(_u, kURegs, u);
		shift(_y, kYRegs, y);

		if (_nb_samples < kSamplesToStart) {
			_nb_samples++;
		}

		if (_nb_samples < kSamplesToStart) {
			return;
		}

		const matrix::Vector<float, kParams> phi = regressor();
		const matrix::Vector<float, kParams> p_phi = _P * phi;
		matrix::SquareMatrix<float, kParams> p_new = _P - p_phi * p_phi.transpose() / (_lambda + phi.dot(p_phi));

		// Forgetting only while the covariance stays below its initial size (no wind-up without excitation).
		const matrix::SquareMatrix<float, kParams> p_forget = p_new / _lambda;

		if (p_forget.trace() <= kInitialVariance * kParams) {
			p_new = p_forget;
		}

		if (!p_new.isAllFinite()) {
			return;
		}

		_P = p_new;
		_innovation = _y[N] - phi.dot(_theta_hat);
		_theta_hat += _P * phi * _innovation;

		for (size_t i = 0; i < kParams; i++) {
			_diff_theta_hat(i) = fabsf(_theta_hat(i) - theta_prev(i));
		}
	}

	const matrix::Vector<float, kParams> &getCoefficients() const { return _theta_hat; }
	const matrix::Vector<float, kParams> getVariances() const { return _P.diag(); }
	const matrix::Vector<float, kParams> &getDiffEstimate() const { return _diff_theta_hat; }
	float getInnovation() const { return _innovation; }

private:
	static constexpr size_t kURegs = M + D + 1;
	static constexpr size_t kYRegs = N + 1;
	static constexpr uint32_t kSamplesToStart = N + M + D + 1;

	static void shift(float *reg, size_t len, float sample)
	{
		for (size_t i = 0; i + 1 < len; i++) {
			reg[i] = reg[i + 1];
		}

		reg[len - 1] = sample;
	}

	matrix::Vector<float, kParams> regressor() const
	{
		matrix::Vector<float, kParams> phi;

		for (size_t i = 0; i < N; i++) {
			phi(i) = -_y[N - 1 - i];
		}

		for (size_t j = 0; j <= M; j++) {
			phi(N + j) = _u[M - j];
		}

		return phi;
	}

	matrix::SquareMatrix<float, kParams> _P;
	matrix::Vector<float, kParams> _theta_hat;
	matrix::Vector<float, kParams> _diff_theta_hat;
	float _innovation{0.f};
	float _u[kURegs] {};
	float _y[kYRegs] {};
	uint32_t _nb_samples{0};
	float _lambda{1.f};
};
