#include "ActuatorEffectivenessFixedWing.hpp"

#include <drivers/drv_hrt.h>

ActuatorEffectivenessFixedWing::ActuatorEffectivenessFixedWing(ModuleParams *parent) :
	ModuleParams(parent),
	_rotors(this, ActuatorEffectivenessRotors::AxisConfiguration::FixedForward),
	_control_surfaces(this)
{
}

bool ActuatorEffectivenessFixedWing::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	_rotors.enablePropellerTorque(false);
	const bool rotors_added = _rotors.addActuators(configuration);
	_forwards_motors_mask = _rotors.getForwardsMotors();
	_first_control_surface_idx = configuration.num_actuators_matrix[0];
	const bool surfaces_added = _control_surfaces.addActuators(configuration);
	return rotors_added && surfaces_added;
}

void ActuatorEffectivenessFixedWing::allocateAuxilaryControls(const float dt, int, ActuatorVector &actuator_sp)
{
	_flaps_spoilers.apply(_control_surfaces, _first_control_surface_idx, dt, actuator_sp);
}

void ActuatorEffectivenessFixedWing::updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int,
		ActuatorVector &actuator_sp, const ActuatorVector &, const ActuatorVector &)
{
	stopMaskedMotorsWithZeroThrust(_forwards_motors_mask, actuator_sp);

	launch_detection_status_s launch;

	if (_launch_detection_status_sub.copy(&launch) && launch.selected_control_surface_disarmed) {
		const hrt_abstime now = hrt_absolute_time();

		// A stamp in the future counts as young.
		if (launch.timestamp >= now || now - launch.timestamp < 100000) {
			_control_surfaces.applyLaunchLock(_first_control_surface_idx, actuator_sp);
		}
	}
}
