// The `dmesg` command: prints the console buffer.

#include <kav_platform_common/console_buffer.h>
#include <kav_platform_common/module_usage.h>

#include <vidi/ConsoleInput.hpp>

#include <string.h>

namespace
{

bool key_pressed(void *console)
{
	return static_cast<vIDI::ConsoleInput *>(console)->key_pressed();
}

} // namespace

extern "C" int dmesg_main(int argc, char *argv[])
{
	bool follow = false;

	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "-f") == 0) {
			follow = true;

		} else {
			PRINT_MODULE_USAGE_NAME("dmesg", "system");
			PRINT_MODULE_USAGE_PARAM_FLAG('f', "Follow: wait for new messages", true);
			return -1;
		}
	}

	if (!follow) {
		kav_console_buffer_print(false);
		return 0;
	}

	vIDI::ConsoleInput console;   // a key ends the following
	kav_console_buffer_print_until(key_pressed, &console);
	return 0;
}
