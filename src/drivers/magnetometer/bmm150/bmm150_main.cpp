// The bmm150 shell command.

#include "BMM150.hpp"

void BMM150::print_usage()
{
	register_table_mag::print_usage("bmm150", Bosch_BMM150::I2C_ADDRESS_DEFAULT);
}

// The template argument ties the shared command code to this driver; its result becomes the
// command's exit status.
extern "C" int bmm150_main(int argc, char *argv[])
{
	return register_table_mag::main<BMM150>(argc, argv, "bmm150", Bosch_BMM150::I2C_ADDRESS_DEFAULT, Bosch_BMM150::DEVICE_TYPE);
}
