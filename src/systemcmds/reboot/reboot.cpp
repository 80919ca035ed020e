// reboot: request a reset (optionally into the boot loader), or take and release the shutdown lock.

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/shutdown.h>

#include <string.h>

namespace
{

// Reads the arguments from left to right and either handles the shutdown lock or requests a reset.
// A lock word ends the command at once, so `-b lock` takes the lock and does not reboot. An
// unknown word returns 1 before any reset is requested.
int usage()
{
	PRINT_MODULE_USAGE_NAME_SIMPLE("reboot", "system");
	PRINT_MODULE_USAGE_PARAM_FLAG('b', "Reboot into bootloader", true);
	PRINT_MODULE_USAGE_ARG("lock|unlock", "Take/release the shutdown lock (for testing)", true);
	return 1;
}

} // namespace

extern "C" int reboot_main(int argc, char *argv[])
{
	bool to_bootloader = false;

	for (int i = 1; i < argc; ++i) {
		if (strcmp(argv[i], "-b") == 0) {
			to_bootloader = true;

		} else if (strcmp(argv[i], "lock") == 0) {
			const int r = kav_shutdown_lock();

			if (r != 0) { KAV_ERR("lock failed (%i)", r); }

			return r;

		} else if (strcmp(argv[i], "unlock") == 0) {
			const int r = kav_shutdown_unlock();

			if (r != 0) { KAV_ERR("unlock failed (%i)", r); }

			return r;

		} else {
			return usage();
		}
	}

	const int r = kav_reboot_request(to_bootloader ? REBOOT_TO_BOOTLOADER : REBOOT_REQUEST, 0);

	if (r != 0) {
		KAV_ERR("reboot failed (%i)", r);
		return r;
	}

	// An accepted request does not return to the caller; the task sleeps here until the reset.
	for (;;) {
		kav_sleep(1);   // the reset ends the task
	}
}
