/**
 * @file system_identification.hpp
 *
 * Input/output conditioning (second-order low-pass, then first-order high-pass)
 * feeding an ARX(2, 2, 1) recursive least-squares estimator, with a fitness of the estimate.
 */

#pragma once

#include <mathlib/math/filter/AlphaFilter.hpp>
#include <mathlib/math/filter/LowPassFilter2p.hpp>
#include <matrix/math.hpp>

#include "arx_rls.hpp"

class SystemIdentification
{
public:
	using Rls = ArxRls<2, 2, 1>;
	using Coefficients = matrix::Vector<float, Rls::kParams>;

	SystemIdentification() { reset(); }

	void reset(const Coefficients &theta_init = {});

	/** Filters then runs the estimator; a non-finite sample changes nothing. */
	void update(float u, float y);
	void updateFilters(float u, float y);
	/** Estimator step on the last filtered pair, then the fitness. */
	void update();

	bool areFiltersInitialized() const { return _are_filters_initialized; }

	const Coefficients &getCoefficients() const { return _rls.getCoefficients(); }
	const Coefficients getVariances() const { return _rls.getVariances(); }
	const Coefficients &getDiffEstimate() const { return _rls.getDiffEstimate(); }
	float getFitness() const { return _fitness_lpf.getState(); }
	float getInnovation() const { return _rls.getInnovation(); }
	float getFilteredInputData() const { return _u_hpf; }
	float getFilteredOutputData() const { return _y_hpf; }

	void setLpfCutoffFrequency(float sample_freq, float cutoff);
	void setHpfCutoffFrequency(float sample_freq, float cutoff);
	/** lambda = 1 - dt / tau. */
	void setForgettingFactor(float time_constant, float dt);
	void setFitnessLpfTimeConstant(float time_constant, float dt);

private:
	static constexpr float kInitialFitness = 10.f;

	void updateFitness();

	Rls _rls;
	math::LowPassFilter2p<float> _u_lpf;
	math::LowPassFilter2p<float> _y_lpf;
	float _alpha_hpf{0.f};
	float _u_hpf{0.f};
	float _y_hpf{0.f};
	float _u_prev{0.f};
	float _y_prev{0.f};
	bool _are_filters_initialized{false};
	AlphaFilter<float> _fitness_lpf;
	float _dt{0.f};
};
