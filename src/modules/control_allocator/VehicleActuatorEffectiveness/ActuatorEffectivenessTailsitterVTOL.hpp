#pragma once
// Tailsitter VTOL: rotors in matrix 0, control surfaces in matrix 1; in forward flight the hover
// rotors pull forward and may be stopped at zero thrust.

#include "ActuatorEffectivenessRotors.hpp"
#include "ActuatorEffectivenessVTOL.hpp"

class ActuatorEffectivenessTailsitterVTOL : public ActuatorEffectivenessVTOL
{
public:
	explicit ActuatorEffectivenessTailsitterVTOL(ModuleParams *parent);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	const char *name() const override { return "VTOL Tailsitter"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

	void setFlightPhase(const FlightPhase &flight_phase) override;

private:
	ActuatorEffectivenessRotors _mc_rotors;
	uint32_t _forwards_motors_mask{0};
};
