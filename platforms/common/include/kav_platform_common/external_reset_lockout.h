#pragma once
// Tells the board that an external reset must be held off while a component says so.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
enum class LockoutComponent : uint8_t {
	Commander = 0,
	SystemShutdownLock = 1,
};

// Implemented by the board layer.
void kav_indicate_external_reset_lockout(LockoutComponent component, bool enabled);
#endif
