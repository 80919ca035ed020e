#include "ControlAllocation.hpp"

#include <float.h>
#include <cmath>

ControlAllocation::ControlAllocation()
{
	_control_allocation_scale.setAll(1.f);
	_actuator_max.setAll(1.f);
}

void ControlAllocation::setEffectivenessMatrix(const EffectivenessMatrix &effectiveness,
		const ActuatorVector &actuator_trim, const ActuatorVector &linearization_point, int num_actuators,
		bool /* update_normalization_scale */)
{
	_effectiveness = effectiveness;
	// The clips act on the new actuator count, so the first configuration is limited too.
	_num_actuators = num_actuators < 0 ? 0 : (num_actuators > NUM_ACTUATORS ? NUM_ACTUATORS : num_actuators);
	ActuatorVector lp = linearization_point;
	clipActuatorSetpoint(lp);
	_actuator_trim = actuator_trim + lp;
	clipActuatorSetpoint(_actuator_trim);
	_control_trim = _effectiveness * lp;
}

void ControlAllocation::setActuatorSetpoint(const ActuatorVector &actuator_sp)
{
	_actuator_sp = actuator_sp;
	clipActuatorSetpoint(_actuator_sp);
}

ControlAllocation::ControlVector ControlAllocation::getAllocatedControl() const
{
	return (_effectiveness * (_actuator_sp - _actuator_trim)).emult(_control_allocation_scale);
}

void ControlAllocation::clipActuatorSetpoint(ActuatorVector &actuator) const
{
	for (int i = 0; i < _num_actuators; i++) {
		if (_actuator_max(i) < _actuator_min(i)) {
			actuator(i) = _actuator_trim(i);

		} else if (actuator(i) < _actuator_min(i)) {
			actuator(i) = _actuator_min(i);

		} else if (actuator(i) > _actuator_max(i)) {
			actuator(i) = _actuator_max(i);
		}
	}
}

void ControlAllocation::applySlewRateLimit(float dt)
{
	for (int i = 0; i < _num_actuators; i++) {
		if (_actuator_slew_rate_limit(i) > FLT_EPSILON) {
			const float step = (_actuator_max(i) - _actuator_min(i)) * dt / _actuator_slew_rate_limit(i);
			const float prev = std::isfinite(_prev_actuator_sp(i)) ? _prev_actuator_sp(i) : 0.f;
			const bool commanded_finite = std::isfinite(_actuator_sp(i));
			float sp = commanded_finite ? _actuator_sp(i) : 0.f;

			if (!commanded_finite && fabsf(prev) <= step * (1.f + 1e-4f)) {
				// The last step of a stop ramp arrives at 0 despite the rounding of the earlier steps.
				sp = 0.f;

			} else if (sp - prev > step) {
				sp = prev + step;

			} else if (sp - prev < -step) {
				sp = prev - step;
			}

			// A stop (NaN) ramps to 0 first and becomes NaN once there.
			_actuator_sp(i) = (commanded_finite || fabsf(sp) >= FLT_EPSILON) ? sp : NAN;
		}
	}
}
