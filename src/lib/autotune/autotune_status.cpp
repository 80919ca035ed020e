/*
 * Copies the state of a running identification into the status message and caches the vehicle
 * status fields the autotuners need. Both functions only transfer data; the caller owns the
 * message and the subscription.
 */
#include "autotune_status.hpp"

#include <vidi/topics/vehicle_status.h>

namespace autotune
{

void fillModelStatus(autotune_attitude_control_status_s &status, const SystemIdentification &sys_id,
		     float input_scale)
{
	const SystemIdentification::Coefficients coeff = sys_id.getCoefficients();
	const SystemIdentification::Coefficients var = sys_id.getVariances();

	for (int i = 0; i < 5; i++) {
		// Coefficients 2 to 4 multiply the model's input and take the scale: with input_scale 2, a
		// b0 of 0.5 is published as 1.0. The first two act on past outputs and stay as they are.
		status.coeff[i] = i >= 2 ? coeff(i) * input_scale : coeff(i);
		status.coeff_var[i] = var(i);
	}

	status.fitness = sys_id.getFitness();
	status.innov = sys_id.getInnovation();
	status.u_filt = sys_id.getFilteredInputData();
	status.y_filt = sys_id.getFilteredOutputData();
}

bool VehicleState::update(vIDI::Subscription &vehicle_status_sub)
{
	vehicle_status_s vehicle_status;

	// Without a new message the members keep their previous values.
	if (!vehicle_status_sub.update(&vehicle_status)) {
		return false;
	}

	armed = vehicle_status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
	nav_state = vehicle_status.nav_state;
	system_id = vehicle_status.system_id;
	component_id = vehicle_status.component_id;
	return true;
}

} // namespace autotune
