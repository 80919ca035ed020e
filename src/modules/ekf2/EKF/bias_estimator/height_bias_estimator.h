// Bias of a height source; idle while that source is the height reference.
#pragma once

#include "bias_estimator.h"
#include "../common.h"

class HeightBiasEstimator : public BiasEstimator
{
public:
	HeightBiasEstimator(estimator::HeightSensor sensor, const estimator::HeightSensor &sensor_ref) :
		BiasEstimator(0.f, 0.f), _sensor(sensor), _sensor_ref(sensor_ref) {}

	void setFusionActive() { _is_sensor_fusion_active = true; }
	void setFusionInactive() { _is_sensor_fusion_active = false; }
	bool fusionActive() const { return _is_sensor_fusion_active; }

	// Hides the base method, which is not virtual: a call through a BiasEstimator reference would
	// skip the isActive() test. setBias() and reset() have no such test.
	void predict(float dt)
	{
		if (isActive()) {
			BiasEstimator::predict(dt);
		}
	}

	void fuseBias(float bias, float bias_var)
	{
		if (isActive()) {
			BiasEstimator::fuseBias(bias, bias_var);
		}
	}

private:
	bool isActive() const { return _sensor != _sensor_ref && _is_sensor_fusion_active; }

	const estimator::HeightSensor _sensor;
	// Held by reference, so a change of the filter's height reference takes effect at once; the
	// variable must outlive this object.
	const estimator::HeightSensor &_sensor_ref;
	bool _is_sensor_fusion_active{false};
};
