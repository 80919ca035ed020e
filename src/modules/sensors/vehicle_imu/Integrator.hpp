#pragma once
// Trapezoidal integration of a 3-vector signal, and its coning-corrected form for angular rates.

#include <matrix/math.hpp>

#include <math.h>
#include <stdint.h>

namespace sensors
{

class Integrator
{
public:
	static constexpr float kIntegralDtMax = 4294.9673f;   // the largest 32-bit microsecond count, in s

	// lroundf for finite 0 <= x < 2^62 without the library call: the truncation and the fraction are exact.
	static long round_positive(float x)
	{
		const long whole = long(x);
		return (x - float(whole) >= 0.5f) ? whole + 1 : whole;
	}

	// Integrates one sample; an invalid step (dt <= 1 us, or a full interval) restarts instead.
	void put(const matrix::Vector3f &val, float dt)
	{
		if (valid_step(dt)) {
			_alpha += integrate(val, dt);

		} else {
			reset();
			_last_val = val;
		}
	}

	void set_reset_interval(float interval_s) { _reset_interval_min = interval_s; }
	void set_reset_samples(uint8_t samples) { _reset_samples_min = samples; }
	uint8_t get_reset_samples() const { return _reset_samples_min; }

	bool integral_ready() const
	{
		return _integrated_samples >= _reset_samples_min || _integral_dt >= _reset_interval_min;
	}

	float integral_dt() const { return _integral_dt; }
	uint8_t integrated_samples() const { return _integrated_samples; }

	// Takes the integral and its interval (us, rounded) and clears it.
	bool reset(matrix::Vector3f &integral, uint32_t &integral_dt_us)
	{
		if (_integral_dt <= 0.f) {
			return false;
		}

		integral = _alpha;
		integral_dt_us = uint32_t(round_positive(_integral_dt * 1e6f));
		reset();
		return true;
	}

	void reset()
	{
		_alpha.setZero();
		_integral_dt = 0.f;
		_integrated_samples = 0;
	}

protected:
	bool valid_step(float dt) const { return dt > 1e-6f && _integral_dt + dt < kIntegralDtMax; }

	matrix::Vector3f integrate(const matrix::Vector3f &val, float dt)
	{
		const matrix::Vector3f delta = (val + _last_val) * (dt * 0.5f);
		_integral_dt += dt;
		_integrated_samples++;
		_last_val = val;
		return delta;
	}

	matrix::Vector3f _alpha{};
	matrix::Vector3f _last_val{};
	float _integral_dt{0.f};
	float _reset_interval_min{0.005f};
	uint8_t _reset_samples_min{1};
	uint8_t _integrated_samples{0};
};

class IntegratorConing : public Integrator
{
public:
	void put(const matrix::Vector3f &val, float dt)
	{
		if (valid_step(dt)) {
			const matrix::Vector3f delta_alpha = integrate(val, dt);
			_beta += matrix::Vector3f(_last_alpha + _last_delta_alpha * (1.f / 6.f)).cross(delta_alpha) * 0.5f;
			_last_delta_alpha = delta_alpha;
			_last_alpha = _alpha;
			_alpha += delta_alpha;

		} else {
			reset();
			_last_val = val;
		}
	}

	// The coning-corrected angle and its interval (us, rounded); clears the integral.
	bool reset(matrix::Vector3f &integral, uint32_t &integral_dt_us)
	{
		if (_integral_dt <= 0.f) {
			return false;
		}

		integral = _alpha + _beta;
		integral_dt_us = uint32_t(round_positive(_integral_dt * 1e6f));
		reset();
		return true;
	}

	void reset()
	{
		Integrator::reset();
		_beta.setZero();
		_last_alpha.setZero();
	}

	const matrix::Vector3f &accumulated_coning_corrections() const { return _beta; }

private:
	matrix::Vector3f _beta{};
	matrix::Vector3f _last_delta_alpha{};
	matrix::Vector3f _last_alpha{};
};

} // namespace sensors
