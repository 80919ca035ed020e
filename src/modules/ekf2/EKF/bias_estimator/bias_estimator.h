// Scalar Kalman filter of the offset of a secondary source from the filter's reference.
#pragma once

#include <cmath>

#include <mathlib/math/filter/AlphaFilter.hpp>

class BiasEstimator
{
public:
	// Snapshot for readers: fuseBias() fills it all, predict() refreshes only bias_var, and
	// setBias() and reset() leave it as it was.
	struct status {
		float bias;
		float bias_var;
		float innov;
		float innov_var;
		float innov_test_ratio;
	};

	BiasEstimator() { _signed_innov_test_ratio_lpf.setParameters(_dt, _innov_sequence_monitnoring_time_constant); }
	BiasEstimator(float state_init, float state_var_init) : BiasEstimator()
	{
		_state = state_init;
		_state_var = state_var_init;
	}

	void predict(float dt);
	void fuseBias(float measurement, float measurement_var);

	// Keeps the gate, the process noise and the variance limit, so they need not be set again.
	void reset()
	{
		_state = 0.f;
		_state_var = 0.f;
		_signed_innov_test_ratio_lpf.reset(0.f);
		_time_since_last_negative_innov = 0.f;
		_time_since_last_positive_innov = 0.f;
	}

	// The variance stays, so the new value is trusted as much as the old one was.
	void setBias(float bias) { _state = bias; }
	void setProcessNoiseSpectralDensity(float nsd) { _process_psd = nsd * nsd; }
	// Takes a standard deviation: 0.5 gives a limit of 0.25. The limit never drops below 1e-4 and
	// applies from the next constrainStateVar().
	void setMaxStateNoise(float max_noise) { _state_var_max = (max_noise * max_noise > 1e-4f) ? max_noise * max_noise : 1e-4f; }
	void setGateSize(float gate_size) { _gate_size = gate_size; }

	float getBias() const { return _state; }
	float getBiasVar() const { return _state_var; }
	const status &getStatus() const { return _status; }

	void constrainStateVar();

private:
	float _state{0.f};
	float _dt{0.01f};
	float _gate_size{3.f};
	float _state_var{0.f};
	float _process_psd{1.25e-6f};
	float _state_var_max{2.f};

	AlphaFilter<float> _signed_innov_test_ratio_lpf{};
	float _time_since_last_negative_innov{0.f};
	float _time_since_last_positive_innov{0.f};

	// The infinite ratio reads as a failed gate until the first fuseBias().
	status _status{0.f, 0.f, 0.f, 0.f, INFINITY};

	static constexpr float _innov_sequence_monitnoring_time_constant{10.f}; // s
	static constexpr float _process_var_boost_gain{1000.f};
};
