#include "ActuatorEffectivenessMCTilt.hpp"

#include <float.h>

ActuatorEffectivenessMCTilt::ActuatorEffectivenessMCTilt(ModuleParams *parent) :
	ModuleParams(parent),
	_mc_rotors(this, ActuatorEffectivenessRotors::AxisConfiguration::FixedUpwards, true),
	_tilts(this)
{
}

bool ActuatorEffectivenessMCTilt::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	_mc_rotors.enableYawByDifferentialThrust(!_tilts.hasYawControl());
	const bool rotors_added = _mc_rotors.addActuators(configuration);
	_first_tilt_idx = configuration.num_actuators_matrix[0];
	_tilts.updateTorqueSign(_mc_rotors.geometry());
	const bool tilts_added = _tilts.addActuators(configuration);

	_tilt_offsets.setZero();

	for (int i = 0; i < _tilts.count() && _first_tilt_idx + i < NUM_ACTUATORS; i++) {
		const float range = _tilts.config(i).max_angle - _tilts.config(i).min_angle;

		if (range > FLT_EPSILON) {
			_tilt_offsets(_first_tilt_idx + i) = -1.f - 2.f * _tilts.config(i).min_angle / range;
		}
	}

	return rotors_added && tilts_added;
}

void ActuatorEffectivenessMCTilt::updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int,
		ActuatorVector &actuator_sp, const ActuatorVector &actuator_min, const ActuatorVector &actuator_max)
{
	actuator_sp += _tilt_offsets;
	_yaw_tilt_saturation_flags = _tilts.yawSaturation(_first_tilt_idx, actuator_sp, actuator_min, actuator_max);
}
