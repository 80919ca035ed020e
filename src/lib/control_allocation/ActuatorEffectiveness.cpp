/*
 * Fills the configuration record column by column and keeps the mask of stopped motors.
 * addActuator() checks and writes one column, while actuatorsAdded() only does the counting for
 * columns already written. Both append to one selection list spanning the matrices, so call order
 * fixes each actuator's place. The record has no initial values, so its counts and selected matrix
 * must be set before the first call.
 */
#include "ActuatorEffectiveness.hpp"

#include <kav_platform_common/log.h>

#include <cmath>

int ActuatorEffectiveness::Configuration::addActuator(ActuatorType type, const matrix::Vector3f &torque,
		const matrix::Vector3f &thrust)
{
	const int k = num_actuators_matrix[selected_matrix];

	if (k >= NUM_ACTUATORS) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "ActuatorEffectiveness", "Too many actuators");
		return -1;
	}

	if (type == ActuatorType::MOTORS) {
		if (num_actuators[(int)ActuatorType::SERVOS] > 0) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "ActuatorEffectiveness",
					   "Trying to add actuators in the wrong order (add motors first, then servos)");
			return -1;
		}

		if (selected_matrix != 0) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "ActuatorEffectiveness",
					   "Trying to add motors to matrix %d (add to matrix 0)", selected_matrix);
			return -1;
		}
	}

	// Place across both matrices, unlike k: after four motors in matrix 0, the first servo in
	// matrix 1 has k = 0 but total = 4.
	const int total = totalNumActuators();

	if (total >= NUM_ACTUATORS * 2) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "ActuatorEffectiveness", "Too many actuators");
		return -1;
	}

	EffectivenessMatrix &m = effectiveness_matrices[selected_matrix];

	// Rows 0 to 2 take the torque and rows 3 to 5 the thrust.
	for (int axis = 0; axis < 3; axis++) {
		m(axis, k) = torque(axis);
		m(axis + 3, k) = thrust(axis);
	}

	matrix_selection_indexes[total] = (uint8_t)selected_matrix;
	num_actuators[(int)type]++;
	num_actuators_matrix[selected_matrix]++;
	return k;
}

void ActuatorEffectiveness::Configuration::actuatorsAdded(ActuatorType type, int count)
{
	int total = totalNumActuators();

	for (int i = 0; i < count && total < NUM_ACTUATORS * 2; i++) {
		matrix_selection_indexes[total++] = (uint8_t)selected_matrix;
	}

	num_actuators[(int)type] += count;
	num_actuators_matrix[selected_matrix] += count;
}

int ActuatorEffectiveness::Configuration::totalNumActuators() const
{
	int total = 0;

	for (int i = 0; i < (int)ActuatorType::COUNT; i++) {
		total += num_actuators[i];
	}

	return total;
}

void ActuatorEffectiveness::stopMaskedMotorsWithZeroThrust(ActuatorBitmask stoppable_motors_mask,
		ActuatorVector &actuator_sp)
{
	for (int i = 0; i < NUM_ACTUATORS; i++) {
		const ActuatorBitmask bit = 1u << i;

		// Motors outside the mask keep their earlier state, because the stopped bits persist
		// between calls.
		if (stoppable_motors_mask & bit) {
			// A NaN setpoint compares false and so releases the motor.
			if (fabsf(actuator_sp(i)) < 0.02f) {
				_stopped_motors_mask |= bit;

			} else {
				_stopped_motors_mask &= ~bit;
			}
		}
	}
}
