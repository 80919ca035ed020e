#pragma once
// The flap and spoiler setpoints that models with control surfaces apply to them.

#include "ActuatorEffectivenessControlSurfaces.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/normalized_unsigned_setpoint.h>

class FlapsSpoilersInput
{
public:
	// Adds the latest flap and spoiler setpoints (when there are any) to the surfaces from first_idx.
	void apply(ActuatorEffectivenessControlSurfaces &surfaces, int first_idx, float dt,
		   ActuatorEffectiveness::ActuatorVector &actuator_sp)
	{
		normalized_unsigned_setpoint_s sp;

		if (_flaps_setpoint_sub.copy(&sp)) {
			surfaces.applyFlaps(sp.normalized_setpoint, first_idx, dt, actuator_sp);
		}

		if (_spoilers_setpoint_sub.copy(&sp)) {
			surfaces.applySpoilers(sp.normalized_setpoint, first_idx, dt, actuator_sp);
		}
	}

private:
	vIDI::Subscription _flaps_setpoint_sub{ORB_ID(flaps_setpoint)};
	vIDI::Subscription _spoilers_setpoint_sub{ORB_ID(spoilers_setpoint)};
};
