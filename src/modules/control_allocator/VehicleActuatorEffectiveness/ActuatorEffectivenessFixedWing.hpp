#pragma once
// Fixed-wing: forward rotors (no propeller torque) and control surfaces in one matrix; flaps,
// spoilers and the launch lock.

#include "ActuatorEffectivenessControlSurfaces.hpp"
#include "ActuatorEffectivenessRotors.hpp"
#include "FlapsSpoilersInput.hpp"

#include <vidi/topics/launch_detection_status.h>

class ActuatorEffectivenessFixedWing : public ModuleParams, public ActuatorEffectiveness
{
public:
	explicit ActuatorEffectivenessFixedWing(ModuleParams *parent);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	const char *name() const override { return "Fixed Wing"; }

	void allocateAuxilaryControls(const float dt, int matrix_index, ActuatorVector &actuator_sp) override;

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

private:
	ActuatorEffectivenessRotors _rotors;
	ActuatorEffectivenessControlSurfaces _control_surfaces;
	FlapsSpoilersInput _flaps_spoilers;
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	int _first_control_surface_idx{0};
	uint32_t _forwards_motors_mask{0};
};
