/*
 * Generates the excitation: nextLevel() keeps the square wave's timing, and next() scales it and
 * subtracts a low-pass.
 */
#include "step_train.hpp"

namespace autotune
{

void StepTrain::reset()
{
	// Counting from 5 through 10 gives the 6 high steps after a reset.
	_steps_counter = 5;
	_max_steps = 10;
	_signal_sign = 1;
	_filter_state = 0.f;
}

float StepTrain::nextLevel()
{
	// Testing before counting makes a half-period last _max_steps + 1 calls, so a maximum of 9
	// gives 10 steps.
	if (_steps_counter > _max_steps) {
		_signal_sign = (_signal_sign == 1) ? 0 : 1;
		_steps_counter = 0;
		_max_steps = (_max_steps < 2) ? 5 : _max_steps - 1;
	}

	_steps_counter++;
	return float(_signal_sign);
}

float StepTrain::next(float amp, float alpha)
{
	const float u = nextLevel() * amp;
	const float s = u - _filter_state;
	_filter_state += alpha * (u - _filter_state);
	return s;
}

} // namespace autotune
