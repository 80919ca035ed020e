#pragma once
// Standard VTOL: hover and pusher rotors in matrix 0, control surfaces in matrix 1; the hover
// rotors are stopped in forward flight.

#include "ActuatorEffectivenessRotors.hpp"
#include "ActuatorEffectivenessVTOL.hpp"

class ActuatorEffectivenessStandardVTOL : public ActuatorEffectivenessVTOL
{
public:
	explicit ActuatorEffectivenessStandardVTOL(ModuleParams *parent);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	const char *name() const override { return "Standard VTOL"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

	void setFlightPhase(const FlightPhase &flight_phase) override;

private:
	ActuatorEffectivenessRotors _rotors;
	uint32_t _upwards_motors_mask{0};
	uint32_t _forwards_motors_mask{0};
};
