/*
 * Turns a shell command line into either a default bus-driver verb or a custom method run on a
 * started instance. The main function finds the verb, hands start, stop and status to the shared
 * handling, and looks up the rest in a table of method numbers. For write_flash the arguments are
 * parsed and checked first, so a malformed write ends with a message and -1 before an instance is
 * asked for anything.
 */
#include "batt_smbus.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

namespace
{
// A whole number in [0, max], decimal or 0x-hexadecimal.
bool parse_number(const char *text, unsigned long max, unsigned long &out)
{
	char *end = nullptr;

	// strtoul wraps a negative number around and reads an empty text as 0 with end on its
	// terminator, so both are refused before the call.
	if (text == nullptr || *text == '\0' || *text == '-') {
		return false;
	}

	// Base 0 takes the base from the prefix: "0x12" gives 18, "34" gives 34.
	out = strtoul(text, &end, 0);
	// Text left over after the digits, as in "12x", is a failure. out has been written by then, so
	// callers must go by the result.
	return *end == '\0' && out <= max;
}

// "write_flash address count data...": 0, or -1 after saying why.
int parse_flash_write(int argc, char *argv[], int first, BattSmbusFlashWrite &w)
{
	unsigned long address = 0, count = 0;

	if (argc - first < 2) {
		BATT_SMBUS::print_usage();
		return -1;
	}

	if (!parse_number(argv[first], 0xFFFF, address) || !parse_number(argv[first + 1], 0xFFFF, count)) {
		BATT_SMBUS::print_usage();
		return -1;
	}

	if (count > BATT_SMBUS::kMaxFlashBytes) {
		KAV_ERR("Data length out of range: Max 32 bytes");
		return -1;
	}

	// A count of 0 gets past the check above and is refused here, as is 0x5FFF with 2 bytes, which
	// would end at 0x6001.
	if (!BATT_SMBUS::flash_range_ok(uint32_t(address), uint32_t(count))) {
		KAV_ERR("not inside the data flash: 0x%04lx, %lu bytes", address, count);
		return -1;
	}

	if (argc - first - 2 != int(count)) {
		KAV_ERR("%lu bytes announced, %d given", count, argc - first - 2);
		return -1;
	}

	// count is at most 32 by now, so i stays inside w.data.
	for (unsigned long i = 0; i < count; i++) {
		unsigned long byte = 0;

		if (!parse_number(argv[first + 2 + int(i)], 0xFF, byte)) {
			KAV_ERR("not a byte: %s", argv[first + 2 + int(i)]);
			return -1;
		}

		w.data[i] = uint8_t(byte);
	}

	w.address = uint16_t(address);
	w.length = uint8_t(count);
	return 0;
}
} // namespace

void BATT_SMBUS::print_usage()
{
	PRINT_MODULE_USAGE_NAME("batt_smbus", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("smart_battery");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_COMMAND_DESCR("man_info", "Prints manufacturer info.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("unseal", "Unseals the devices flash memory to enable write_flash commands.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("seal", "Seals the devices flash memory to disable write_flash commands.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("suspend", "Suspends the driver from rescheduling the cycle.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("resume", "Resumes the driver from suspension.");
	PRINT_MODULE_USAGE_COMMAND_DESCR("write_flash", "Writes to flash. The device must first be unsealed with the unseal command.");
	PRINT_MODULE_USAGE_ARG("address", "The address to start writing.", true);
	PRINT_MODULE_USAGE_ARG("number of bytes", "Number of bytes to send.", true);
	PRINT_MODULE_USAGE_ARG("data[0]...data[n]", "One byte of data at a time separated by spaces.", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int batt_smbus_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = BATT_SMBUS::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		BATT_SMBUS::print_usage();
		return -1;
	}

	int verb_index = 1;

	// Compares pointers, not text, so an option value spelt like the verb is not taken for it.
	while (verb_index < argc && argv[verb_index] != verb) {
		verb_index++;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, BATT_SMBUS::kDeviceType);

	if (strcmp(verb, "start") == 0 || strcmp(verb, "stop") == 0 || strcmp(verb, "status") == 0) {
		return BATT_SMBUS::run_default_verb(verb, cli, iterator);
	}

	static const struct {
		const char *verb;
		BATT_SMBUS::Method method;
	} kMethods[] = {
		{"man_info", BATT_SMBUS::MAN_INFO}, {"unseal", BATT_SMBUS::UNSEAL}, {"seal", BATT_SMBUS::SEAL},
		{"suspend", BATT_SMBUS::SUSPEND}, {"resume", BATT_SMBUS::RESUME}, {"write_flash", BATT_SMBUS::WRITE_FLASH},
	};

	for (const auto &m : kMethods) {
		if (strcmp(verb, m.verb) != 0) {
			continue;
		}

		BattSmbusFlashWrite w{};

		if (m.method == BATT_SMBUS::WRITE_FLASH && parse_flash_write(argc, argv, verb_index + 1, w) != 0) {
			return -1;
		}

		cli.custom1 = m.method;
		// w lives on this stack frame, so the pointer is good only until this function returns.
		cli.custom_data = &w;
		return BATT_SMBUS::module_custom_method(cli, iterator);
	}

	BATT_SMBUS::print_usage();
	return -1;
}
