// The bst shell command.

#include "bst.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

using kav::bst::BST;

void BST::print_usage()
{
	PRINT_MODULE_USAGE_NAME("bst", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int bst_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	// Set before the options are parsed, so that -a on the command line replaces the default
	// address.
	cli.i2c_address = BST::kDefaultAddress;
	cli.default_i2c_frequency = 100000;

	// No options beyond the common bus ones are accepted; the loop body is empty because getOpt
	// stores them in cli, and the verb is read after it.
	while (cli.getOpt(argc, argv, "") != -1) {
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		BST::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, BST::kDeviceType);
	return BST::run_default_verb(verb, cli, iterator);
}
