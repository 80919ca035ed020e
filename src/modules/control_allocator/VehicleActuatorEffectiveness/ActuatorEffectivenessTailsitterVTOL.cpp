/*
 * Uses one set of rotors for both hover and forward flight, so the mask of motors that may stop at
 * zero thrust is filled on entering forward flight and emptied on leaving it.
 */
#include "ActuatorEffectivenessTailsitterVTOL.hpp"

ActuatorEffectivenessTailsitterVTOL::ActuatorEffectivenessTailsitterVTOL(ModuleParams *parent) :
	ActuatorEffectivenessVTOL(parent), _mc_rotors(this)
{
}

bool ActuatorEffectivenessTailsitterVTOL::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	configuration.selected_matrix = 0;
	// With fewer than four rotors the yaw row of the rotor columns is kept at zero, leaving yaw to
	// other actuators.
	_mc_rotors.enableYawByDifferentialThrust(_mc_rotors.geometry().num_rotors >= 4);
	const bool rotors_added = _mc_rotors.addActuators(configuration);

	const bool surfaces_added = addControlSurfaces(configuration);
	return rotors_added && surfaces_added;
}

void ActuatorEffectivenessTailsitterVTOL::updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int matrix_index,
		ActuatorVector &actuator_sp, const ActuatorVector &, const ActuatorVector &)
{
	if (matrix_index == 0) {
		stopMaskedMotorsWithZeroThrust(_forwards_motors_mask, actuator_sp);
	}
}

void ActuatorEffectivenessTailsitterVTOL::setFlightPhase(const FlightPhase &flight_phase)
{
	if (_flight_phase == flight_phase) {
		return;
	}

	ActuatorEffectiveness::setFlightPhase(flight_phase);

	if (flight_phase == FlightPhase::FORWARD_FLIGHT) {
		// The hover rotors pull forward now.
		_forwards_motors_mask = _mc_rotors.getUpwardsMotors();

	} else {
		// updateSetpoint stops no motor while this mask is zero; bits it set earlier are dropped
		// too, so the rotors run again.
		_forwards_motors_mask = 0;
		_stopped_motors_mask = 0;
	}
}
