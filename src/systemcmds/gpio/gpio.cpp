// gpio: read and write a pin of the board from the shell.

#include <board_io/board_io.h>
#include <chip/stm32_gpio.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace
{

int usage(const char *reason)
{
	KAV_INFO_RAW("FAIL\n");
	KAV_WARN("%s", reason);
	PRINT_MODULE_USAGE_NAME("gpio", "command");
	PRINT_MODULE_USAGE_COMMAND("read");
	PRINT_MODULE_USAGE_ARG("<PORT><PIN>/<DEVICE>", "GPIO port and pin or device", false);
	PRINT_MODULE_USAGE_ARG("PULLDOWN|PULLUP", "Pulldown/Pullup", true);
	PRINT_MODULE_USAGE_ARG("--force", "Force (ignore board gpio list)", true);
	PRINT_MODULE_USAGE_COMMAND("write");
	PRINT_MODULE_USAGE_ARG("<PORT> <PIN>", "GPIO port and pin", false);
	PRINT_MODULE_USAGE_ARG("<VALUE>", "Value to write", false);
	PRINT_MODULE_USAGE_ARG("PUSHPULL|OPENDRAIN", "Pushpull/Opendrain", true);
	PRINT_MODULE_USAGE_ARG("--force", "Force (ignore board gpio list)", true);
	return -1;
}

// "E3", "e3", "K15": the port and pin bits of a configuration word; null reason on success.
const char *parse_pin(const char *text, uint32_t &pin)
{
	if (text[0] == '/') {
		return "not supported";
	}

	const char port = char(text[0] & ~0x20);

	if (port < 'A' || port > 'K') {
		return "invalid port";
	}

	char *end = nullptr;
	const long n = strtol(text + 1, &end, 10);

	if (end == text + 1 || *end != '\0' || n < 0 || n > 15) {
		return "invalid pin";
	}

	pin = GPIO_PORT(port - 'A') | GPIO_PIN(n);
	return nullptr;
}

bool in_board_table(uint32_t pin)
{
	for (unsigned i = 0; i < board_gpio_table_count; i++) {
		if (board_gpio_table[i] != 0 && GPIO_PORTPIN(board_gpio_table[i]) == pin) {
			return true;
		}
	}

	return false;
}

} // namespace

extern "C" int gpio_main(int argc, char *argv[])
{
	if (argc < 3) {
		return usage("not enough arguments");
	}

	const bool read = strcmp(argv[1], "read") == 0;
	const bool write = strcmp(argv[1], "write") == 0;

	if (!read && !write) {
		return usage("command not read or write");
	}

	if (write && argc < 4) {
		return usage("not enough arguments");
	}

	uint32_t pin = 0;
	const char *reason = parse_pin(argv[2], pin);

	if (reason != nullptr) {
		return usage(reason);
	}

	const bool force = strcasecmp(argv[argc - 1], "--force") == 0;

	if (!force && !in_board_table(pin)) {
		return usage("does not match board initialization list, and --force not specified");
	}

	if (read) {
		uint32_t pull = GPIO_FLOAT;

		if (argc > 3 && strcasecmp(argv[3], "PULLUP") == 0) {
			pull = GPIO_PULLUP;

		} else if (argc > 3 && strcasecmp(argv[3], "PULLDOWN") == 0) {
			pull = GPIO_PULLDOWN;

		} else if (argc > 3 && !force) {
			return usage("extra read argument not PULLUP or PULLDOWN");
		}

		stm32_configgpio(GPIO_INPUT | pull | pin);
		KAV_INFO_RAW("%d OK\n", stm32_gpioread(pin) ? 1 : 0);
		return 0;
	}

	const char *value = argv[3];

	if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0) {
		return usage("value not 0 or 1");
	}

	uint32_t drive = GPIO_PUSHPULL;

	if (argc > 4 && strcasecmp(argv[4], "OPENDRAIN") == 0) {
		drive = GPIO_OPENDRAIN;

	} else if (argc > 4 && strcasecmp(argv[4], "PUSHPULL") != 0 && !force) {
		return usage("extra write argument not PUSHPULL or OPENDRAIN");
	}

	const bool level = value[0] == '1';
	stm32_configgpio(GPIO_OUTPUT | drive | (level ? GPIO_OUTPUT_SET : GPIO_OUTPUT_CLEAR) | pin);
	stm32_gpiowrite(pin, level);
	KAV_INFO_RAW("OK\n");
	return 0;
}
