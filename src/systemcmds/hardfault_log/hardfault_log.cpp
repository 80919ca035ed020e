// hardfault_log: check, commit, re-arm and count the crash record.

#include "hardfault_log.h"

#include <kav_platform_common/cli.h>
#include <kav_platform_common/hardfault.h>
#include <kav_platform_common/module_usage.h>
#include <kav_os/crash.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace
{

constexpr const char *kCaller = "hardfault_log";

void usage()
{
	PRINT_MODULE_USAGE_NAME("hardfault_log", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("check", "Check if there's an uncommitted hardfault");
	PRINT_MODULE_USAGE_COMMAND_DESCR("rearm", "Drop an uncommitted hardfault");
	PRINT_MODULE_USAGE_COMMAND_DESCR("fault", "Generate a hardfault (this command crashes the system :)");
	PRINT_MODULE_USAGE_ARG("0|1|2|3", "Hardfault type: 0=divide by 0, 1=Assertion, 2=jump to 0x0, 3=write to 0x0 (default=0)",
			       true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("commit", "Write uncommitted hardfault to /fs/microsd/fault_%i.txt (and rearm, but don't reset)");
	PRINT_MODULE_USAGE_COMMAND_DESCR("count", "Read the reboot counter, counts the number of reboots of an uncommitted hardfault (returned as the exit code of the program)");
	PRINT_MODULE_USAGE_COMMAND_DESCR("reset", "Reset the reboot counter");
}

// A deliberate fault of the given kind, for testing the crash path.
int generate_fault(int type)
{
	volatile int zero = 0;
	volatile uintptr_t null_address = 0;

	switch (type) {
	case 1:
		kav_assert_failed(__FILE__, __LINE__);

	case 2:
		reinterpret_cast<void (*)()>(null_address)();
		break;

	case 3:
		*reinterpret_cast<volatile int *>(null_address) = 0;
		break;

	default:
		zero = 1 / zero;
		break;
	}

	return zero;
}

} // namespace

extern "C" int hardfault_log_main(int argc, char *argv[])
{
	if (argc < 2) {
		usage();
		return 1;
	}

	const char *verb = argv[1];

	if (strcmp(verb, "check") == 0) {
		return hardfault_check_status(kCaller);
	}

	if (strcmp(verb, "rearm") == 0) {
		return hardfault_rearm(kCaller);
	}

	if (strcmp(verb, "fault") == 0) {
		long long kind = 0;

		if (argc > 2 && kav_cli_read_number(argv[2], 0LL, 3LL, kind) != 0) {
			usage();
			return -EINVAL;
		}

		return generate_fault(int(kind));
	}

	if (strcmp(verb, "commit") == 0) {
		return hardfault_commit(kCaller);
	}

	if (strcmp(verb, "count") == 0) {
		return hardfault_increment_reboot(kCaller, false);
	}

	if (strcmp(verb, "reset") == 0) {
		return hardfault_increment_reboot(kCaller, true);
	}

	usage();
	return -EINVAL;
}
