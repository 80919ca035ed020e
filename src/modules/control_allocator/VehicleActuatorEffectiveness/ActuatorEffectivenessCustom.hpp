#pragma once
// Custom vehicle: configurable rotors without propeller torque, then control surfaces, all in one
// matrix; any motor is stopped at zero thrust.

#include "ActuatorEffectivenessControlSurfaces.hpp"
#include "ActuatorEffectivenessRotors.hpp"

class ActuatorEffectivenessCustom : public ModuleParams, public ActuatorEffectiveness
{
public:
	explicit ActuatorEffectivenessCustom(ModuleParams *parent) : ModuleParams(parent), _motors(this), _torque(this) {}

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override
	{
		if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
			return false;
		}

		_motors.enablePropellerTorque(false);
		const bool motors_added = _motors.addActuators(configuration);
		_motors_mask = _motors.getMotors();
		const bool surfaces_added = _torque.addActuators(configuration);
		return motors_added && surfaces_added;
	}

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int, ActuatorVector &actuator_sp,
			    const ActuatorVector &, const ActuatorVector &) override
	{
		stopMaskedMotorsWithZeroThrust(_motors_mask, actuator_sp);
	}

	const char *name() const override { return "Custom"; }

private:
	ActuatorEffectivenessRotors _motors;
	ActuatorEffectivenessControlSurfaces _torque;
	uint32_t _motors_mask{0};
};
