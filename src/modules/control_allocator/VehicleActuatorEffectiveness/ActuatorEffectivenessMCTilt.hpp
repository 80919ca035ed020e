#pragma once
// Multicopter with tilting rotors: upward rotors and their tilt servos in one matrix; the servos
// are offset so that 0 puts each tilt at 0 degrees.

#include "ActuatorEffectivenessTilts.hpp"

class ActuatorEffectivenessMCTilt : public ModuleParams, public ActuatorEffectiveness
{
public:
	explicit ActuatorEffectivenessMCTilt(ModuleParams *parent);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	void getDesiredAllocationMethod(AllocationMethod allocation_method_out[MAX_NUM_MATRICES]) const override
	{
		allocation_method_out[0] = AllocationMethod::SEQUENTIAL_DESATURATION;
	}

	void getNormalizeRPY(bool normalize[MAX_NUM_MATRICES]) const override { normalize[0] = true; }

	const char *name() const override { return "MC Tilt"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

	void getUnallocatedControl(int matrix_index, control_allocator_status_s &status) override
	{
		(void)matrix_index;
		ActuatorEffectivenessTilts::reportYawSaturation(_yaw_tilt_saturation_flags, status);
	}

	const ActuatorVector &tiltOffsets() const { return _tilt_offsets; }

private:
	ActuatorVector _tilt_offsets;
	ActuatorEffectivenessRotors _mc_rotors;
	ActuatorEffectivenessTilts _tilts;
	int _first_tilt_idx{0};
	ActuatorEffectivenessTilts::YawTiltSaturationFlags _yaw_tilt_saturation_flags{};
};
