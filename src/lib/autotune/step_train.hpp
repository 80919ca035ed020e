#pragma once
// Square-wave excitation whose half-period shrinks 10, 9, ..., 1, 5, 4, ..., 1, 5, ... steps; the first
// half-period after a reset is 6 steps high.

#include <cstdint>

namespace autotune
{

class StepTrain
{
public:
	StepTrain() { reset(); }

	void reset();
	// The level of the next step: 1 or 0.
	float nextLevel();
	// The next step of amp x level with its low-frequency part removed: minus a first-order low-pass of
	// coefficient alpha (step / (step + time constant)).
	float next(float amp, float alpha);

private:
	uint8_t _steps_counter{5};
	uint8_t _max_steps{10};
	int8_t _signal_sign{1};
	float _filter_state{0.f};
};

} // namespace autotune
