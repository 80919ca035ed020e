#pragma once
// The sensor biases of the primary estimator instance.

#include <vidi/Subscription.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_sensor_bias.h>

namespace sensors
{

// Moves bias_sub to the primary instance when the selector changed it; then copies the bias record
// when it changed (or force): true with *bias filled.
inline bool UpdatePrimaryEstimatorBias(vIDI::Subscription &selector_sub, vIDI::Subscription &bias_sub, bool force,
				       estimator_sensor_bias_s *bias)
{
	if (selector_sub.updated()) {
		estimator_selector_status_s selector{};

		if (selector_sub.copy(&selector) && selector.primary_instance != bias_sub.get_instance()) {
			bias_sub.ChangeInstance(selector.primary_instance);
		}
	}

	return (force || bias_sub.updated()) && bias_sub.copy(bias);
}

} // namespace sensors
