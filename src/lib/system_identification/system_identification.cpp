#include "system_identification.hpp"

#include <cfloat>
#include <cmath>

void SystemIdentification::reset(const Coefficients &theta_init)
{
	_rls.reset(theta_init);
	_u_hpf = 0.f;
	_y_hpf = 0.f;
	_u_prev = 0.f;
	_y_prev = 0.f;
	_fitness_lpf.reset(kInitialFitness);
	_are_filters_initialized = false;
}

void SystemIdentification::update(float u, float y)
{
	if (!std::isfinite(u) || !std::isfinite(y)) {
		return;
	}

	updateFilters(u, y);
	update();
}

void SystemIdentification::updateFilters(float u, float y)
{
	if (!std::isfinite(u) || !std::isfinite(y)) {
		return;
	}

	if (!_are_filters_initialized) {
		_u_lpf.reset(u);
		_y_lpf.reset(y);
		_u_prev = u;
		_y_prev = y;
		_u_hpf = 0.f;
		_y_hpf = 0.f;
		_are_filters_initialized = true;
		return;
	}

	const float u_lpf = _u_lpf.apply(u);
	const float y_lpf = _y_lpf.apply(y);

	_u_hpf = _alpha_hpf * (_u_hpf + u_lpf - _u_prev);
	_y_hpf = _alpha_hpf * (_y_hpf + y_lpf - _y_prev);
	_u_prev = u_lpf;
	_y_prev = y_lpf;
}

void SystemIdentification::update()
{
	_rls.update(_u_hpf, _y_hpf);
	updateFitness();
}

void SystemIdentification::updateFitness()
{
	if (_dt > FLT_EPSILON) {
		const Coefficients &diff = _rls.getDiffEstimate();
		float sum = 0.f;

		for (size_t i = 0; i < Rls::kParams; i++) {
			sum += diff(i);
		}

		_fitness_lpf.update(sum / _dt);
	}
}

void SystemIdentification::setLpfCutoffFrequency(float sample_freq, float cutoff)
{
	_u_lpf.set_cutoff_frequency(sample_freq, cutoff);
	_y_lpf.set_cutoff_frequency(sample_freq, cutoff);
}

void SystemIdentification::setHpfCutoffFrequency(float sample_freq, float cutoff)
{
	const float alpha = sample_freq / (sample_freq + 2.f * matrix::pi<float> * cutoff);

	if (std::isfinite(alpha)) {
		_alpha_hpf = alpha;
	}
}

void SystemIdentification::setForgettingFactor(float time_constant, float dt)
{
	_rls.setForgettingFactor(1.f - dt / time_constant);
}

void SystemIdentification::setFitnessLpfTimeConstant(float time_constant, float dt)
{
	_fitness_lpf.setParameters(dt, time_constant);
	_dt = dt;
}
