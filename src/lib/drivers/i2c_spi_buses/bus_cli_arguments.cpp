// The common options of the bus driver commands.

#include "i2c_spi_buses.h"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/tasks.h>

#include <stdlib.h>
#include <string.h>

#define SPI_I2C_ERR(...) kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "SPI_I2C", __VA_ARGS__)

// -1 marks a default the driver has not set. Both checks run, so a driver that lacks both gets
// both messages.
bool BusCLIArguments::validateConfiguration()
{
	bool ok = true;

	if (_i2c_support && default_i2c_frequency == -1) {
		SPI_I2C_ERR("Bug: driver %s does not set default_i2c_frequency", kav_get_taskname());
		ok = false;
	}

	if (_spi_support && default_spi_frequency == -1) {
		SPI_I2C_ERR("Bug: driver %s does not set default_spi_frequency", kav_get_taskname());
		ok = false;
	}

	return ok;
}

// Works in a scratch buffer and writes _options only on success, so after a conflict _options
// stays empty and the next getOpt() tries again.
bool BusCLIArguments::buildOptions(const char *options)
{
	char built[64] = "";

	if (_i2c_support) {
		strcat(built, "XI");

		if (i2c_address != 0) {
			strcat(built, "a:");
		}
	}

	if (_spi_support) {
		strcat(built, "Ssc:m:");
	}

	if (support_keep_running) {
		strcat(built, "k");
	}

	strcat(built, "b:f:q");
	size_t len = strlen(built);

	// A letter that is already taken is refused, be it a framework option or one the driver lists
	// twice. Colons repeat freely.
	for (const char *p = options; p && *p; ++p) {
		if (*p != ':' && strchr(built, *p) != nullptr) {
			SPI_I2C_ERR("conflicting option: %c", *p);
			return false;
		}

		// Keeps one byte for the terminator, so 31 characters fit. An SPI-only driver starts with
		// 11 ("Ssc:m:b:f:q") and can add 20.
		if (len >= sizeof(_options) - 1) {
			SPI_I2C_ERR("too many options");
			return false;
		}

		built[len++] = *p;
		built[len] = '\0';
	}

	memcpy(_options, built, len + 1);
	return true;
}

int BusCLIArguments::getOpt(int argc, char *argv[], const char *options)
{
	// Done on the first call only, so the defaults and the address must be set before it.
	if (_options[0] == '\0' && (!validateConfiguration() || !buildOptions(options))) {
		return -1;
	}

	int ch;

	while ((ch = kav_getopt(argc, argv, _options, &_optind, &_optarg)) != -1) {
		switch (ch) {
		case 'I': bus_option = I2CSPIBusOption::I2CInternal; break;

		case 'X': bus_option = I2CSPIBusOption::I2CExternal; break;

		case 's': bus_option = I2CSPIBusOption::SPIInternal; break;

		case 'S': bus_option = I2CSPIBusOption::SPIExternal; break;

		case 'a': i2c_address = uint8_t(strtol(_optarg, nullptr, 0)); break;

		case 'b': requested_bus = int(strtol(_optarg, nullptr, 0)); break;

		case 'c': chipselect = int(strtol(_optarg, nullptr, 0)); break;

		case 'f':
			// Given in kHz: -f 400 becomes 400000 Hz.
			bus_frequency = 1000 * int(strtol(_optarg, nullptr, 0));
			_frequency_given = true;
			break;

		case 'k': keep_running = true; break;

		case 'm': spi_mode = spi_mode_e(strtol(_optarg, nullptr, 0)); break;

		case 'q': quiet_start = true; break;

		case '?':
			// Drops the argument of an earlier option, which the caller would otherwise take for
			// the verb.
			_optarg = nullptr;
			return -1;

		default:
			return ch;   // a driver option
		}
	}

	_optarg = _optind < argc ? argv[_optind] : nullptr;

	// Waits for the end of the options, since the bus option may come after other options. Without
	// a bus option the frequency stays 0.
	if (!_frequency_given) {
		if (bus_option == I2CSPIBusOption::I2CInternal || bus_option == I2CSPIBusOption::I2CExternal) {
			bus_frequency = default_i2c_frequency;

		} else if (bus_option == I2CSPIBusOption::SPIInternal || bus_option == I2CSPIBusOption::SPIExternal) {
			bus_frequency = default_spi_frequency;
		}
	}

	return -1;
}

const char *BusCLIArguments::parseDefaultArguments(int argc, char *argv[])
{
	if (getOpt(argc, argv, "") == -1) {
		return optArg();
	}

	return nullptr;   // stopped at an option no driver takes
}
