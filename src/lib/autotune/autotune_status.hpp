#pragma once
// What both attitude autotuners publish of their identification, and what they keep of the vehicle status.

#include <system_identification.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/autotune_attitude_control_status.h>

#include <cstdint>

namespace autotune
{

// The model (its b multiplied by input_scale), the covariance's diagonal, the fitness, the innovation and
// the filtered input and output.
void fillModelStatus(autotune_attitude_control_status_s &status, const SystemIdentification &sys_id,
		     float input_scale);

struct VehicleState {
	bool armed{false};
	uint8_t nav_state{0};
	uint8_t system_id{0};
	uint8_t component_id{0};

	// Takes a new vehicle status; true when there was one.
	bool update(vIDI::Subscription &vehicle_status_sub);
};

} // namespace autotune
