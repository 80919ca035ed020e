// North and east bias of a horizontal position source; idle while that source is the position reference.
#pragma once

#include "bias_estimator.h"
#include "../common.h"

// Tracks the offset of one position source against the reference source with an independent scalar
// BiasEstimator for north (index 0) and east (index 1). Fusion of the source is switched on and
// off from outside; predict and fuseBias do nothing unless it is on and the source differs from
// the current reference, so the estimates hold still in between. The setters and reset act on both
// axes whatever that state is.
class PositionBiasEstimator
{
public:
	PositionBiasEstimator(estimator::PositionSensor sensor, const estimator::PositionSensor &sensor_ref) :
		_bias{BiasEstimator(0.f, 0.1f), BiasEstimator(0.f, 0.1f)}, _sensor(sensor), _sensor_ref(sensor_ref) {}

	void setFusionActive() { _is_sensor_fusion_active = true; }
	void setFusionInactive() { _is_sensor_fusion_active = false; }
	bool fusionActive() const { return _is_sensor_fusion_active; }

	void predict(float dt)
	{
		if (isActive()) {
			_bias[0].predict(dt);
			_bias[1].predict(dt);
		}
	}

	void fuseBias(const matrix::Vector2f &bias, const matrix::Vector2f &bias_var)
	{
		if (isActive()) {
			_bias[0].fuseBias(bias(0), bias_var(0));
			_bias[1].fuseBias(bias(1), bias_var(1));
		}
	}

	void setBias(const matrix::Vector2f &bias)
	{
		_bias[0].setBias(bias(0));
		_bias[1].setBias(bias(1));
	}

	void setProcessNoiseSpectralDensity(float nsd)
	{
		_bias[0].setProcessNoiseSpectralDensity(nsd);
		_bias[1].setProcessNoiseSpectralDensity(nsd);
	}

	void setMaxStateNoise(const matrix::Vector2f &max_noise)
	{
		_bias[0].setMaxStateNoise(max_noise(0));
		_bias[1].setMaxStateNoise(max_noise(1));
	}

	matrix::Vector2f getBias() const { return matrix::Vector2f(_bias[0].getBias(), _bias[1].getBias()); }
	float getBias(int index) const { return _bias[index].getBias(); }
	matrix::Vector2f getBiasVar() const { return matrix::Vector2f(_bias[0].getBiasVar(), _bias[1].getBiasVar()); }
	const BiasEstimator::status &getStatus(int index) const { return _bias[index].getStatus(); }

	void reset()
	{
		_bias[0].reset();
		_bias[1].reset();
	}

private:
	bool isActive() const { return _sensor != _sensor_ref && _is_sensor_fusion_active; }

	BiasEstimator _bias[2];
	const estimator::PositionSensor _sensor;
	// Held by reference, so a change of the reference source takes effect at the next isActive
	// call. The referenced variable must outlive this object.
	const estimator::PositionSensor &_sensor_ref;
	bool _is_sensor_fusion_active{false};
};
