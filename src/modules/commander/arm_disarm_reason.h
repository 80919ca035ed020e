#pragma once
// Why the vehicle was armed or disarmed.

#include <stdint.h>

enum class arm_disarm_reason_t : uint8_t {
	transition_to_standby = 0,
	stick_gesture = 1,
	rc_switch = 2,
	command_internal = 3,
	command_external = 4,
	mission_start = 5,
	landing = 6,
	preflight_inaction = 7,
	kill_switch = 8,
	rc_button = 13,
	failsafe = 14,
};

// The text of "Armed by %s" and "Disarmed by %s"; empty for other values.
const char *arm_disarm_reason_str(arm_disarm_reason_t reason);

// Result of arm() and disarm().
enum class TransitionResult : int8_t {
	Denied = -1,
	Unchanged = 0,
	Changed = 1,
};
