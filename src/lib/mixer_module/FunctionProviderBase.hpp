#pragma once
// A value source for one or several output functions.

#include "output_functions.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>

#include <math.h>

namespace vIDI
{
class SubscriptionCallbackWorkItem;
}

class FunctionProviderBase
{
public:
	struct Context {
		kav::WorkItem &work_item;
		const float &thrust_factor;
	};

	FunctionProviderBase() = default;
	virtual ~FunctionProviderBase() = default;

	// Reads new input data.
	virtual void update() = 0;

	// The value for function f, in [-1, 1], or NaN for the disarmed value.
	virtual float value(OutputFunction func) = 0;

	virtual float defaultFailsafeValue(OutputFunction func) const { (void)func; return NAN; }
	virtual bool allowPrearmControl() const { return true; }
	virtual vIDI::SubscriptionCallbackWorkItem *subscriptionCallback() { return nullptr; }
	virtual bool getLatestSampleTimestamp(hrt_abstime &t) const { (void)t; return false; }
	virtual bool reversible(OutputFunction func) const { (void)func; return false; }
};
