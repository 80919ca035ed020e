#include <gtest/gtest.h>

#include <kav_platform_common/module_usage.h>

#include <cmath>
#include <functional>

#include "capture_test.h"

namespace
{

TEST(ModuleUsageTest, PrintersWriteTheirExactLines)
{
	struct Case {
		std::function<void()> print;
		const char *expected;
	};
	const Case cases[] = {
		{[] { PRINT_MODULE_USAGE_NAME("ekf2", "estimator"); }, "Usage: ekf2 <command> [arguments...]\n Commands:\n"},
		{[] { PRINT_MODULE_USAGE_NAME_SIMPLE("ver", "command"); }, "Usage: ver [arguments...]\n"},
		{[] { PRINT_MODULE_USAGE_SUBCATEGORY("imu"); }, ""},
		{[] { PRINT_MODULE_USAGE_COMMAND_DESCR("status", "print status info"); }, "\n   status        print status info\n"},
		{[] { PRINT_MODULE_USAGE_COMMAND("start"); }, "\n   start\n"},
		{[] { PRINT_MODULE_USAGE_DEFAULT_COMMANDS(); }, "\n   stop\n\n   status        print status info\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_COMMENT("Options:"); }, "\n Options:\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_FLAG('v', "verbose", true); }, "     [-v]        verbose\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_FLAG('v', "verbose", false); }, "     -v          verbose\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_INT('r', 250, 1, 1000, "rate", true); }, "     [-r <val>]  rate\n                 default: 250\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_INT('r', -1, 1, 1000, "rate", true); }, "     [-r <val>]  rate\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_INT('r', 250, 1, 1000, "rate", false); }, "     -r <val>    rate\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_FLOAT('g', 1.25f, 0.f, 2.f, "gain", true); }, "     [-g <val>]  gain\n                 default: 1.2\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_FLOAT('g', NAN, 0.f, 2.f, "gain", true); }, "     [-g <val>]  gain\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_FLOAT('g', 1.f, 0.f, 2.f, "gain", false); }, "     -g <val>    gain\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS1", "<file:dev>", "device", true); },
			"     [-d <val>]  device\n                 values: <file:dev>, default: /dev/ttyS1\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, "<file:dev>", "device", false); },
			"     -d <val>    device\n                 values: <file:dev>\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_STRING('m', "all", nullptr, "mode", true); },
			"     [-m <val>]  mode\n                 default: all\n"},
		{[] { PRINT_MODULE_USAGE_PARAM_STRING('m', nullptr, nullptr, "mode", true); }, "     [-m <val>]  mode\n"},
		{[] { PRINT_MODULE_USAGE_ARG("<file>", "file name", true); }, "     [<file>   ] file name\n"},
		{[] { PRINT_MODULE_USAGE_ARG("<file>", "file name", false); }, "     <file>      file name\n"},
		{[] { PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false); },
			"     [-I]        Internal I2C bus(es)\n"
			"     [-X]        External I2C bus(es)\n"
			"     [-b <val>]  board-specific bus (default=all) (external SPI: n-th bus (default=1))\n"
			"     [-f <val>]  bus frequency in kHz\n"
			"     [-q]        quiet startup (no message if no device found)\n"},
		{[] { PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(false, true); },
			"     [-s]        Internal SPI bus(es)\n"
			"     [-S]        External SPI bus\n"
			"     [-b <val>]  board-specific bus (default=all) (external SPI: n-th bus (default=1))\n"
			"     [-c <val>]  chip-select pin (for internal SPI) or index (for external SPI)\n"
			"     [-m <val>]  SPI mode\n"
			"     [-f <val>]  bus frequency in kHz\n"
			"     [-q]        quiet startup (no message if no device found)\n"},
		{[] { PRINT_MODULE_USAGE_PARAMS_I2C_KEEP_RUNNING_FLAG(); },
			"     [-k]        if initialization (probing) fails, keep retrying periodically\n"},
		{[] { PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(0x76); }, "     [-a <val>]  I2C address\n                 default: 118\n"},
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
		EXPECT_EQ(kav::test::capture(cases[i].print), cases[i].expected) << "case " << i;
	}
}

} // namespace
