/*
 * Decides from the address, the command and two parameters whether a vehicle command starts an
 * autotune.
 */
#include "start_request.hpp"

#include <cfloat>
#include <cmath>

namespace autotune
{

bool isStartRequest(const vehicle_command_s &cmd, uint8_t own_system, uint8_t own_component)
{
	const bool addressed = (cmd.target_system == 0 || cmd.target_system == own_system)
			       && (cmd.target_component == 0 || cmd.target_component == own_component);

	// A NaN parameter fails these comparisons and so never starts a tune.
	return addressed && cmd.command == vehicle_command_s::VEHICLE_CMD_DO_AUTOTUNE_ENABLE
	       && fabsf(cmd.param1 - 1.f) < FLT_EPSILON && fabsf(cmd.param2) < FLT_EPSILON;
}

} // namespace autotune
