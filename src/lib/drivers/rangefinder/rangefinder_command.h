#pragma once
// The shell command of an I2C rangefinder driver T (T::kDeviceType, T::print_usage): the bus
// options, "-R" orientation (downward by default), "start", "stop", "status" and one verb of its own
// run in the instance's context.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <vidi/topics/distance_sensor.h>

#include <stdlib.h>
#include <string.h>

template <class T>
int rangefinder_command(int argc, char *argv[], const char *module_name, uint8_t address, int frequency,
			const char *custom_verb = nullptr)
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = address;
	cli.default_i2c_frequency = frequency;
	cli.rotation = static_cast<enum Rotation>(distance_sensor_s::ROTATION_DOWNWARD_FACING);
	int ch;

	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R') {
			cli.rotation = static_cast<enum Rotation>(atoi(cli.optArg()));
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		T::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(module_name, cli, T::kDeviceType);

	if (custom_verb != nullptr && strcmp(verb, custom_verb) == 0) {
		return T::module_custom_method(cli, iterator);
	}

	return T::run_default_verb(verb, cli, iterator);
}
