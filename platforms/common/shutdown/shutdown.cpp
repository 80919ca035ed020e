#include <kav_platform_common/shutdown.h>

#include <drivers/drv_hrt.h>
#include <kav_os/boardctl.h>
#include <kav_os/kwork.h>
#include <kav_os/pthread.h>
#include <kav_platform_common/external_reset_lockout.h>
#include <kav_platform_common/log.h>

#include <errno.h>

namespace
{

enum : uint8_t {
	SHUTDOWN_ARG_IN_PROGRESS = 1 << 0,
	SHUTDOWN_ARG_REBOOT = 1 << 1,
	SHUTDOWN_ARG_TO_BOOTLOADER = 1 << 2,
	SHUTDOWN_ARG_TO_ISP = 1 << 3,
};

constexpr hrt_abstime kMaxShutdownHoldUs = 5000000;
constexpr uint32_t kRetryTicks = 10;

kav_mutex_t shutdown_mutex = KAV_MUTEX_INITIALIZER;
uint8_t shutdown_args = 0;
hrt_abstime shutdown_time_us = 0;
uint8_t shutdown_lock_counter = 0;
shutdown_hook_t shutdown_hooks = nullptr;
kav_work_s shutdown_work{};

void shutdown_worker(void *)
{
	kav_mutex_lock(&shutdown_mutex);
	const bool ready = shutdown_hooks ? shutdown_hooks() : true;
	const hrt_abstime now = hrt_absolute_time();
	const bool held = !ready || shutdown_lock_counter > 0;

	if (now <= shutdown_time_us || (held && now <= shutdown_time_us + kMaxShutdownHoldUs)) {
		kav_work_queue(KAV_HPWORK, &shutdown_work, shutdown_worker, nullptr, kRetryTicks);
		kav_mutex_unlock(&shutdown_mutex);
		return;
	}

	// Shutting the topic bus down is nothing on this platform.

	if (shutdown_args & SHUTDOWN_ARG_REBOOT) {
		KAV_INFO_RAW("Reboot NOW.\n");
		int mode = 0;

		if (shutdown_args & SHUTDOWN_ARG_TO_BOOTLOADER) {
			mode = 1;

		} else if (shutdown_args & SHUTDOWN_ARG_TO_ISP) {
			mode = 2;
		}

		boardctl(BOARDIOC_RESET, uintptr_t(mode));
		// Only a board that did not reset gets here: the request is over.
		shutdown_args = 0;

	} else {
		KAV_PANIC("board shutdown not available");
	}

	kav_mutex_unlock(&shutdown_mutex);
}

} // namespace

extern "C" {

int kav_register_shutdown_hook(shutdown_hook_t hook)
{
	kav_mutex_lock(&shutdown_mutex);
	int ret = -ENOMEM;

	if (shutdown_hooks == nullptr) {
		shutdown_hooks = hook;
		ret = 0;
	}

	kav_mutex_unlock(&shutdown_mutex);
	return ret;
}

int kav_unregister_shutdown_hook(shutdown_hook_t hook)
{
	kav_mutex_lock(&shutdown_mutex);
	int ret = -EINVAL;

	if (hook != nullptr && shutdown_hooks == hook) {
		shutdown_hooks = nullptr;
		ret = 0;
	}

	kav_mutex_unlock(&shutdown_mutex);
	return ret;
}

bool kav_shutdown_hook_ready(void)
{
	kav_mutex_lock(&shutdown_mutex);
	const bool ready = shutdown_hooks ? shutdown_hooks() : true;
	kav_mutex_unlock(&shutdown_mutex);
	return ready;
}

int kav_reboot_request(reboot_request_t request, uint32_t delay_us)
{
	kav_mutex_lock(&shutdown_mutex);

	if (!(shutdown_args & SHUTDOWN_ARG_IN_PROGRESS)) {
		shutdown_args |= SHUTDOWN_ARG_REBOOT;

		if (request == REBOOT_TO_BOOTLOADER) {
			shutdown_args |= SHUTDOWN_ARG_TO_BOOTLOADER;

		} else if (request == REBOOT_TO_ISP) {
			shutdown_args |= SHUTDOWN_ARG_TO_ISP;
		}

		shutdown_time_us = hrt_absolute_time() + delay_us;
		kav_work_queue(KAV_HPWORK, &shutdown_work, shutdown_worker, nullptr, 1);
	}

	kav_mutex_unlock(&shutdown_mutex);
	return 0;
}

int kav_shutdown_lock(void)
{
	const int ret = kav_mutex_lock(&shutdown_mutex);

	if (ret != 0) {
		return ret;
	}

	++shutdown_lock_counter;
	kav_indicate_external_reset_lockout(LockoutComponent::SystemShutdownLock, true);
	return kav_mutex_unlock(&shutdown_mutex);
}

int kav_shutdown_unlock(void)
{
	const int ret = kav_mutex_lock(&shutdown_mutex);

	if (ret != 0) {
		return ret;
	}

	if (shutdown_lock_counter == 0) {
		KAV_ERR("unmatched number of kav_shutdown_unlock() calls");

	} else if (--shutdown_lock_counter == 0) {
		kav_indicate_external_reset_lockout(LockoutComponent::SystemShutdownLock, false);
	}

	return kav_mutex_unlock(&shutdown_mutex);
}

} // extern "C"
