#pragma once
// Whom a vehicle command is for: target system and component 0 mean every receiver.

#include <vidi/topics/vehicle_command.h>

#include <stdint.h>

// True when the command is addressed to this system and component, or to everybody in a field that is 0.
inline bool vehicle_command_is_for(const vehicle_command_s &command, uint8_t system_id, uint8_t component_id)
{
	return (command.target_system == 0 || command.target_system == system_id)
	       && (command.target_component == 0 || command.target_component == component_id);
}
