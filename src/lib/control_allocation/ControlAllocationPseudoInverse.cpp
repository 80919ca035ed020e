/*
 * Turns the control setpoint into actuator setpoints through a cached, scaled generalized inverse
 * of the effectiveness matrix. Setting a matrix only raises flags; the next allocate() computes
 * the inverse, derives the scales from it if asked, and divides its columns by them. Later calls
 * then need just the matrix-vector product until a matrix is set again.
 */
#include "ControlAllocationPseudoInverse.hpp"

#include <float.h>
#include <cmath>

void ControlAllocationPseudoInverse::setEffectivenessMatrix(const EffectivenessMatrix &effectiveness,
		const ActuatorVector &actuator_trim, const ActuatorVector &linearization_point, int num_actuators,
		bool update_normalization_scale)
{
	ControlAllocation::setEffectivenessMatrix(effectiveness, actuator_trim, linearization_point, num_actuators,
			update_normalization_scale);
	_mix_update_needed = true;
	_normalization_needs_update = update_normalization_scale;
}

void ControlAllocationPseudoInverse::updatePseudoInverse()
{
	if (!_mix_update_needed) {
		return;
	}

	matrix::geninv(_effectiveness, _mix);

	// While an actuator failure is flagged the earlier scales stay in use, so the remaining
	// actuators are not rescaled to the reduced set.
	if (_normalization_needs_update && !_had_actuator_failure) {
		updateControlAllocationMatrixScale();
		_normalization_needs_update = false;
	}

	normalizeControlAllocationMatrix();
	_mix_update_needed = false;
}

void ControlAllocationPseudoInverse::updateControlAllocationMatrixScale()
{
	const int n = _num_actuators;

	if (_normalize_rpy) {
		int roll_count = 0;
		int pitch_count = 0;

		for (int i = 0; i < n; i++) {
			if (fabsf(_mix(i, 0)) > 1e-3f) { roll_count++; }

			if (fabsf(_mix(i, 1)) > 1e-3f) { pitch_count++; }
		}

		float roll_sq = 0.f;
		float pitch_sq = 0.f;
		float yaw_max = -INFINITY;

		for (int i = 0; i < NUM_ACTUATORS; i++) {
			roll_sq += _mix(i, 0) * _mix(i, 0);
			pitch_sq += _mix(i, 1) * _mix(i, 1);
			yaw_max = fmaxf(yaw_max, _mix(i, 2));
		}

		// Four motors with roll entries of magnitude r give sqrt(2 * 4r² / 4) = r√2, so each entry
		// becomes ±1/√2 once divided.
		const float roll_scale = roll_count > 0 ? sqrtf(2.f * roll_sq / roll_count) : 1.f;
		const float pitch_scale = pitch_count > 0 ? sqrtf(2.f * pitch_sq / pitch_count) : 1.f;
		const float rp_scale = n > 0 ? fmaxf(roll_scale, pitch_scale) : 1.f;
		_control_allocation_scale(ROLL) = rp_scale;
		_control_allocation_scale(PITCH) = rp_scale;
		_control_allocation_scale(YAW) = yaw_max;

	} else {
		_control_allocation_scale(ROLL) = 1.f;
		_control_allocation_scale(PITCH) = 1.f;
		_control_allocation_scale(YAW) = 1.f;
	}

	_control_allocation_scale(THRUST_Z) = 1.f;

	// Runs from Z down to X, since an axis without entries borrows Z's finished scale; Z itself
	// falls back to the 1 set above.
	for (int axis = THRUST_Z; axis >= THRUST_X; axis--) {
		int count = 0;
		float sum = 0.f;

		for (int i = 0; i < n; i++) {
			const float v = fabsf(_mix(i, axis));
			sum += v;

			if (v > FLT_EPSILON) { count++; }
		}

		_control_allocation_scale(axis) = count > 0 ? sum / count : _control_allocation_scale(THRUST_Z);
	}
}

void ControlAllocationPseudoInverse::normalizeControlAllocationMatrix()
{
	auto divide_column = [this](int axis) {
		for (int i = 0; i < NUM_ACTUATORS; i++) {
			_mix(i, axis) /= _control_allocation_scale(axis);
		}
	};

	// Roll and pitch share one scale, so this one check keeps both columns from a division by
	// zero.
	if (_control_allocation_scale(ROLL) > FLT_EPSILON) {
		divide_column(ROLL);
		divide_column(PITCH);
	}

	if (_control_allocation_scale(YAW) > FLT_EPSILON) {
		divide_column(YAW);
	}

	if (_control_allocation_scale(THRUST_X) > FLT_EPSILON) {
		divide_column(THRUST_X);
		divide_column(THRUST_Y);
		divide_column(THRUST_Z);
	}

	// Must follow the division: the cutoff applies to normalized entries, whatever the size of the
	// raw inverse.
	for (int i = 0; i < _num_actuators; i++) {
		for (int j = 0; j < NUM_AXES; j++) {
			if (fabsf(_mix(i, j)) < 1e-3f) {
				_mix(i, j) = 0.f;
			}
		}
	}
}

void ControlAllocationPseudoInverse::allocate()
{
	updatePseudoInverse();
	_prev_actuator_sp = _actuator_sp;
	_actuator_sp = _actuator_trim + _mix * (_control_sp - _control_trim);
}
