/*
 * Compares the outputs before and after a parameter update and writes defaults for those that
 * gained a function. before() stores which channels and timer groups were in use; apply() relies
 * on that snapshot and writes parameters only, so the driver has to read them again.
 */
#include "new_function_defaults.hpp"

#include <kav_platform_common/log.h>

#include <cstdio>

namespace
{
param_t find(const MixingOutput &mixing, const char *kind, int number)
{
	// Room for 16 characters and the terminator; snprintf would cut a longer name, and the lookup
	// would then use the cut name.
	char name[17];
	snprintf(name, sizeof(name), "%s_%s%d", mixing.paramPrefix(), kind, number);
	return param_find(name);
}
} // namespace

void NewFunctionDefaults::before(const MixingOutput &mixing, int outputs, const uint32_t *group_masks, int groups)
{
	// Both counts are clamped to the member arrays that the loops below fill.
	_outputs = outputs < MixingOutput::MAX_ACTUATORS ? outputs : MixingOutput::MAX_ACTUATORS;
	_groups = groups < MAX_GROUPS ? groups : MAX_GROUPS;

	for (int g = 0; g < _groups; g++) {
		_group_masks[g] = group_masks[g];
		_group_had_function[g] = false;
	}

	for (int i = 0; i < _outputs; i++) {
		_had_function[i] = mixing.isFunctionSet(i);

		for (int g = 0; g < _groups; g++) {
			if (_had_function[i] && (_group_masks[g] & (1u << i))) {
				_group_had_function[g] = true;
			}
		}
	}
}

void NewFunctionDefaults::apply(const MixingOutput &mixing, const char *module) const
{
	for (int i = 0; i < _outputs; i++) {
		int32_t function = 0;
		const param_t function_handle = mixing.functionParamHandle(i);   // invalid: another driver's channel

		// Reads the parameter because the mixer's own assignment may not be rebuilt yet.
		if (_had_function[i] || function_handle == PARAM_INVALID || param_get(function_handle, &function) != 0) {
			continue;
		}

		const int channel = i + 1;

		if (isServoFunction((OutputFunction)function)) {
			const int32_t disarmed = 1500;
			kav_log_modulename(_KAV_LOG_LEVEL_INFO, module, "Setting channel %i disarmed to %i", channel, (int)disarmed);
			param_set(find(mixing, "DIS", channel), &disarmed);

			for (int g = 0; g < _groups; g++) {
				// A group in use keeps its rate: with mask 0x3 and channel 1 already set, a new
				// servo on channel 2 leaves the timer alone.
				if (!(_group_masks[g] & (1u << i)) || _group_had_function[g]) {
					continue;
				}

				// Timer groups are numbered from 0, channels from 1.
				const param_t tim = find(mixing, "TIM", g);
				int32_t rate = 0;

				// Any rate other than 400 is left as it is.
				if (param_get(tim, &rate) == 0 && rate == 400) {
					const int32_t servo_rate = 50;
					kav_log_modulename(_KAV_LOG_LEVEL_INFO, module, "Setting timer %i to %i Hz", g, (int)servo_rate);
					param_set(tim, &servo_rate);
				}
			}

		} else if (isMotorFunction((OutputFunction)function)) {
			const int32_t min = 1100;
			const int32_t max = 1900;
			kav_log_modulename(_KAV_LOG_LEVEL_INFO, module, "Setting channel %i minimum to %i", channel, (int)min);
			param_set(find(mixing, "MIN", channel), &min);
			kav_log_modulename(_KAV_LOG_LEVEL_INFO, module, "Setting channel %i maximum to %i", channel, (int)max);
			param_set(find(mixing, "MAX", channel), &max);
		}
	}
}
