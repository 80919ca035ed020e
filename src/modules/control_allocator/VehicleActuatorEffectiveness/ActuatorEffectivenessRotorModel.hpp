#pragma once
// A vehicle of configurable rotors only (multicopter, underwater vehicle, spacecraft): one matrix,
// sequential desaturation, normalized roll, pitch and yaw.

#include "ActuatorEffectivenessRotors.hpp"

class ActuatorEffectivenessRotorModel : public ModuleParams, public ActuatorEffectiveness
{
public:
	explicit ActuatorEffectivenessRotorModel(ModuleParams *parent) : ModuleParams(parent), _rotors(this) {}

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override
	{
		if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
			return false;
		}

		const bool rotors_added = _rotors.addActuators(configuration);
		_motors_mask = _rotors.getMotors();
		return rotors_added;
	}

	void getDesiredAllocationMethod(AllocationMethod allocation_method_out[MAX_NUM_MATRICES]) const override
	{
		allocation_method_out[0] = AllocationMethod::SEQUENTIAL_DESATURATION;
	}

	void getNormalizeRPY(bool normalize[MAX_NUM_MATRICES]) const override { normalize[0] = true; }

protected:
	ActuatorEffectivenessRotors _rotors;
	uint32_t _motors_mask{0};
};

class ActuatorEffectivenessMultirotor : public ActuatorEffectivenessRotorModel
{
public:
	using ActuatorEffectivenessRotorModel::ActuatorEffectivenessRotorModel;
	const char *name() const override { return "Multirotor"; }
};

// Thrusters from the configurable rotor table; setpoints left as allocated.
class ActuatorEffectivenessSpacecraft : public ActuatorEffectivenessRotorModel
{
public:
	using ActuatorEffectivenessRotorModel::ActuatorEffectivenessRotorModel;
	const char *name() const override { return "Spacecraft"; }
};

// Underwater vehicle: each thruster is stopped at zero thrust.
class ActuatorEffectivenessUUV : public ActuatorEffectivenessRotorModel
{
public:
	using ActuatorEffectivenessRotorModel::ActuatorEffectivenessRotorModel;
	const char *name() const override { return "UUV"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int, ActuatorVector &actuator_sp,
			    const ActuatorVector &, const ActuatorVector &) override
	{
		stopMaskedMotorsWithZeroThrust(_motors_mask, actuator_sp);
	}
};
