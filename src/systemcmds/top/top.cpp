// top: the task list with CPU and stack use, refreshed every second until a key is pressed.

#include <cpuload/print_load.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/ConsoleInput.hpp>

#include <string.h>

namespace
{

// Five steps of 200000 us make the one-second refresh. The key is polled at each step, so a press
// is noticed within about 200 ms.
constexpr uint64_t kStepUs = 200000;
constexpr int kStepsPerRefresh = 5;

void usage()
{
	PRINT_MODULE_USAGE_NAME_SIMPLE("top", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("once", "print load only once");
}

} // namespace

extern "C" int top_main(int argc, char *argv[])
{
	print_load_s load{};
	init_print_load(&load);
	kav_usleep(kStepUs);

	static const char kClear[] = "\033[2J\n";
	// The minus one keeps the string's terminating NUL off the console.
	kav_task_stdout_write(kClear, sizeof(kClear) - 1);

	if (argc > 1) {
		if (strcmp(argv[1], "once") == 0) {
			// With the 200000 us already slept after init_print_load(), the single list comes 1.2
			// s after the start.
			kav_usleep(1000000);
			print_load(1, &load);

		} else {
			usage();
		}

		cpuload_monitor_stop();
		return 0;
	}

	vIDI::ConsoleInput console;

	for (;;) {
		print_load(1, &load);

		for (int i = 0; i < kStepsPerRefresh; i++) {
			if (console.key_pressed()) {
				cpuload_monitor_stop();
				return 1;
			}

			kav_usleep(kStepUs);
		}
	}
}
