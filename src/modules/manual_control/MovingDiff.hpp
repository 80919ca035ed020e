/*
 * Estimates stick speed from successive samples, smoothing the raw slope over 0.1 s.
 */
#pragma once
// Low-pass filtered rate of change of a stick.

#include <math.h>

class MovingDiff
{
public:
	float update(float value, float dt)
	{
		if (!isfinite(value) || !(dt >= 1.1920929e-7f)) {
			return NAN;
		}

		const float alpha = dt / (dt + kTimeConstant);

		if (isfinite(_last_value)) {
			// With dt 0.02 alpha is 1/6, so a step of 0.1 has slope 5 and lifts the result from 0
			// to about 0.83.
			_filtered += alpha * ((value - _last_value) / dt - _filtered);
		}

		_last_value = value;
		return _filtered;
	}

	void reset()
	{
		_last_value = NAN;
		_filtered = 0.f;
	}

private:
	static constexpr float kTimeConstant = 0.1f;
	float _last_value{NAN};
	float _filtered{0.f};
};
