/*
 * Records two motor masks while building the matrix and later uses them to stop motors. The
 * upwards mask acts on a flight phase change, the forwards mask on a setpoint update of matrix 0.
 * Both stay zero, and stop nothing, until getEffectivenessMatrix has run.
 */
#include "ActuatorEffectivenessStandardVTOL.hpp"

ActuatorEffectivenessStandardVTOL::ActuatorEffectivenessStandardVTOL(ModuleParams *parent) :
	ActuatorEffectivenessVTOL(parent), _rotors(this)
{
}

bool ActuatorEffectivenessStandardVTOL::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	configuration.selected_matrix = 0;
	_rotors.enablePropellerTorqueNonUpwards(false);
	const bool rotors_added = _rotors.addActuators(configuration);
	_upwards_motors_mask = _rotors.getUpwardsMotors();
	_forwards_motors_mask = _rotors.getForwardsMotors();

	const bool surfaces_added = addControlSurfaces(configuration);
	return rotors_added && surfaces_added;
}

void ActuatorEffectivenessStandardVTOL::updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int matrix_index,
		ActuatorVector &actuator_sp, const ActuatorVector &, const ActuatorVector &)
{
	if (matrix_index == 0) {
		stopMaskedMotorsWithZeroThrust(_forwards_motors_mask, actuator_sp);
	}
}

void ActuatorEffectivenessStandardVTOL::setFlightPhase(const FlightPhase &flight_phase)
{
	if (_flight_phase == flight_phase) {
		return;
	}

	ActuatorEffectiveness::setFlightPhase(flight_phase);

	if (flight_phase == FlightPhase::FORWARD_FLIGHT) {
		_stopped_motors_mask |= _upwards_motors_mask;

	} else {
		// Only the upwards bits are cleared, so a forward motor that updateSetpoint stopped at
		// zero thrust stays stopped across the phase change.
		_stopped_motors_mask &= ~_upwards_motors_mask;
	}
}
