#pragma once
// Defaults for the outputs whose function a parameter change has just set: a servo is disarmed at
// 1500 us and its timer group goes from 400 to 50 Hz (unless an output of the group had a function
// already), a motor gets the range 1100..1900 us. before() is taken ahead of the driver's parameter
// update, apply() after it.

#include "mixer_module.hpp"

class NewFunctionDefaults
{
public:
	static constexpr int MAX_GROUPS = 8;

	// outputs: the driver's channels; group_masks[g]: the channels of timer group g
	void before(const MixingOutput &mixing, int outputs, const uint32_t *group_masks, int groups);
	// module: the driver's name, which the lines carry
	void apply(const MixingOutput &mixing, const char *module) const;

private:
	bool _had_function[MixingOutput::MAX_ACTUATORS] {};
	bool _group_had_function[MAX_GROUPS] {};
	uint32_t _group_masks[MAX_GROUPS] {};
	int _outputs{0};
	int _groups{0};
};
