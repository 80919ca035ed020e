// i2cdetect: lists the addresses that answer on an I2C bus.

#include <chip/i2c.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdio.h>
#include <limits.h>
#include <stdlib.h>

namespace i2cdetect
{

static constexpr int kAttempts = 6;

static void usage()
{
	PRINT_MODULE_USAGE_NAME("i2cdetect", "command");
	PRINT_MODULE_USAGE_PARAM_INT('b', 1, 0, 4, "I2C bus", true);
}

static int detect(int bus)
{
	KAV_INFO("Scanning I2C bus: %d", bus);
	struct i2c_master_s *dev = stm32_i2cbus_initialize(bus);

	if (dev == nullptr) {
		KAV_ERR("invalid bus %d", bus);
		return -1;
	}

	KAV_INFO("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
	int ret = 0;

	for (int row = 0; row < 0x80; row += 16) {
		char line[64];
		int n = snprintf(line, sizeof(line), "%02x: ", row);

		for (int addr = row; addr < row + 16; ++addr) {
			uint8_t send = 0x00;
			uint8_t recv = 0;
			i2c_msg_s msgs[2] = {{100000, uint16_t(addr), 0, &send, 1}, {100000, uint16_t(addr), I2C_M_READ, &recv, 1}};

			for (int attempt = 0; attempt < kAttempts; ++attempt) {
				ret = I2C_TRANSFER(dev, msgs, 2);

				if (ret == 0) {
					break;
				}

				if (attempt > 0) {
					I2C_RESET(dev);
				}
			}

			n += snprintf(line + n, sizeof(line) - size_t(n), ret == 0 ? "%02x " : "-- ", addr);
		}

		KAV_INFO("%s", line);
	}

	stm32_i2cbus_uninitialize(dev);
	return ret;
}

} // namespace i2cdetect

extern "C" int i2cdetect_main(int argc, char *argv[])
{
	int bus = 1;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "b:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'b': {
				long long n = 0;

				if (kav_cli_read_number(myoptarg, 0LL, (long long)INT_MAX, n) != 0) {
					i2cdetect::usage();
					return -1;
				}

				bus = int(n);
				break;
			}

		default:
			i2cdetect::usage();
			return -1;
		}
	}

	return i2cdetect::detect(bus);
}
