#pragma once
// Shutdown and reboot: a counting lock held around storage writes, one hook that reports when its owner
// is ready, and reboot requests carried out by a worker on the kernel's high-priority work queue.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
	REBOOT_REQUEST = 0,
	REBOOT_TO_BOOTLOADER = 1,
	REBOOT_TO_ISP = 2,
} reboot_request_t;

// Returns true when its owner is ready for the reset. Called with the shutdown mutex held: it must not
// take a shutdown lock.
typedef bool (*shutdown_hook_t)(void);

// Only one hook is held: -ENOMEM when one is registered already.
int kav_register_shutdown_hook(shutdown_hook_t hook);
// -EINVAL when hook is not the registered one.
int kav_unregister_shutdown_hook(shutdown_hook_t hook);
// Calls the hook once (a power-off without a reset asks its owner to finish): true when it is ready or
// none is registered.
bool kav_shutdown_hook_ready(void);

// The reset happens after delay_us once the hook is ready and no lock is held, at the latest 5 s after that.
int kav_reboot_request(reboot_request_t request, uint32_t delay_us);

int kav_shutdown_lock(void);
int kav_shutdown_unlock(void);

#ifdef __cplusplus
}
#endif
