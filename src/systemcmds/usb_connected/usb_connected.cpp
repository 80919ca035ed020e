// usb_connected: exit status 0 when USB power is present.

#include <board_io/board_io.h>
#include <kav_platform_common/module_usage.h>

extern "C" int usb_connected_main(int argc, char *[])
{
	if (argc > 1) {
		PRINT_MODULE_USAGE_NAME("usb_connected", "command");
		return 1;   // not an answer to the question: a script must not read it as "connected"
	}

	return board_read_VBUS_state();
}
