#pragma once
// The constant offset of a field sensor (a magnetometer's hard iron) from how the measured field turns
// against the measured body rotation.

#include <matrix/math.hpp>

class FieldSensorBiasEstimator
{
public:
	void updateEstimate(const matrix::Vector3f &gyro, const matrix::Vector3f &field, float dt)
	{
		const matrix::Vector3f omega = -gyro;
		const matrix::Vector3f predicted = _field_prev + omega.cross(_field_prev - _state_bias) * dt;
		const matrix::Vector3f error = field - predicted;
		_state_bias += omega.cross(error) * (_learning_gain * dt);
		_field_prev = field;
	}

	void setField(const matrix::Vector3f &field) { _field_prev = field; }
	const matrix::Vector3f &getField() const { return _field_prev; }
	void setBias(const matrix::Vector3f &bias) { _state_bias = bias; }
	const matrix::Vector3f &getBias() const { return _state_bias; }
	void setLearningGain(float gain) { _learning_gain = gain; }

private:
	matrix::Vector3f _field_prev{};
	matrix::Vector3f _state_bias{};
	float _learning_gain{20.f};
};
