#pragma once
// The start request of the attitude autotuners: DO_AUTOTUNE_ENABLE with param1 1 and param2 0,
// addressed to this vehicle (system and component 0 or its own).

#include <vidi/topics/vehicle_command.h>

#include <cstdint>

namespace autotune
{

bool isStartRequest(const vehicle_command_s &cmd, uint8_t own_system, uint8_t own_component);

} // namespace autotune
