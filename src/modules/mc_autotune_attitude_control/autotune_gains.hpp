#pragma once
// Rate and attitude gains of one axis by pole placement on an identified ARX(2, 2, 1) model, and the
// plausibility check of a complete set.

#include <matrix/math.hpp>

#include <cstdint>

namespace mc_autotune
{

struct AxisGains {
	float kc;      // proportional gain (ideal form)
	float ki;      // integral gain (ideal form, 1/s)
	float kd;      // derivative gain (ideal form, s)
	float att_p;   // attitude gain (1/s)
};

static constexpr float kAttitudeGainMin = 2.f;
static constexpr float kAttitudeGainMax = 6.5f;

// coeff = (a1, a2, b0, b1, b2) as estimated on the scaled input; input_scale undoes the scaling;
// dt is the model period and rise_time the desired closed-loop rise time (both s, > 0).
AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt, float rise_time);

// Per-axis rate gains (ideal form) and attitude gains of roll, pitch and yaw.
bool areGainsGood(const matrix::Vector3f &rate_k, const matrix::Vector3f &rate_i, const matrix::Vector3f &rate_d,
		  const matrix::Vector3f &att_p);

// Square-wave excitation in 100 ms steps whose half-period shrinks 10, 9, ..., 1, 5, 4, ..., 1, 5, ...
// steps, with its low-frequency part removed by a first-order low-pass (0.2 s).
class StepTrain
{
public:
	StepTrain() { reset(); }

	void reset();
	// The next 100 ms step of the signal for amplitude amp.
	float next(float amp);

	static constexpr float kStepS = 0.1f;

private:
	uint8_t _steps_counter{5};
	uint8_t _max_steps{5};
	int8_t _signal_sign{0};
	float _filter_state{0.f};
};

} // namespace mc_autotune
