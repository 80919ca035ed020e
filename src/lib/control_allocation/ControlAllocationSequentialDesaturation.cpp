#include "ControlAllocationSequentialDesaturation.hpp"

#include <cmath>

void ControlAllocationSequentialDesaturation::allocate()
{
	if (_mix_update_needed) {
		updatePseudoInverse();

		for (int axis = 0; axis < NUM_AXES; axis++) {
			for (int i = 0; i < NUM_ACTUATORS; i++) {
				_mix_columns[axis](i) = _mix(i, axis);
			}
		}
	}

	_prev_actuator_sp = _actuator_sp;

	switch (_param_mc_airmode.get()) {
	case 1:
		mixAirmodeRP();
		break;

	case 2:
		mixAirmodeRPY();
		break;

	default:
		mixAirmodeDisabled();
		break;
	}
}

void ControlAllocationSequentialDesaturation::mixAxes(bool with_yaw)
{
	for (int i = 0; i < _num_actuators; i++) {
		float sp = _actuator_trim(i);

		for (int axis = 0; axis < NUM_AXES; axis++) {
			if (axis != YAW || with_yaw) {
				sp += _mix(i, axis) * (_control_sp(axis) - _control_trim(axis));
			}
		}

		_actuator_sp(i) = sp;
	}
}

float ControlAllocationSequentialDesaturation::computeDesaturationGain(const ActuatorVector &desaturation_vector,
		const ActuatorVector &actuator_sp, bool *violated) const
{
	float k_min = 0.f;
	float k_max = 0.f;
	bool any = false;

	for (int i = 0; i < _num_actuators; i++) {
		// Actuators that hardly act along the vector would ask for huge gains.
		if (fabsf(desaturation_vector(i)) < 0.2f) {
			continue;
		}

		if (actuator_sp(i) < _actuator_min(i)) {
			const float k = (_actuator_min(i) - actuator_sp(i)) / desaturation_vector(i);
			k_min = lower_of(k_min, k);
			k_max = upper_of(k_max, k);
			any = true;
		}

		if (actuator_sp(i) > _actuator_max(i)) {
			const float k = (_actuator_max(i) - actuator_sp(i)) / desaturation_vector(i);
			k_min = lower_of(k_min, k);
			k_max = upper_of(k_max, k);
			any = true;
		}
	}

	if (violated != nullptr) {
		*violated = any;
	}

	return k_min + k_max;
}

void ControlAllocationSequentialDesaturation::desaturateActuators(ActuatorVector &actuator_sp,
		const ActuatorVector &desaturation_vector, bool increase_only) const
{
	bool violated = false;
	const float gain = computeDesaturationGain(desaturation_vector, actuator_sp, &violated);

	if (increase_only && gain < 0.f) {
		return;
	}

	for (int i = 0; i < _num_actuators; i++) {
		actuator_sp(i) += gain * desaturation_vector(i);
	}

	// Without a violation the gain was +0 and the step above changed no comparison, so the half step
	// would find no violation either and add +0 again: nothing to do.
	if (!violated) {
		return;
	}

	// A second half step centres the setpoint between the remaining violations.
	const float gain2 = 0.5f * computeDesaturationGain(desaturation_vector, actuator_sp);

	for (int i = 0; i < _num_actuators; i++) {
		actuator_sp(i) += gain2 * desaturation_vector(i);
	}
}

void ControlAllocationSequentialDesaturation::mixAirmodeRP()
{
	mixAxes(false);
	desaturateActuators(_actuator_sp, column(THRUST_Z));
	mixYaw();
}

void ControlAllocationSequentialDesaturation::mixAirmodeRPY()
{
	mixAxes(true);
	desaturateActuators(_actuator_sp, column(THRUST_Z));
	desaturateActuators(_actuator_sp, column(YAW));
}

void ControlAllocationSequentialDesaturation::mixAirmodeDisabled()
{
	mixAxes(false);
	// Thrust may only be lowered here (the thrust column of upward rotors is negative).
	desaturateActuators(_actuator_sp, column(THRUST_Z), true);
	desaturateActuators(_actuator_sp, column(ROLL));
	desaturateActuators(_actuator_sp, column(PITCH));
	mixYaw();
}

void ControlAllocationSequentialDesaturation::mixYaw()
{
	const ActuatorVector &yaw = column(YAW);

	for (int i = 0; i < _num_actuators; i++) {
		_actuator_sp(i) += yaw(i) * (_control_sp(YAW) - _control_trim(YAW));
	}

	// Yaw may use a margin above the upper limit, which thrust then gives back.
	const ActuatorVector max_prev = _actuator_max;

	for (int i = 0; i < _num_actuators; i++) {
		_actuator_max(i) += (_actuator_max(i) - _actuator_min(i)) * MINIMUM_YAW_MARGIN;
	}

	desaturateActuators(_actuator_sp, yaw);
	_actuator_max = max_prev;
	desaturateActuators(_actuator_sp, column(THRUST_Z), true);
}
