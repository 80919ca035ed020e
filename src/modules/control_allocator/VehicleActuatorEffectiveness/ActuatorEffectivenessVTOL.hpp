#pragma once
// What the VTOL models share: rotors on matrix 0 (sequential desaturation, normalized), control
// surfaces on matrix 1 (pseudo-inverse) with flaps and spoilers.

#include "ActuatorEffectivenessControlSurfaces.hpp"
#include "FlapsSpoilersInput.hpp"

class ActuatorEffectivenessVTOL : public ModuleParams, public ActuatorEffectiveness
{
public:
	explicit ActuatorEffectivenessVTOL(ModuleParams *parent) : ModuleParams(parent), _control_surfaces(this) {}

	int numMatrices() const override { return 2; }

	void getDesiredAllocationMethod(AllocationMethod allocation_method_out[MAX_NUM_MATRICES]) const override
	{
		allocation_method_out[0] = AllocationMethod::SEQUENTIAL_DESATURATION;
		allocation_method_out[1] = AllocationMethod::PSEUDO_INVERSE;
	}

	void getNormalizeRPY(bool normalize[MAX_NUM_MATRICES]) const override
	{
		normalize[0] = true;
		normalize[1] = false;
	}

	void allocateAuxilaryControls(const float dt, int matrix_index, ActuatorVector &actuator_sp) override
	{
		if (matrix_index == 1) {
			_flaps_spoilers.apply(_control_surfaces, _first_control_surface_idx, dt, actuator_sp);
		}
	}

protected:
	// Adds the control surfaces to matrix 1; leaves matrix 1 selected.
	bool addControlSurfaces(Configuration &configuration)
	{
		_first_control_surface_idx = configuration.num_actuators_matrix[1];
		configuration.selected_matrix = 1;
		return _control_surfaces.addActuators(configuration);
	}

	ActuatorEffectivenessControlSurfaces _control_surfaces;
	int _first_control_surface_idx{0};

private:
	FlapsSpoilersInput _flaps_spoilers;
};
